#pragma once
// The lines of the lock and journal files.

#include <string>
#include <vector>

namespace polychoric {

// Paths in the lock and journal files, one record a line: '%', space and
// line breaks written as %25, %20, %0A.
std::string escaped(const std::string& path);
std::string unescaped(const std::string& text);
// The records of text, one a line, split at spaces; a line cut short is none.
std::vector<std::vector<std::string>> recordsOf(const std::string& text);

}  // namespace polychoric
