/*
 * Checks the normal, gamma and beta draws built on the uniform generator, both by value and by how
 * many uniforms they consume. Most tests run two fresh generators side by side: one calls the
 * method, the other repeats its formula or makes simpler calls, and equal states afterwards show
 * that the same uniforms were used. Comparisons are mostly exact, so a change in the order of
 * draws or of arithmetic can fail them. The moment tests use fixed sequences and so give the same
 * result on each run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include "RNP2to191.h"
#include "SameState.h"

namespace {

using rnp2to191::RNP2to191;

// Polar method by hand from a copy of the generator.
double polarByHand(RNP2to191& g, int& uniforms) {
    for (;;) {
        const double x = g.uni() * 2.0 - 1.0;
        const double y = g.uni() * 2.0 - 1.0;
        uniforms += 2;
        const double s = y * y + x * x;
        // Points outside the unit circle are rejected, and s = 0 as well, where the logarithm and
        // the division break down. With x = 0.5 and y = 0, s is 0.25 and the result about 1.665.
        if (s < 1.0 && s > 0.0) return std::sqrt(-2.0 * std::log(s) / s) * x;
    }
}

TEST(Variates, NormalIsThePolarMethodAndPairSharesItsDraws) {
    RNP2to191 g, hand, pair;
    for (int i = 0; i < 200; ++i) {
        int used = 0;
        const double z = g.normal();
        ASSERT_EQ(z, polarByHand(hand, used));
        ASSERT_EQ(used % 2, 0);
        ASSERT_TRUE(sameState(g, hand));
        double n1, n2;
        pair.normalPair(n1, n2);
        // The pair's generator is never resynchronised, so equality over all rounds also needs
        // normalPair to use as many uniforms as normal.
        ASSERT_EQ(n1, z);
    }
}

TEST(Variates, NormalMSWithZeroScaleStillDraws) {
    RNP2to191 g, ref;
    // A zero scale returns the mean but must still use up a normal draw, so that later draws do
    // not shift with the scale.
    EXPECT_EQ(g.normalMS(0.25, 0.0), 0.25);
    ref.normal();
    EXPECT_TRUE(sameState(g, ref));
    RNP2to191 a, b;
    EXPECT_EQ(a.normalMS(0.1, 0.3), b.normal() * 0.3 + 0.1);
}

TEST(Variates, CorrelatedPair) {
    RNP2to191 a, b, c;
    double p1, p2, q1, q2, r1, r2;
    a.normalPair(p1, p2);
    b.normalPair_r(q1, q2, 0.0);
    EXPECT_EQ(q1, p1);
    EXPECT_EQ(q2, p2);
    // At correlation 1 the second value must equal the first exactly, not just closely.
    c.normalPair_r(r1, r2, 1.0);
    EXPECT_EQ(r1, r2);
}

TEST(Variates, NormalMomentsOverManyDraws) {
    RNP2to191 g;
    const int n = 100000;
    double s = 0.0, ss = 0.0;
    for (int i = 0; i < n; ++i) {
        const double z = g.normal();
        s += z;
        ss += z * z;
    }
    // Four standard errors, about 0.0126 for the mean. The square of a standard normal has
    // variance 2, which gives about 0.0179 for the next check.
    EXPECT_NEAR(s / n, 0.0, 4.0 / std::sqrt(n));
    EXPECT_NEAR(ss / n, 1.0, 4.0 * std::sqrt(2.0 / n));
}

TEST(Variates, GammaShapeOneIsOneExponentialDraw) {
    RNP2to191 g, ref;
    const double u = ref.uni();
    EXPECT_EQ(g.gamma(1.0, 2.5), -(std::log(u) * 2.5));
    EXPECT_TRUE(sameState(g, ref));
}

TEST(Variates, GammaAndBetaMeans) {
    struct Row {
        double a, b, mean, var;
    };
    // Gamma(a, b): mean ab, variance ab^2.
    for (const Row& r : {Row{2.5, 2.0, 5.0, 10.0}, Row{0.4, 1.0, 0.4, 0.4}, Row{7.0, 0.5, 3.5, 1.75}}) {
        SCOPED_TRACE(r.a);
        RNP2to191 g;
        const int n = 40000;
        double s = 0.0;
        for (int i = 0; i < n; ++i) {
            const double x = g.gamma(r.a, r.b);
            ASSERT_GT(x, 0.0);
            s += x;
        }
        // For the first row this is 4 * sqrt(10 / 40000), about 0.063.
        EXPECT_NEAR(s / n, r.mean, 4.0 * std::sqrt(r.var / n));
    }
    RNP2to191 g;
    double s = 0.0;
    const int n = 40000;
    for (int i = 0; i < n; ++i) s += g.beta(2.0, 3.0);
    EXPECT_NEAR(s / n, 0.4, 4.0 * std::sqrt(0.04 / n));  // Beta(2,3): mean 0.4, variance 0.04
}

TEST(Variates, BetaIsTheRatioOfTwoGammas) {
    RNP2to191 g, ref;
    // Both gammas are drawn in separate statements because the order matters: the first shape must
    // take its uniforms before the second.
    const double g1 = ref.gamma(0.7, 1.0);
    const double g2 = ref.gamma(3.2, 1.0);
    EXPECT_EQ(g.beta(0.7, 3.2), g1 / (g2 + g1));
}

// Returns the text of the invalid_argument thrown, or "no error" if the call succeeds; an
// exception of another type passes through and fails the test.
std::string messageOf(RNP2to191& g, double a, double b, bool beta) {
    try {
        if (beta)
            g.beta(a, b);
        else
            g.gamma(a, b);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "no error";
}

TEST(Variates, GammaRejectsBadParametersBeforeDrawing) {
    struct Row {
        double a, b;
        const char* text;
    };
    // The whole text is compared, including the three spaces before b and the capital E with a
    // two-digit exponent.
    for (const Row& r : {Row{0.0, 1.0, "Invalid parameter value error...a = 0   b = 1"},
                         Row{-1.0, 1.0, "Invalid parameter value error...a = -1   b = 1"},
                         Row{1.0, 0.0, "Invalid parameter value error...a = 1   b = 0"},
                         Row{-1e-5, 1e15, "Invalid parameter value error...a = -1E-05   b = 1E+15"},
                         Row{2.5, -0.125, "Invalid parameter value error...a = 2.5   b = -0.125"}}) {
        RNP2to191 g, ref;
        EXPECT_EQ(messageOf(g, r.a, r.b, false), r.text);
        EXPECT_TRUE(sameState(g, ref));
    }
}

TEST(Variates, BetaFailsInTheSecondGammaAfterTheFirstHasDrawn) {
    RNP2to191 g, ref;
    // The message names the parameters of the failing gamma, shape 0 and scale 1, not the 2 and 0
    // given to beta.
    EXPECT_EQ(messageOf(g, 2.0, 0.0, true), "Invalid parameter value error...a = 0   b = 1");
    EXPECT_FALSE(sameState(g, ref));
    RNP2to191 h;
    EXPECT_EQ(messageOf(h, -3.0, 2.0, true), "Invalid parameter value error...a = -3   b = 1");
    // Here the first shape is the bad one, so nothing has been drawn; ref never draws and still
    // holds the initial state.
    EXPECT_TRUE(sameState(h, ref));
}

}  // namespace
