// A folder of outputs (see StagedFolder in OutputFile.h).
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include "output/FileSystem.h"
#include "output/OutputFile.h"
#include "output/SignalRegistry.h"

namespace polychoric {

namespace fs = std::filesystem;

// Throws on each call, so callers need no return after it. The message joins name to the folder as
// the user gave it, not to the staging folder being written.
void StagedFolder::fail(const std::string& name, const std::string& what, int err) {
    throw OutputError(failure("write", what, join(display_, name), reason(err)));
}

// Refuses a folder the outputs could not go into, before the estimation starts. It creates no
// folder: a missing path is judged by its nearest existing parent. Abandon comes first, so that an
// object used again drops its earlier staging folder and lock.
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
        // For a/b/c with only a present, the walk stops at a; if a is a plain file, the path is
        // refused here.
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
        // Judged at the end of the links; a name realpath cannot resolve, such as a dangling link,
        // passes.
        const std::string why = ::realpath(file.c_str(), resolved) ? unreplaceable(resolved, mounts) : "";
        if (!why.empty()) throw OutputError(failure("replace", "plot", file, why));
    }
    // Locking the resolved path lets a folder reached through a link and by its own name meet in
    // one lock.
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) && std::string(resolved) != "/") lock_.Acquire(resolved, what_, display_);
}

void StagedFolder::begin() {
    // The folders that do not exist yet, outermost first.
    std::vector<std::string> missing;
    struct stat st {};
    for (std::string up = folder_; ::stat(up.c_str(), &st) != 0 && up != "/" && up != "."; up = dirOf(up))
        missing.insert(missing.begin(), up);
    // Lives to the end of the function: a signal between a mkdir and its remember would otherwise
    // leave a folder the handler does not know of.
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
    // A regular file about to be replaced passes its permission bits on: 0640 stays 0640.
    const bool exists = ::stat(join(folder_, name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
    // O_EXCL makes a name put twice fail instead of overwriting the first. Mode 0600 keeps other
    // users out until fchmod sets the final mode.
    const int fd = ::open(join(staging_, name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) fail(name, what, errno);
    names_.push_back(name);
    ::fchmod(fd, exists ? st.st_mode & 07777 : newFileMode());
    int err = writeAll(fd, bytes.data(), bytes.size());
    // close can report a write error that came late; an earlier error from writeAll takes
    // precedence.
    if (::close(fd) != 0 && !err) err = errno;
    if (err) fail(name, what, err);
}

// May be called repeatedly, or before anything was made. The staging folder goes first because it
// lies inside the made folders, which then go innermost first; rmdir leaves one that holds
// anything else. Each path is forgotten only after its removal, so a signal in between still finds
// it.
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

}  // namespace polychoric
