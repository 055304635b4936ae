#include "output/OutputFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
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
#include <vector>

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
dev_t gDev[kSlots];
ino_t gIno[kSlots];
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
std::atomic<void (*)(int)> gAtStep{nullptr};
std::atomic<int> gStep{0};
// Once a commit has put everything in place, a handled signal only is noted
// until the next output is opened: the run ends as it would have, saved.
std::atomic<bool> gCommitted{false};
std::atomic<bool> gHoldAfterCommit{false};
// The standard descriptors that were closed when the program started (bits 0-2).
std::atomic<int> gClosedAtStart{0};
// Every signal whose default ends the process (bar SIGKILL, SIGSTOP and the
// faults of the program itself).
constexpr struct {
    int sig;
    const char* name;
} kHandled[] = {{SIGINT, "SIGINT"},     {SIGTERM, "SIGTERM"},     {SIGHUP, "SIGHUP"},   {SIGPIPE, "SIGPIPE"},
                {SIGQUIT, "SIGQUIT"},   {SIGUSR1, "SIGUSR1"},     {SIGUSR2, "SIGUSR2"}, {SIGALRM, "SIGALRM"},
                {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"},   {SIGXFSZ, "SIGXFSZ"}, {SIGXCPU, "SIGXCPU"}};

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

// Ends the process by sig, as its default would, after the clean-up.
void endBy(int sig);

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

// Blocks the handled signals in this thread; old receives the mask before.
void blockHandled(sigset_t& old) {
    sigset_t set;
    ::sigemptyset(&set);
    for (const auto& h : kHandled) ::sigaddset(&set, h.sig);
    ::pthread_sigmask(SIG_BLOCK, &set, &old);
}

// A handled signal noted by the handler, or held back in this thread.
bool signalWaiting() {
    if (gPending.load()) return true;
    sigset_t set;
    if (::sigpending(&set) != 0) return false;
    for (const auto& h : kHandled)
        if (h.sig != SIGPIPE && h.sig != SIGXFSZ && ::sigismember(&set, h.sig) == 1) return true;
    return false;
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
        if (gCreating.fetch_sub(1) == 1 && !gCommitting.load() && !gCommitted.load())
            if (const int sig = gPending.exchange(0)) endBy(sig);
        ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    Creating(const Creating&) = delete;
    Creating& operator=(const Creating&) = delete;
};

// path as made now: what is there is removed only while it is still that
// file or folder (its device and inode).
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

// Follows the symbolic links of path as the kernel would, and returns what
// it names (a missing tail appended as it is); "" with why set for a loop and
// for a link the kernel's protected_symlinks rule would not follow, whatever
// the system's setting: in a sticky folder anyone may write to (/tmp), a link
// whose owner is neither the caller nor the folder's owner.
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
            at = dirOf(at);
            continue;
        }
        const std::string next = join(at, part);
        struct stat st {};
        if (::lstat(next.c_str(), &st) != 0) {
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
        std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        const ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
        if (n < 0) return next;
        const std::string t(target.data(), static_cast<std::size_t>(n));
        if (!t.empty() && t[0] == '/') at = "/";
        push(t);
    }
    return at;
}

// Paths in the lock and journal files, one record a line: '%', space and
// line breaks written as %25, %20, %0A.
std::string escaped(const std::string& path) {
    std::string out;
    for (char c : path) {
        if (c == '%') out += "%25";
        else if (c == ' ') out += "%20";
        else if (c == '\n') out += "%0A";
        else if (c == '\r') out += "%0D";
        else out += c;
    }
    return out;
}

std::string unescaped(const std::string& text) {
    std::string out;
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (text[k] == '%' && k + 2 < text.size()) {
            out += static_cast<char>(std::strtol(text.substr(k + 1, 2).c_str(), nullptr, 16));
            k += 2;
        } else {
            out += text[k];
        }
    }
    return out;
}

std::vector<std::vector<std::string>> recordsOf(const std::string& text) {
    std::vector<std::vector<std::string>> out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) break;  // a line cut short is no record
        std::vector<std::string> fields;
        for (std::size_t f = at; f <= end;) {
            std::size_t space = text.find(' ', f);
            if (space == std::string::npos || space > end) space = end;
            fields.push_back(text.substr(f, space - f));
            f = space + 1;
        }
        out.push_back(std::move(fields));
        at = end + 1;
    }
    return out;
}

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

