/*
 * Finds codes that look like missing-value marks by peeling a variable's sorted distinct codes
 * from both ends. The overload for whole columns sorts and counts each one, then passes its levels
 * and case counts to the other overload. That one asks StandsApart about the lowest and highest
 * code still in range until neither qualifies.
 */
#include "input/CodeHints.h"

#include <algorithm>
#include <utility>

namespace polychoric {
namespace {

// 64 bits wide, so that negating a 32-bit code or subtracting two of them cannot overflow.
struct Code {
    std::int64_t value;
    std::size_t cases;
};

bool AllNines(std::int64_t v) {
    if (v < 0) v = -v;
    // The loop below would not run for 0 and would let it pass as all nines.
    if (v == 0) return false;
    for (; v > 0; v /= 10)
        if (v % 10 != 9) return false;
    return true;
}

// Whether codes[at] stands apart from codes[lo..hi] (its neighbours within
// that range, at being lo or hi).
bool StandsApart(const std::vector<Code>& codes, std::size_t lo, std::size_t hi, std::size_t at, std::size_t total) {
    if (hi - lo + 1 < 3) return false;  // at least two other codes stay
    const std::size_t restLo = at == lo ? lo + 1 : lo;
    const std::size_t restHi = at == lo ? hi : hi - 1;
    const Code& c = codes[at];
    // The tenth is of all the variable's cases, peeled codes included: 10 of 100 passes, 11 does
    // not.
    if (c.cases * 10 > total) return false;
    // The codes ascend, so the lowest of the rest speaks for all of them.
    bool restNonNegative = codes[restLo].value >= 0;
    if (!AllNines(c.value) && !(c.value < 0 && restNonNegative)) return false;
    const std::int64_t gap = at == lo ? codes[restLo].value - c.value : c.value - codes[restHi].value;
    if (gap < 2) return false;
    // In 1, 2, 3, 9 the gap of 6 beats the steps of 1, so 9 stands apart; in 1, 5, 9 the gap of 4
    // only equals the other step, so it does not.
    for (std::size_t k = restLo; k < restHi; ++k)
        if (codes[k + 1].value - codes[k].value >= gap) return false;
    return true;
}

}  // namespace

std::vector<MissingCodeHint> StandApartCodes(std::size_t variable, const std::vector<std::int32_t>& levels,
                                             const std::vector<std::size_t>& cases) {
    std::vector<Code> codes;
    std::size_t total = 0;
    for (std::size_t k = 0; k < levels.size(); ++k) {
        codes.push_back({levels[k], cases[k]});
        total += cases[k];
    }
    std::vector<MissingCodeHint> low, high;
    if (codes.size() < 3) return low;
    // Peel from both ends: -99 and -9 below a scale both stand apart.
    std::size_t lo = 0, hi = codes.size() - 1;
    // Peeling one end can free the other. In -9, 1, 2, 3, 99 the gap of 10 below loses to the step
    // of 96 up to 99; once 99 is gone, the second round takes -9.
    for (bool peeled = true; peeled;) {
        peeled = false;
        if (StandsApart(codes, lo, hi, lo, total)) {
            low.push_back({variable, static_cast<std::int32_t>(codes[lo].value), codes[lo].cases});
            ++lo;
            peeled = true;
        }
        if (StandsApart(codes, lo, hi, hi, total)) {
            high.push_back({variable, static_cast<std::int32_t>(codes[hi].value), codes[hi].cases});
            --hi;
            peeled = true;
        }
    }
    // The high codes were found from the top down; reversed, they continue the low ones in
    // ascending order.
    low.insert(low.end(), high.rbegin(), high.rend());
    return low;
}

std::vector<MissingCodeHint> StandApartCodes(const std::vector<std::vector<std::int32_t>>& codesByVariable) {
    std::vector<MissingCodeHint> hints;
    for (std::size_t j = 0; j < codesByVariable.size(); ++j) {
        std::vector<std::int32_t> sorted = codesByVariable[j];
        std::sort(sorted.begin(), sorted.end());
        std::vector<std::int32_t> levels;
        std::vector<std::size_t> cases;
        for (std::int32_t v : sorted) {
            if (levels.empty() || levels.back() != v) {
                levels.push_back(v);
                cases.push_back(0);
            }
            ++cases.back();
        }
        for (const MissingCodeHint& h : StandApartCodes(j, levels, cases)) hints.push_back(h);
    }
    return hints;
}

}  // namespace polychoric
