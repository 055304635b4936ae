#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace polychoric {

// What the data file holds. Codes run from 1 to the variable's category count;
// indices from 0.
struct DataSet {
    std::int32_t NVar = 0;
    std::vector<std::int32_t> NCat;
    std::vector<std::string> VarName;  // UTF-8; empty where the file has no name
    std::int32_t N = 0;
    std::vector<std::vector<std::int32_t>> Dat;  // Dat[k][j]: case k, variable j
};

using Matrix = std::vector<std::vector<double>>;

}  // namespace polychoric
