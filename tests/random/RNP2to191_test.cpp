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
    // Combined values d(n) from tools/reference/mrg32k3a_reference.py.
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

// The recurrence written out with the remainder operator, as its definition
// reads, against the generator over millions of steps from states spread
// over the period (jumps of 2^40 apart): every state and every draw equal.
TEST(RNP2to191, StepsEqualTheRecurrenceByRemainders) {
    const auto mod = [](std::int64_t a, std::int64_t m) { return ((a % m) + m) % m; };
    RNP2to191 g;
    for (int start = 0; start < 8; ++start) {
        g.Jump2toj(40 + start);
        std::int64_t s1[3] = {g.x1[0], g.x1[1], g.x1[2]}, s2[3] = {g.x2[0], g.x2[1], g.x2[2]};
        for (int i = 0; i < 250000; ++i) {
            const std::int64_t p1 = mod(1403580 * s1[1] - 810728 * s1[2], g.m1);
            const std::int64_t p2 = mod(527612 * s2[0] - 1370589 * s2[2], g.m2);
            s1[2] = s1[1], s1[1] = s1[0], s1[0] = p1;
            s2[2] = s2[1], s2[1] = s2[0], s2[0] = p2;
            const std::int64_t d = mod(p1 - p2, g.m1);
            const double u = g.uni();
            ASSERT_EQ(u, d > 0 ? g.scale * static_cast<double>(d) : g.max_uni) << start << " " << i;
            ASSERT_EQ(g.x1[0], p1);
            ASSERT_EQ(g.x2[0], p2);
        }
    }
}

// uniFill gives uni's values and leaves uni's state, in blocks of every
// length, from states spread over the period and from the state whose next
// combined value is 0.
TEST(RNP2to191, FillingEqualsDrawingOneByOne) {
    RNP2to191 g, h;
    for (int start = 0; start < 8; ++start) {
        g.Jump2toj(40 + start);
        h.Jump2toj(40 + start);
        for (int n = 0; n <= 67; ++n) {
            double block[67];
            g.uniFill(block, n);
            for (int i = 0; i < n; ++i) ASSERT_EQ(block[i], h.uni()) << start << " " << n << " " << i;
            for (int k = 0; k < 4; ++k) {
                ASSERT_EQ(g.x1[k], h.x1[k]);
                ASSERT_EQ(g.x2[k], h.x2[k]);
            }
        }
    }
    RNP2to191 z;
    z.x1[0] = 5; z.x1[1] = 0; z.x1[2] = 0;
    z.x2[0] = 0; z.x2[1] = 9; z.x2[2] = 0;
    double u;
    z.uniFill(&u, 1);
    EXPECT_EQ(u, z.max_uni);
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
