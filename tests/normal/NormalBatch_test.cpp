/*
 * Holds the batch distribution function to the scalar one, bit for bit, for special and random
 * arguments, for several lengths and with input and output in the same array.
 */
#include "NormalBatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "EverySimdPath.h"
#include "NormalFunctions.h"

namespace {

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// On every path this processor can execute.
TEST(NormalBatch, EveryResultIsTheScalarOneBitForBitOnEveryPath) {
    OnEverySimdPath([] {
        // Seeded inside the check, so every path gets the same arguments.
        std::mt19937_64 gen(7);
        std::uniform_real_distribution<double> wide(-9.0, 9.0), narrow(-0.01, 0.01);
        std::vector<double> z = {0.0, -0.0, 6.8, -6.8, std::nextafter(6.8, 7.0), 1e-300, -5e-324, 8.3, -8.5,
                                 std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity(), 5.909, 6.204, 1e10};
        for (int i = 0; i < 100000; ++i) z.push_back(i % 10 == 0 ? narrow(gen) : wide(gen));
        // An Avx512 register holds 8 doubles. Lengths 1 and 3 do not fill one, 8 fills it exactly,
        // 13 leaves 5 over, and the full 100015 values leave 7.
        for (int n : {1, 3, 8, 13, static_cast<int>(z.size())}) {
            SCOPED_TRACE(n);
            std::vector<double> out(static_cast<std::size_t>(n));
            cmmn::Cum_NormalKC_n(z.data(), out.data(), n);
            for (int i = 0; i < n; ++i)
                ASSERT_TRUE(sameBits(out[i], cmmn::Cum_NormalKC(z[i]))) << "z = " << z[i];
        }
    });
}

TEST(NormalBatch, InPlace) {
    std::vector<double> z = {-1.0, 0.5, 2.0, 7.5, -3.25};
    std::vector<double> expected;
    // Taken before the batch call, which overwrites z.
    for (double v : z) expected.push_back(cmmn::Cum_NormalKC(v));
    cmmn::Cum_NormalKC_n(z.data(), z.data(), static_cast<int>(z.size()));
    for (std::size_t i = 0; i < z.size(); ++i) EXPECT_TRUE(sameBits(z[i], expected[i]));
}

}  // namespace
