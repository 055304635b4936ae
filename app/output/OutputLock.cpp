// The lock beside an output (see OutputLock in OutputFile.h).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "output/Claims.h"
#include "output/FileSystem.h"
#include "output/Journal.h"
#include "output/OutputFile.h"
#include "output/Records.h"
#include "output/SignalRegistry.h"

namespace polychoric {

namespace {

constexpr char kLockMark[] = "polychoric lock\n";

// What a lock that outlived its run recorded: its journal is recovered, then
// its temporary files and staging folders, identified by their inodes, are
// removed. Nothing else is touched.
void removeRecorded(const std::string& text) {
    const auto records = recordsOf(text);
    for (const auto& r : records)
        if (r.size() == 4 && r[0] == "journal")
            recoverJournal(unescaped(r[3]), static_cast<dev_t>(std::strtoull(r[1].c_str(), nullptr, 10)),
                           static_cast<ino_t>(std::strtoull(r[2].c_str(), nullptr, 10)));
    for (const auto& r : records) {
        if (r.size() != 4 || (r[0] != "temp" && r[0] != "staging")) continue;
        const std::string path = unescaped(r[3]);
        struct stat st {};
        if (!isThe(path, static_cast<dev_t>(std::strtoull(r[1].c_str(), nullptr, 10)),
                   static_cast<ino_t>(std::strtoull(r[2].c_str(), nullptr, 10)), &st))
            continue;
        if (r[0] == "temp" && S_ISREG(st.st_mode)) {
            ::unlink(path.c_str());
        } else if (r[0] == "staging" && S_ISDIR(st.st_mode)) {
            emptyFolder(path.c_str());
            ::rmdir(path.c_str());
        }
    }
}

std::string lockHeader() { return std::string(kLockMark) + "pid " + std::to_string(::getpid()) + "\n"; }

// A new lock file at path, locked and with its header before it appears
// there; -1 with errno EEXIST when a file holds the name.
int createLock(const std::string& path) {
    const std::string header = lockHeader();
    const std::string folder = dirOf(path);
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
    if (fd >= 0) {
        const std::string proc = "/proc/self/fd/" + std::to_string(fd);
        if (writeAll(fd, header.data(), header.size()) == 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return fd;
        const int err = errno;
        ::close(fd);
        if (err == EEXIST || err == EACCES || err == ENOSPC || err == EDQUOT) return errno = err, -1;
    }
    // Without unnamed files: made under a name of its own, then linked.
    std::string temp = join(folder, ".polychoric-lock.XXXXXX");
    fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    remember(temp, kFile);
    ::fchmod(fd, 0644);
    int err = writeAll(fd, header.data(), header.size());
    if (!err && (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::link(temp.c_str(), path.c_str()) != 0)) err = errno;
    ::unlink(temp.c_str());
    forget(temp);
    if (err) {
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

}  // namespace

void OutputLock::Acquire(const std::string& target, const std::string& what, const std::string& display) {
    Release();
    std::string name = "." + baseOf(target) + ".lock";
    if (name.size() > 255) name = ".polychoric-" + std::to_string(std::hash<std::string>{}(target)) + ".lock";
    const std::string path = join(dirOf(target), name);
    const std::string clash = claim(this, path, true, what);
    if (!clash.empty()) throw OutputError(failure("create", what, display, clash));
    const auto refuse = [&](const std::string& why) {
        unclaim(this);
        throw OutputError(failure("lock", what, display, why));
    };
    // Retried when the file found was removed by the run that held it, in between.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const Creating creating;
        int fd = createLock(path);
        if (fd >= 0) {
            struct stat st {};
            ::fstat(fd, &st);
            fd_ = fd, path_ = path, dev_ = st.st_dev, ino_ = st.st_ino, writable_ = true;
            remember(path_, kFile);
            return;
        }
        if (errno != EEXIST) {
            unclaim(this);
            throw OutputError(failure("create", what, display, reason(errno)));
        }
        // A file holds the lock's name: a lock of this program (of a run
        // under way, or one that ended without removing it), or not.
        struct stat lst {};
        if (::lstat(path.c_str(), &lst) != 0) continue;
        if (S_ISLNK(lst.st_mode))
            refuse("its lock " + path + " is a symbolic link, which this program never makes; move the link away");
        if (!S_ISREG(lst.st_mode)) refuse("the name of its lock, " + path + ", is taken by something else; move it away");
        bool writable = true;
        fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        if (fd < 0 && errno == EACCES) {
            // Another user's lock can still be locked; a folder we cannot write stays the reason.
            writable = false;
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        }
        if (fd < 0 && errno == ENOENT) continue;
        if (fd < 0) refuse(reason(errno));
        struct stat held {};
        const std::string text = readAll(fd);
        if (::fstat(fd, &held) != 0 || held.st_dev != lst.st_dev || held.st_ino != lst.st_ino) {
            ::close(fd);
            continue;
        }
        if (text.rfind(kLockMark, 0) != 0) {
            ::close(fd);
            refuse("the name of its lock, " + path + ", is taken by a file this program did not make; rename that "
                   "file, or choose another name");
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            ::close(fd);
            if (err != EWOULDBLOCK) refuse(std::strerror(err));
            std::string who;
            for (const auto& r : recordsOf(text))
                if (r.size() == 2 && r[0] == "pid") who = " (process " + r[1] + ")";
            unclaim(this);
            throw OutputError(failure("create", what, display,
                                      "another run" + who + " is writing it; wait for that run to end or choose "
                                      "another name"));
        }
        if (!isThe(path, held.st_dev, held.st_ino)) {
            ::close(fd);
            continue;
        }
        // Free: its run has ended without removing it. What that run recorded
        // goes first (the journal of an unfinished commit rolled back).
        removeRecorded(text);
        const std::string header = lockHeader();
        if (writable && ::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, header.data(), header.size(), 0);
        fd_ = fd, path_ = path, dev_ = held.st_dev, ino_ = held.st_ino, writable_ = writable;
        remember(path_, kFile);
        return;
    }
    refuse(std::strerror(EAGAIN));
}

void OutputLock::Record(const char* kind, const std::string& path) {
    struct stat st {};
    if (fd_ < 0 || !writable_ || ::lstat(path.c_str(), &st) != 0) return;
    const std::string line = std::string(kind) + " " + std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) +
                             " " + escaped(path) + "\n";
    struct stat self {};
    if (::fstat(fd_, &self) == 0) (void)!::pwrite(fd_, line.data(), line.size(), self.st_size);
}

void OutputLock::Sync() {
    if (fd_ < 0) return;
    ::fsync(fd_);
    syncFolder(dirOf(path_));
}

void OutputLock::Release() {
    if (fd_ >= 0) {
        // Removed while still held (and only when it is still the file this
        // run made): a run that opened it meanwhile sees it gone and tries again.
        if (isThe(path_, dev_, ino_)) ::unlink(path_.c_str());
        forget(path_);
        ::close(fd_);
        fd_ = -1;
        path_.clear();
    }
    unclaim(this);
}

}  // namespace polychoric
