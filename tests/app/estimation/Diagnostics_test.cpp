#include "estimation/Diagnostics.h"
#include "estimation/MaximumLikelihood.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <cstring>
#include <utility>
#include <vector>

namespace {

using polychoric::Chains;

// Four chains of 40 draws and the diagnostics of three arrangements of them,
// from tools/reference/diagnostics_reference.py (the definitions of Vehtari et
// al. 2021 as the R package posterior implements them, in plain Python).
const Chains kBase = {
    {0.152513, -0.026878, -0.169103, -0.471196, -0.426495, -0.032542, 0.308354, 0.151028, 0.333577, 0.505399, -0.015696, -0.479149, -0.465205, -0.708463, -0.542576, 0.167283, 0.144758, -0.307649, 0.111366, -0.24056, 0.1532, -0.236744, 0.199317, -0.081713, -0.528291, -0.017942, -0.247982, -0.320108, -0.416669, 0.16164, -0.313318, 0.055368, -0.34707, -0.262844, 0.227717, 0.472844, -0.08676, 0.385421, 0.10764, 0.201208},
    {0.318885, 0.319992, 0.085065, -0.003816, -0.055754, 0.051845, -0.090236, 0.399376, -0.01959, -0.289862, 0.023747, 0.313262, 0.264313, 0.572353, 0.304793, 0.624621, 0.753608, 0.208488, 0.055629, -0.379143, -0.560449, 0.158351, 0.495439, 0.276775, 0.095404, 0.414468, -0.096907, 0.083568, 0.227902, -0.100129, -0.48057, 0.003142, -0.474585, -0.4143, -0.710728, -0.785038, -0.353147, -0.276199, -0.077946, 0.261492},
    {-0.487014, 0.124674, 0.021595, -0.007872, -0.286155, 0.08587, -0.093913, 0.132588, 0.567799, 0.215317, 0.262887, 0.353616, -0.248393, 0.248354, -0.130915, -0.196401, 0.151184, -0.310334, -0.01532, -0.044377, 0.404829, 0.364683, 0.521479, 0.670017, 0.474718, -0.123385, -0.379385, -0.387381, 0.081424, 0.38872, 0.634184, -0.105193, 0.014873, -0.041397, -0.309153, -0.188044, 0.241448, 0.495138, 0.631473, 0.220719},
    {-0.431557, 0.240297, 0.106318, 0.481255, 0.370758, 0.100665, -0.234776, -0.456096, -0.286136, 0.175169, 0.077664, 0.498731, 0.2567, -0.167555, -0.020834, -0.14738, 0.292079, 0.157812, 0.477094, 0.216024, 0.350904, -0.05991, -0.046922, -0.277419, -0.62421, -0.43001, -0.266151, -0.54843, -0.54775, -0.538289, -0.258751, -0.291579, 0.204315, 0.380619, -0.005134, 0.096095, -0.091954, 0.127834, 0.481553, -0.145355}
};

struct Row {
    const char* name;
    Chains chains;
    double rhat, essBulk, essTail, mcse;
};

TEST(Diagnostics, MatchTheReferenceComputation) {
    Chains shifted = kBase;
    for (double& x : shifted[3]) x = x + 1.5;
    const std::vector<Row> rows = {
        {"independent", kBase, 1.0582012721510938, 63.59001719612328, 98.06040802647563, 0.04131376350411837},
        {"four identical chains", Chains(4, kBase[0]), 0.9817936657521366, 97.6459589027441, 86.6834063923054,
         0.030902549599214783},
        {"one chain shifted", shifted, 1.597497583677582, 8.662012921364816, 72.96010709740486, 0.28823727725694365},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The normal quantile of the rank scores is accurate to about 1e-12.
        EXPECT_NEAR(polychoric::Rhat(r.chains), r.rhat, 1e-9);
        EXPECT_NEAR(polychoric::EssBulk(r.chains), r.essBulk, 1e-7 * r.essBulk);
        EXPECT_NEAR(polychoric::EssTail(r.chains), r.essTail, 1e-9 * r.essTail);
        EXPECT_NEAR(polychoric::McseMean(r.chains), r.mcse, 1e-12);
    }
}

// The shared computation gives the separate functions' doubles: tied draws
// (as a sampler's rejections repeat them), draws tied in distance from the
// median on both sides, odd lengths that drop a middle draw, constant draws;
// also from one pool whose buffers every case before it used, as a thread's
// pool is used for pair after pair.
TEST(Diagnostics, SummariseChainsGivesTheSeparateFunctionsDoubles) {
    Chains shifted = kBase, tied = kBase, mirrored = kBase, odd = kBase;
    for (double& x : shifted[3]) x = x + 1.5;
    for (auto& c : tied)
        for (std::size_t t = 1; t < c.size(); t += 3) c[t] = c[t - 1];
    for (auto& c : mirrored)
        for (double& x : c) x = std::round(x * 20.0) / 20.0;  // many values, and pairs around the median
    for (auto& c : odd) c.pop_back();
    const std::vector<std::pair<const char*, Chains>> cases = {
        {"independent", kBase}, {"shifted", shifted}, {"tied", tied}, {"rounded", mirrored}, {"odd", odd},
        {"identical", Chains(4, kBase[1])}, {"constant", Chains(4, std::vector<double>(9, 0.3))},
        {"two chains", Chains(kBase.begin(), kBase.begin() + 2)},
    };
    auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    polychoric::PooledDraws reused;
    for (int round = 0; round < 2; ++round)
        for (const auto& [name, chains] : cases) {
            SCOPED_TRACE(name);
            const polychoric::ChainSummary s = polychoric::SummariseChains(chains);
            EXPECT_TRUE(same(s.rhat, polychoric::Rhat(chains))) << s.rhat;
            EXPECT_TRUE(same(s.essBulk, polychoric::EssBulk(chains))) << s.essBulk;
            EXPECT_TRUE(same(s.essTail, polychoric::EssTail(chains))) << s.essTail;
            EXPECT_TRUE(same(s.mcseMean, polychoric::McseMean(chains))) << s.mcseMean;
            std::vector<const double*> draws;
            for (const auto& c : chains) draws.push_back(c.data());
            reused.Pool(draws.data(), chains.size(), chains[0].size());
            const polychoric::ChainSummary r = reused.Summarise();
            EXPECT_TRUE(same(r.rhat, s.rhat) && same(r.essBulk, s.essBulk) && same(r.essTail, s.essTail) &&
                        same(r.mcseMean, s.mcseMean));
            for (const double p : {0.025, 0.975})
                EXPECT_TRUE(same(reused.McseQuantile(p, s.essTail), polychoric::McseQuantile(chains, p, s.essTail)))
                    << p;
            std::vector<double> all;
            for (const auto& c : chains) all.insert(all.end(), c.begin(), c.end());
            std::vector<double> sorted = all;
            std::sort(sorted.begin(), sorted.end());
            EXPECT_EQ(reused.Sorted(), sorted);
            EXPECT_EQ(reused.Whole(), all);
        }
}

TEST(Diagnostics, ConstantDrawsHaveNoEffectiveSampleSize) {
    EXPECT_TRUE(std::isnan(polychoric::EssBulk(Chains(4, std::vector<double>(10, 0.3)))));
}

// Independent normal draws: the p quantile of n of them has the standard
// error sqrt(p (1 - p) / n) / phi(z_p) (the asymptotic normal law of sample
// quantiles), 0.008447 at p = 0.025 and n = 100,000.
TEST(Diagnostics, McseOfAQuantileOfIndependentDrawsHasItsClosedForm) {
    std::mt19937_64 gen(11);
    std::normal_distribution<double> z;
    Chains chains(4, std::vector<double>(25000));
    for (auto& c : chains)
        for (double& x : c) x = z(gen);
    const double want = std::sqrt(0.025 * 0.975 / 100000.0) / (std::exp(-1.959963984540054 * 1.959963984540054 / 2.0) /
                                                                std::sqrt(2.0 * M_PI));
    // The estimate rests on the hundred or so draws between its two levels: within a quarter.
    EXPECT_NEAR(polychoric::McseQuantile(chains, 0.025, polychoric::EssTail(chains)), want, 0.25 * want);
    EXPECT_NEAR(polychoric::McseQuantile(chains, 0.975, polychoric::EssTail(chains)), want, 0.25 * want);
    // Draws that keep much of their predecessor (AR(1), 0.9) say less.
    for (auto& c : chains)
        for (std::size_t t = 1; t < c.size(); ++t) c[t] = 0.9 * c[t - 1] + std::sqrt(1.0 - 0.81) * c[t];
    EXPECT_GT(polychoric::McseQuantile(chains, 0.025, polychoric::EssTail(chains)), 1.5 * want);
    EXPECT_TRUE(std::isnan(polychoric::McseQuantile(chains, 0.025, std::numeric_limits<double>::quiet_NaN())));
}

TEST(Diagnostics, QuantileType7) {
    EXPECT_EQ(polychoric::Quantile7({4.0, 1.0, 3.0, 2.0}, 0.5), 2.5);
    EXPECT_EQ(polychoric::Quantile7({1.0, 2.0, 3.0, 4.0, 5.0}, 0.05), 1.2);
}

TEST(Diagnostics, MaximumLikelihoodOfAQuadratic) {
    EXPECT_NEAR(polychoric::MaximumLikelihood([](double r) { return -(r - 0.37) * (r - 0.37); }), 0.37, 1e-9);
    EXPECT_NEAR(polychoric::MaximumLikelihood([](double r) { return r; }), 1.0, 1e-8);  // at the edge
}

TEST(Diagnostics, CorrelationMatrixCheckAndSmoothing) {
    const auto pd = polychoric::CheckCorrelationMatrix({{1.0, 0.5}, {0.5, 1.0}});
    EXPECT_TRUE(pd.positiveDefinite);
    EXPECT_NEAR(pd.smallestEigenvalue, 0.5, 1e-15);  // eigenvalues 1 - r and 1 + r
    EXPECT_TRUE(pd.smoothed.empty());
    // Three variables with pairwise correlations that no joint distribution has.
    const polychoric::Matrix bad = {{1.0, 0.9, -0.9}, {0.9, 1.0, 0.9}, {-0.9, 0.9, 1.0}};
    const auto np = polychoric::CheckCorrelationMatrix(bad);
    EXPECT_FALSE(np.positiveDefinite);
    EXPECT_NEAR(np.smallestEigenvalue, -0.8, 1e-12);  // eigenvalues 1.9, 1.9, -0.8 by hand
    ASSERT_EQ(np.smoothed.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(np.smoothed[i][i], 1.0, 1e-12);
    EXPECT_TRUE(polychoric::CheckCorrelationMatrix(np.smoothed).positiveDefinite);
    EXPECT_NEAR(np.smoothed[0][1], np.smoothed[1][0], 1e-15);
}

}  // namespace

#include <utility>

#include "../../TestData.h"
#include "MCMCPolyChoric.h"

namespace {

TEST(Diagnostics, MaximumLikelihoodOfAFourfoldTableHasItsClosedForm) {
    // Thresholds at 0 fit margins of one half exactly, so the ML rho makes the
    // orthant probability 1/4 + asin(rho)/(2 pi) equal the observed 40/100:
    // rho = sin(2 pi (0.4 - 0.25)) = sin(0.3 pi).
    std::vector<std::int32_t> x, y;
    for (int k = 0; k < 100; ++k) {
        const int cell = k < 40 ? 0 : k < 80 ? 3 : k < 90 ? 1 : 2;  // 40, 40, 10, 10
        x.push_back(cell / 2 + 1);
        y.push_back(cell % 2 + 1);
    }
    const double cuts[1] = {0.0};
    MyMCMC::MCMCPolyChoric chain;
    chain.Init("", 0, 1, 2, 2, 100, x.data(), y.data(), 0.0, cuts, cuts, 0.1);
    const double mle = polychoric::MaximumLikelihood([&](double r) { return chain.LProbAll(r); });
    EXPECT_NEAR(mle, std::sin(0.3 * M_PI), 1e-6);
    double newton = 0.0, information = 0.0;
    ASSERT_TRUE(polychoric::NewtonMaximumLikelihood(chain, 0.2, newton, information));
    EXPECT_NEAR(newton, std::sin(0.3 * M_PI), 1e-12);
}

// Newton's search from the posterior's median against 20-digit maxima and
// standard errors of fixed tables (tools/reference/ml_reference.py) and
// against the golden-section search of the chain's log likelihood that it
// replaces. The golden-section search stops within 1e-10 but maximises the
// quadrature's log likelihood, whose error moves the maximum by up to about
// 1e-7 (5e-8 at most over the 300 pairs of bench/make_questionnaire.py 25 6
// 2436); Newton's root of the analytic score lies within 1e-10 of the exact
// maximum. Tolerances: 1e-10 against the reference, 2e-7 against the search.
TEST(Diagnostics, NewtonsMaximumLikelihoodFromTheMedian) {
    struct Case {
        const char* name;
        std::vector<double> cx, cy;
        std::vector<std::vector<std::int32_t>> counts;
        double start, mle, se;
    };
    const std::vector<Case> cases = {
        {"3x3, moderate", {-0.4, 0.5}, {-0.3, 0.6}, {{9, 4, 1}, {5, 9, 3}, {1, 3, 5}}, 0.55,
         0.66027209907310389103, 0.12488196474668449312},
        {"5x5, strong, 2400 cases", {-1.2, -0.4, 0.3, 1.1}, {-1.0, -0.3, 0.4, 1.3},
         {{170, 60, 12, 3, 0}, {70, 220, 110, 20, 2}, {15, 110, 330, 150, 18}, {2, 25, 140, 420, 120},
          {0, 2, 15, 110, 296}},
         0.83, 0.84575857990731098747, 0.0061408450689919524901},
        {"2x4, negative", {0.2}, {-0.8, 0.1, 0.9}, {{20, 60, 80, 110}, {70, 55, 30, 15}}, -0.45, -0.58566567308818121019, 0.04180068518895038921},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::int32_t> x, y;
        for (std::size_t k = 0; k < c.counts.size(); ++k)
            for (std::size_t h = 0; h < c.counts[k].size(); ++h)
                for (std::int32_t n = 0; n < c.counts[k][h]; ++n) {
                    x.push_back(static_cast<std::int32_t>(k) + 1);
                    y.push_back(static_cast<std::int32_t>(h) + 1);
                }
        MyMCMC::MCMCPolyChoric chain;
        chain.Init("", 0, 1, static_cast<std::int32_t>(c.cx.size()) + 1, static_cast<std::int32_t>(c.cy.size()) + 1,
                   static_cast<std::int32_t>(x.size()), x.data(), y.data(), 0.0, c.cx.data(), c.cy.data(), 0.1);
        const polychoric::PairMle m = polychoric::PairMaximumLikelihood(chain, c.start);
        EXPECT_FALSE(m.atBoundary);
        EXPECT_NEAR(m.mle, c.mle, 1e-10);
        EXPECT_NEAR(m.se, c.se, 1e-9 * c.se);
        const double golden = polychoric::MaximumLikelihood([&](double r) { return chain.LProbAll(r); });
        EXPECT_NEAR(m.mle, golden, 2e-7);
    }
}

}  // namespace

namespace {

// A fourfold table with thresholds at 0: P11 = P22 = p = 1/4 + asin(rho)/(2 pi)
// and P12 = P21 = 1/4 - p, each with derivative d = 1 / (2 pi sqrt(1 - rho^2)),
// so at the ML (where the score vanishes) the information is
// d^2 (2 n / p^2 + 2 m / q^2): a closed form for the standard error, here at
// rho near 0.995 (p = 0.4841) and at sin(0.3 pi).
TEST(Diagnostics, AnalyticStandardErrorOfAFourfoldTableHasItsClosedForm) {
    for (const auto& [n, m] : {std::pair{4841, 159}, std::pair{40, 10}}) {
        const std::int32_t row0[2] = {n, m}, row1[2] = {m, n};
        const std::int32_t* counts[2] = {row0, row1};
        const double cuts[1] = {0.0};
        const double p = n / (2.0 * (n + m)), q = 0.5 - p;
        const double rho = std::sin(2.0 * M_PI * (p - 0.25));
        const double d = 1.0 / (2.0 * M_PI * std::sqrt(1.0 - rho * rho));
        const double se = 1.0 / (d * std::sqrt(2.0 * n / (p * p) + 2.0 * m / (q * q)));
        const std::vector<double> cells = {p, q, q, p};
        EXPECT_NEAR(polychoric::MaximumLikelihoodSeAnalytic(2, 2, counts, cuts, cuts, cells, rho), se, 1e-9 * se) << n;
    }
}

// Away from the ML the score does not vanish: the information then also
// holds the second derivative of the cells, checked against a Richardson
// extrapolation of central differences of an accurate log likelihood.
TEST(Diagnostics, AnalyticInformationMatchesExtrapolatedDifferences) {
    const testdata::PairTable t = testdata::CorrelatedTable();
    MyMCMC::MCMCPolyChoric chain;
    t.Init(chain, 0, 1, 0.0, 0.1);
    for (const double rho : {0.3, 0.9, 0.995}) {
        const auto L = [&](double r) {
            const std::vector<double> cells = chain.CellProbabilities(r);
            double s = 0.0;
            for (std::int32_t k = 0; k < 3; ++k)
                for (std::int32_t h = 0; h < 3; ++h)
                    if (chain.Nkh[k][h]) s += chain.Nkh[k][h] * std::log(cells[static_cast<std::size_t>(k * 3 + h)]);
            return s;
        };
        const auto second = [&](double h) { return (L(rho + h) - 2.0 * L(rho) + L(rho - h)) / (h * h); };
        const double h = (1.0 - rho) / 20.0;
        const double curvature = (4.0 * second(h / 2.0) - second(h)) / 3.0;
        const double se = polychoric::MaximumLikelihoodSeAnalytic(3, 3, chain.Nkh, chain.Cx, chain.Cy,
                                                                  chain.CellProbabilities(rho), rho);
        if (curvature < 0.0)
            EXPECT_NEAR(se, 1.0 / std::sqrt(-curvature), 1e-3 / std::sqrt(-curvature)) << rho;
        else
            EXPECT_TRUE(std::isnan(se)) << rho;
    }
}

// R's posterior (ess_tail of draws whose 95% quantile is their maximum) gives
// NA: the indicator of that tail is constant, so the minimum is undefined.
TEST(Diagnostics, EssTailIsUndefinedWhenOneTailIs) {
    polychoric::Chains chains(4, std::vector<double>(100, 1.0));
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 10; ++i) chains[static_cast<std::size_t>(c)][static_cast<std::size_t>(10 * (c + 1) + i)] = 0.1 + 0.8 * i / 9.0;
    EXPECT_TRUE(std::isnan(polychoric::EssTail(chains)));
}

}  // namespace

