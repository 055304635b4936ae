#pragma once
// The paths the run's outputs and locks hold, so that an output can be
// neither another's lock nor the other way round.

#include <string>

namespace polychoric {

// "" or why path cannot be claimed (by owner, as a lock or an output, named
// what in messages).
std::string claim(const void* owner, const std::string& path, bool lock, const std::string& what);
// Every claim of owner given up.
void unclaim(const void* owner);

}  // namespace polychoric
