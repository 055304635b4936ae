#pragma once
// The cgroups of this process, as /proc/self/cgroup names them, read under a
// root (normally /sys/fs/cgroup; tests give a fake tree): the processors'
// quota for the default number of jobs and the memory limit of the memory
// check read their files from the same folders.

#include <optional>
#include <string>
#include <vector>

namespace polychoric {

// A group's folder, or one of its parents', up to the root.
struct CgroupFolder {
    std::string path;
    bool v2 = false;  // cgroup v2 (one hierarchy), else the v1 hierarchy of the controller
};

// The folders of the groups procSelfCgroup names for controller ("cpu",
// "memory"), each group followed by its parents: v2's, mounted at root or
// beside v1's controllers at root/unified, and v1's of that controller,
// mounted at root/<its controllers> or root/<controller>.
std::vector<CgroupFolder> CgroupFolders(const std::string& procSelfCgroup, const std::string& root,
                                        const std::string& controller);

// A file of the kernel's, whole; nothing when it cannot be read.
std::optional<std::string> ReadKernelFile(const std::string& path);

}  // namespace polychoric
