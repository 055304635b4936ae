/*
 * Checks the rule that points out codes which look like missing-value markers: rare ones that
 * stand apart from a variable's other codes. The tests describe a variable as runs of a code and
 * its number of cases, add suspect codes to an ordinary scale, and expand the runs into a shuffled
 * column. The table then sets hits and near misses side by side around the limits on share, gap
 * and kind of code. The other tests cover the order of the hints and codes near the 32-bit limits.
 */
#include "input/CodeHints.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

using polychoric::StandApartCodes;

// One variable's cases from (code, cases) runs, in a shuffled order so the
// rule cannot lean on the order of the file.
std::vector<std::int32_t> cases(const std::vector<std::pair<std::int32_t, std::size_t>>& runs) {
    std::vector<std::int32_t> v;
    for (const auto& [code, n] : runs) v.insert(v.end(), n, code);
    // The shuffle is a fixed permutation, so a failure can be repeated. With ten entries it swaps
    // 0 with 9, 2 with 8, 4 with 7 and 8 with 5. Writing i + 1 < size instead of i < size - 1
    // keeps an empty vector from wrapping round.
    for (std::size_t i = 0; i + 1 < v.size(); i += 2) std::swap(v[i], v[v.size() - 1 - i / 2]);
    return v;
}

// A five-point scale with 20 cases per category (100 cases).
std::vector<std::pair<std::int32_t, std::size_t>> scale(std::int32_t from = 1, std::int32_t to = 5,
                                                        std::int32_t step = 1) {
    std::vector<std::pair<std::int32_t, std::size_t>> r;
    // The upper end is included only if a step lands on it: scale(1, 7, 3) gives 1, 4, 7.
    for (std::int32_t c = from; c <= to; c += step) r.push_back({c, 20});
    return r;
}

std::vector<std::pair<std::int32_t, std::size_t>> plus(std::vector<std::pair<std::int32_t, std::size_t>> r,
                                                       std::vector<std::pair<std::int32_t, std::size_t>> more) {
    r.insert(r.end(), more.begin(), more.end());
    return r;
}

TEST(StandApartCodes, TableOfCases) {
    struct Row {
        std::string what;
        std::vector<std::pair<std::int32_t, std::size_t>> runs;
        std::vector<std::pair<std::int32_t, std::size_t>> expected;  // (code, cases)
    };
    // The share counts the suspects themselves: 10 of 100 cases is still a tenth, 11 of 101 is
    // more. The gap is measured against the widest step inside the scale: 9 lies 2 above the codes
    // 1, 4, 7, whose step is 3, so it does not stand apart. Expected codes are in ascending order.
    const std::vector<Row> rows = {
        {"-99 below a 1-5 scale", plus(scale(), {{-99, 4}}), {{-99, 4}}},
        {"99 above", plus(scale(), {{99, 3}}), {{99, 3}}},
        {"999 above", plus(scale(), {{999, 1}}), {{999, 1}}},
        {"9 above a 1-5 scale (gap 4)", plus(scale(), {{9, 5}}), {{9, 5}}},
        {"-9 below", plus(scale(), {{-9, 2}}), {{-9, 2}}},
        {"-1 below a 1-5 scale: negative under non-negative codes", plus(scale(), {{-1, 2}}), {{-1, 2}}},
        {"-7 below a 0-4 scale", plus(scale(0, 4), {{-7, 2}}), {{-7, 2}}},
        {"-99 and -9 both below", plus(scale(), {{-99, 2}, {-9, 3}}), {{-99, 2}, {-9, 3}}},
        {"-9 below and 99 above", plus(scale(), {{-9, 2}, {99, 3}}), {{-9, 2}, {99, 3}}},
        {"999 above a 0-100 scale in tens", plus(scale(0, 100, 10), {{999, 2}}), {{999, 2}}},
        {"-9 below a -2..2 scale", plus(scale(-2, 2), {{-9, 2}}), {{-9, 2}}},
        {"9 above a two-point scale", {{1, 20}, {2, 20}, {9, 2}}, {{9, 2}}},
        {"exactly a tenth of the cases", {{1, 30}, {2, 30}, {3, 30}, {99, 10}}, {{99, 10}}},
        // Not apart:
        {"more than a tenth of the cases", {{1, 30}, {2, 30}, {3, 30}, {99, 11}}, {}},
        {"9 on a 0-9 scale: no gap", scale(0, 9), {}},
        {"9 right after 1-8 (gap 1)", plus(scale(1, 8), {{9, 2}}), {}},
        {"9 above 1-7 with 8 unused, but a wider step inside", plus(scale(1, 7, 3), {{9, 2}}), {}},
        {"99 above a 0-100 scale in tens: gap 9 below the step 10", plus(scale(0, 90, 10), {{99, 2}}), {}},
        {"7 above 1-5: not a missing-looking code", plus(scale(), {{7, 2}}), {}},
        {"-2 and -1 below 1-5, -2 used by many", plus(scale(1, 5), {{-1, 2}, {-2, 20}}), {}},
        {"one other code only", {{1, 40}, {99, 2}}, {}},
        {"one code", {{99, 5}}, {}},
        {"empty variable", {}, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const auto hints = StandApartCodes({cases(r.runs)});
        std::vector<std::pair<std::int32_t, std::size_t>> got;
        for (const auto& h : hints) {
            EXPECT_EQ(h.variable, 0u);
            got.push_back({h.code, h.cases});
        }
        EXPECT_EQ(got, r.expected);
    }
}

TEST(StandApartCodes, ByVariableThenCode) {
    // Variables 0 and 2 give no hint, one being ordinary and the other empty, yet both still count
    // in the numbering. 99 is listed before -99 in the input but has to come after it in the
    // result.
    const auto hints = StandApartCodes({cases(scale()), cases(plus(scale(), {{99, 2}, {-99, 1}})), {},
                                        cases(plus(scale(), {{9, 1}}))});
    ASSERT_EQ(hints.size(), 3u);
    EXPECT_EQ(hints[0].variable, 1u);
    EXPECT_EQ(hints[0].code, -99);
    EXPECT_EQ(hints[1].variable, 1u);
    EXPECT_EQ(hints[1].code, 99);
    EXPECT_EQ(hints[2].variable, 3u);
    EXPECT_EQ(hints[2].code, 9);
    EXPECT_EQ(hints[2].cases, 1u);
}

TEST(StandApartCodes, ExtremeCodesDoNotOverflow) {
    // The lowest 32-bit value is built by subtraction because 2147483648, without its sign, does
    // not fit the type.
    const std::int32_t lo = -2147483647 - 1;
    // The gap below 1 is 2^31 + 1, wider than the step 2^31 - 3 up to the top.
    const auto hints = StandApartCodes({cases({{lo, 1}, {1, 20}, {2, 20}, {2147483647, 20}})});
    // 2147483647 is far from 2 as well, but it holds 20 of the 61 cases, more than a tenth, so lo
    // alone is reported.
    ASSERT_EQ(hints.size(), 1u);
    EXPECT_EQ(hints[0].code, lo);
    // Both suspects have 1 of 102 cases and lie on opposite sides of the scale, so neither may
    // hide the other.
    const auto nines = StandApartCodes({cases(plus(scale(), {{999999999, 1}, {-999999999, 1}}))});
    ASSERT_EQ(nines.size(), 2u);
    EXPECT_EQ(nines[0].code, -999999999);
    EXPECT_EQ(nines[1].code, 999999999);
}

}  // namespace
