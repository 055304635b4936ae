/*
 * Checks the correlation chain from the bottom up: the guarded log and exp, the contingency table,
 * the log likelihood built on both, and then whole runs. A chain is first set up by Init or
 * InitFromCounts; LProbAll can then be asked for any rho, and do_mcmc fills rho, whose index 0
 * holds the start, and counts acceptances in cnt_rho. Runs are compared with a twin chain or with
 * a separate generator that must use up random numbers in the same order. Most of these
 * comparisons are for equal doubles, so even a change in rounding or in the order of draws shows.
 * The last tests cover progress messages and closing the display after an error.
 */
#include "MCMCPolyChoric.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <random>

#include <cstring>

#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "PairTables.h"
#include "CalcPxy.h"
#include "CheckedCells.h"
#include "RecordingProgress.h"

namespace {

using MyMCMC::MCMCPolyChoric;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The floor -709.196... is log(1e-308) and the cap 8.218e307 is exp(709), so both results stay
// finite. NaN fails every ordinary comparison, hence its own cases: it must land on the floor or
// the cap and not pass through. 2e-308 lies just above the floor and gets its true log.
TEST(Guards, LogAndExpBounds) {
    EXPECT_EQ(MyMCMC::MyLog(0.0), -709.1962086421661);
    EXPECT_EQ(MyMCMC::MyLog(-3.0), -709.1962086421661);
    EXPECT_EQ(MyMCMC::MyLog(kNaN), -709.1962086421661);
    EXPECT_EQ(MyMCMC::MyLog(1e-308), -709.1962086421661);
    EXPECT_EQ(MyMCMC::MyLog(2e-308), std::log(2e-308));  // subnormal honoured
    EXPECT_EQ(MyMCMC::MyLog(0.25), std::log(0.25));
    EXPECT_EQ(MyMCMC::MyExp(709.0), 8.218407461554972e+307);
    EXPECT_EQ(MyMCMC::MyExp(1e6), 8.218407461554972e+307);
    EXPECT_EQ(MyMCMC::MyExp(kNaN), 8.218407461554972e+307);
    EXPECT_EQ(MyMCMC::MyExp(-2.0), std::exp(-2.0));
}

TEST(Chain, InitBuildsTheContingencyTableCopiesThresholdsAndSharesCodes) {
    auto p = testdata::SmallTable();
    MCMCPolyChoric c;
    p.Init(c, 0, 10, 0.3, 0.2);
    const int expected[2][3] = {{3, 2, 0}, {1, 2, 4}};
    for (int k = 0; k < 2; ++k)
        for (int h = 0; h < 3; ++h) EXPECT_EQ(c.Nkh[k][h], expected[k][h]);
    // The codes are the caller's (the chains of a pair share one column);
    // the thresholds the chain's own.
    EXPECT_EQ(c.X, p.x.data());
    EXPECT_EQ(c.Y, p.y.data());
    // Overwrites the caller's two thresholds in place after Init: a chain that had kept the
    // pointer would now read 9.0 where 0.4 is expected.
    p.cy.assign(2, 9.0);
    EXPECT_EQ(c.Cy[1], 0.4);
    EXPECT_EQ(c.rho[0], 0.3);
    EXPECT_EQ(c.cnt_rho, 0);
}

// A chain given the table's counts is the chain given its cases, draw for
// draw (here with exact decisions and with bounded ones).
TEST(Chain, InitFromCountsGivesTheChainOfTheCases) {
    const testdata::PairTable t = testdata::CorrelatedTable();
    std::vector<std::int32_t> counts(9, 0);
    // Codes start at 1 and the counts run row by row, so a case with x = 2 and y = 3 goes to index
    // 1 * 3 + 2 = 5.
    for (std::int32_t c = 0; c < t.N(); ++c) counts[static_cast<std::size_t>((t.x[c] - 1) * 3 + (t.y[c] - 1))] += 1;
    for (const bool exact : {false, true}) {
        MCMCPolyChoric a, b;
        t.Init(a, 2, 500, 0.4, 0.3);
        b.InitFromCounts("For Var-0 and Var-1\nMain MCMC-0", 2, 500, 3, 3, t.N(), counts.data(), 0.4, t.cx.data(),
                         t.cy.data(), 0.3);
        // No case codes were handed over, so there is no column to point to; N comes from the
        // argument instead.
        EXPECT_EQ(b.X, nullptr);
        EXPECT_EQ(b.N, a.N);
        for (int k = 0; k < 3; ++k)
            for (int h = 0; h < 3; ++h) EXPECT_EQ(b.Nkh[k][h], a.Nkh[k][h]);
        // Both chains get the same setting after their set-up and before the run, so a difference
        // in the draws can only come from how the table was supplied.
        a.SetExactDecisions(exact);
        b.SetExactDecisions(exact);
        a.do_mcmc();
        b.do_mcmc();
        for (int i = 0; i <= 500; ++i) ASSERT_EQ(a.rho[i], b.rho[i]) << i;
        EXPECT_EQ(a.cnt_rho, b.cnt_rho);
    }
}

TEST(Chain, LogLikelihoodSumsCountsTimesLogCells) {
    auto p = testdata::SmallTable();
    MCMCPolyChoric c;
    p.Init(c, 0, 1, 0.3, 0.2);
    const cmmn::CalcPxy t(0.45, 2, 3, p.cx.data(), p.cy.data());
    double expected = 0.0;
    for (int k = 0; k < 2; ++k)
        for (int h = 0; h < 3; ++h) expected += c.Nkh[k][h] * std::log(t.Pxy[k][h]);
    // A tolerance, not equality: the chain checks its populated cells before taking logs, while
    // this sum uses CalcPxy's values as they are.
    EXPECT_NEAR(c.LProbAll(0.45), expected, 1e-12);
}

// The chain computes only the populated cells; its log likelihood is the
// same double as the sum over every cell of CalcPxy's table (the populated
// ones checked against a full bracket table), in order, for tables of many
// categories that are mostly empty.
TEST(Chain, LogLikelihoodFromPopulatedCellsIsTheFullTablesDouble) {
    std::mt19937_64 gen(27);
    std::normal_distribution<double> z;
    for (int rep = 0; rep < 12; ++rep) {
        testdata::PairTable t;
        // Grows from 2x3 with 15 cases to 35x4 with 125 cases, so the later tables have more cells
        // than cases and many counts of zero.
        t.Kx = 2 + rep * 3;
        t.Ky = 3 + rep % 5;
        for (int k = 1; k < t.Kx; ++k) t.cx.push_back(-2.0 + 4.0 * k / t.Kx);
        for (int h = 1; h < t.Ky; ++h) t.cy.push_back(-1.5 + 3.0 * h / t.Ky + 0.01 * rep);
        const double rho = -0.8 + 0.15 * rep;
        for (int i = 0; i < 15 + 10 * rep; ++i) {
            const double a = z(gen), b = rho * a + std::sqrt(1.0 - rho * rho) * z(gen);
            // upper_bound counts the thresholds at or below the value, and adding 1 makes it a
            // code. With Kx = 2 the only threshold is 0, so -0.3 gives 1 and 0.5 gives 2.
            t.x.push_back(1 + static_cast<std::int32_t>(std::upper_bound(t.cx.begin(), t.cx.end(), a) - t.cx.begin()));
            t.y.push_back(1 + static_cast<std::int32_t>(std::upper_bound(t.cy.begin(), t.cy.end(), b) - t.cy.begin()));
        }
        MyMCMC::MCMCPolyChoric c;
        t.Init(c, 0, 1, 0.0, 0.1);
        // Every cell of the full tables, the populated ones checked as the chain checks them.
        cmmn::BoundedCellTable bracket(t.Kx, t.Ky, t.cx.data(), t.cy.data());
        cmmn::CheckedCells check(t.Kx, t.Ky, t.cx.data(), t.cy.data(), bracket);
        std::vector<double> counts;
        for (std::int32_t k = 0; k < t.Kx; ++k)
            for (std::int32_t h = 0; h < t.Ky; ++h) counts.push_back(c.Nkh[k][h]);
        check.SetCounts(counts);
        for (double at : {rho, 0.0, -0.999, 0.999, 0.5}) {
            const cmmn::CalcPxy full(at, t.Kx, t.Ky, t.cx.data(), t.cy.data());
            // Begin sets the rho that the Checked calls below refer to, so it must come first for
            // each new value.
            check.Begin(at);
            double sum = 0.0;
            for (std::int32_t k = 0; k < t.Kx; ++k)
                for (std::int32_t h = 0; h < t.Ky; ++h) {
                    const double p = c.Nkh[k][h] == 0 ? full.Pxy[k][h] : check.Checked(k, h, full.Pxy[k][h]);
                    // Floating-point sums depend on their order, so the cells must be added in the
                    // chain's order for the bits to agree. A cell with count 0 adds zero only
                    // because MyLog is finite; 0 times minus infinity would be NaN and spoil the
                    // sum.
                    sum = static_cast<double>(c.Nkh[k][h]) * MyMCMC::MyLog(p) + sum;
                }
            const double got = c.LProbAll(at);
            EXPECT_EQ(std::memcmp(&got, &sum, sizeof sum), 0) << rep << " " << at << ": " << got << " vs " << sum;
        }
    }
}

// One reference table: counts holds Kx * Ky entries row by row, and at pairs each rho with the log
// likelihood expected there.
struct LargeTable {
    std::int32_t Kx, Ky;
    std::vector<double> cx, cy;
    std::vector<std::int32_t> counts;
    std::vector<std::pair<double, double>> at;
};
const LargeTable kLargeTables[] = {
#include "LargeTableLikelihoods.inc"
};

// The checked log likelihood within its stated bound of 40-digit values, on
// random tables of 10^5 to 10^7 cases (some of them far from the model, with
// stray cases in far cells), at |rho| up to 0.999: a big cell's departure
// times its count no longer reaches the log likelihood.
TEST(Chain, LogLikelihoodOfLargeTablesIsWithinItsBoundOfMpmath) {
    double worst = 0.0;
    for (const LargeTable& t : kLargeTables) {
        std::vector<std::int32_t> x, y;
        for (std::int32_t k = 0; k < t.Kx; ++k)
            for (std::int32_t h = 0; h < t.Ky; ++h) {
                // Init takes one code per case, so every count is spread out into that many equal
                // codes. Both columns grow by the same count in step, which keeps each x beside
                // its y.
                x.insert(x.end(), static_cast<std::size_t>(t.counts[static_cast<std::size_t>(k * t.Ky + h)]), k + 1);
                y.insert(y.end(), static_cast<std::size_t>(t.counts[static_cast<std::size_t>(k * t.Ky + h)]), h + 1);
            }
        const auto N = static_cast<std::int32_t>(x.size());
        MCMCPolyChoric c;
        c.Init("", 0, 1, t.Kx, t.Ky, N, x.data(), y.data(), 0.0, t.cx.data(), t.cy.data(), 0.1);
        for (const auto& [rho, want] : t.at) {
            const double got = c.LProbAll(rho);
            EXPECT_NEAR(got, want, cmmn::CheckedCells::LogLikelihoodError(N)) << "N " << N << " rho " << rho;
            // Kept for the printed summary only; the pass or fail is decided by the bound above,
            // which depends on N.
            worst = std::max(worst, std::fabs(got - want));
        }
    }
    std::printf("largest distance from the 40-digit log likelihoods: %.3g\n", worst);
}

// The four cases common to both chains cancel in the difference, leaving the two added ones in
// cell (2, 2). Each costs log(1e-308), about -709.2, so the difference is about -1418.4: finite,
// where a plain log of 0 would give minus infinity.
TEST(Chain, ZeroProbabilityCellCostsLogOfTheFloorPerCase) {
    // Equal thresholds make category 2 of x empty: its cells have probability 0.
    const std::vector<double> cx = {0.1, 0.1}, cy = {0.0};
    std::vector<std::int32_t> x = {1, 3, 3, 1}, y = {1, 2, 1, 2};
    MCMCPolyChoric without;
    without.Init("", 0, 1, 3, 2, 4, x.data(), y.data(), 0.2, cx.data(), cy.data(), 0.1);
    x.push_back(2);
    y.push_back(2);
    x.push_back(2);
    y.push_back(2);
    MCMCPolyChoric with;
    with.Init("", 0, 1, 3, 2, 6, x.data(), y.data(), 0.2, cx.data(), cy.data(), 0.1);
    EXPECT_NEAR(with.LProbAll(0.2) - without.LProbAll(0.2), 2 * std::log(1e-308), 1e-9);
    EXPECT_TRUE(std::isfinite(with.LProbAll(0.2)));
}

// Replays a chain from an independent generator: per iteration one normal
// proposal, a likelihood ratio only inside (-1, 1), then exactly one uniform.
std::vector<double> replay(const MCMCPolyChoric& c, int jumps, int n, double start, double sgm,
                           int& accepted) {
    rnp2to191::RNP2to191 g;
    // Each jump moves the generator on to another stretch of its sequence, so chains with
    // different jump counts draw different numbers.
    for (int j = 0; j < jumps; ++j) g.Jump2toj(100);
    std::vector<double> rho = {start};
    accepted = 0;
    for (int i = 0; i < n; ++i) {
        const double r = g.normalMS(rho.back(), sgm);
        // No uniform is below -1, so a proposal outside the range is rejected without a
        // likelihood, yet still passes through the same comparison.
        double alpha = -1.0;
        if (r > -1.0 && r < 1.0) alpha = MyMCMC::MyExp(c.LProbAll(r) - c.LProbAll(rho.back()));
        // The uniform is drawn whatever alpha is; skipping it for a hopeless proposal would shift
        // every later draw. A log ratio of -0.69 gives alpha near 0.5, and a rise in likelihood
        // gives more than 1, which is always accepted.
        if (g.uni() < alpha) {
            rho.push_back(r);
            ++accepted;
        } else {
            rho.push_back(rho.back());
        }
    }
    return rho;
}

TEST(Chain, DrawsFollowTheMetropolisOrderOfDraws) {
    auto p = testdata::SmallTable();
    for (int jumps : {0, 2}) {
        SCOPED_TRACE(jumps);
        MCMCPolyChoric c;
        p.Init(c, jumps, 60, 0.3, 0.2);
        c.do_mcmc();
        int accepted = 0;
        const std::vector<double> expected = replay(c, jumps, 60, 0.3, 0.2, accepted);
        for (int i = 0; i <= 60; ++i) ASSERT_EQ(c.rho[i], expected[static_cast<std::size_t>(i)]) << i;
        EXPECT_EQ(c.cnt_rho, accepted);
        // Without an acceptance both sequences would just repeat the start, and their agreement
        // would say little about the likelihood ratio.
        EXPECT_GT(accepted, 0);
    }
}

TEST(Chain, IdenticalArgumentsGiveIdenticalChainsAndJumpsDiffer) {
    auto p = testdata::SmallTable();
    MCMCPolyChoric a, b, d;
    p.Init(a, 1, 100, 0.3, 0.2);
    p.Init(b, 1, 100, 0.3, 0.2);
    p.Init(d, 2, 100, 0.3, 0.2);
    a.do_mcmc();
    b.do_mcmc();
    d.do_mcmc();
    bool differs = false;
    for (int i = 0; i <= 100; ++i) {
        ASSERT_EQ(a.rho[i], b.rho[i]);
        // Gathered over the whole run, since single entries may agree: index 0 is the start, 0.3,
        // in both chains.
        differs = differs || a.rho[i] != d.rho[i];
    }
    EXPECT_EQ(a.cnt_rho, b.cnt_rho);
    EXPECT_TRUE(differs);
}

TEST(Chain, ProposalOnTheBoundIsRejectedButTheUniformIsDrawn) {
    // Scale 0: every proposal is exactly the start, 1.0, which lies outside (-1, 1).
    auto p = testdata::SmallTable();
    MCMCPolyChoric c;
    p.Init(c, 0, 5, 1.0, 0.0);
    c.do_mcmc();
    for (int i = 0; i <= 5; ++i) EXPECT_EQ(c.rho[i], 1.0);
    EXPECT_EQ(c.cnt_rho, 0);
    // A fresh generator takes one normal and one uniform for each of the five iterations. Its
    // state words match the chain's only if the chain drew just as many; the draws in rho, all
    // 1.0, could not show a missing uniform.
    rnp2to191::RNP2to191 g;
    for (int i = 0; i < 5; ++i) {
        g.normal();
        g.uni();
    }
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(c.rn->x1[k], g.x1[k]);
        EXPECT_EQ(c.rn->x2[k], g.x2[k]);
    }
}

