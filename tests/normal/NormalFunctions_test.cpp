/*
 * Checks the normal density, half mass, distribution function, quantile and bisection root finder
 * against high-precision values, identities and edge inputs. The half mass from 0 to z is the
 * base: the distribution function adds it to 0.5 or subtracts it, and the quantile is then tested
 * through that function, by a round trip and at the point where it reaches zero. Results that must
 * be one particular double are compared exactly, the others within a tolerance. The tests share no
 * mutable state, so their order does not matter.
 */
#include "NormalFunctions.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The meaning of x changes with the table: a cut z for the half mass and Phi, but a probability
// for the quantile, where value is the z.
struct Ref {
    double x;
    double value;
};

// Reference values: mpmath at 40 digits, tools/reference/normal_reference.py
// (erf(z/sqrt(2))/2 for the half mass, (1+erf(z/sqrt(2)))/2 for Phi).
constexpr std::array<Ref, 8> kHalfMass = {{{0.3, 0.11791142218895263731},
                                          {1.0, 0.34134474606854294859},
                                          {2.0, 0.4772498680518207928},
                                          {3.5, 0.49976737092096447496},
                                          {5.0, 0.49999971334842812081},
                                          {6.8, 0.49999999999476904246},
                                          {7.5, 0.49999999999996809108},
                                          {9.0, 0.49999999999999999989}}};

// Both comparisons are exact: the stored root must be the very double std::sqrt returns, and at 0
// the exponential is 1, so phi must be the plain reciprocal.
TEST(NormalFunctions, SqrtTwoPiIsTheRootOfTheTwoPiDouble) {
    EXPECT_EQ(std::sqrt(cmmn::kTwoPi), cmmn::kSqrtTwoPi);
    EXPECT_EQ(cmmn::phi(0.0), 1.0 / cmmn::kSqrtTwoPi);
}

TEST(NormalFunctions, HalfMassMatchesHighPrecisionReference) {
    for (const Ref& r : kHalfMass) {
        SCOPED_TRACE(r.x);
        EXPECT_NEAR(cmmn::normal_0_to_z(r.x), r.value, 6e-16);
        // The half mass is a size without sign, so a negative z must give the same double as its
        // mirror image.
        EXPECT_EQ(cmmn::normal_0_to_z(-r.x), cmmn::normal_0_to_z(r.x));
    }
}

TEST(NormalFunctions, HalfMassZeroNaNAndBranchJoin) {
    EXPECT_EQ(cmmn::normal_0_to_z(0.0), 0.0);
    // NaN counts as no mass, and this is what makes Cum_NormalKC(NaN) equal 0.5 further down.
    EXPECT_EQ(cmmn::normal_0_to_z(kNaN), 0.0);
    EXPECT_EQ(cmmn::normal_0_to_z(kInf), 0.5);
    // The next double above 6.8 puts the two calls on either side of the join. The true values
    // there differ by far less than 1e-16, so a larger gap could only come from the branches
    // disagreeing.
    const double above = std::nextafter(6.8, 10.0);
    EXPECT_NEAR(cmmn::normal_0_to_z(6.8), cmmn::normal_0_to_z(above), 1e-16);
}

TEST(NormalFunctions, CumNormalMatchesReference) {
    constexpr std::array<Ref, 8> kPhi = {{{-8.3, 5.205569744890285158e-17},
                                         {-5.0, 2.8665157187919391167e-7},
                                         {-1.96, 0.024997895148220434137},
                                         {-0.5, 0.30853753872598689636},
                                         {0.25, 0.59870632568292372424},
                                         {1.5, 0.933192798731141934},
                                         {4.0, 0.99996832875816688008},
                                         {7.0, 0.99999999999872018746}}};
    for (const Ref& r : kPhi) {
        SCOPED_TRACE(r.x);
        // Absolute accuracy; far in the lower tail, where the result moves in
        // steps of 2^-54, within half a step (so that 0 would fail at -8.3).
        EXPECT_NEAR(cmmn::Cum_NormalKC(r.x), r.value, r.value < 1e-15 ? std::ldexp(1.0, -55) : 7e-16);
    }
}

TEST(NormalFunctions, CumNormalSpecialPoints) {
    EXPECT_EQ(cmmn::Cum_NormalKC(0.0), 0.5);
    EXPECT_EQ(cmmn::Cum_NormalKC(kNaN), 0.5);
    EXPECT_EQ(cmmn::Cum_NormalKC(kInf), 1.0);
    EXPECT_EQ(cmmn::Cum_NormalKC(-kInf), 0.0);
    EXPECT_EQ(cmmn::Cum_NormalKC(-8.5), 0.0);
    // Doubles just below 0.5 are 2^-54 apart, so 0.5 minus the half mass can give nothing smaller
    // than that except 0. At -8.3 one step is left, about 5.55e-17 against the true 5.21e-17; at
    // -8.5 the half mass has already rounded to 0.5.
    EXPECT_EQ(cmmn::Cum_NormalKC(-8.3), std::ldexp(1.0, -54));
    // The upper tail saturates earlier: 0.5 + (0.5 - 2^-54) lies halfway between two doubles and
    // rounds to 1.
    EXPECT_EQ(cmmn::Cum_NormalKC(8.3), 1.0);
    // Both tails come from the same half mass.
    for (double z : {0.1, 3.0, 7.0}) {
        SCOPED_TRACE(z);
        EXPECT_EQ(cmmn::Cum_NormalKC(-z), 0.5 - cmmn::normal_0_to_z(z));
        EXPECT_EQ(cmmn::Cum_NormalKC(z), cmmn::normal_0_to_z(z) + 0.5);
    }
}

