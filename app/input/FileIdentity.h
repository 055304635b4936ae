#pragma once
// What the kernel opens at a path, so that the run can tell the data file
// from its outputs, whatever links or names lead to them.

#include <sys/types.h>

#include <string>

namespace polychoric {

// The device and inode of the file, or, for a file that does not exist yet,
// of its folder together with its name.
struct FileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    std::string name;  // empty when the file exists
    bool operator==(const FileIdentity&) const = default;
};

}  // namespace polychoric
