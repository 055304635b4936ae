#include "RNP2to191.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace {

using rnp2to191::RNP2to191;

TEST(RNP2to191, Constants) {
    RNP2to191 g;
    EXPECT_EQ(g.m1, 4294967087LL);
    EXPECT_EQ(g.m2, 4294944443LL);
    EXPECT_EQ(g.scale, 2.328306549295728e-10);
    EXPECT_EQ(g.max_uni, 0.9999999997671694);
    EXPECT_EQ(static_cast<double>(g.m1 - 1) * g.scale, 0.9999999995343388);
}

TEST(RNP2to191, InitialState) {
    RNP2to191 g;
    EXPECT_EQ(g.x1[2], 1);
    EXPECT_EQ(g.x1[1], 2);
    EXPECT_EQ(g.x1[0], 3);
    EXPECT_EQ(g.x2[2], 4);
    EXPECT_EQ(g.x2[1], 5);
    EXPECT_EQ(g.x2[0], 6);
}

TEST(RNP2to191, FirstDrawsMatchReference) {
    // Combined values d(n) from tests/reference/mrg32k3a_reference.py.
    constexpr std::array<std::int64_t, 5> kD = {4335760, 2555521669, 1536887562, 954946533,
                                                2005009166};
    RNP2to191 g;
    for (std::int64_t d : kD) EXPECT_EQ(g.uni(), g.scale * static_cast<double>(d));
    // First step by hand: p1 = 1403580*2 - 810728*1; p2 = 527612*6 - 1370589*4 < 0, plus m2.
    RNP2to191 h;
    h.uni();
    EXPECT_EQ(h.x1[0], 1403580LL * 2 - 810728LL * 1);
    EXPECT_EQ(h.x2[0], 527612LL * 6 - 1370589LL * 4 + h.m2);
}

TEST(RNP2to191, FreshGeneratorsRepeatTheSequence) {
    RNP2to191 a, b;
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(a.uni(), b.uni());
}

TEST(RNP2to191, EqualComponentsGiveMaxUniNeverZero) {
    // States whose next values are both 0, so p1 == p2 and d == 0.
    RNP2to191 g;
    g.x1[0] = 5; g.x1[1] = 0; g.x1[2] = 0;  // p1 = 1403580*0 - 810728*0
    g.x2[0] = 0; g.x2[1] = 9; g.x2[2] = 0;  // p2 = 527612*0 - 1370589*0
    EXPECT_EQ(g.uni(), g.max_uni);
}

TEST(RNP2to191, ModularHelpers) {
    EXPECT_EQ(RNP2to191::DivModP(-7, 5), 3);
    EXPECT_EQ(RNP2to191::DivModP(7, 5), 2);
    const std::int64_t m1 = 4294967087LL;
    EXPECT_EQ(RNP2to191::MultDivModP(m1 - 1, m1 - 1, m1), 1);  // (-1)^2, product above 2^63
    // (4000000000 * 3999999999) mod m1, by Python's unbounded integers.
    EXPECT_EQ(RNP2to191::MultDivModP(4000000000LL, 3999999999LL, m1), 3475502414LL);
}

}  // namespace