TEST(NormalFunctions, QuantileMatchesReference) {
    // sqrt(2)*erfinv(2p-1) with mpmath at 40 digits.
    constexpr std::array<Ref, 7> kQuantiles = {{{0.975, 1.9599639845400542355},
                                               {0.1, -1.281551565544600467},
                                               {0.3, -0.52440051270804078404},
                                               {0.9, 1.281551565544600467},
                                               {0.999, 3.0902323061678135415},
                                               {1e-5, -4.2648907939228246285},
                                               {1e-6, -4.7534243088228989482}}};
    for (const Ref& r : kQuantiles) {
        SCOPED_TRACE(r.x);
        // The tolerance is relative, so it grows with the size of z: about 4.8e-11 for p = 1e-6.
        // It would be zero at p = 0.5, which has its own exact test.
        EXPECT_NEAR(calcC::calc_z_normal(r.x), r.value, 1e-11 * std::fabs(r.value));
    }
}

TEST(NormalFunctions, QuantileOfOneHalfIsExactlyZero) { EXPECT_EQ(calcC::calc_z_normal(0.5), 0.0); }

TEST(NormalFunctions, QuantileRoundTripsThroughPhi) {
    for (double p : {0.02, 0.16, 0.5 + 1e-9, 0.77, 0.9999}) {
        SCOPED_TRACE(p);
        EXPECT_NEAR(cmmn::Cum_NormalKC(calcC::calc_z_normal(p)), p, 1e-15);
    }
}

// Phi has no positive value below 2^-54, so a p of 1e-20 cannot be matched. The search ends near
// -8.3, where Phi drops to 0, and not at the true quantile of about -9.26.
TEST(NormalFunctions, QuantileBelowTheLowestStepStopsWherePhiReachesZero) {
    const double z = calcC::calc_z_normal(1e-20);
    EXPECT_GT(z, -8.4);
    EXPECT_LT(z, -8.3);
}

TEST(NormalFunctions, QuantileRejectsProbabilitiesWithoutFiniteQuantile) {
    for (double p : {0.0, 1.0, -0.25, 1.5, kInf}) {
        SCOPED_TRACE(p);
        EXPECT_THROW(calcC::calc_z_normal(p), std::domain_error);
    }
    try {
        calcC::calc_z_normal(1.0);
        FAIL();
    } catch (const std::domain_error& e) {
        // The message must name the rejected p, so that a caller can see which probability failed.
        EXPECT_NE(std::string(e.what()).find("p = 1"), std::string::npos) << e.what();
    }
    // NaN is passed through as NaN and does not throw, unlike the values in the loop above.
    EXPECT_TRUE(std::isnan(calcC::calc_z_normal(kNaN)));
}

double linear(double x) { return 2.0 * x + 1.0; }  // root of linear(x) = 4 at 1.5
double falling(double x) { return -x; }

// The second argument gives the sense, 1.0 for a rising function and -1.0 for a falling one, and
// the third is the level to reach. So falling(x) = -2 is solved at x = 2.
TEST(NormalFunctions, BisectionFindsRootsInBothSenses) {
    double root = 0.0;
    calcC::Bisection(linear, 1.0, 4.0, -10.0, 10.0, root, 1e-12);
    EXPECT_NEAR(root, 1.5, 1e-11);
    calcC::Bisection(falling, -1.0, -2.0, 0.0, 5.0, root, 1e-12);
    EXPECT_NEAR(root, 2.0, 1e-11);
}

// On [0, 1] linear runs from 1 to 3, so the level -100 lies below both ends and there is nothing
// to bracket. The caller's root must keep its 42 when the call throws.
TEST(NormalFunctions, BisectionRejectsBracketOnOneSideAndLeavesRoot) {
    double root = 42.0;
    try {
        calcC::Bisection(linear, 1.0, -100.0, 0.0, 1.0, root, 1e-12);
        FAIL();
    } catch (const std::invalid_argument& e) {
        // The text is compared byte for byte, so this literal and the thrown one must match in
        // wording and in encoding.
        EXPECT_STREQ(e.what(), "上限と下限の組み合わせが不適切です。");
    }
    EXPECT_EQ(root, 42.0);
    // One end exactly on c is accepted.
    calcC::Bisection(linear, 1.0, 1.0, 0.0, 1.0, root, 1e-12);
    // The level 1 is linear(0), so the root is the lower end of the bracket itself.
    EXPECT_NEAR(root, 0.0, 1e-13);
}

}  // namespace
