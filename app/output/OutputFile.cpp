#include "output/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "output/Claims.h"
#include "output/FileSystem.h"
#include "output/SignalRegistry.h"

namespace polychoric {

namespace {

// A hidden name for a file beside NAME: ".NAME.PID.XXXXXX", shortened where
// NAME is near the limit of a file name.
std::string hiddenPattern(const std::string& folder, const std::string& name) {
    const std::string pid = std::to_string(::getpid());
    std::string hidden = "." + name + "." + pid + ".XXXXXX";
    if (hidden.size() + 4 > 255) hidden = ".polychoric." + pid + ".XXXXXX";
    return join(folder, hidden);
}

// An unnamed file in dir (where O_TMPFILE is not supported, a named one
// removed at once).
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

std::string WriteFailureReason(int err) { return reason(err); }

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

}  // namespace polychoric