TEST(Chain, StartOnTheBoundIsLeftAtTheFirstProposalInside) {
    // At rho = 1 the discordant cells have (almost) no probability, so the
    // first proposal inside (-1, 1) has a huge log ratio and is accepted.
    std::vector<std::int32_t> x = {1, 2, 1, 2, 1, 2}, y = {2, 1, 2, 1, 1, 2};
    const std::vector<double> cx = {0.0}, cy = {0.0};
    MCMCPolyChoric c;
    c.Init("", 0, 40, 2, 2, 6, x.data(), y.data(), 1.0, cx.data(), cy.data(), 0.5);
    c.do_mcmc();
    rnp2to191::RNP2to191 g;
    // Index of the first proposal inside the range. Until then the chain stays at 1.0, so the
    // proposals can be replayed with that fixed mean; the search has to end there because the mean
    // then moves. If first is 2, rho[0] to rho[2] are 1.0 and rho[3] is the accepted value.
    int first = -1;
    for (int i = 0; i < 40 && first < 0; ++i) {
        const double r = g.normalMS(1.0, 0.5);
        g.uni();
        if (r > -1.0 && r < 1.0) first = i;
    }
    ASSERT_GE(first, 0);
    for (int i = 0; i <= first; ++i) EXPECT_EQ(c.rho[i], 1.0);
    EXPECT_LT(c.rho[first + 1], 1.0);
    EXPECT_GT(c.rho[first + 1], -1.0);
}

