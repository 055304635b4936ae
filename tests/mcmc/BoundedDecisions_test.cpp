// Chains whose steps are decided from likelihood bounds must give exactly the
// draws of chains that compare LProbAll values at every step.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "PairTables.h"
#include "MCMCPolyChoric.h"
#include "RecordingProgress.h"

namespace {

using MyMCMC::MCMCPolyChoric;

struct RandomTable : testdata::PairTable {
    double start, sgm;
    double rho;  // that generated the data
};

std::vector<double> randomCuts(std::mt19937_64& gen, std::int32_t K) {
    std::uniform_real_distribution<double> cut(-2.6, 2.6), coin(0.0, 1.0);
    std::vector<double> c(static_cast<std::size_t>(K - 1));
    for (double& v : c) v = cut(gen);
    std::sort(c.begin(), c.end());
    // Now and then a skewed margin, or an empty interior category (two equal cuts).
    if (coin(gen) < 0.2)
        for (double& v : c) v = v * 0.4 + 1.5;
    if (K > 2 && coin(gen) < 0.25) c[1] = c[0];
    return c;
}

std::int32_t category(const std::vector<double>& cuts, double z) {
    return 1 + static_cast<std::int32_t>(std::upper_bound(cuts.begin(), cuts.end(), z) - cuts.begin());
}

RandomTable makeTable(std::mt19937_64& gen, double maxCases = 50000.0) {
    std::uniform_int_distribution<std::int32_t> K(2, 8);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> z;
    RandomTable t;
    t.Kx = K(gen);
    t.Ky = K(gen);
    t.cx = randomCuts(gen, t.Kx);
    t.cy = randomCuts(gen, t.Ky);
    // Correlations over (-1, 1), a fifth of them within 0.002 of an end.
    double rho = unit(gen) * 1.9 - 0.95;
    if (unit(gen) < 0.2) rho = (unit(gen) < 0.5 ? -1.0 : 1.0) * (1.0 - 0.002 * unit(gen));
    const auto n = static_cast<std::int32_t>(std::exp(std::log(20.0) + unit(gen) * std::log(maxCases / 20.0)));
    for (std::int32_t i = 0; i < n; ++i) {
        const double a = z(gen), b = rho * a + std::sqrt(1.0 - rho * rho) * z(gen);
        t.x.push_back(category(t.cx, a));
        t.y.push_back(category(t.cy, b));
    }
    t.rho = rho;
    t.start = std::clamp(rho + 0.1 * z(gen), -0.99999, 0.99999);
    const double scales[] = {0.002, 0.02, 0.1, 0.4};
    t.sgm = scales[std::uniform_int_distribution<int>(0, 3)(gen)];
    return t;
}

// The cases of a table given by its counts, row by row.
void addCases(RandomTable& t, const std::vector<std::int32_t>& counts) {
    for (std::int32_t k = 0; k < t.Kx; ++k)
        for (std::int32_t h = 0; h < t.Ky; ++h)
            for (std::int32_t i = 0; i < counts[static_cast<std::size_t>(k * t.Ky + h)]; ++i) {
                t.x.push_back(k + 1);
                t.y.push_back(h + 1);
            }
}

void run(MCMCPolyChoric& c, const RandomTable& t, bool exact, std::int32_t jumps, std::int32_t length) {
    t.Init(c, jumps, length, t.start, t.sgm, "");
    c.SetExactDecisions(exact);
    c.do_mcmc();
}

// POLYCHORIC_BOUNDED_TABLES raises the number of tables for a longer check.
int tableCount() {
    const char* s = std::getenv("POLYCHORIC_BOUNDED_TABLES");
    return s ? std::atoi(s) : 240;
}

TEST(BoundedDecisions, GiveTheDrawsOfExactDecisionsOnRandomTables) {
    std::mt19937_64 gen(20261220);
    // Steps of the tables whose correlation lies away from the ends.
    std::int64_t exactSteps = 0, boundedSteps = 0, exactTables = 0, boundedTables = 0;
    // Chains rerun with exact decisions after a bound proved wrong: allowed,
    // since the draws stay the same, but rare, or the bounds are worth little.
    int reruns = 0;
    const int tables = tableCount();
    for (int n = 0; n < tables; ++n) {
        const RandomTable t = makeTable(gen);
        const std::int32_t length = n % 20 == 0 ? 3000 : 150;
        MCMCPolyChoric exact, bounded;
        run(exact, t, true, n % 5, length);
        run(bounded, t, false, n % 5, length);
        ASSERT_EQ(std::memcmp(exact.rho, bounded.rho, sizeof(double) * static_cast<std::size_t>(length + 1)), 0)
            << "table " << n << ": " << t.Kx << "x" << t.Ky << ", N " << t.x.size() << ", start " << t.start
            << ", scale " << t.sgm;
        ASSERT_EQ(exact.cnt_rho, bounded.cnt_rho);
        reruns += bounded.BoundsFailed();
        EXPECT_EQ(exact.BoundedSteps(), 0);
        if (std::getenv("POLYCHORIC_BOUNDED_VERBOSE"))
            std::printf("%dx%d N %zu start %.4f sgm %.3f: exact %lld bounded %lld failed %d\n", t.Kx, t.Ky, t.x.size(),
                        t.start, t.sgm, static_cast<long long>(bounded.ExactSteps()),
                        static_cast<long long>(bounded.BoundedSteps()), bounded.BoundsFailed());
        if (std::fabs(t.rho) <= 0.95) {
            exactSteps += bounded.ExactSteps();
            boundedSteps += bounded.BoundedSteps();
        }
        exactTables += bounded.ExactTables();
        boundedTables += bounded.BoundedTables();
    }
    if (std::getenv("POLYCHORIC_BOUNDED_VERBOSE"))
        std::printf("%d tables: %d reruns, exact tables %lld of %lld\n", tables, reruns,
                    static_cast<long long>(exactTables), static_cast<long long>(exactTables + boundedTables));
    // The point of the bounds: most steps need no exact table.
    EXPECT_GT(boundedSteps, 20 * exactSteps);
    EXPECT_LE(reruns * 100, tables);
    RecordProperty("exact_steps", std::to_string(exactSteps));
    RecordProperty("bounded_steps", std::to_string(boundedSteps));
}

// The margin's floor shrinks with fewer cases than 10,000, and audits come
// further apart along a quiet path: both matter most in whole chains of such
// tables, run here to their main chains' length (seed 25 for a sequence of
// its own; POLYCHORIC_BOUNDED_LONG raises the number of tables).
TEST(BoundedDecisions, GiveTheDrawsOfExactDecisionsOnWholeChainsOfFewerCases) {
    std::mt19937_64 gen(25);
    const char* more = std::getenv("POLYCHORIC_BOUNDED_LONG");
    const int tables = more ? std::atoi(more) : 16;
    int reruns = 0;
    std::int64_t exactTables = 0, boundedTables = 0;
    for (int n = 0; n < tables; ++n) {
        const RandomTable t = makeTable(gen, 10000.0);
        MCMCPolyChoric exact, bounded;
        run(exact, t, true, n % 5, 3000);
        run(bounded, t, false, n % 5, 3000);
        ASSERT_EQ(std::memcmp(exact.rho, bounded.rho, sizeof(double) * 3001), 0)
            << "table " << n << ": " << t.Kx << "x" << t.Ky << ", N " << t.x.size() << ", start " << t.start
            << ", scale " << t.sgm;
        reruns += bounded.BoundsFailed();
        exactTables += bounded.ExactTables();
        boundedTables += bounded.BoundedTables();
    }
    if (std::getenv("POLYCHORIC_BOUNDED_VERBOSE"))
        std::printf("%d whole chains: %d reruns, exact tables %lld of %lld\n", tables, reruns,
                    static_cast<long long>(exactTables), static_cast<long long>(exactTables + boundedTables));
    EXPECT_LE(reruns * 50, tables + 50);
}

// Table 1200 of the sequence above as libstdc++ drew it (2x2, 17,800
// cases): a later exact value fell outside a margin measured at the chain's
// start. The proven departures hold there; with them scaled down, a bound
// proves wrong and the chain is rerun exactly, with the same draws. Built
// here from its counts: other standard libraries draw other tables.
TEST(BoundedDecisions, AWrongBoundRerunsTheChainWithTheSameDraws) {
    RandomTable t{{2, 2, {}, {}, {2.2171762058547047}, {2.4372491064522213}},
                  -0.68257755472508352, 0.10000000000000001, -0.79563047581392954};
    addCases(t, {17426, 149, 225, 0});
    MCMCPolyChoric exact;
    run(exact, t, true, 0, 3000);
    for (const double scale : {1.0, 0.0}) {
        MCMCPolyChoric bounded;
        bounded.ScaleDepartures(scale);
        run(bounded, t, false, 0, 3000);
        EXPECT_EQ(bounded.BoundsFailed(), scale < 1.0) << scale;
        EXPECT_EQ(std::memcmp(exact.rho, bounded.rho, sizeof(double) * 3001), 0) << scale;
        EXPECT_EQ(exact.cnt_rho, bounded.cnt_rho) << scale;
    }
}

// Table 6117 of the sequence above (2x5, 14,374 cases, start -0.961, scale
// 0.4): at -0.9848 the quadrature departs by +0.075, six times its departure
// at the start, and a margin measured there let a bounded step into that
// state decide wrongly. Built here from its counts.
TEST(BoundedDecisions, ADepartureFarLargerThanAtTheStartKeepsTheDraws) {
    RandomTable t{{2, 5, {}, {}, {2.5523554908932158}, {-0.46344268539627631, 0.19583012500117425,
                                                       1.2302242469039717, 2.0240836207731898}},
                  -0.96073884285395272, 0.4, -0.85346161273280896};
    addCases(t, {4490, 3646, 4507, 1337, 313, 81, 0, 0, 0, 0});
    MCMCPolyChoric exact, bounded;
    run(exact, t, true, 6117 % 5, 150);
    run(bounded, t, false, 6117 % 5, 150);
    EXPECT_EQ(std::memcmp(exact.rho, bounded.rho, sizeof(double) * 151), 0);
    EXPECT_EQ(exact.cnt_rho, bounded.cnt_rho);
    EXPECT_FALSE(bounded.BoundsFailed());
}

// Near |rho| = 1 the quadrature departs from the true likelihood by more
// than the margin: such steps are always decided exactly.
TEST(BoundedDecisions, StepsNearTheEndsAreExact) {
    RandomTable t{{3, 3, {}, {}, {-0.5, 0.5}, {-0.4, 0.6}}, 0.995, 0.0001, 1.0};
    for (int i = 0; i < 200; ++i) {
        t.x.push_back(1 + i % 3);
        t.y.push_back(1 + i % 3);
    }
    MCMCPolyChoric c;
    run(c, t, false, 0, 100);
    EXPECT_EQ(c.BoundedSteps(), 0);
    EXPECT_GT(c.ExactSteps(), 0);
}

}  // namespace

namespace {

TEST(Stop, AChainStopsAtItsNextProgressPoint) {
    RandomTable t{{3, 3, {}, {}, {-0.5, 0.5}, {-0.4, 0.6}}, 0.2, 0.1, 0.2};
    for (int i = 0; i < 60; ++i) {
        t.x.push_back(1 + i % 3);
        t.y.push_back(1 + (i / 2) % 3);
    }
    std::atomic<bool> stop{false};
    // The user asks for a stop while the chain shows 400.
    FaultyProgress display([](const MyMCMC::ChainLabel&) { return true; }, 400, [&] { stop = true; });
    MCMCPolyChoric c(&display);
    t.Init(c, 1, 3000, t.start, t.sgm, "");
    c.SetStop(&stop);
    EXPECT_THROW(c.do_mcmc(), MyMCMC::Cancelled);
    EXPECT_EQ(display.open, 0);
    // The draws before the stop are the chain's own.
    MCMCPolyChoric whole;
    t.Init(whole, 1, 3000, t.start, t.sgm, "");
    whole.do_mcmc();
    EXPECT_EQ(std::memcmp(c.rho, whole.rho, sizeof(double) * 601), 0);
}

}  // namespace
