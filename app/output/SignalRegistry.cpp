#include "output/SignalRegistry.h"

#include <limits.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "output/FileSystem.h"

namespace polychoric {

std::atomic<bool> gCommitting{false};
std::atomic<int> gPending{0};
std::atomic<bool> gCommitted{false};
std::atomic<bool> gHoldAfterCommit{false};
std::atomic<int> gClosedAtStart{0};

namespace {

constexpr int kSlots = 256;
char gPath[kSlots][PATH_MAX];
dev_t gDev[kSlots];
ino_t gIno[kSlots];
std::atomic<int> gKind[kSlots];
std::mutex gSlotsLock;  // between threads; the handler only reads
// While a file or folder is created and remembered, a handled signal only is
// noted, so that a signal in between cannot leave it behind unremembered.
std::atomic<int> gCreating{0};

// "PROGRAM: stopped by SIGNAME\n" on stderr, from a signal handler.
void sayStopped(int sig) {
    const char* name = "a signal";
    for (const auto& h : kHandled)
        if (h.sig == sig) name = h.name;
    char line[256];
    std::size_t n = 0;
    for (const char* part : {static_cast<const char*>(program_invocation_short_name), ": stopped by ", name, "\n"})
        for (; *part && n < sizeof line; ++part) line[n++] = *part;
    (void)!::write(STDERR_FILENO, line, n);
}

// The slot's path still names what was made there.
bool stillOurs(int s) {
    struct stat st {};
    return ::lstat(gPath[s], &st) == 0 && st.st_dev == gDev[s] && st.st_ino == gIno[s];
}

void removeAll() {
    for (int s = 0; s < kSlots; ++s)
        if (gKind[s].load() == kFile && stillOurs(s)) ::unlink(gPath[s]);
    for (int s = 0; s < kSlots; ++s)
        if (gKind[s].load() == kStaging && stillOurs(s)) {
            emptyFolder(gPath[s]);
            ::rmdir(gPath[s]);
        }
    for (int s = kSlots - 1; s >= 0; --s)
        if (gKind[s].load() == kMade) ::rmdir(gPath[s]);
}

}  // namespace

void endBy(int sig) {
    sayStopped(sig);
    removeAll();
    ::signal(sig, SIG_DFL);
    sigset_t set;
    ::sigemptyset(&set);
    ::sigaddset(&set, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
}

extern "C" void onSignal(int sig, siginfo_t* info, void*) {
    // The kernel's SIGPIPE for a write to a closed pipe, and its SIGXFSZ for a
    // write beyond the limit on a file's size, come from the process itself:
    // that write fails (EPIPE, EFBIG), and the run says so.
    if ((sig == SIGPIPE || sig == SIGXFSZ) && info && info->si_pid == ::getpid() && info->si_code == SI_USER) return;
    if (gCommitting.load() || gCreating.load() > 0 || gCommitted.load()) {
        gPending.store(sig);
        return;
    }
    endBy(sig);
}

void blockHandled(sigset_t& old) {
    sigset_t set;
    ::sigemptyset(&set);
    for (const auto& h : kHandled) ::sigaddset(&set, h.sig);
    ::pthread_sigmask(SIG_BLOCK, &set, &old);
}

bool signalWaiting() {
    if (gPending.load()) return true;
    sigset_t set;
    if (::sigpending(&set) != 0) return false;
    for (const auto& h : kHandled)
        if (h.sig != SIGPIPE && h.sig != SIGXFSZ && ::sigismember(&set, h.sig) == 1) return true;
    return false;
}

Creating::Creating() {
    blockHandled(old);
    gCreating.fetch_add(1);
}

Creating::~Creating() {
    if (gCreating.fetch_sub(1) == 1 && !gCommitting.load() && !gCommitted.load())
        if (const int sig = gPending.exchange(0)) endBy(sig);
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void remember(const std::string& path, Kind kind) {
    if (path.size() >= PATH_MAX) return;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) st = {};
    const std::lock_guard<std::mutex> hold(gSlotsLock);
    for (int s = 0; s < kSlots; ++s) {
        if (gKind[s].load() != kFree) continue;
        std::memcpy(gPath[s], path.c_str(), path.size() + 1);
        gDev[s] = st.st_dev;
        gIno[s] = st.st_ino;
        gKind[s].store(kind);
        return;
    }
}

void forget(const std::string& path) {
    const std::lock_guard<std::mutex> hold(gSlotsLock);
    for (int s = 0; s < kSlots; ++s)
        if (gKind[s].load() != kFree && path == gPath[s]) gKind[s].store(kFree);
}

}  // namespace polychoric
