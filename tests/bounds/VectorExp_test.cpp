#include "VectorExp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "BoundSums.h"
#include "EverySimdPath.h"

namespace {

// Reference: glibc's expl in 64-bit precision (relative error near 1e-19).
// Worst cases for the reduction lie half way between multiples of ln 2, for
// the polynomial at its ends, for the scaling at the range's ends.
std::vector<double> hardArguments() {
    std::vector<double> x = {-708.0, -707.9999999, 709.0, 708.99999, 0.0, -0.0, 1e-300, -1e-300, 1e-17, -1e-17,
                             1.0, -1.0, 0.5, -0.5, -100.0, -700.5};
    const long double ln2 = 0.693147180559945309417232121458176568L;
    for (int n = -1021; n <= 1022; ++n)
        for (long double f : {-0.5L, 0.5L, -0.49999L, 0.0L, 0.25L})
            x.push_back(static_cast<double>((static_cast<long double>(n) + f) * ln2));
    std::mt19937_64 gen(25);
    std::uniform_real_distribution<double> wide(-708.0, 709.0), narrow(-3.0, 0.5);
    for (int i = 0; i < 20000; ++i) x.push_back(i % 2 ? wide(gen) : narrow(gen));
    std::vector<double> kept;
    for (double v : x)
        if (v >= -708.0 && v <= 709.0) kept.push_back(v);
    return kept;
}

TEST(ExpLanes, WithinItsRelativeBoundOnEveryPath) {
    const std::vector<double> x = hardArguments();
    OnEverySimdPath([&] {
        // Odd lengths as well, for the padded last group.
        for (std::size_t len : {x.size(), std::size_t{7}, std::size_t{3}, std::size_t{1}}) {
            std::vector<double> out(len);
            cmmn::ExpLanes_n(x.data(), out.data(), static_cast<int>(len));
            long double worst = 0.0L;
            for (std::size_t i = 0; i < len; ++i) {
                const long double e = expl(static_cast<long double>(x[i]));
                const long double rel = fabsl(static_cast<long double>(out[i]) - e) / e;
                if (rel > worst) worst = rel;
                ASSERT_LE(rel, cmmn::kExpLanesError) << x[i];
            }
            // The proof's 4.4e-16, well inside the bound.
            EXPECT_LT(worst, 4.4e-16L);
        }
    });
}

TEST(ExpLanes, ZeroBelowTheRange) {
    OnEverySimdPath([] {
        const double x[] = {-708.1, -745.0, -1e6, -1e300};
        double out[4];
        cmmn::ExpLanes_n(x, out, 4);
        for (double v : out) EXPECT_EQ(v, 0.0);
    });
}

// Worst cases for the log: both sides of sqrt 2 and of 1 (where log x is
// smallest and the error must shrink with it), the ends of the normal range,
// and the cell probabilities a table gives (1e-300 to 1, a little above 1).
TEST(LogLanes, WithinItsRelativeBoundOnEveryPath) {
    std::vector<double> x = {0x1p-1022, 1e-300, 1e-17, 0.5, 1.0, 2.0, 1.7976931348623157e308, 0.1, 0.9999999999,
                             1.0000000001, 1.4142135623730951, std::nextafter(1.4142135623730951, 2.0),
                             std::nextafter(1.4142135623730951, 0.0), 0.70710678118654757,
                             std::nextafter(0.70710678118654757, 0.0), std::nextafter(1.0, 0.0),
                             std::nextafter(1.0, 2.0), 1.0 + 1e-14};
    for (int e = -1022; e < 1024; e += 7)
        for (double m : {1.0, 1.4142135623730951, 1.999999999999, 0.7071067811865476})
            x.push_back(std::ldexp(m, e));
    std::mt19937_64 gen(26);
    std::uniform_real_distribution<double> exponent(-690.0, 0.0), near(-1e-6, 1e-6);
    for (int i = 0; i < 20000; ++i) x.push_back(i % 3 ? std::exp(exponent(gen)) : 1.0 + near(gen));
    std::vector<double> kept;
    for (double v : x)
        if (std::isfinite(v) && v >= 0x1p-1022) kept.push_back(v);
    OnEverySimdPath([&] {
        for (std::size_t len : {kept.size(), std::size_t{5}, std::size_t{1}}) {
            std::vector<double> out(len);
            cmmn::LogLanes_n(kept.data(), out.data(), static_cast<int>(len));
            long double worst = 0.0L;
            for (std::size_t i = 0; i < len; ++i) {
                const long double l = logl(static_cast<long double>(kept[i]));
                const long double err = fabsl(static_cast<long double>(out[i]) - l);
                if (kept[i] == 1.0) {
                    EXPECT_EQ(out[i], 0.0);
                    continue;
                }
                ASSERT_LE(err, cmmn::kLogLanesError * fabsl(l)) << kept[i];
                worst = std::max(worst, err / fabsl(l));
            }
            // The proof's 6.5 * 2^-53.
            EXPECT_LT(worst, 7.3e-16L);
        }
    });
}

}  // namespace

