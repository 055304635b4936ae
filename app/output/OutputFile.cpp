#include "output/OutputFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

namespace polychoric {

namespace fs = std::filesystem;

namespace {

// What the signal handler removes: fixed slots of plain characters, since a
// handler may neither allocate nor lock. A temporary or lock file is
// unlinked, a staging folder emptied and removed, and a folder made for the
// outputs removed when empty (after the others, the innermost first).
enum Kind : int { kFree = 0, kFile = 1, kStaging = 2, kMade = 3 };
constexpr int kSlots = 256;
char gPath[kSlots][PATH_MAX];
std::atomic<int> gKind[kSlots];
std::once_flag gHandlers;
std::mutex gSlotsLock;  // between threads; the handler only reads
// While a commit renames, a handled signal only is noted, and acted on once
// the commit is complete.
std::atomic<bool> gCommitting{false};
// Likewise while a file or folder is created and remembered, so that a signal
// in between cannot leave it behind unremembered.
std::atomic<int> gCreating{0};
std::atomic<int> gPending{0};
std::atomic<std::int32_t> gRenamesLeft{-1};
std::atomic<void (*)()> gAfterRename{nullptr};
constexpr int kHandled[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Empties a folder without allocating (safe in a signal handler).
void emptyFolder(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return;
    struct Entry {
        ino64_t ino;
        off64_t off;
        unsigned short reclen;
        unsigned char type;
        char name[1];
    };
    alignas(8) char buf[4096];
    for (bool removed = true; removed;) {
        removed = false;
        ::lseek(fd, 0, SEEK_SET);
        for (;;) {
            const long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
            if (n <= 0) break;
            for (long at = 0; at < n;) {
                const auto* e = reinterpret_cast<const Entry*>(buf + at);
                const char* name = buf + at + offsetof(Entry, name);
                at += e->reclen;
                if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
                if (::unlinkat(fd, name, 0) == 0) removed = true;
            }
        }
    }
    ::close(fd);
}

void removeAll() {
    for (int s = 0; s < kSlots; ++s)
        if (gKind[s].load() == kFile) ::unlink(gPath[s]);
    for (int s = 0; s < kSlots; ++s)
        if (gKind[s].load() == kStaging) {
            emptyFolder(gPath[s]);
            ::rmdir(gPath[s]);
        }
    for (int s = kSlots - 1; s >= 0; --s)
        if (gKind[s].load() == kMade) ::rmdir(gPath[s]);
}

extern "C" void onSignal(int sig, siginfo_t* info, void*) {
    // The kernel's SIGPIPE for a write to a closed pipe comes from the process
    // itself: that write fails with EPIPE, and the run deals with it.
    if (sig == SIGPIPE && info && info->si_pid == ::getpid()) return;
    if (gCommitting.load() || gCreating.load() > 0) {
        gPending.store(sig);
        return;
    }
    removeAll();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// Blocks the handled signals in this thread; old receives the mask before.
void blockHandled(sigset_t& old) {
    sigset_t set;
    ::sigemptyset(&set);
    for (int sig : kHandled) ::sigaddset(&set, sig);
    ::pthread_sigmask(SIG_BLOCK, &set, &old);
}

// Holds the handled signals back (blocked in this thread, noted in any other)
// while a file or folder is created and remembered; a signal noted meanwhile
// is acted on at the end, as the handler would have.
struct Creating {
    sigset_t old;
    Creating() {
        blockHandled(old);
        gCreating.fetch_add(1);
    }
    ~Creating() {
        if (gCreating.fetch_sub(1) == 1 && !gCommitting.load())
            if (const int sig = gPending.exchange(0)) {
                removeAll();
                ::signal(sig, SIG_DFL);
                ::raise(sig);
            }
        ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    Creating(const Creating&) = delete;
    Creating& operator=(const Creating&) = delete;
};

void remember(const std::string& path, Kind kind) {
    if (path.size() >= PATH_MAX) return;
    const std::lock_guard<std::mutex> hold(gSlotsLock);
    for (int s = 0; s < kSlots; ++s) {
        if (gKind[s].load() != kFree) continue;
        std::memcpy(gPath[s], path.c_str(), path.size() + 1);
        gKind[s].store(kind);
        return;
    }
}

void forget(const std::string& path) {
    const std::lock_guard<std::mutex> hold(gSlotsLock);
    for (int s = 0; s < kSlots; ++s)
        if (gKind[s].load() != kFree && path == gPath[s]) gKind[s].store(kFree);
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

std::string join(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// The descriptor a path names as the process's own (/dev/stdout, /dev/fd/2,
// /proc/self/fd/5), or -1.
int descriptorOf(const std::string& path) {
    if (path == "/dev/stdout") return STDOUT_FILENO;
    if (path == "/dev/stderr") return STDERR_FILENO;
    const std::string own = "/proc/" + std::to_string(::getpid()) + "/fd/";
    for (const std::string& prefix : {std::string("/dev/fd/"), std::string("/proc/self/fd/"), own}) {
        if (path.rfind(prefix, 0) != 0 || path.size() == prefix.size() || path.size() > prefix.size() + 9) continue;
        int n = 0;
        for (std::size_t k = prefix.size(); k < path.size(); ++k) {
            if (path[k] < '0' || path[k] > '9') return -1;
            n = n * 10 + (path[k] - '0');
        }
        return n;
    }
    return -1;
}

std::set<std::string> mountPoints() {
    std::set<std::string> out;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        // ID PARENT MAJOR:MINOR ROOT MOUNT-POINT ...; spaces and the like written \040.
        std::size_t at = 0;
        for (int field = 0; field < 4 && at != std::string::npos; ++field) at = line.find(' ', at + 1);
        if (at == std::string::npos) continue;
        const std::size_t end = line.find(' ', at + 1);
        const std::string raw = line.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        std::string point;
        for (std::size_t k = 0; k < raw.size(); ++k) {
            if (raw[k] == '\\' && k + 3 < raw.size()) {
                point += static_cast<char>((raw[k + 1] - '0') * 64 + (raw[k + 2] - '0') * 8 + (raw[k + 3] - '0'));
                k += 3;
            } else {
                point += raw[k];
            }
        }
        out.insert(point);
    }
    return out;
}

// Why an existing file cannot be replaced by a rename, or empty.
std::string unreplaceable(const std::string& resolved, const std::set<std::string>& mounts) {
    if (mounts.count(resolved))
        return "it is a mount point (a file mounted in place, as container volumes are), so it cannot be replaced "
               "whole; write to a file in a mounted folder instead";
    // In a sticky folder (/tmp) only the file's or the folder's owner may replace it.
    struct stat file {}, folder {};
    if (::geteuid() != 0 && ::lstat(resolved.c_str(), &file) == 0 && ::stat(dirOf(resolved).c_str(), &folder) == 0 &&
        (folder.st_mode & S_ISVTX) && file.st_uid != ::geteuid() && folder.st_uid != ::geteuid())
        return "it belongs to another user in a folder where only a file's owner may replace it (sticky, as /tmp "
               "is); choose another name";
    const int fd = ::open(resolved.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return "";
    int flags = 0;
    const bool known = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    ::close(fd);
    if (known && (flags & FS_IMMUTABLE_FL)) return "it is immutable (chattr +i), so it cannot be replaced";
    if (known && (flags & FS_APPEND_FL)) return "it may only be appended to (chattr +a), so it cannot be replaced";
    return "";
}

bool processGone(const std::string& digits) {
    if (digits.empty() || digits.size() > 9) return false;
    for (char c : digits)
        if (c < '0' || c > '9') return false;
    const long pid = std::strtol(digits.c_str(), nullptr, 10);
    if (pid <= 0 || pid == ::getpid()) return false;
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Removes, in folder, the temporary files (".NAME.PID.XXXXXX", also with
// ".old") or staging folders (stem ".polychoric-staging") of runs whose
// process no longer exists; nothing a stranger could have laid: only entries
// of this user, and no links.
void removeStale(const std::string& folder, const std::string& stem, bool folders) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    const std::string prefix = stem + ".";
    while (const dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name.rfind(prefix, 0) != 0) continue;
        std::string rest = name.substr(prefix.size());
        if (!folders && rest.size() > 4 && rest.compare(rest.size() - 4, 4, ".old") == 0) rest.resize(rest.size() - 4);
        const std::size_t dot = rest.find('.');
        if (dot == std::string::npos || rest.size() - dot - 1 != 6 || !processGone(rest.substr(0, dot))) continue;
        const std::string path = join(folder, name);
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || st.st_uid != ::geteuid()) continue;
        if (!folders && S_ISREG(st.st_mode)) {
            ::unlink(path.c_str());
        } else if (folders && S_ISDIR(st.st_mode)) {
            emptyFolder(path.c_str());
            ::rmdir(path.c_str());
        }
    }
    ::closedir(dir);
}

// A hidden name for a file beside NAME: ".NAME.PID.XXXXXX", shortened where
// NAME is near the limit of a file name.
std::string hiddenPattern(const std::string& folder, const std::string& name) {
    const std::string pid = std::to_string(::getpid());
    std::string hidden = "." + name + "." + pid + ".XXXXXX";
    if (hidden.size() + 4 > 255) hidden = ".polychoric." + pid + ".XXXXXX";
    return join(folder, hidden);
}

}  // namespace

namespace {

int spoolIn(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    std::string pattern = dir + "/.polychoric-spool.XXXXXX";
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(pattern.c_str());
    return fd;
}

}  // namespace

int OpenSpoolFile(const std::string& folder) {
    if (!folder.empty()) return spoolIn(folder);
    // The temporary folder; where TMPDIR names one that cannot take it, the usual ones.
    const char* env = std::getenv("TMPDIR");
    int fd = -1, err = 0;
    for (const std::string& dir : {std::string(env && *env ? env : "/tmp"), std::string("/tmp"), std::string("/var/tmp")}) {
        if ((fd = spoolIn(dir)) >= 0) return fd;
        if (!err) err = errno;
    }
    errno = err;
    return -1;
}

namespace {

int writeAll(int fd, const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// Copies from the start of from to to; 0 or an errno.
int copyAll(int from, int to) {
    if (::lseek(from, 0, SEEK_SET) != 0) return errno;
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(from, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return 0;
        if (const int err = writeAll(to, buf, static_cast<std::size_t>(n))) return err;
    }
}

mode_t newFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

std::string failure(const char* verb, const std::string& what, const std::string& path, const std::string& why) {
    return std::string("cannot ") + verb + " the " + what + " " + path + ": " + why;
}

// The system's reason, with what to do where the descriptors ran out.
std::string reason(int err) {
    std::string why = std::strerror(err ? err : EIO);
    if (err == EMFILE) why += " (too few file descriptors: raise the limit with ulimit -n, or write fewer outputs)";
    return why;
}

}  // namespace

void InstallOutputSignalHandlers() {
    std::call_once(gHandlers, [] {
        for (int sig : kHandled) {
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

void FailCommitRenamesAfter(std::int32_t n) { gRenamesLeft.store(n); }
void CallAfterCommitRenames(void (*f)()) { gAfterRename.store(f); }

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

// ---- the lock ----

void OutputLock::Acquire(const std::string& target, const std::string& what, const std::string& display) {
    Release();
    std::string name = "." + baseOf(target) + ".lock";
    if (name.size() > 255) name = ".polychoric-" + std::to_string(std::hash<std::string>{}(target)) + ".lock";
    const std::string path = join(dirOf(target), name);
    // Retried when the file found was removed by the run that held it, in between.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const Creating creating;
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0 && errno == EACCES) {
            // Another user's lock file can still be locked; a folder we cannot write stays the reason.
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            if (fd < 0 && errno == ENOENT) errno = EACCES;
        }
        if (fd < 0) throw OutputError(failure("create", what, display, reason(errno)));
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            char pid[32] = {};
            const ssize_t n = ::pread(fd, pid, sizeof pid - 1, 0);
            ::close(fd);
            if (err != EWOULDBLOCK) throw OutputError(failure("lock", what, display, std::strerror(err)));
            const std::string who = n > 0 ? " (process " + std::string(pid, static_cast<std::size_t>(n)) + ")" : "";
            throw OutputError(failure("create", what, display,
                                      "another run" + who + " is writing it; wait for that run to end or choose "
                                      "another name"));
        }
        struct stat held {}, there {};
        if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &there) == 0 && held.st_dev == there.st_dev &&
            held.st_ino == there.st_ino) {
            const std::string pid = std::to_string(::getpid());
            if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, pid.data(), pid.size(), 0);
            fd_ = fd;
            path_ = path;
            remember(path_, kFile);
            return;
        }
        ::close(fd);
    }
    throw OutputError(failure("lock", what, display, std::strerror(EAGAIN)));
}

void OutputLock::Release() {
    if (fd_ < 0) return;
    // Removed while still held: a run that opened it meanwhile sees it gone and tries again.
    ::unlink(path_.c_str());
    forget(path_);
    ::close(fd_);
    fd_ = -1;
    path_.clear();
}

// ---- one output ----

OutputFile::~OutputFile() { Abandon(); }

void OutputFile::fail(const char* verb, int err) {
    const std::string message = failure(verb, what_, display_, reason(err));
    Abandon();
    throw OutputError(message);
}

void OutputFile::Open(const std::string& path, const std::string& what) {
    Abandon();
    display_ = path;
    what_ = what;
    if (path.empty()) throw OutputError("cannot create the " + what + " \"\": the path is empty; name a file");
    IdentityOf(path, identity_);
    InstallOutputSignalHandlers();
    const int descriptor = descriptorOf(path);
    struct stat st {};
    const bool exists = descriptor < 0 && ::stat(path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) fail("create", EISDIR);
    if (descriptor >= 0 || (exists && !S_ISREG(st.st_mode))) {
        // The process's own descriptor is written through (appending when it
        // was opened so); a device or a pipe is written to as it is.
        if (descriptor >= 0) {
            const int flags = ::fcntl(descriptor, F_GETFL);
            if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) fail("create", EBADF);
            device_ = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
        } else {
            device_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        }
        if (device_ < 0) fail("create", errno);
        direct_ = true;
        fd_ = OpenSpoolFile();  // what a direct output receives waits here for the commit
        if (fd_ < 0) fail("create", errno);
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
    if (exists) {
        const std::string why = unreplaceable(target, mountPoints());
        if (!why.empty()) {
            const std::string message = failure("replace", what_, display_, why);
            Abandon();
            throw OutputError(message);
        }
    }
    const std::string folder = dirOf(target), name = baseOf(target);
    try {
        lock_.Acquire(target, what_, display_);
    } catch (const OutputError&) {
        Abandon();
        throw;
    }
    removeStale(folder, "." + name, false);
    std::string pattern = hiddenPattern(folder, name);
    {
        const Creating creating;
        const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0) fail("create", errno);
        fd_ = fd;
        temp_ = pattern;
        target_ = target;
        remember(temp_, kFile);
    }
    ::fchmod(fd_, exists ? st.st_mode & 07777 : newFileMode());
}

void OutputFile::Write(const std::string& bytes) {
    if (const int err = writeAll(fd_, bytes.data(), bytes.size())) fail("write", err);
}

void OutputFile::Flush() {
    if (fd_ < 0 || flushed_) return;
    if (!direct_ && ::fsync(fd_) != 0) fail("write", errno);
    flushed_ = true;
}

void OutputFile::Commit() { CommitTogether({this}); }

std::string OutputFile::Folder() const { return direct_ || target_.empty() ? "" : dirOf(target_); }

void OutputFile::Abandon() {
    if (fd_ >= 0) ::close(fd_);
    if (device_ >= 0) ::close(device_);
    fd_ = device_ = -1;
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        forget(temp_);
    }
    temp_.clear();
    target_.clear();
    direct_ = flushed_ = false;
    lock_.Release();
}

// ---- a folder of outputs ----

void StagedFolder::fail(const std::string& name, const std::string& what, int err) {
    throw OutputError(failure("write", what, join(display_, name), reason(err)));
}

void StagedFolder::Check(const std::string& path, const std::string& what, const std::vector<std::string>& names) {
    Abandon();
    display_ = folder_ = path;
    what_ = what;
    if (path.empty()) throw OutputError("cannot create the " + what + " \"\": the path is empty; name a folder");
    InstallOutputSignalHandlers();
    auto refuse = [&](const std::string& why) { throw OutputError(failure("create", what_, display_, why)); };
    struct stat st {}, lst {};
    if (::stat(path.c_str(), &st) != 0) {
        if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
            std::error_code ec;
            refuse("it is a symbolic link to " + fs::read_symlink(path, ec).string() + ", which does not exist");
        }
        // Made at the commit's first file: the nearest folder that exists must take it.
        std::string up = dirOf(path);
        while (::stat(up.c_str(), &st) != 0 && up != "/" && up != ".") up = dirOf(up);
        if (!S_ISDIR(st.st_mode)) refuse(std::strerror(ENOTDIR));
        if (::access(up.c_str(), W_OK | X_OK) != 0) refuse(std::strerror(errno));
        if (::stat(dirOf(path).c_str(), &st) == 0) lock_.Acquire(path, what_, display_);
        return;
    }
    if (!S_ISDIR(st.st_mode)) refuse(std::strerror(ENOTDIR));
    if (::access(path.c_str(), W_OK | X_OK) != 0) refuse(std::strerror(errno));
    const std::set<std::string> mounts = mountPoints();
    for (const std::string& name : names) {
        const std::string file = join(path, name);
        if (::lstat(file.c_str(), &lst) != 0) continue;
        if (S_ISDIR(lst.st_mode)) throw OutputError(failure("create", "plot", file, std::strerror(EISDIR)));
        char resolved[PATH_MAX];
        const std::string why = ::realpath(file.c_str(), resolved) ? unreplaceable(resolved, mounts) : "";
        if (!why.empty()) throw OutputError(failure("replace", "plot", file, why));
    }
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) && std::string(resolved) != "/") lock_.Acquire(resolved, what_, display_);
    removeStale(path, ".polychoric-staging", true);
}