// The radix order against std::stable_sort by <: ties (many repeated
// draws, as rejected steps repeat them) in the order of their indices, both
// signs, subnormals and the extremes; where both zeros occur -0 comes first
// and the order still sorts the values.
TEST(StableOrder, IsTheStableSortsOrder) {
    std::mt19937_64 gen(5);
    std::uniform_int_distribution<int> pick(0, 40);
    std::uniform_real_distribution<double> wide(-1.0, 1.0);
    const auto stable = [](const std::vector<double>& v) {
        std::vector<std::size_t> order(v.size());
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return v[a] < v[b]; });
        return order;
    };
    for (std::size_t n : {0, 1, 5, 2047, 12000}) {
        std::vector<double> few, many;
        const double specials[] = {1e-310, -1e-310, 1e300, -1e300, 0.9999, -0.9999, 0.5};
        for (std::size_t i = 0; i < n; ++i) {
            const int p = pick(gen);
            few.push_back(p < 7 ? specials[p] : (p - 20) * 0.0625);
            many.push_back(i % 3 == 0 && i > 0 ? many[i - 1] : wide(gen));
        }
        for (const auto* v : {&few, &many}) {
            std::vector<double> values = *v;
            for (double& x : values)
                if (x == 0.0) x = 0.25;  // no zeros: exactly the stable sort's order
            EXPECT_EQ(polychoric::StableOrder(values), stable(values)) << n;
        }
        // Both zeros: sorted by <, -0 before +0, stable among equal bits.
        std::vector<double> zeros = few;
        for (std::size_t i = 0; i < zeros.size(); i += 7) zeros[i] = i % 2 ? -0.0 : 0.0;
        const std::vector<std::size_t> order = polychoric::StableOrder(zeros);
        for (std::size_t i = 1; i < order.size(); ++i) {
            const double a = zeros[order[i - 1]], b = zeros[order[i]];
            ASSERT_FALSE(b < a);
            if (a == 0.0 && b == 0.0) {
                ASSERT_FALSE(!std::signbit(a) && std::signbit(b));
            }
            if (std::memcmp(&a, &b, sizeof a) == 0) {
                ASSERT_LT(order[i - 1], order[i]);
            }
        }
    }
}