TEST(Chain, ProgressMessagesEveryTwoHundredIterations) {
    struct Row {
        int n;
        std::vector<std::int32_t> counts;
    };
    // A message carries the index of an iteration about to count, from 0, so the total itself is
    // not among them: 200 iterations give only 0, and 2000 give 0 to 1800, ten messages. A run of
    // no iterations gives none.
    auto counts = [](int last) {
        std::vector<std::int32_t> v;
        for (int i = 0; i <= last; i += 200) v.push_back(i);
        return v;
    };
    for (const Row& r : {Row{0, {}}, Row{200, counts(0)}, Row{2000, counts(1800)}, Row{3000, counts(2800)}}) {
        SCOPED_TRACE(r.n);
        auto p = testdata::SmallTable();
        RecordingProgress progress;
        MCMCPolyChoric c(&progress);
        c.SetLabel({0, 1, false, 0, 0, 0});
        // Scale 0 from the bound: no likelihood is evaluated, the run is instant.
        p.Init(c, 0, r.n, 1.0, 0.0);
        c.do_mcmc();
        const auto logs = progress.logs();
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_EQ(logs[0]->header, "For Var-0 and Var-1\nMain MCMC-0");
        EXPECT_EQ(logs[0]->started, 1);
        EXPECT_EQ(logs[0]->total, r.n);
        EXPECT_TRUE(logs[0]->startedFirst);
        EXPECT_EQ(logs[0]->counts, r.counts);
        EXPECT_EQ(logs[0]->eventRounds, static_cast<int>(r.counts.size()));
        EXPECT_EQ(progress.open(), 0);  // closed at the end
    }
}

