/*
 * Keeps one process-wide list of claimed paths behind a mutex: claim adds an entry unless another
 * owner holds the same name in the opposite role, and unclaim drops the owner's entries.
 */
#include "output/Claims.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "output/FileSystem.h"

namespace polychoric {

namespace {

struct Claim {
    const void* owner;
    dev_t dev;
    ino_t ino;  // of the folder
    std::string name, what;
    bool lock;
};
std::mutex gClaimsLock;
std::vector<Claim> gClaims;

}  // namespace

std::string claim(const void* owner, const std::string& path, bool lock, const std::string& what) {
    struct stat folder {};
    // The folder is compared by device and inode, so two spellings of it match and the file itself
    // need not exist yet. When the folder cannot be examined, nothing is recorded and no conflict
    // reported.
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

}  // namespace polychoric
