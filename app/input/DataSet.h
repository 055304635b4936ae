#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace polychoric {

// What the data file holds. Codes run from 1 to the variable's category count;
// indices from 0.
struct DataSet {
    // Dat's value for a missing answer.
    static constexpr std::int32_t kMissing = std::numeric_limits<std::int32_t>::min();

    std::int32_t NVar = 0;
    std::vector<std::int32_t> NCat;
    std::vector<std::string> VarName;  // UTF-8; empty where the file has no name
    std::int32_t N = 0;
    std::vector<std::vector<std::int32_t>> Dat;  // Dat[k][j]: case k, variable j, or kMissing

    // Table files: the value written in the file for each category of each
    // variable (CodeValues[j][c-1] for code c), and the case identifiers of
    // the --id column. Empty for the marker format, whose codes are as written.
    std::vector<std::vector<std::int32_t>> CodeValues;
    std::vector<std::string> CaseId;
    bool table = false;

    bool HasMissing() const {
        for (const auto& row : Dat)
            for (std::int32_t c : row)
                if (c == kMissing) return true;
        return false;
    }
    // The value written in the file for code c of variable j.
    std::int32_t Written(std::size_t j, std::int32_t c) const {
        return CodeValues.empty() ? c : CodeValues[j][static_cast<std::size_t>(c - 1)];
    }
};

using Matrix = std::vector<std::vector<double>>;

}  // namespace polychoric