// The chain's per-cell sums: the shorter logarithm within its bound on the
// log's worst cases (one cell at a time), the other sums as their formulas
// give them in extended precision, and a cell too small to bound refused.
TEST(BoundSums, WithinTheirBoundsOnEveryPath) {
    std::vector<double> x = {0x1p-1022, 1e-300, 1e-17, 0.5, 1.0, 0.1, 0.9999999999, 1.0000000001,
                             1.4142135623730951, std::nextafter(1.4142135623730951, 2.0),
                             std::nextafter(1.4142135623730951, 0.0), 0.70710678118654757,
                             std::nextafter(0.70710678118654757, 0.0), std::nextafter(1.0, 0.0)};
    std::mt19937_64 gen(27);
    std::uniform_real_distribution<double> exponent(-690.0, 0.0), near(-1e-6, 1e-6), unit(0.0, 1.0);
    for (int i = 0; i < 5000; ++i) x.push_back(i % 3 ? std::exp(exponent(gen)) : 1.0 + near(gen));
    OnEverySimdPath([&] {
        const double zero = 0.0, one = 1.0;
        for (double p : x) {
            if (!(p > 1e-299)) continue;
            const cmmn::BoundInputs in{&p, &zero, &zero, &one, 1, 0.0, 0.0, 2.0, 0.0};
            const cmmn::BoundOutputs out = cmmn::BoundSums(in);
            ASSERT_TRUE(out.ok);
            const long double l = logl(static_cast<long double>(p));
            if (p == 1.0)
                EXPECT_EQ(out.centre, 0.0);
            else
                ASSERT_LE(fabsl(out.centre - l), cmmn::kBoundLogError * fabsl(l)) << p;
        }
        // A table of 37 cells (more than a whole number of lanes).
        std::vector<double> p, inexact, narrow, n;
        for (int c = 0; c < 37; ++c) {
            p.push_back(std::exp(-12.0 * unit(gen)));
            inexact.push_back(static_cast<double>(c % 5));
            narrow.push_back(1e-14 * unit(gen));
            n.push_back(static_cast<double>(c % 7));
        }
        cmmn::BoundInputs in{p.data(), inexact.data(), narrow.data(), n.data(), 37, 3e-14, 6e-16, 2.000001, 4e-10};
        const cmmn::BoundOutputs out = cmmn::BoundSums(in);
        long double spread = 0, excess = 0, centre = 0, magnitude = 0;
        for (int c = 0; c < 37; ++c) {
            const long double e = inexact[c] * 3e-14L + 6e-16L, low = 1.0L / (p[c] - e);
            spread += n[c] * e * low;
            excess += n[c] * std::max<long double>(narrow[c] * 2.000001L * low, 4e-10L);
            centre += n[c] * logl(p[c]);
            magnitude += fabsl(n[c] * logl(p[c]));
        }
        ASSERT_TRUE(out.ok);
        EXPECT_NEAR(out.spread, spread, 1e-13 * spread);
        EXPECT_NEAR(out.excess, excess, 1e-13 * excess);
        EXPECT_NEAR(out.centre, centre, 2e-10 * magnitude);
        EXPECT_NEAR(out.magnitude, magnitude, 2e-10 * magnitude);
        p[36] = 1e-300;
        inexact[36] = 1.0;
        EXPECT_FALSE(cmmn::BoundSums(in).ok);
    });
}
