/*
 * Pins down how the adaptive Gauss-Legendre integrator spends its evaluations as well as what it
 * returns. A recording functor wraps each integrand and keeps the abscissas in the order they are
 * asked for; call counts and subdivision depth are then worked out from that list. The integrator
 * has to call the recorder it was given and not a copy, since the tests read the list from their
 * own object afterwards. Further tests cover closed forms, NaN, reversed or equal bounds, and a
 * depth limit of zero.
 */
#include "TAdaptiveGL.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace {

// Records every abscissa, so a test can count calcIntegral calls (18
// evaluations each) and read the depth from the width of each rule.
struct Recording {
    std::function<double(double)> g;
    std::vector<double> xs;
    double operator()(double x) {
        xs.push_back(x);
        return g(x);
    }
    // The division drops a remainder, so the count is exact only for a multiple of 18, which
    // CallCountsAndDepths checks first.
    int calls() const { return static_cast<int>(xs.size()) / 18; }
    // Deepest level, given the width of the top interval.
    int maxDepth(double top) const {
        int deepest = 0;
        for (std::size_t i = 0; i + 8 < xs.size(); i += 9) {
            // The outermost nodes of the 9-point rule sit at plus and minus 0.968... on [-1, 1],
            // so their distance over that number is the width of the rule's interval. This needs
            // the nine points to be recorded from one end to the other. On [0, 0.9] the first rule
            // covers a half, 0.45, and log2(0.9 / 0.45) gives level 1.
            const double width = (xs[i + 8] - xs[i]) / 0.9681602395076261;
            deepest = std::max(deepest, static_cast<int>(std::lround(std::log2(top / width))));
        }
        return deepest;
    }
};

double density(double x) { return std::exp(-0.5 * x * x) / std::sqrt(2.0 * M_PI); }

struct Case {
    const char* name;
    std::function<double(double)> g;
    double a, b;
    int calls;
    int depth;  // 0: not checked
};

TEST(TAdaptiveGL, CallCountsAndDepths) {
    const double e5 = std::exp(5.0);
    // Each expected count is that of a full binary tree, 2^depth - 1: depth 3 gives 7 calls and
    // depth 9 gives 511. NaN runs to level 6 under a depth argument of 5. The widths 15.9 and 16
    // take the same integrand to different depths, 31 calls against 63.
    const std::vector<Case> cases = {
        {"density over [0, 0.9]", density, 0.0, 0.9, 3, 2},
        {"density over [0, 2.5]", density, 0.0, 2.5, 7, 3},
        {"zero over [0, 0.9]", [](double) { return 0.0; }, 0.0, 0.9, 1, 1},
        {"1e-12 over [0, 0.9]", [](double) { return 1e-12; }, 0.0, 0.9, 1, 1},
        {"width e^5", density, -e5, 0.0, 511, 9},
        {"exp(-x^2) over [0, 15.9]", [](double x) { return std::exp(-x * x); }, 0.0, 15.9, 31, 5},
        {"exp(-x^2) over [0, 16]", [](double x) { return std::exp(-x * x); }, 0.0, 16.0, 63, 6},
        {"NaN over [0, 0.9]", [](double) { return std::numeric_limits<double>::quiet_NaN(); }, 0.0,
         0.9, 63, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new recorder for each case, as the counts cover everything in its list.
        Recording f{c.g, {}};
        myLib::TAdaptiveGL<Recording> gl(f, 1e-10, 5);
        gl.integral(c.a, c.b);
        EXPECT_EQ(static_cast<int>(f.xs.size()) % 18, 0);
        EXPECT_EQ(f.calls(), c.calls);
        EXPECT_EQ(f.maxDepth(c.b - c.a), c.depth);
    }
}

TEST(TAdaptiveGL, ValuesAgainstClosedForms) {
    Recording f{density, {}};
    myLib::TAdaptiveGL<Recording> gl(f, 1e-10, 5);
    // Phi(0.9) - 0.5 = erf(0.9/sqrt 2)/2.
    EXPECT_NEAR(gl.integral(0.0, 0.9), 0.5 * std::erf(0.9 / std::sqrt(2.0)), 1e-15);
    EXPECT_NEAR(gl.integral(0.0, 2.5), 0.5 * std::erf(2.5 / std::sqrt(2.0)), 1e-15);

    Recording tiny{[](double) { return 1e-12; }, {}};
    myLib::TAdaptiveGL<Recording> gt(tiny, 1e-10, 5);
    // The result is near 9e-13, so the tolerance is scaled down with it, to about 1e-14 in
    // relative terms.
    EXPECT_NEAR(gt.integral(0.0, 0.9), 9e-13, 1e-26);

    Recording nan{[](double) { return std::numeric_limits<double>::quiet_NaN(); }, {}};
    myLib::TAdaptiveGL<Recording> gn(nan, 1e-10, 5);
    EXPECT_TRUE(std::isnan(gn.integral(0.0, 0.9)));
}

TEST(TAdaptiveGL, ReversedBoundsNegateAndZeroWidthIsZero) {
    Recording f{density, {}};
    myLib::TAdaptiveGL<Recording> gl(f, 1e-10, 5);
    EXPECT_EQ(gl.integral(0.7, -0.2), -gl.integral(-0.2, 0.7));
    EXPECT_EQ(gl.integral(0.3, 0.3), 0.0);
}

TEST(TAdaptiveGL, DepthZeroAcceptsAtTheTop) {
    Recording f{density, {}};
    myLib::TAdaptiveGL<Recording> gl(f, 1e-10, 0);
    gl.integral(0.0, 0.9);
    EXPECT_EQ(f.xs.size(), 18u);  // two rule applications
}

TEST(TAdaptiveGL, NeverEvaluatesAnEnd) {
    Recording f{[](double t) { return t; }, {}};
    myLib::TAdaptiveGL<Recording> gl(f, 1e-10, 5);
    gl.integral(-1.0, 0.0);
    for (double x : f.xs) {
        // Gauss-Legendre nodes lie strictly inside the interval, hence the strict comparisons; a
        // rule that used the ends would fail here.
        EXPECT_GT(x, -1.0);
        EXPECT_LT(x, 0.0);
    }
}

}  // namespace
