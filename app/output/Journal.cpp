#include "output/Journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>

#include "output/FileSystem.h"
#include "output/Records.h"

namespace polychoric {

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

}  // namespace polychoric
