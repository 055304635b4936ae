// Whole pairs near |rho| = 1, where the quadrature's cells are wrong unless
// corrected: floor-effect tables and a stray case in a far corner, against
// posteriors computed outside the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "../../TestData.h"
#include "NormalFunctions.h"
#include "estimation/Estimation.h"
#include "estimation/PairRun.h"
#include "estimation/Summary.h"

namespace {

using Table = std::vector<std::vector<std::int32_t>>;

// The pair's data set and summary as the run makes them: thresholds at the
// normal quantiles of the cumulative marginal proportions, the chains
// starting from the Pearson correlation of the codes.
struct Pair {
    polychoric::DataSet d;
    polychoric::Summary s;
};
Pair pairOf(const Table& t) {
    const auto Kx = static_cast<std::int32_t>(t.size()), Ky = static_cast<std::int32_t>(t[0].size());
    std::vector<std::vector<std::optional<std::int32_t>>> rows;
    std::vector<double> nx(Kx, 0.0), ny(Ky, 0.0);
    for (std::int32_t k = 0; k < Kx; ++k)
        for (std::int32_t h = 0; h < Ky; ++h) {
            for (std::int32_t n = 0; n < t[k][h]; ++n) rows.push_back({k + 1, h + 1});
            nx[k] += t[k][h];
            ny[h] += t[k][h];
        }
    const double N = static_cast<double>(rows.size());
    auto cuts = [&](const std::vector<double>& m) {
        std::vector<double> c;
        double cum = 0.0;
        for (std::size_t i = 0; i + 1 < m.size(); ++i) c.push_back(calcC::calc_z_normal((cum += m[i]) / N));
        return c;
    };
    Pair p{testdata::DataOf({Kx, Ky}, rows, {"x", "y"}), {}};
    std::vector<std::int32_t> xs, ys;
    for (const auto& r : rows) xs.push_back(*r[0]), ys.push_back(*r[1]);
    const double r = cmmn::CalcCor(xs.data(), ys.data(), static_cast<std::int32_t>(rows.size()));
    p.s = testdata::SummaryOf(p.d, {{1.0, r}, {r, 1.0}}, {cuts(nx), cuts(ny)});
    return p;
}

Table floor2x7(std::int32_t rest, std::int32_t scale) {
    return {{rest / scale, 9000 / scale, 10000 / scale, 10000 / scale, 9000 / scale, 6000 / scale, (6000 - rest) / scale},
            {2000 / scale, 0, 0, 0, 0, 0, 0}};
}

struct Case {
    std::string name;
    Table table;
    double mean, lower, upper;  // of the exact posterior
};

// Exact posteriors from tools/reference/floor_posteriors.R (mvtnorm's
// bivariate normal on 20,001 grid points).
const Case kFloorCases[] = {
    {"floor2x7_1000_50000", floor2x7(1000, 1), -0.998424, -0.999926, -0.996312},
    {"floor2x7_500_50000", floor2x7(500, 1), -0.999445, -0.999974, -0.998658},
    {"floor2x7_2000_50000", floor2x7(2000, 1), -0.995835, -0.999802, -0.990497},
    {"floor2x7_1000_2000", floor2x7(1000, 25), -0.994537, -0.999784, -0.983772},
    {"floor5x7_50000",
     {{10000, 10000, 10000, 7500, 5000, 4912, 588},
      {0, 0, 0, 0, 0, 85, 665},
      {0, 0, 0, 0, 0, 2, 498},
      {0, 0, 0, 0, 0, 0, 500},
      {0, 0, 0, 0, 0, 0, 250}},
     0.990031, 0.988420, 0.991493},
};

polychoric::PairEstimate estimate(const Table& t, bool exact, bool maximumLikelihood = false) {
    const Pair p = pairOf(t);
    polychoric::EstimationOptions options;
    options.exact = exact;
    options.diagnostics = true;
    options.maximumLikelihood = maximumLikelihood;
    return polychoric::EstimatePair(0, 1, p.d, p.s, options);
}

// Every mean within 4 MCSE of the exact one, every 95% interval end within 0.01.
void expectPosterior(const Case& c, const polychoric::PairEstimate& e) {
    EXPECT_LE(std::fabs(e.mean - c.mean), 4.0 * e.diagnostics.mcseMean)
        << c.name << ": mean " << e.mean << " mcse " << e.diagnostics.mcseMean << ", exact " << c.mean;
    EXPECT_NEAR(e.lower, c.lower, 0.01) << c.name;
    EXPECT_NEAR(e.upper, c.upper, 0.01) << c.name;
}

TEST(FloorEffect, PosteriorsMatchTheExactOnes) {
    for (const Case& c : kFloorCases) expectPosterior(c, estimate(c.table, false));
}

// The steps decided from exact log likelihoods give the same draws.
TEST(FloorEffect, TheExactModeGivesTheSameAnswer) {
    const Case& c = kFloorCases[0];
    const polychoric::PairEstimate a = estimate(c.table, false), b = estimate(c.table, true);
    expectPosterior(c, b);
    EXPECT_EQ(a.mean, b.mean);
    EXPECT_EQ(a.lower, b.lower);
    EXPECT_EQ(a.upper, b.upper);
    EXPECT_GT(a.correctedCells, 0);
}

// Near-duplicate items with one stray answer in the far corner: the corner
// cell, about 1e-17 near the mode, cancels to 0 in the quadrature. The log
// likelihood (mpmath at 70-90 digits, checked with mvtnorm) peaks at
// rho = 0.9915; the posterior mean is 0.9917 within 0.002.
TEST(StrayCase, TheFarCornerCellKeepsItsCase) {
    const Table t = {{949, 51, 0, 0, 1}, {51, 869, 80, 0, 0}, {0, 80, 841, 79, 0}, {0, 0, 79, 862, 59}, {0, 0, 0, 59, 941}};
    for (const bool exact : {false, true}) {
        const polychoric::PairEstimate e = estimate(t, exact);
        EXPECT_NEAR(e.mean, 0.9917, 0.002) << exact;
        EXPECT_GT(e.correctedCells, 0);
    }
}

}  // namespace

