#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace polychoric {

// A code that looks like a missing-value code left in the data: the command
// line notes it, the desktop program's import dialog offers it as missing.
struct MissingCodeHint {
    std::size_t variable;  // index into the codes given
    std::int32_t code;     // as written in the file
    std::size_t cases;     // how many cases carry it
};

// The codes that stand apart from each variable's scale. codesByVariable[j]
// holds variable j's code of every case where it is present (missing values
// already removed), in any order. A code stands apart when
//   - it is the variable's lowest or highest code (after any others found at
//     that end), and at least two other codes remain;
//   - it looks like a missing code: its digits are all nines (9, -9, 99, -99,
//     999, ...), or it is negative while every other code is not;
//   - the gap to the nearest other code is at least 2 and wider than every
//     step between the other codes;
//   - at most a tenth of the variable's cases carry it.
// Ordered by variable, then by code.
std::vector<MissingCodeHint> StandApartCodes(const std::vector<std::vector<std::int32_t>>& codesByVariable);

// The same rule for variable number variable, given its distinct codes in
// ascending order (levels) and the cases of each.
std::vector<MissingCodeHint> StandApartCodes(std::size_t variable, const std::vector<std::int32_t>& levels,
                                             const std::vector<std::size_t>& cases);

}  // namespace polychoric
