/*
 * Checks the probability that a correlated normal pair falls in a rectangle, for the nine
 * combinations of open and closed sides. Each probability is an integral over x of a function that
 * already holds the y part, so the tests cover the values and also how the integrator behaves: its
 * number of evaluations, its loss on wide ranges and its result on a step. Expected values come
 * from references, from closed forms, or from margins computed with Cum_NormalKC.
 */
#include "RectangleProbabilities.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "TAdaptiveGL.h"

namespace {

using cmmn::Cum_NormalKC;

TEST(Rectangles, NineKindsMatchHighPrecisionReference) {
    // P(a1 < X <= a2, b1 < Y <= b2) by mpmath quad at 40 digits,
    // tools/reference/normal_reference.py.
    struct Row {
        // The first letter describes x and the second y: n is below one cut, c between two, p
        // above one. Arguments follow the same order after rho, so "cn" takes two x cuts and then
        // one y cut.
        const char* kind;
        std::function<double()> f;
        double ref;
    };
    const std::vector<Row> rows = {
        {"nn", [] { return cmmn::CalcPnn(0.5, -0.3, 0.4); }, 0.32054516390893747387},
        {"nc", [] { return cmmn::CalcPnc(0.5, -0.3, -0.2, 0.9); }, 0.11909221296354958274},
        {"np", [] { return cmmn::CalcPnp(-0.7, 0.2, 0.1); }, 0.38491195012338933813},
        {"cn", [] { return cmmn::CalcPcn(0.3, -0.5, 0.8, -0.1); }, 0.21220198960659355448},
        {"cc", [] { return cmmn::CalcPcc(0.6, -0.5, 0.8, -1.0, 0.3); }, 0.24394876364806192118},
        {"cp", [] { return cmmn::CalcPcp(-0.4, 0.1, 0.6, 0.2); }, 0.066331258529399912953},
        {"pn", [] { return cmmn::CalcPpn(0.8, 0.3, 0.5); }, 0.13544999964298685658},
        {"pc", [] { return cmmn::CalcPpc(-0.2, 0.0, -0.6, 0.6); }, 0.22574688224992641971},
        {"pp", [] { return cmmn::CalcPpp(0.9, 0.2, 0.7); }, 0.23114562264716997004},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.kind);
        EXPECT_NEAR(r.f(), r.ref, 1e-10);
    }
}

TEST(Rectangles, IndependenceGivesProductOfMarginsInThreeCalls) {
    const double expected = (Cum_NormalKC(0.8) - Cum_NormalKC(-0.5)) *
                            (Cum_NormalKC(0.3) - Cum_NormalKC(-1.0));
    EXPECT_NEAR(cmmn::CalcPcc(0.0, -0.5, 0.8, -1.0, 0.3), expected, 1e-16);

    int evaluations = 0;
    cmmn::Funcfcc inner(0.0, -1.0, 0.3);
    auto counted = [&](double x) {
        ++evaluations;
        return inner(x);
    };
    myLib::TAdaptiveGL<decltype(counted)> gl(counted, 1e-10, 5);
    // Integrating the same inner function directly must give the same double as CalcPcc, so a
    // change of rule or settings on one side only can show up here.
    EXPECT_EQ(gl.integral(-0.5, 0.8), cmmn::CalcPcc(0.0, -0.5, 0.8, -1.0, 0.3));
    // The count is exact, 54 evaluations, so extra subdivision fails the test even when the value
    // stays right.
    EXPECT_EQ(evaluations, 3 * 18);
}

TEST(Rectangles, OrthantMatchesArcsineFormula) {
    // P(X <= 0, Y <= 0) = 1/4 + asin(rho)/(2 pi).
    for (double rho : {0.5, -0.5, 0.9, 0.99}) {
        SCOPED_TRACE(rho);
        // For rho = 0.5 the arcsine is pi/6, which gives 1/4 + 1/12 = 1/3; for -0.5 it gives 1/6.
        EXPECT_NEAR(cmmn::CalcPnn(rho, 0.0, 0.0), 0.25 + std::asin(rho) / (2.0 * M_PI), 2e-13);
    }
}

TEST(Rectangles, FarCutIsAcceptedWithoutComparison) {
    // [0, e^3] is wider than 16: the pieces are taken as they come, about 3e-7 short.
    const double shortfall = Cum_NormalKC(3.0) * Cum_NormalKC(0.5) - cmmn::CalcPnn(0.0, 3.0, 0.5);
    // The loss is bounded from both sides, so a more accurate integration would fail here too.
    EXPECT_GT(shortfall, 1e-7);
    EXPECT_LT(shortfall, 1e-6);
}

TEST(Rectangles, SymmetricCornersAgree) {
    // Changing the sign of both variables keeps rho and turns X > -2, Y > 0 into X < 2, Y < 0.
    EXPECT_NEAR(cmmn::CalcPpp(0.5, -2.0, 0.0), cmmn::CalcPnn(0.5, 2.0, 0.0), 2e-16);
}

TEST(Rectangles, EqualCutsGiveExactlyZero) {
    EXPECT_EQ(cmmn::CalcPcc(0.4, 0.2, 0.2, -1.0, 1.0), 0.0);
    // Here the x range has width and the y slice is empty, so the inner difference itself must
    // vanish at each point.
    EXPECT_EQ(cmmn::CalcPcc(0.4, -1.0, 1.0, 0.3, 0.3), 0.0);
    EXPECT_EQ(cmmn::CalcPpc(0.4, 0.1, 0.3, 0.3), 0.0);
    EXPECT_EQ(cmmn::CalcPcn(-0.4, 0.7, 0.7, 0.0), 0.0);
}

TEST(Rectangles, CorrelationBeyondOneDegeneratesWithoutError) {
    // sigma is NaN, every L is Phi(NaN) = 0.5: single-cut probability 0.5, two-cut 0.
    EXPECT_EQ(cmmn::CalcPcc(1.5, -0.5, 0.5, -0.2, 0.4), 0.0);
    EXPECT_NEAR(cmmn::CalcPcn(-2.0, -0.5, 0.5, 0.1),
                0.5 * (Cum_NormalKC(0.5) - Cum_NormalKC(-0.5)), 1e-15);
}

TEST(Rectangles, CorrelationOneIsTheDegenerateProbability) {
    // With rho = 1, X = Y: P(X <= 0, Y <= 0.4) = Phi(0); the 9-point rule on
    // the step loses only a little.
    EXPECT_NEAR(cmmn::CalcPnn(1.0, 0.0, 0.4), 0.5, 1e-3);
    // With rho = -1, Y = -X, and the symmetric square reduces to -0.5 < X <= 0.5, about 0.383.
    EXPECT_NEAR(cmmn::CalcPcc(-1.0, -0.5, 0.5, -0.5, 0.5),
                Cum_NormalKC(0.5) - Cum_NormalKC(-0.5), 1e-2);
}

}  // namespace
