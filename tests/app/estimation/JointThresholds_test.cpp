// The joint mode (thresholds sampled with rho) against references computed
// outside the program, the rule for a category the pair leaves empty, and
// the joint maximum likelihood at the boundary.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "../../TestData.h"
#include "JointChain.h"
#include "estimation/PairRun.h"
#include "estimation/Summary.h"
#include "output/PairFields.h"

namespace {

using Table = std::vector<std::vector<std::int32_t>>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
using Rows = std::vector<std::vector<std::optional<std::int32_t>>>;

Rows casesOf(const Table& t) {
    Rows rows;
    for (std::size_t k = 0; k < t.size(); ++k)
        for (std::size_t h = 0; h < t[k].size(); ++h)
            for (std::int32_t n = 0; n < t[k][h]; ++n) rows.push_back({static_cast<std::int32_t>(k + 1), static_cast<std::int32_t>(h + 1)});
    return rows;
}

polychoric::PairEstimate jointEstimate(const polychoric::DataSet& d, std::int32_t i = 0, std::int32_t j = 1,
                                       bool thresholdDiagnostics = true) {
    const polychoric::Summary s = polychoric::SummariseData(d);
    polychoric::EstimationOptions options;
    options.jointThresholds = true;
    options.diagnostics = true;
    options.maximumLikelihood = false;
    options.thresholdDiagnostics = thresholdDiagnostics;
    return polychoric::EstimatePair(i, j, d, s, options);
}

polychoric::PairEstimate jointEstimate(const Table& t, bool thresholdDiagnostics = true) {
    const auto Kx = static_cast<std::int32_t>(t.size()), Ky = static_cast<std::int32_t>(t[0].size());
    return jointEstimate(testdata::DataOf({Kx, Ky}, casesOf(t), {"x", "y"}), 0, 1, thresholdDiagnostics);
}

// The columns in reverse order: the same table with rho's sign turned.
Table mirrored(Table t) {
    for (auto& row : t) std::reverse(row.begin(), row.end());
    return t;
}

struct Reference {
    std::string name;
    Table table;
    // tools/reference/joint_posteriors.out, "nuts" lines: rstan 2.21.7's
    // NUTS, 4 chains of 10,000 kept draws, of tools/reference/joint_model.stan.
    double mean, mcse, lower, upper, sd;
    // Its "polycor" lines: polycor 0.8-1's polychor(ML = TRUE, std.err = TRUE)
    // (NaN where it failed).
    double mle, mleSe;
    // tools/reference/joint_ml_polish.out: polycor's estimate taken on to the
    // maximum by BFGS on a log likelihood of the script's own.
    double polished;
};

const Reference kReferences[] = {
    {"t2x2", {{60, 57}, {21, 62}}, 0.397140, 0.000521, 0.194862, 0.579751, 0.098174, 0.4112312604, 0.1000066155, 0.4112312463},
    {"t2x2neg", {{41, 52}, {34, 23}}, -0.228184, 0.000616, -0.457693, 0.019616, 0.121953, -0.2392682326, 0.1252152158,
     -0.2392682496},
    {"t3x3neg", {{5, 24, 60}, {22, 74, 38}, {46, 26, 5}}, -0.661020, 0.000239, -0.742347, -0.568623, 0.044540,
     -0.6715892806, 0.0440917343, -0.6715893000},
    {"t5x5high",
     {{44, 11, 0, 0, 0}, {15, 87, 17, 0, 0}, {0, 19, 110, 26, 0}, {0, 0, 16, 93, 5}, {0, 0, 0, 16, 41}},
     0.960509, 0.000038, 0.946867, 0.972008, 0.006428, 0.9628227927, 0.0061432489, 0.9628227958},
    {"t4x4nearneg", {{0, 0, 16, 174}, {0, 41, 235, 35}, {22, 224, 38, 0}, {190, 25, 0, 0}}, -0.973578, 0.000022,
     -0.980263, -0.965748, 0.003708, -0.9746201212, 0.0035990127, -0.9746201185},
    // A floor-effect item: x's lowest category holds 326 of the 400 cases.
    {"t4x5floor", {{62, 75, 74, 77, 38}, {4, 6, 19, 12, 9}, {1, 2, 3, 0, 6}, {0, 0, 2, 5, 5}}, 0.325910, 0.000273,
     0.188923, 0.452588, 0.067427, 0.3340323788, 0.0677432906, 0.3340324282},
    // polycor's Nelder-Mead search over 13 parameters stops 7e-5 short here.
    {"t7x7",
     {{23, 23, 25, 26, 25, 7, 5},
      {29, 20, 34, 41, 27, 16, 15},
      {27, 35, 43, 57, 56, 34, 24},
      {17, 40, 79, 88, 77, 64, 44},
      {21, 22, 70, 81, 71, 81, 65},
      {13, 27, 44, 47, 53, 45, 57},
      {8, 18, 23, 48, 56, 67, 82}},
     0.293997, 0.000080, 0.251016, 0.336166, 0.021676, 0.2951964378, 0.0217436973, 0.2952706689},
    // rho 0.99 and 5,000 cases, where polycor's search fails (a non-finite
    // difference): the polished value starts from its two-step estimate.
    {"t5x5rho099",
     {{491, 43, 0, 0, 0}, {43, 1058, 108, 0, 0}, {0, 98, 1360, 100, 0}, {0, 0, 113, 977, 57}, {0, 0, 0, 44, 508}},
     0.990533, 0.000004, 0.989034, 0.991897, 0.000733, kNaN, kNaN, 0.9906596951},
    // rho 0 and 50,000 cases.
    {"t3x3zero50k", {{6396, 6108, 2774}, {9484, 8904, 4214}, {5080, 4808, 2232}}, 0.001317, 0.000028, -0.009671,
     0.012241, 0.005587, 0.0013870895, 0.0056007921, 0.0013870758},
};

// The mean within 4 MCSE (both runs' together), each 95% interval end
// within 0.1 posterior sd.
void expectPosterior(const std::string& name, const polychoric::PairEstimate& e, double mean, double mcse,
                     double lower, double upper, double sd) {
    const double both = std::sqrt(e.diagnostics.mcseMean * e.diagnostics.mcseMean + mcse * mcse);
    EXPECT_LE(std::fabs(e.mean - mean), 4.0 * both) << name << ": mean " << e.mean << ", reference " << mean;
    EXPECT_LE(std::fabs(e.lower - lower), 0.1 * sd) << name << ": lower " << e.lower << ", reference " << lower;
    EXPECT_LE(std::fabs(e.upper - upper), 0.1 * sd) << name << ": upper " << e.upper << ", reference " << upper;
    EXPECT_LE(e.diagnostics.rhat, 1.01) << name;
    EXPECT_TRUE(e.joint.sampled);
}

TEST(JointThresholds, PosteriorsMatchLongNutsRunsInBothSigns) {
    for (const Reference& r : kReferences) {
        expectPosterior(r.name, jointEstimate(r.table), r.mean, r.mcse, r.lower, r.upper, r.sd);
        expectPosterior(r.name + " mirrored", jointEstimate(mirrored(r.table)), -r.mean, r.mcse, -r.upper, -r.lower, r.sd);
    }
}

// A floor-effect 2 x 7 table of 52,000 cases (FloorEffect_test.cpp's
// floor2x7(1000, 1)), rho near -1, whose posterior is far from any t at the
// mode: the same NUTS runs ("nuts floor2x7_1000"), and chains mixed well.
TEST(JointThresholds, AFloorEffectPosteriorMatchesALongNutsRunInBothSigns) {
    const Table t = {{1000, 9000, 10000, 10000, 9000, 6000, 5000}, {2000, 0, 0, 0, 0, 0, 0}};
    const double mean = -0.998423, mcse = 0.000007, lower = -0.999927, upper = -0.996283, sd = 0.001014;
    for (const bool mirror : {false, true}) {
        const polychoric::PairEstimate e = jointEstimate(mirror ? mirrored(t) : t);
        const std::string name = mirror ? "floor2x7_1000 mirrored" : "floor2x7_1000";
        if (mirror)
            expectPosterior(name, e, -mean, mcse, -upper, -lower, sd);
        else
            expectPosterior(name, e, mean, mcse, lower, upper, sd);
        EXPECT_GE(e.diagnostics.essBulk, 1000.0) << name;
    }
}

// The "grid" lines of tools/reference/joint_posteriors.out: 1,601 values of
// rho, each with a 121 x 121 grid of the two thresholds, the bivariate normal
// by Gauss-Legendre over the correlation.
TEST(JointThresholds, TwoByTwoPosteriorsMatchAGridOverRhoAndBothThresholds) {
    struct Grid {
        Table table;
        double mean, lower, upper, sd;
    };
    for (const Grid& g : {Grid{{{60, 57}, {21, 62}}, 0.397350, 0.194530, 0.579648, 0.098595},
                          Grid{{{41, 52}, {34, 23}}, -0.228332, -0.457976, 0.017166, 0.121705}})
        expectPosterior("grid", jointEstimate(g.table), g.mean, 0.0, g.lower, g.upper, g.sd);
}

// The maximum over rho and both threshold sets at once, as polycor finds it
// (its Nelder-Mead search restarted from its own result until rho stays within
// 1e-9) wherever its search reaches the maximum (within 1e-7 of the polished
// value), and as the polished search finds it everywhere; the standard error
// from the inverse observed information, polycor's from optim's differenced
// Hessian (they agree to its precision, 1%).
TEST(JointThresholds, TheJointMaximumLikelihoodIsPolycors) {
    for (const Reference& r : kReferences) {
        const polychoric::PairEstimate e = jointEstimate(r.table);
        EXPECT_NEAR(e.joint.mle, r.polished, 1e-5) << r.name;
        if (std::fabs(r.mle - r.polished) < 1e-7) {
            EXPECT_NEAR(e.joint.mle, r.mle, 1e-5) << r.name;
        }
        if (!std::isnan(r.mleSe)) {
            EXPECT_NEAR(e.joint.mleSe, r.mleSe, 0.01 * r.mleSe) << r.name;
        }
        EXPECT_FALSE(e.joint.mleAtBoundary) << r.name;
        EXPECT_EQ(e.joint.xMean.size(), r.table.size() - 1);
        EXPECT_EQ(e.joint.ySd.size(), r.table[0].size() - 1);
    }
}

// x = 2 lies within y = 2 at rho = 1: the likelihood rises all the way to it.
TEST(JointThresholds, TheJointMaximumAtTheBoundary) {
    const polychoric::PairEstimate e = jointEstimate(Table{{50, 0}, {30, 20}});
    EXPECT_TRUE(e.joint.mleAtBoundary);
    EXPECT_EQ(e.joint.mle, 1.0);
    EXPECT_TRUE(std::isnan(e.joint.mleSe));
    EXPECT_GT(e.lower, 0.5);
    EXPECT_LT(e.upper, 1.0);
}

// A category of x that the pair's cases leave empty (z's cases hold it) is
// merged with its neighbour: the pair's estimate is that of the table
// without it, to the last bit, its threshold null, and a warning says so.
TEST(JointThresholds, ACategoryEmptyInThePairIsMergedWithANote) {
    const Table t = {{30, 12, 5}, {10, 25, 12}, {4, 14, 30}};
    struct Case {
        std::int32_t empty;  // x's category left empty in the pair
        std::size_t nullThreshold;
    };
    for (const Case c : {Case{1, 0}, Case{2, 1}, Case{3, 2}, Case{4, 2}}) {
        SCOPED_TRACE(c.empty);
        // x has four categories; the empty one is present only where y is missing.
        Rows rows, reduced;
        for (const auto& r : casesOf(t)) {
            const std::int32_t x = *r[0] >= c.empty ? *r[0] + 1 : *r[0];
            rows.push_back({x, r[1], 1});
            reduced.push_back({r[0], r[1], 1});
        }
        for (std::int32_t n = 0; n < 5; ++n) {
            rows.push_back({c.empty, std::nullopt, 2});
            reduced.push_back({std::nullopt, std::nullopt, 2});
        }
        const polychoric::DataSet d = testdata::DataOf({4, 3, 2}, rows, {"x", "y", "z"});
        const polychoric::PairEstimate e = jointEstimate(d);
        const polychoric::PairEstimate r = jointEstimate(testdata::DataOf({3, 3, 2}, reduced, {"x", "y", "z"}));
        EXPECT_EQ(e.mean, r.mean);
        EXPECT_EQ(e.lower, r.lower);
        EXPECT_EQ(e.upper, r.upper);
        ASSERT_EQ(e.joint.xMean.size(), 3u);
        EXPECT_TRUE(std::isnan(e.joint.xMean[c.nullThreshold]));
        EXPECT_TRUE(std::isnan(e.joint.xSd[c.nullThreshold]));
        std::vector<double> kept;
        for (std::size_t k = 0; k < 3; ++k)
            if (k != c.nullThreshold) kept.push_back(e.joint.xMean[k]);
        EXPECT_EQ(kept, r.joint.xMean);
        EXPECT_EQ(e.joint.mergedX, std::vector<double>{static_cast<double>(c.empty)});
        EXPECT_TRUE(e.joint.mergedY.empty());
        const auto warnings = polychoric::PairWarnings(d, 0, 1, e);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find("category " + std::to_string(c.empty) + " of x (1st) holds no case among the pair's cases"),
                  std::string::npos)
            << warnings[0];
    }
}