// path holds the file or folder dev/ino name (without following a link).
bool isThe(const std::string& path, dev_t dev, ino_t ino, struct stat* st = nullptr) {
    struct stat mine {};
    if (::lstat(path.c_str(), &mine) != 0 || mine.st_dev != dev || mine.st_ino != ino) return false;
    if (st) *st = mine;
    return true;
}

void syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

constexpr char kLockMark[] = "polychoric lock\n";
constexpr char kJournalMark[] = "polychoric journal\n";
// The journal's state, the byte after its mark: R (to be rolled back when
// found) until everything is in place, then C (only the earlier files left
// to remove).
constexpr off_t kJournalState = sizeof kJournalMark - 1;

// A commit's journal: each of its lines "move TEMPDEV TEMPINO EARLIERINO FROM
// TO ASIDE" (FROM "-" for an earlier file to remove, ASIDE "-" where there was
// none). Found with its process gone (its flock free), it is rolled back
// (state R: all earlier files back) or finished (state C), and removed.
void recoverJournal(const std::string& path, dev_t dev, ino_t ino) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return;
    struct stat st {};
    const std::string text = readAll(fd);
    if (::fstat(fd, &st) != 0 || st.st_dev != dev || st.st_ino != ino || !S_ISREG(st.st_mode) ||
        ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return;
    }
    if (text.rfind(kJournalMark, 0) != 0 || text.size() < sizeof kJournalMark) {
        // Made (its lock says so, by inode) but killed before a word of it
        // was written: nothing was renamed yet.
        ::unlink(path.c_str());
        ::close(fd);
        return;
    }
    const bool committed = text[kJournalState] == 'C';
    std::set<std::string> folders;
    for (const auto& r : recordsOf(text)) {
        if (r.size() != 7 || r[0] != "move") continue;
        const auto tdev = static_cast<dev_t>(std::strtoull(r[1].c_str(), nullptr, 10));
        const auto tino = static_cast<ino_t>(std::strtoull(r[2].c_str(), nullptr, 10));
        const auto eino = static_cast<ino_t>(std::strtoull(r[3].c_str(), nullptr, 10));
        const std::string from = r[4] == "-" ? "" : unescaped(r[4]), to = unescaped(r[5]);
        const std::string aside = r[6] == "-" ? "" : unescaped(r[6]);
        struct stat there {};
        const bool present = ::lstat(to.c_str(), &there) == 0;
        // The earlier file is on the same device as its target: a hard link, or a copy.
        const bool asideKept = !aside.empty() && ::lstat(aside.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        const bool asideLinked = asideKept && st.st_ino == eino;
        folders.insert(dirOf(to));
        if (!aside.empty()) folders.insert(dirOf(aside));
        if (committed) {
            if (asideKept && !(present && there.st_ino == st.st_ino)) ::unlink(aside.c_str());
            continue;
        }
        const bool moved = from.empty() ? !present : present && there.st_dev == tdev && there.st_ino == tino;
        if (moved) {
            if (asideKept) ::rename(aside.c_str(), to.c_str());
            else if (aside.empty() && !from.empty()) ::unlink(to.c_str());
        } else {
            if (!from.empty() && isThe(from, tdev, tino)) ::unlink(from.c_str());
            if (asideKept && (asideLinked ? present && there.st_ino == eino : present)) ::unlink(aside.c_str());
        }
    }
    for (const std::string& f : folders) syncFolder(f);
    ::unlink(path.c_str());
    syncFolder(dirOf(path));
    ::close(fd);
}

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
    struct rlimit limit {};
    if (err == EFBIG && ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        why += " (the limit on a file's size, ulimit -f, is " + std::to_string(limit.rlim_cur) +
               " bytes; raise it or write elsewhere)";
    return why;
}

}  // namespace

std::string WriteFailureReason(int err) { return reason(err); }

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

void FailCommitRenamesAfter(std::int32_t n) { gRenamesLeft.store(n); }
void CallAtCommitSteps(void (*f)(int)) {
    gStep.store(0);
    gAtStep.store(f);
}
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

