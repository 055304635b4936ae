// What a front end sets up for the outputs: the handlers, the standard
// descriptors held, the signals held after the commit (see SignalRegistry.h).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "output/OutputFile.h"
#include "output/SignalRegistry.h"

namespace polychoric {

namespace {

std::once_flag gHandlers;

}  // namespace

void InstallOutputSignalHandlers() {
    std::call_once(gHandlers, [] {
        for (const auto& h : kHandled) {
            const int sig = h.sig;
            struct sigaction old {};
            ::sigaction(sig, nullptr, &old);
            if (old.sa_handler != SIG_DFL) continue;  // someone else (a front end) handles it, or it is ignored
            struct sigaction sa {};
            sa.sa_sigaction = onSignal;
            sa.sa_flags = SA_SIGINFO;
            ::sigemptyset(&sa.sa_mask);
            ::sigaction(sig, &sa, nullptr);
        }
    });
}

void ReserveStandardDescriptors() {
    int closed = 0;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            // Held by /dev/null, so that no file the run opens takes the number.
            const int null = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
            if (null >= 0 && null != fd) {
                ::dup2(null, fd);
                ::close(null);
            }
            closed |= 1 << fd;
        }
    gClosedAtStart.store(closed);
}

void HoldSignalsAfterCommit() { gHoldAfterCommit.store(true); }

}  // namespace polychoric
