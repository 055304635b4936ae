#pragma once
// The file system as the outputs use it: paths taken apart and followed as
// the kernel would, what a rename cannot replace, whole reads, writes and
// copies, folder syncs, and the words of a failure. For the output files
// alone; OutputFile.h is their interface.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <set>
#include <string>

namespace polychoric {

// Empties a folder without allocating (safe in a signal handler).
void emptyFolder(const char* path);
// The folder and the name of a path, and the path of a name in a folder.
std::string dirOf(const std::string& path);
std::string baseOf(const std::string& path);
std::string join(const std::string& folder, const std::string& name);
// The descriptor a path names as the process's own (/dev/stdout, /dev/fd/2,
// /proc/self/fd/5), or -1.
int descriptorOf(const std::string& path);
// The mount points of the process's namespace.
std::set<std::string> mountPoints();
// Why an existing file cannot be replaced by a rename, or empty.
std::string unreplaceable(const std::string& resolved, const std::set<std::string>& mounts);
// Follows the symbolic links of path as the kernel would, and returns what
// it names (a missing tail appended as it is); "" with why set for a loop and
// for a link the kernel's protected_symlinks rule would not follow, whatever
// the system's setting: in a sticky folder anyone may write to (/tmp), a link
// whose owner is neither the caller nor the folder's owner.
std::string followLinks(const std::string& path, std::string& why);
// The whole of fd, read from its start.
std::string readAll(int fd);
// path holds the file or folder dev/ino name (without following a link).
bool isThe(const std::string& path, dev_t dev, ino_t ino, struct stat* st = nullptr);
// Syncs the folder's entries (nothing when it cannot be opened).
void syncFolder(const std::string& folder);
// All of data written to fd; 0 or an errno.
int writeAll(int fd, const char* data, std::size_t size);
// Copies from the start of from to to; 0 or an errno.
int copyAll(int from, int to);
// What a new file's mode is under the umask.
mode_t newFileMode();
// "cannot VERB the WHAT PATH: WHY".
std::string failure(const char* verb, const std::string& what, const std::string& path, const std::string& why);
// The system's reason, with what to do where the descriptors ran out.
std::string reason(int err);

}  // namespace polychoric