namespace {

// The paths the run's outputs and locks hold, so that an output can be
// neither another's lock nor the other way round.
struct Claim {
    const void* owner;
    dev_t dev;
    ino_t ino;  // of the folder
    std::string name, what;
    bool lock;
};
std::mutex gClaimsLock;
std::vector<Claim> gClaims;

// "" or why path cannot be claimed.
std::string claim(const void* owner, const std::string& path, bool lock, const std::string& what) {
    struct stat folder {};
    if (::stat(dirOf(path).c_str(), &folder) != 0) return "";
    const std::lock_guard<std::mutex> hold(gClaimsLock);
    for (const Claim& c : gClaims)
        if (c.owner != owner && c.lock != lock && c.dev == folder.st_dev && c.ino == folder.st_ino &&
            c.name == baseOf(path))
            return lock ? "its lock " + path + " would be the " + c.what + " itself; choose another name for one of them"
                        : "it is the lock the run holds for the " + c.what + "; choose another name";
    gClaims.push_back({owner, folder.st_dev, folder.st_ino, baseOf(path), what, lock});
    return "";
}

void unclaim(const void* owner) {
    const std::lock_guard<std::mutex> hold(gClaimsLock);
    gClaims.erase(std::remove_if(gClaims.begin(), gClaims.end(), [owner](const Claim& c) { return c.owner == owner; }),
                  gClaims.end());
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
    gCommitted.store(false);
    const int descriptor = descriptorOf(path);
    if (descriptor >= 0 && descriptor <= STDERR_FILENO && (gClosedAtStart.load() & (1 << descriptor))) {
        const std::string message =
            failure("create", what_, display_, std::string(descriptor == 1 ? "standard output" : descriptor == 2 ? "standard error" : "standard input") +
                                                   " was closed when the run started");
        Abandon();
        throw OutputError(message);
    }
    // What the kernel finds at the path: the target of its symbolic links.
    std::string why;
    const std::string target = descriptor >= 0 ? path : followLinks(path, why);
    if (!why.empty()) {
        const std::string message = failure("create", what_, display_, why);
        Abandon();
        throw OutputError(message);
    }
    struct stat st {};
    const bool exists = descriptor < 0 && ::stat(target.c_str(), &st) == 0;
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
    if (exists) {
        const std::string unfit = unreplaceable(target, mountPoints());
        if (!unfit.empty()) {
            const std::string message = failure("replace", what_, display_, unfit);
            Abandon();
            throw OutputError(message);
        }
    }
    const std::string clash = claim(this, target, false, what_);
    if (!clash.empty()) {
        const std::string message = failure("create", what_, display_, clash);
        Abandon();
        throw OutputError(message);
    }
    const std::string folder = dirOf(target), name = baseOf(target);
    try {
        lock_.Acquire(target, what_, display_);
    } catch (const OutputError&) {
        Abandon();
        throw;
    }
    std::string pattern = hiddenPattern(folder, name);
    {
        const Creating creating;
        const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0) fail("create", errno);
        fd_ = fd;
        temp_ = pattern;
        target_ = target;
        struct stat made {};
        ::fstat(fd, &made);
        tempDev_ = made.st_dev, tempIno_ = made.st_ino;
        remember(temp_, kFile);
        lock_.Record("temp", temp_);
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
        if (isThe(temp_, tempDev_, tempIno_)) ::unlink(temp_.c_str());
        forget(temp_);
    }
    temp_.clear();
    target_.clear();
    direct_ = flushed_ = false;
    lock_.Release();
    unclaim(this);
}

// ---- a folder of outputs ----

void StagedFolder::fail(const std::string& name, const std::string& what, int err) {
    throw OutputError(failure("write", what, join(display_, name), reason(err)));
}

void StagedFolder::Check(const std::string& path, const std::string& what, const std::vector<std::string>& names,
                         std::function<bool(const std::string&)> own) {
    Abandon();
    display_ = folder_ = path;
    what_ = what;
    own_ = std::move(own);
    if (path.empty()) throw OutputError("cannot create the " + what + " \"\": the path is empty; name a folder");
    InstallOutputSignalHandlers();
    gCommitted.store(false);
    auto refuse = [&](const std::string& why) { throw OutputError(failure("create", what_, display_, why)); };
    std::string why;
    followLinks(path, why);
    if (!why.empty()) refuse(why);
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
    lock_.Record("staging", staging_);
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

namespace {

void atStep() {
    const int step = gStep.fetch_add(1) + 1;
    if (void (*f)(int) = gAtStep.load()) f(step);
}

}  // namespace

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
        bool devices = false;
        for (const OutputFile* f : files_) devices = devices || (f->direct_ && f->fd_ >= 0);
        if (moves_.empty() && !devices) {
            finishAll();  // nothing to put in place (an output committed already)
            return;
        }
        std::string error;
        {
            Held held;
            error = prepare();
            if (error.empty()) error = moveAll();
            // Past this point the outputs are the new ones even if the process
            // dies; a signal from now on is only noted, and the run ends saved.
            if (error.empty()) gCommitted.store(true);
        }
        if (!error.empty()) {
            abandonAll();
            // Undone because of a signal: the run ends by it, every earlier file back.
            if (const int sig = gPending.exchange(0)) endBy(sig);
            throw OutputError(error);
        }
        finish();
        finishAll();
        if (!gHoldAfterCommit.load()) {
            // A process that goes on after its runs (the desktop program, R, Python) hears the signal now.
            gCommitted.store(false);
            if (const int sig = gPending.exchange(0)) endBy(sig);
        }
    }

