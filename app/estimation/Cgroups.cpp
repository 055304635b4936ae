/*
 * Lists the folders where a process's cgroup limits may be found, from the text of
 * /proc/self/cgroup, and reads kernel files whole. Paths are built from text alone and not checked
 * for existence, so a caller must expect some that cannot be read.
 */
#include "estimation/Cgroups.h"

#include <fstream>
#include <sstream>

namespace polychoric {

namespace {

// The group's folder and each parent's up to the root, itself included.
void groupAndParents(std::vector<CgroupFolder>& folders, const std::string& root, std::string path, bool v2) {
    while (!path.empty() && path.back() == '/') path.pop_back();
    // For root R, the path /a/b gives R/a/b, R/a and R; a bare / was trimmed to nothing and gives
    // R alone.
    for (;;) {
        folders.push_back({root + path, v2});
        const std::size_t slash = path.rfind('/');
        if (slash == std::string::npos) break;
        path.erase(slash);
    }
}

}  // namespace

std::optional<std::string> ReadKernelFile(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<CgroupFolder> CgroupFolders(const std::string& procSelfCgroup, const std::string& root,
                                        const std::string& controller) {
    std::vector<CgroupFolder> folders;
    std::istringstream lines(procSelfCgroup);
    std::string line;
    while (std::getline(lines, line)) {
        // hierarchy-ID:controllers:path
        const std::size_t a = line.find(':'), b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos) continue;
        const std::string controllers = line.substr(a + 1, b - a - 1), path = line.substr(b + 1);
        // An empty controller list marks the v2 hierarchy, which is taken whatever controller was
        // asked for.
        if (controllers.empty()) {
            for (const std::string& mount : {root, root + "/unified"}) groupAndParents(folders, mount, path, true);
            continue;
        }
        std::istringstream names(controllers);
        std::string name;
        bool named = false;
        while (std::getline(names, name, ',')) named = named || name == controller;
        if (!named) continue;
        // For cpu in the list cpu,cpuacct this tries root/cpu,cpuacct and then root/cpu. A list of
        // just cpu yields the same folders twice.
        for (const std::string& mount : {root + "/" + controllers, root + "/" + controller})
            groupAndParents(folders, mount, path, false);
    }
    return folders;
}

}  // namespace polychoric