// Without the thresholds' diagnostics (the command line without --json) the
// estimate and the thresholds' means and sds are the same to the last bit;
// only their R-hat, ESS and MCSE are left unknown.
TEST(JointThresholds, TheThresholdsDiagnosticsChangeNothingElse) {
    const Table t = kReferences[2].table;
    const polychoric::PairEstimate with = jointEstimate(t), without = jointEstimate(t, false);
    EXPECT_EQ(with.mean, without.mean);
    EXPECT_EQ(with.lower, without.lower);
    EXPECT_EQ(with.upper, without.upper);
    EXPECT_EQ(with.diagnostics.essBulk, without.diagnostics.essBulk);
    EXPECT_EQ(with.joint.xMean, without.joint.xMean);
    EXPECT_EQ(with.joint.ySd, without.joint.ySd);
    ASSERT_EQ(without.joint.xRhat.size(), 2u);
    for (const auto* list : {&without.joint.xRhat, &without.joint.yEssBulk, &without.joint.xEssTail, &without.joint.yMcse})
        for (const double v : *list) EXPECT_TRUE(std::isnan(v));
    for (const double v : with.joint.xRhat) EXPECT_LT(v, 1.01);
}

// How close the posterior is to its normal approximation at the mode picks
// the chain's kernel: the reference tables (here 7 x 7 and 2 x 2) are close,
// a floor-effect 2 x 7 table with rho near -1 is not.
TEST(JointThresholds, TheNormalApproximationsFitPicksTheKernel) {
    const auto departure = [](const Table& t) {
        std::vector<double> counts, start{0.0};
        for (const auto& row : t) counts.insert(counts.end(), row.begin(), row.end());
        const MyMCMC::JointLikelihood l(static_cast<std::int32_t>(t.size()), static_cast<std::int32_t>(t[0].size()), counts);
        for (std::size_t k = 0; k + 1 < t.size(); ++k) start.push_back(-0.5 + static_cast<double>(k) / t.size());
        for (std::size_t h = 0; h + 1 < t[0].size(); ++h) start.push_back(-0.5 + static_cast<double>(h) / t[0].size());
        return MyMCMC::FindJointMode(l, start).departure;
    };
    EXPECT_LT(departure(kReferences[6].table), MyMCMC::JointChain::kCloseDeparture);
    EXPECT_LT(departure(kReferences[0].table), MyMCMC::JointChain::kCloseDeparture);
    const Table floor = {{40, 180, 200, 200, 180, 120, 100}, {40, 0, 0, 0, 0, 0, 0}};
    EXPECT_GT(departure(floor), MyMCMC::JointChain::kCloseDeparture);
}

// Where the pair's cases leave a variable a single value, nothing can be
// sampled for its thresholds: a message says so and what to do.
TEST(JointThresholds, AVariableWithOneValueInThePairIsRefused) {
    const Rows rows = {{1, 1}, {1, 2}, {1, 2}, {2, std::nullopt}, {1, 1}};
    const polychoric::DataSet d = testdata::DataOf({2, 2}, rows, {"x", "y"});
    try {
        jointEstimate(d);
        FAIL() << "no error";
    } catch (const polychoric::EstimationError& e) {
        EXPECT_STREQ(e.what(),
                     "x (1st) and y (2nd): x (1st) takes a single value among the pair's 4 cases with both values, so "
                     "its thresholds cannot be sampled with rho (--thresholds fixed estimates this pair)");
    }
}

}  // namespace