private:
    struct Move {
        std::string from, to, what, display;  // from "" removes an earlier file
        OutputLock* lock = nullptr;
        std::string aside;                    // where the earlier file is kept
        ino_t earlier = 0;
        dev_t tempDev = 0;
        ino_t tempIno = 0;
        bool backedUp = false, unguarded = false;
    };
    static Move move(std::string from, std::string to, std::string what, std::string display, OutputLock* lock) {
        Move m;
        m.from = std::move(from), m.to = std::move(to), m.what = std::move(what), m.display = std::move(display);
        m.lock = lock;
        return m;
    }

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
            moves_.push_back(move(f->temp_, f->target_, f->what_, f->display_, &f->lock_));
        }
        for (StagedFolder* d : folders_) {
            if (d->staging_.empty()) continue;
            const int fd = ::open(d->staging_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0 || ::syncfs(fd) != 0) d->fail("", d->what_, errno);
            ::close(fd);
            std::set<std::string> staged(d->names_.begin(), d->names_.end());
            for (const std::string& name : d->names_)
                moves_.push_back(move(join(d->staging_, name), join(d->folder_, name), "plot", join(d->display_, name), &d->lock_));
            // The folder holds one run: its own files of an earlier run go.
            if (!d->own_) continue;
            DIR* dir = ::opendir(d->folder_.c_str());
            if (!dir) continue;
            std::vector<std::string> earlier;
            while (const dirent* e = ::readdir(dir))
                if (!staged.count(e->d_name) && d->own_(e->d_name)) earlier.push_back(e->d_name);
            ::closedir(dir);
            std::sort(earlier.begin(), earlier.end());
            for (const std::string& name : earlier) {
                struct stat st {};
                if (::lstat(join(d->folder_, name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
                    moves_.push_back(move("", join(d->folder_, name), "plot", join(d->display_, name), &d->lock_));
            }
        }
        // The report last: its folder keeps the journal.
        std::stable_partition(moves_.begin(), moves_.end(), [this](const Move& m) {
            return files_.empty() || m.lock != &files_.back()->lock_;
        });
    }

    // Every earlier file kept aside (a hard link, else a copy), then the
    // journal written and synced, with each lock pointing to it.
    std::string prepare() {
        if (moves_.empty()) return "";
        const std::string pid = std::to_string(::getpid());
        std::set<std::string> folders;
        for (Move& m : moves_) {
            struct stat st {};
            if (::lstat(m.to.c_str(), &st) == 0) {
                std::string stem = "." + baseOf(m.to) + "." + pid + ".earlier";
                if (stem.size() + 6 > 255) stem = ".polychoric." + pid + ".earlier";
                m.earlier = st.st_ino;
                for (int k = 0; k < 1000 && !m.backedUp; ++k) {
                    m.aside = join(dirOf(m.to), stem + (k ? "." + std::to_string(k) : ""));
                    if (::link(m.to.c_str(), m.aside.c_str()) == 0) m.backedUp = true;
                    else if (errno != EEXIST) break;
                }
                // Neither a link nor a copy (another user's unreadable file): replaced unguarded.
                if (!m.backedUp) m.backedUp = copyAside(m.to, m.aside);
                m.unguarded = !m.backedUp;
                if (!m.backedUp) m.aside.clear();
            }
            if (!m.from.empty() && ::lstat(m.from.c_str(), &st) == 0) m.tempDev = st.st_dev, m.tempIno = st.st_ino;
            folders.insert(dirOf(m.to));
        }
        for (const std::string& f : folders) syncFolder(f);
        std::string text = std::string(kJournalMark) + "R\n";
        for (const Move& m : moves_)
            text += "move " + std::to_string(m.tempDev) + " " + std::to_string(m.tempIno) + " " +
                    std::to_string(m.earlier) + " " + (m.from.empty() ? "-" : escaped(m.from)) + " " + escaped(m.to) +
                    " " + (m.aside.empty() ? "-" : escaped(m.aside)) + "\n";
        journal_ = join(dirOf(moves_.back().to), ".polychoric-journal." + pid + ".XXXXXX");
        journalFd_ = ::mkostemp(journal_.data(), O_CLOEXEC);
        int err = journalFd_ < 0 ? errno : 0;
        if (!err) err = ::flock(journalFd_, LOCK_EX | LOCK_NB) != 0 ? errno : 0;
        if (!err) {
            // Every lock points to the journal before it says anything, so
            // that no journal can be left where no run would find it.
            syncFolder(dirOf(journal_));
            std::set<OutputLock*> locks;
            for (const Move& m : moves_) locks.insert(m.lock);
            for (OutputLock* lock : locks) {
                lock->Record("journal", journal_);
                lock->Sync();
            }
            err = writeAll(journalFd_, text.data(), text.size());
        }
        if (!err && ::fsync(journalFd_) != 0) err = errno;
        if (err) {
            const std::string message = failure("write", moves_.back().what, moves_.back().display, reason(err));
            undo(0);
            return message;
        }
        atStep();
        return "";
    }

    // The renames, then what goes to devices and descriptors (which no rename
    // could take back); empty, or the message of the failure (all undone). A
    // signal in between undoes them too.
    std::string moveAll() {
        std::size_t done = 0;
        std::string error;
        for (; done < moves_.size(); ++done) {
            Move& m = moves_[done];
            const std::int32_t left = gRenamesLeft.load();
            if (left == 0) errno = EIO;
            if (left >= 0) gRenamesLeft.store(left - 1);
            if (left == 0 || (m.from.empty() ? ::unlink(m.to.c_str()) : std::rename(m.from.c_str(), m.to.c_str())) != 0) {
                error = failure(m.from.empty() ? "remove" : "write", m.what, m.display, std::strerror(errno));
                break;
            }
            if (void (*f)() = gAfterRename.load()) f();
            atStep();
            if (signalWaiting()) {
                ++done;
                error = "interrupted";
                break;
            }
        }
        if (error.empty()) {
            std::set<std::string> folders;
            for (const Move& m : moves_) folders.insert(dirOf(m.to));
            for (const std::string& f : folders) syncFolder(f);
            for (OutputFile* f : files_) {
                if (!f->direct_ || f->fd_ < 0) continue;
                if (const int err = copyAll(f->fd_, f->device_)) {
                    error = failure("write", f->what_, f->display_, reason(err));
                    break;
                }
            }
            if (!moves_.empty()) atStep();
            if (error.empty() && signalWaiting()) error = "interrupted";
        }
        if (!error.empty()) undo(done, &error);
        return error;
    }

    // Every target replaced (of the first done) gets its earlier file back;
    // the journal goes.
    void undo(std::size_t done, std::string* error = nullptr) {
        for (std::size_t k = done; k-- > 0;) {
            const Move& m = moves_[k];
            bool back = true;
            if (m.unguarded) {
                if (error) *error += "; the " + m.what + " " + m.display + " was replaced already";
                continue;
            }
            if (m.backedUp) back = std::rename(m.aside.c_str(), m.to.c_str()) == 0;
            else if (!m.from.empty()) back = ::unlink(m.to.c_str()) == 0;
            if (!back && error)
                *error += "; the earlier " + m.what + " " + m.display + " could not be put back" +
                          (m.backedUp ? " (it is kept as " + m.aside + ")" : "");
        }
        for (std::size_t k = done; k < moves_.size(); ++k)
            if (moves_[k].backedUp) ::unlink(moves_[k].aside.c_str());
        std::set<std::string> folders;
        for (const Move& m : moves_) folders.insert(dirOf(m.to));
        for (const std::string& f : folders) syncFolder(f);
        dropJournal();
    }

    void dropJournal() {
        if (journalFd_ < 0) return;
        ::unlink(journal_.c_str());
        syncFolder(dirOf(journal_));
        ::close(journalFd_);
        journalFd_ = -1;
    }

    // After the last rename: the journal marked done, the earlier files
    // removed, then the journal.
    void finish() {
        if (journalFd_ < 0) return;
        (void)!::pwrite(journalFd_, "C", 1, kJournalState);
        ::fdatasync(journalFd_);
        atStep();
        for (const Move& m : moves_)
            if (m.backedUp) ::unlink(m.aside.c_str());
        atStep();
        dropJournal();
        atStep();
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
        if (!ok && out >= 0) ::unlink(to.c_str());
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
    std::string journal_;
    int journalFd_ = -1;
};

void CommitTogether(const std::vector<OutputFile*>& files, const std::vector<StagedFolder*>& folders) {
    Commitment(files, folders).Run();
}

}  // namespace polychoric
