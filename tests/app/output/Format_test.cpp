/*
 * Compares the report's number texts and padding with literal strings. F is given ties, carries,
 * signed zeros and non-finite values; the padding functions are tried below and beyond their
 * width, also on F's result.
 */
#include "output/Format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using polychoric::F;

TEST(Format, FixedPointWithFiveDecimals) {
    struct Row {
        double v;
        const char* text;
    };
    // Rounding is done in one step: 0.1234549 gives 0.12345, while going through six decimals
    // (0.123455) would give 0.12346. In 9.999995 the carry runs through to a new leading digit.
    const std::vector<Row> rows = {
        {1.0, "1.00000"},
        {-0.5, "-0.50000"},
        {0.0, "0.00000"},
        {-0.0, "0.00000"},
        {-0.000001, "0.00000"},   // rounds to zero: no sign
        {-0.000005, "-0.00001"},  // away from zero
        {0.123455, "0.12346"},    // the double lies below 0.123455; its 15-digit form does not
        {-0.123455, "-0.12346"},
        {0.1234549, "0.12345"},
        {1.000005, "1.00001"},
        {9.999995, "10.00000"},
        {0.25944, "0.25944"},
        {123456.789, "123456.78900"},
        {-2.5e-7, "0.00000"},
        {1e20, "100000000000000000000.00000"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "Infinity"},
        {-std::numeric_limits<double>::infinity(), "-Infinity"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.v);
        EXPECT_EQ(F(r.v), r.text);
    }
}

TEST(Format, IntegersAndPadding) {
    EXPECT_EQ(polychoric::I(-42), "-42");
    EXPECT_EQ(polychoric::I(2147483647), "2147483647");
    EXPECT_EQ(polychoric::padL("12", 5), "   12");
    // Text wider than the column is returned whole, so no digit is lost.
    EXPECT_EQ(polychoric::padL("123456", 5), "123456");
    EXPECT_EQ(polychoric::padR("満足度", 10), "満足度       ");  // ten characters, 16 bytes
    EXPECT_EQ(polychoric::padR("a_very_long_name", 10), "a_very_long_name");
    EXPECT_EQ(polychoric::padR(F(-0.5), 10), "-0.50000  ");
}

}  // namespace