namespace {

// x = 2 lies within y = 2 at rho = 1 and the empty cell allows it: the
// likelihood rises to its supremum at 1, flat over the last tenths, and the
// closed form there is its maximum.
TEST(MaximumLikelihood, AtTheBoundaryWhenTheLikelihoodRisesFlatUpToIt) {
    const Pair p = pairOf({{50, 0}, {30, 20}});
    polychoric::EstimationOptions options;
    options.diagnostics = true;
    const polychoric::PairEstimate e = polychoric::EstimatePair(0, 1, p.d, p.s, options);
    EXPECT_TRUE(e.diagnostics.mleAtBoundary);
    EXPECT_EQ(e.diagnostics.mle, 1.0);
    EXPECT_TRUE(std::isnan(e.diagnostics.mleSe));
}

// 2x2 tables with an empty cell and up to a million cases, where a big
// cell's quadrature departs by a few 1e-6 of itself: the log likelihood rises
// all the way to -1 (flat to 1e-10 over its last tenths), and their mirror
// images (columns swapped) to 1, where the posterior is that of -rho.
struct EmptyCellCase {
    Table table;
    double mean, sd, lower, upper;  // of the exact posterior
};
const EmptyCellCase kEmptyCellCases[] = {
#include "EmptyCellPosteriors.inc"
};

Table mirrored(const Table& t) {
    Table m = t;
    for (auto& row : m) std::reverse(row.begin(), row.end());
    return m;
}

TEST(MaximumLikelihood, AtTheBoundaryOfLargeTablesWithAnEmptyCell) {
    for (const EmptyCellCase& c : kEmptyCellCases)
        for (const bool mirror : {false, true}) {
            const polychoric::PairEstimate e = estimate(mirror ? mirrored(c.table) : c.table, false, true);
            EXPECT_TRUE(e.diagnostics.mleAtBoundary) << c.table[0][0] << " " << mirror;
            EXPECT_EQ(e.diagnostics.mle, mirror ? 1.0 : -1.0) << c.table[0][0] << " " << mirror;
            EXPECT_TRUE(std::isnan(e.diagnostics.mleSe)) << c.table[0][0] << " " << mirror;
            EXPECT_FALSE(e.mleOutsideDraws) << c.table[0][0] << " " << mirror;
        }
}

// Both ways of deciding steps: every mean within 4 MCSE of the exact one,
// every 95% interval end within 0.1 posterior sd (an end's own Monte Carlo
// error is about 0.06 sd).
TEST(EmptyCell, PosteriorsOfLargeTablesMatchTheExactOnes) {
    for (const EmptyCellCase& c : kEmptyCellCases)
        for (const bool mirror : {false, true})
            for (const bool exact : {false, true}) {
                const polychoric::PairEstimate e = estimate(mirror ? mirrored(c.table) : c.table, exact);
                const double sign = mirror ? -1.0 : 1.0;
                const double lower = mirror ? -c.upper : c.lower, upper = mirror ? -c.lower : c.upper;
                const std::string name = std::to_string(c.table[0][0]) + (mirror ? " mirrored" : "") + (exact ? " exact" : "");
                EXPECT_LE(std::fabs(e.mean - sign * c.mean), 4.0 * e.diagnostics.mcseMean)
                    << name << ": mean " << e.mean << " mcse " << e.diagnostics.mcseMean << ", exact " << sign * c.mean;
                EXPECT_NEAR(e.lower, lower, 0.1 * c.sd) << name;
                EXPECT_NEAR(e.upper, upper, 0.1 * c.sd) << name;
                // The flat prior decides near the boundary; the chains found the posterior whole.
                EXPECT_EQ(e.flatToBoundary, mirror ? 1 : -1) << name;
                EXPECT_FALSE(e.stagesDisagree) << name;
                // The ends' own Monte Carlo error, a small part of the sd.
                EXPECT_LT(e.diagnostics.mcseLower, 0.1 * c.sd) << name;
                EXPECT_LT(e.diagnostics.mcseUpper, 0.1 * c.sd) << name;
            }
}

}  // namespace