void StagedFolder::begin() {
    // The folders that do not exist yet, outermost first.
    std::vector<std::string> missing;
    struct stat st {};
    for (std::string up = folder_; ::stat(up.c_str(), &st) != 0 && up != "/" && up != "."; up = dirOf(up))
        missing.insert(missing.begin(), up);
    const Creating creating;
    for (const std::string& dir : missing) {
        if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST)
            throw OutputError(failure("create", what_, display_, std::strerror(errno)));
        created_.push_back(dir);
        remember(dir, kMade);
    }
    std::string pattern = join(folder_, ".polychoric-staging." + std::to_string(::getpid()) + ".XXXXXX");
    if (!::mkdtemp(pattern.data())) throw OutputError(failure("create", what_, display_, std::strerror(errno)));
    staging_ = pattern;
    remember(staging_, kStaging);
}

void StagedFolder::Put(const std::string& name, const std::string& bytes, const std::string& what) {
    const std::lock_guard<std::mutex> hold(putting_);
    if (staging_.empty()) begin();
    struct stat st {};
    const bool exists = ::stat(join(folder_, name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
    const int fd = ::open(join(staging_, name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) fail(name, what, errno);
    names_.push_back(name);
    ::fchmod(fd, exists ? st.st_mode & 07777 : newFileMode());
    int err = writeAll(fd, bytes.data(), bytes.size());
    if (::close(fd) != 0 && !err) err = errno;
    if (err) fail(name, what, err);
}

void StagedFolder::Abandon() {
    if (!staging_.empty()) {
        emptyFolder(staging_.c_str());
        ::rmdir(staging_.c_str());
        forget(staging_);
        staging_.clear();
    }
    for (auto d = created_.rbegin(); d != created_.rend(); ++d) {
        ::rmdir(d->c_str());
        forget(*d);
    }
    created_.clear();
    names_.clear();
    lock_.Release();
}

// ---- the commit ----

class Commitment {
public:
    Commitment(const std::vector<OutputFile*>& files, const std::vector<StagedFolder*>& folders)
        : files_(files), folders_(folders) {}

    void Run() {
        try {
            writeOut();
        } catch (...) {
            abandonAll();
            throw;
        }
        std::string error;
        {
            Held held;
            error = moveAll();
        }
        if (!error.empty()) {
            abandonAll();
            throw OutputError(error);
        }
        finishAll();
        // A signal held back by the commit is acted on now that it is complete.
        if (const int sig = gPending.exchange(0)) {
            ::signal(sig, SIG_DFL);
            ::raise(sig);
        }
    }

private:
    struct Move {
        std::string from, to, what, display;
        bool backedUp = false, unguarded = false;
    };

    // The handled signals held back in this thread, and noted in any other.
    struct Held {
        sigset_t old;
        Held() {
            blockHandled(old);
            gCommitting.store(true);
        }
        ~Held() {
            gCommitting.store(false);
            ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
        }
    };

    void writeOut() {
        // Everything written and synced first, so that a full disk leaves nothing in place.
        for (OutputFile* f : files_) {
            if (f->direct_ || f->temp_.empty()) continue;
            if (f->fd_ >= 0) {
                f->Flush();
                const int fd = f->fd_;
                f->fd_ = -1;
                if (::close(fd) != 0) f->fail("write", errno);
            }
            moves_.push_back({f->temp_, f->target_, f->what_, f->display_});
        }
        for (StagedFolder* d : folders_) {
            if (d->staging_.empty()) continue;
            const int fd = ::open(d->staging_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0 || ::syncfs(fd) != 0) d->fail("", d->what_, errno);
            ::close(fd);
            for (const std::string& name : d->names_)
                moves_.push_back({join(d->staging_, name), join(d->folder_, name), "plot", join(d->display_, name)});
        }
        // Then what goes to devices and descriptors, which no rename could take back.
        for (OutputFile* f : files_) {
            if (!f->direct_ || f->fd_ < 0) continue;
            if (const int err = copyAll(f->fd_, f->device_)) f->fail("write", err);
        }
    }

    // The renames, each target's earlier file kept aside as a hard link until
    // all are done; empty, or the message of the failure (all undone).
    std::string moveAll() {
        std::size_t k = 0;
        std::string error;
        for (; k < moves_.size(); ++k) {
            Move& m = moves_[k];
            const std::string aside = m.from + ".old";
            struct stat st {};
            if (::lstat(m.to.c_str(), &st) == 0) {
                ::unlink(aside.c_str());
                // Neither a link nor a copy (another user's unreadable file): replaced unguarded.
                m.backedUp = ::link(m.to.c_str(), aside.c_str()) == 0 || copyAside(m.to, aside);
                m.unguarded = !m.backedUp;
            }
            const std::int32_t left = gRenamesLeft.load();
            if (left == 0) errno = EIO;
            if (left >= 0) gRenamesLeft.store(left - 1);
            if (left == 0 || std::rename(m.from.c_str(), m.to.c_str()) != 0) {
                error = failure("write", m.what, m.display, std::strerror(errno));
                if (m.backedUp) ::unlink(aside.c_str());
                break;
            }
            if (void (*f)() = gAfterRename.load()) f();
        }
        if (error.empty()) {
            for (const Move& m : moves_)
                if (m.backedUp) ::unlink((m.from + ".old").c_str());
            return "";
        }
        // Every target replaced so far gets its earlier file back.
        while (k-- > 0) {
            const Move& m = moves_[k];
            const std::string aside = m.from + ".old";
            if (m.unguarded)
                error += "; the " + m.what + " " + m.display + " was replaced already";
            else if (m.backedUp ? std::rename(aside.c_str(), m.to.c_str()) != 0 : ::unlink(m.to.c_str()) != 0)
                error += "; the earlier " + m.what + " " + m.display + " could not be put back" +
                         (m.backedUp ? " (it is kept as " + aside + ")" : "");
        }
        return error;
    }

    // Where hard links are not possible: a copy of the earlier file.
    static bool copyAside(const std::string& from, const std::string& to) {
        const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (in < 0) return false;
        const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        struct stat st {};
        const bool ok = out >= 0 && ::fstat(in, &st) == 0 && ::fchmod(out, st.st_mode & 07777) == 0 &&
                        copyAll(in, out) == 0 && ::fsync(out) == 0;
        const int err = errno;
        ::close(in);
        if (out >= 0) ::close(out);
        if (!ok) ::unlink(to.c_str());
        errno = err;
        return ok;
    }

    void abandonAll() {
        for (OutputFile* f : files_) f->Abandon();
        for (StagedFolder* d : folders_) d->Abandon();
    }

    void finishAll() {
        for (OutputFile* f : files_) {
            if (!f->temp_.empty()) forget(f->temp_);
            f->temp_.clear();
            f->Abandon();  // closes what is left; nothing to remove any more
        }
        for (StagedFolder* d : folders_) {
            d->names_.clear();
            for (const std::string& dir : d->created_) forget(dir);
            d->created_.clear();
            d->Abandon();  // the empty staging folder
        }
    }

    const std::vector<OutputFile*>& files_;
    const std::vector<StagedFolder*>& folders_;
    std::vector<Move> moves_;
};

void CommitTogether(const std::vector<OutputFile*>& files, const std::vector<StagedFolder*>& folders) {
    Commitment(files, folders).Run();
}

}  // namespace polychoric
