#include "output/OutputFile.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace polychoric {

namespace fs = std::filesystem;

namespace {

// Temporary files of open outputs, for the signal handler: fixed slots of
// plain characters, since a handler may neither allocate nor lock.
constexpr int kSlots = 256;
char gTemp[kSlots][PATH_MAX];
std::atomic<bool> gUsed[kSlots];
std::once_flag gHandlers;
std::mutex gSlotsLock;  // between threads; the handler only reads

extern "C" void removeTemporaries(int sig) {
    for (int s = 0; s < kSlots; ++s)
        if (gUsed[s].load()) ::unlink(gTemp[s]);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

void installHandlers() {
    std::call_once(gHandlers, [] {
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction old {};
            ::sigaction(sig, nullptr, &old);
            if (old.sa_handler != SIG_DFL) continue;  // someone else (a front end) handles it
            struct sigaction sa {};
            sa.sa_handler = removeTemporaries;
            ::sigemptyset(&sa.sa_mask);
            ::sigaction(sig, &sa, nullptr);
        }
    });
}

void remember(const std::string& path) {
    if (path.size() >= PATH_MAX) return;
    const std::lock_guard<std::mutex> hold(gSlotsLock);
    for (int s = 0; s < kSlots; ++s) {
        if (gUsed[s].load()) continue;
        std::memcpy(gTemp[s], path.c_str(), path.size() + 1);
        gUsed[s].store(true);
        return;
    }
}

void forget(const std::string& path) {
    const std::lock_guard<std::mutex> hold(gSlotsLock);
    for (int s = 0; s < kSlots; ++s)
        if (gUsed[s].load() && path == gTemp[s]) gUsed[s].store(false);
}

std::string dirOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool IdentityOf(const std::string& path, FileIdentity& id) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        id = {st.st_dev, st.st_ino, ""};
        return true;
    }
    if (::stat(dirOf(path).c_str(), &st) != 0) return false;
    id = {st.st_dev, st.st_ino, baseOf(path)};
    return true;
}

OutputFile::~OutputFile() { Abandon(); }

void OutputFile::fail(const char* verb, int err) {
    const std::string message = std::string("cannot ") + verb + " the " + what_ + " " + display_ + ": " +
                                std::strerror(err ? err : EIO);
    Abandon();
    throw OutputError(message);
}

void OutputFile::Open(const std::string& path, const std::string& what) {
    Abandon();
    display_ = path;
    what_ = what;
    IdentityOf(path, identity_);
    installHandlers();
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) fail("create", EISDIR);
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or a pipe (such as /dev/stdout) is written to as it is, never replaced.
        fd_ = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd_ < 0) fail("create", errno);
        direct_ = true;
        return;
    }
    // Replace what the kernel finds at the path: the target of a symbolic link.
    std::string target = path;
    char resolved[PATH_MAX];
    if (exists && ::realpath(path.c_str(), resolved)) {
        target = resolved;
    } else {
        struct stat lst {};
        if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
            // A link to a file that does not exist yet: create that file.
            std::error_code ec;
            const fs::path t = fs::read_symlink(path, ec);
            if (!ec) target = t.is_absolute() ? t.string() : (fs::path(dirOf(path)) / t).string();
        }
    }
    const std::string folder = dirOf(target), name = baseOf(target);
    // ".NAME.XXXXXX" beside it, shortened where NAME is near the limit of a file name.
    std::string hidden = "." + name + ".XXXXXX";
    if (hidden.size() > 255) hidden = ".polychoric.XXXXXX";
    std::string pattern = folder + "/" + hidden;
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) fail("create", errno);
    fd_ = fd;
    temp_ = pattern;
    target_ = target;
    remember(temp_);
    mode_t mode;
    if (exists) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    ::fchmod(fd_, mode);
}

void OutputFile::Write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("write", errno);
        }
        done += static_cast<std::size_t>(n);
    }
}

void OutputFile::Flush() {
    if (fd_ < 0 || flushed_) return;
    if (!direct_ && ::fsync(fd_) != 0) fail("write", errno);
    flushed_ = true;
}

void OutputFile::Commit() {
    if (fd_ < 0) return;
    Flush();
    const int fd = fd_;
    fd_ = -1;
    // fail() abandons the temporary file.
    if (::close(fd) != 0 && !direct_) fail("write", errno);
    if (!direct_) {
        if (std::rename(temp_.c_str(), target_.c_str()) != 0) fail("write", errno);
        forget(temp_);
    }
    temp_.clear();
    target_.clear();
    direct_ = flushed_ = false;
}

void OutputFile::Abandon() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        forget(temp_);
    }
    temp_.clear();
    target_.clear();
    direct_ = flushed_ = false;
}

void PrepareFolder(const std::string& path, const std::string& what) {
    std::error_code ec;
    fs::create_directories(path, ec);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw OutputError("cannot create the " + what + " " + path + ": " + (ec ? ec.message() : std::strerror(errno)));
    if (!S_ISDIR(st.st_mode)) throw OutputError("cannot create the " + what + " " + path + ": " + std::strerror(ENOTDIR));
    if (::access(path.c_str(), W_OK | X_OK) != 0)
        throw OutputError("cannot create the " + what + " " + path + ": " + std::strerror(errno));
}

}  // namespace polychoric
