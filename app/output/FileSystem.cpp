/*
 * Thin wrappers over Linux system calls for the output code, holding no state between calls. Path
 * work comes in two kinds: dirOf, baseOf, join and descriptorOf look at the text alone, while
 * followLinks asks the file system part by part. The path it returns can be handed to
 * unreplaceable, which looks it up among those of mountPoints. For data, copyAll passes each block
 * to writeAll, and an errno that comes back can be worded by reason and failure.
 */
#include "output/FileSystem.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <vector>

namespace polychoric {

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
    // Removing entries while listing them can make the listing skip others, so passes repeat from
    // the start until one removes nothing. Subfolders, which unlinkat refuses without
    // AT_REMOVEDIR, stay and do not keep the loop going.
    for (bool removed = true; removed;) {
        removed = false;
        ::lseek(fd, 0, SEEK_SET);
        for (;;) {
            // Called directly because opendir would allocate; 0 means the end of the listing, and
            // an error ends the pass too.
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

// Splits at the last slash, as baseOf does: "/a/b" gives "/a" and "b", "/a" gives "/" and "a", and
// a bare "a" gives "." and "a".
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

int descriptorOf(const std::string& path) {
    if (path == "/dev/stdout") return STDOUT_FILENO;
    if (path == "/dev/stderr") return STDERR_FILENO;
    const std::string own = "/proc/" + std::to_string(::getpid()) + "/fd/";
    for (const std::string& prefix : {std::string("/dev/fd/"), std::string("/proc/self/fd/"), own}) {
        // At most nine digits are accepted, so n cannot overflow an int; "/dev/fd/12" gives 1,
        // then 1 * 10 + 2 = 12.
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
        // Four steps reach the space before the fifth field: in "36 35 98:0 / /mnt rw" that is the
        // one before /mnt.
        for (int field = 0; field < 4 && at != std::string::npos; ++field) at = line.find(' ', at + 1);
        if (at == std::string::npos) continue;
        const std::size_t end = line.find(' ', at + 1);
        const std::string raw = line.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        std::string point;
        for (std::size_t k = 0; k < raw.size(); ++k) {
            if (raw[k] == '\\' && k + 3 < raw.size()) {
                // Three octal digits make one byte: \040 is 0 * 64 + 4 * 8 + 0 = 32, a space.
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
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer. A file that cannot be
    // opened, or whose flags cannot be read, gives no reason, so an empty result does not promise
    // that a rename will succeed.
    const int fd = ::open(resolved.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return "";
    int flags = 0;
    const bool known = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    ::close(fd);
    if (known && (flags & FS_IMMUTABLE_FL)) return "it is immutable (chattr +i), so it cannot be replaced";
    if (known && (flags & FS_APPEND_FL)) return "it may only be appended to (chattr +a), so it cannot be replaced";
    return "";
}

// Walks with a stack of parts, the next one at the back, while at holds the resolved path so far.
// A link's target is pushed on top, so it is resolved before the rest: for "/x/l/f" with l
// pointing to "../y", at goes from "/x" to "/", "/y" and "/y/f".
std::string followLinks(const std::string& path, std::string& why) {
    std::vector<std::string> parts;  // what is left, the next last
    auto push = [&parts](const std::string& p) {
        std::vector<std::string> mine;
        for (std::size_t at = 0; at <= p.size();) {
            std::size_t slash = p.find('/', at);
            if (slash == std::string::npos) slash = p.size();
            if (slash > at) mine.push_back(p.substr(at, slash - at));
            at = slash + 1;
        }
        parts.insert(parts.end(), mine.rbegin(), mine.rend());
    };
    std::string at = "/";
    if (path.empty() || path[0] != '/') {
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof cwd)) return path;
        at = cwd;
    }
    push(path);
    int links = 0;
    while (!parts.empty()) {
        const std::string part = parts.back();
        parts.pop_back();
        if (part == ".") continue;
        if (part == "..") {
            // Links in at are already resolved, so cutting its text gives the real parent.
            at = dirOf(at);
            continue;
        }
        const std::string next = join(at, part);
        struct stat st {};
        if (::lstat(next.c_str(), &st) != 0) {
            // Any lstat failure ends the walk, not just a missing file; the remaining parts are
            // joined as text, with "." and ".." left in.
            at = next;
            while (!parts.empty()) at = join(at, parts.back()), parts.pop_back();
            break;
        }
        if (!S_ISLNK(st.st_mode)) {
            at = next;
            continue;
        }
        if (++links > 40) {
            why = "its symbolic links lead round in a loop (or through more than 40 links); mend the links or "
                  "name the file itself";
            return "";
        }
        struct stat folder {};
        if (::stat(at.c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH) &&
            st.st_uid != ::geteuid() && st.st_uid != folder.st_uid) {
            why = "the symbolic link " + next + " belongs to another user (uid " + std::to_string(st.st_uid) +
                  ") in a folder anyone may write to (sticky, as /tmp is), and such a link is not followed; "
                  "name the file itself";
            return "";
        }
        // Links under /proc report a size of 0, hence the fallback to PATH_MAX. readlink adds no
        // terminating null, so the string is built from the count n.
        std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        const ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
        if (n < 0) return next;
        const std::string t(target.data(), static_cast<std::size_t>(n));
        if (!t.empty() && t[0] == '/') at = "/";
        push(t);
    }
    return at;
}

// pread leaves the descriptor's own offset where it was. A read error ends the loop like the end
// of the file, so the caller gets what was read until then.
std::string readAll(int fd) {
    std::string out;
    char buf[8192];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return out;
        out.append(buf, static_cast<std::size_t>(n));
        at += n;
    }
}

bool isThe(const std::string& path, dev_t dev, ino_t ino, struct stat* st) {
    struct stat mine {};
    if (::lstat(path.c_str(), &mine) != 0 || mine.st_dev != dev || mine.st_ino != ino) return false;
    if (st) *st = mine;
    return true;
}

// A rename or removal is sure to survive a crash only once its folder is synced. Failure is not
// reported to the caller.
void syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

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

// The source must be seekable, so a pipe fails here; the destination is written from its current
// position and may be a device. On an error, what was already copied stays there.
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

// umask tells the old mask only by setting a new one, so it is put back at once. A mask of 022
// gives 0666 & ~022 = 0644.
mode_t newFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

std::string failure(const char* verb, const std::string& what, const std::string& path, const std::string& why) {
    return std::string("cannot ") + verb + " the " + what + " " + path + ": " + why;
}

std::string reason(int err) {
    // An err of 0 is worded as EIO, so that a failure is not explained as a success.
    std::string why = std::strerror(err ? err : EIO);
    if (err == EMFILE) why += " (too few file descriptors: raise the limit with ulimit -n, or write fewer outputs)";
    struct rlimit limit {};
    if (err == EFBIG && ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        why += " (the limit on a file's size, ulimit -f, is " + std::to_string(limit.rlim_cur) +
               " bytes; raise it or write elsewhere)";
    return why;
}

}  // namespace polychoric