// Even with no iterations rho must hold one value, the start, because index 0 is filled at set-up
// and not by the run.
TEST(Chain, NoIterationsLeavesOnlyTheStart) {
    auto p = testdata::SmallTable();
    MCMCPolyChoric c;
    p.Init(c, 0, 0, 0.4, 0.2);
    c.do_mcmc();
    EXPECT_EQ(c.rho[0], 0.4);
    EXPECT_EQ(c.cnt_rho, 0);
}

// ClearMe is called with no Init before it, and the destructor follows at the end of the scope, so
// both meet a chain that has nothing to release.
TEST(Chain, DestroyingAnUninitialisedChainIsHarmless) {
    MCMCPolyChoric c;
    c.ClearMe();
    EXPECT_EQ(c.rho, nullptr);
}

TEST(Chain, AnErrorInsideTheRunClosesTheDisplayAndPropagates) {
    auto p = testdata::SmallTable();
    // The action throws from inside the progress call at count 400, which a run of 1000 iterations
    // is sure to reach. The exception leaves through do_mcmc, which must close the display on the
    // way and let the error reach its caller.
    FaultyProgress progress([](const MyMCMC::ChainLabel&) { return true; }, 400,
                            [] { throw std::runtime_error("injected fault"); });
    MCMCPolyChoric c(&progress);
    p.Init(c, 0, 1000, 1.0, 0.0);
    EXPECT_THROW(c.do_mcmc(), std::runtime_error);
    EXPECT_EQ(progress.open, 0);
}

}  // namespace
