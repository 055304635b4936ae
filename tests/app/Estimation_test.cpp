/*
 * Tests the estimation stage from its parts up to whole pairs: the rescaling of the proposal
 * scale, the sort used on draws, the threaded main chains, the pooling into quantiles, and the
 * estimates of one pair or several. Results of threaded and sequential runs are compared with
 * exact equality, which can hold because a new generator starts in one fixed state and a chain's
 * stream depends on its jump count, not on timing. PairFixture supplies the data for most chain
 * tests, and the progress objects serve as probes that record headers and counts or inject a
 * failure. Pooling goes through the shared pointer cmmn::smpls_rho, which must be null again
 * afterwards.
 */
#include "Estimation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "../mcmc/RecordingProgress.h"
#include "MCMCPolyChoric.h"
#include "RNP2to191.h"

namespace {

// Both ends of the band belong to it: 600 of 2000 is 0.3 and 1000 of 2000 is 0.5, and both keep
// factor 1 with ck 0. One acceptance further out already rescales: 599 gives 1 / 1.015 and 1001
// gives 1.009. The extremes bound the change to a tenth (nothing accepted) and tenfold (all
// accepted).
TEST(ScaleSgm, FactorsAndTheBand) {
    struct Row {
        int accepted;  // out of 2000
        double factor;
        int ck;
    };
    // 1 + 18(r - 0.5) above the band, 1 / (1 + 30(0.3 - r)) below it.
    for (const Row& r : {Row{600, 1.0, 0}, Row{1000, 1.0, 0}, Row{800, 1.0, 0},
                         Row{599, 1.0 / (1.0 + 30.0 * 0.0005), 1}, Row{1001, 1.0 + 18.0 * 0.0005, 1},
                         Row{2000, 10.0, 1}, Row{0, 0.1, 1}, Row{500, 0.4, 1}, Row{1500, 5.5, 1}}) {
        SCOPED_TRACE(r.accepted);
        std::int32_t ck = 0;
        EXPECT_NEAR(polychoric::scale_sgm(r.accepted / 2000.0, ck), r.factor, 1e-14);
        EXPECT_EQ(ck, r.ck);
    }
}

// The two index arguments are both inclusive, so 5000 values are sorted with 0 and 4999.
TEST(QSort, SortsRandomTiesAndTinyRanges) {
    rnp2to191::RNP2to191 g;
    std::vector<double> v(5000);
    for (double& x : v) x = g.uni();
    std::vector<double> ref = v;
    std::sort(ref.begin(), ref.end());
    cmmn::qSort(v.data(), 0, 4999);
    EXPECT_EQ(v, ref);

    std::vector<double> ties(3000);
    // 7 leaves remainder 1 on division by 3, so the values cycle 0, 1, 2 and each occurs 1000
    // times; the count below shows that ties are neither lost nor duplicated.
    for (std::size_t i = 0; i < ties.size(); ++i) ties[i] = static_cast<double>((i * 7) % 3);
    cmmn::qSort(ties.data(), 0, 2999);
    EXPECT_TRUE(std::is_sorted(ties.begin(), ties.end()));
    EXPECT_EQ(std::count(ties.begin(), ties.end(), 1.0), 1000);

    std::vector<double> same(1000, 0.25);
    cmmn::qSort(same.data(), 0, 999);
    EXPECT_EQ(same, std::vector<double>(1000, 0.25));

    std::vector<double> part = {3.0, 2.0, 1.0};
    // A range of one element must change nothing, and the range 1 to 2 must leave index 0 alone:
    // 3, 2, 1 becomes 3, 1, 2.
    cmmn::qSort(part.data(), 1, 1);
    EXPECT_EQ(part, (std::vector<double>{3.0, 2.0, 1.0}));
    cmmn::qSort(part.data(), 1, 2);
    EXPECT_EQ(part, (std::vector<double>{3.0, 1.0, 2.0}));
}

// A 3x3 pair of 40 cases.
struct PairFixture {
    std::vector<std::int32_t> x, y;
    std::vector<double> cx = {-0.4, 0.5}, cy = {-0.3, 0.6};
    PairFixture() {
        rnp2to191::RNP2to191 g;
        for (int k = 0; k < 40; ++k) {
            // 0.6 squared plus 0.8 squared is 1, so b keeps unit variance and has correlation 0.6
            // with a. The declarators are evaluated in order, a before b, which fixes the sequence
            // of draws and makes every fixture hold the same 40 cases.
            const double a = g.normal(), b = 0.6 * a + 0.8 * g.normal();
            x.push_back(a < -0.4 ? 1 : a < 0.5 ? 2 : 3);
            y.push_back(b < -0.3 ? 1 : b < 0.6 ? 2 : 3);
        }
    }
    // Chains built with the same c get the same jump count, c + 1, and so repeat each other's
    // draws; different c start from different generator states. Tests rely on this to rebuild a
    // chain for reference.
    std::unique_ptr<MyMCMC::MCMCPolyChoric> chain(int c, MyMCMC::ProgressFactory* p = nullptr) const {
        auto m = std::make_unique<MyMCMC::MCMCPolyChoric>(p);
        m->Init("For Var-0 and Var-1\nMain MCMC-" + std::to_string(c), c + 1, 300, 3, 3, 40,
                x.data(), y.data(), 0.4, cx.data(), cy.data(), 0.3);
        return m;
    }
};

TEST(MainChains, ThreadsGiveTheDrawsOfChainsRunOneAfterAnother) {
    PairFixture f;
    RecordingProgress progress;
    std::unique_ptr<MyMCMC::MCMCPolyChoric> threaded[4], sequential[4];
    for (int c = 0; c < 4; ++c) {
        threaded[c] = f.chain(c, &progress);
        sequential[c] = f.chain(c);
    }
    polychoric::RunMainChains(threaded, 4, "Var-0 and Var-1");
    for (int c = 0; c < 4; ++c) sequential[c]->do_mcmc();
    for (int c = 0; c < 4; ++c)
        for (int t = 0; t <= 300; ++t) ASSERT_EQ(threaded[c]->rho[t], sequential[c]->rho[t]);
    const polychoric::PairEstimate a = polychoric::PoolAndSummarise(threaded, 4);
    const polychoric::PairEstimate b = polychoric::PoolAndSummarise(sequential, 4);
    EXPECT_EQ(a.mean, b.mean);
    EXPECT_EQ(a.median, b.median);
    // Only the threaded chains were given the progress object, hence four logs and not eight.
    EXPECT_EQ(progress.logs().size(), 4u);
    EXPECT_EQ(progress.open(), 0);
}

TEST(MainChains, AFailingChainIsReportedAfterAllAreJoined) {
    PairFixture f;
    FaultyProgress progress([](const MyMCMC::ChainLabel& l) { return !l.adaptive && l.chain == 2; }, 200,
                            [] { throw std::runtime_error("out of memory (injected)"); });
    std::unique_ptr<MyMCMC::MCMCPolyChoric> chains[4];
    for (int c = 0; c < 4; ++c) {
        chains[c] = f.chain(c, &progress);
        // The label must be set before the run, since the fault's predicate picks its victim by
        // the label's adaptive and chain fields.
        chains[c]->SetLabel({0, 1, false, c, 0, 0});
    }
    try {
        polychoric::RunMainChains(chains, 4, "Var-0 and Var-1");
        // FAIL returns from the test and throws nothing, so the handler below cannot mistake it
        // for the expected error.
        FAIL();
    } catch (const polychoric::EstimationError& e) {
        EXPECT_STREQ(e.what(), "main chain 2 of Var-0 and Var-1 failed: out of memory (injected)");
    }
    EXPECT_EQ(progress.open, 0);
    EXPECT_EQ(chains[3]->rho[300], [&] {  // the other chains ran to the end
        auto again = f.chain(3);
        again->do_mcmc();
        return again->rho[300];
    }());
}

TEST(Pooling, QuantilesAreTheDrawsAtFixedIndices) {
    // Chains whose 12000 draws are a permutation of 0..11999: the sorted pool
    // holds k at index k, so each summary names its index.
    PairFixture f;
    std::unique_ptr<MyMCMC::MCMCPolyChoric> chains[4];
    for (int c = 0; c < 4; ++c) {
        chains[c] = std::make_unique<MyMCMC::MCMCPolyChoric>();
        chains[c]->Init("", 0, 3000, 3, 3, 40, f.x.data(), f.y.data(), -5.0, f.cx.data(), f.cy.data(), 0.1);
        // The draws are written straight into rho without running the chains. t * 4 + c covers the
        // 12000 consecutive integers 4 to 12003, and 7919 shares no factor with 12000, so the
        // remainders hit 0 to 11999 once each; t = 1, c = 0 gives 31676 mod 12000 = 7676.
        for (int t = 1; t <= 3000; ++t) chains[c]->rho[t] = static_cast<double>((t * 4 + c) * 7919 % 12000);
    }
    const polychoric::PairEstimate e = polychoric::PoolAndSummarise(chains, 4);
    EXPECT_EQ(e.q1, 3000.0);
    EXPECT_EQ(e.median, 6000.0);
    EXPECT_EQ(e.q3, 9000.0);
    EXPECT_EQ(e.lower, 300.0);
    EXPECT_EQ(e.upper, 11700.0);
    // This is 11999 / 2, the mean of slots 1 to 3000 alone; pooling slot 0 as well would shift it
    // and the quantiles.
    EXPECT_EQ(e.mean, 5999.5);
    EXPECT_EQ(cmmn::smpls_rho, nullptr);  // released after the pair
}

polychoric::DataSet pairData(const PairFixture& f) {
    polychoric::DataSet d;
    d.NVar = 2;
    d.NCat = {3, 3};
    d.VarName = {"a", "b"};
    d.N = 40;
    for (int k = 0; k < 40; ++k) d.Dat.push_back({f.x[k], f.y[k]});
    return d;
}

// Holds the same codes as pairData, but by variable instead of by case. The correlation 0.5 and
// the thresholds are set by hand, not computed from the codes.
polychoric::Summary summaryOf(const PairFixture& f) {
    polychoric::Summary s;
    s.Xcol = {f.x, f.y};
    s.r = {{1.0, 0.5}, {0.5, 1.0}};
    s.Cx = {f.cx, f.cy};
    return s;
}

TEST(EstimatePair, HeadersOfTheAdaptiveAndTheMainChains) {
    PairFixture f;
    RecordingProgress progress;
    polychoric::EstimationOptions options;
    options.progress = &progress;
    const polychoric::PairEstimate e = polychoric::EstimatePair(0, 1, pairData(f), summaryOf(f), options);
    const auto logs = progress.logs();
    // Must stop the test on a mismatch, because the indexing below counts on the adaptive logs
    // coming first and four main logs after them.
    ASSERT_EQ(logs.size(), static_cast<std::size_t>(e.adaptiveChains) + 4);
    EXPECT_EQ(logs[0]->header, "For Var-0 and Var-1\nAdaptive stage...chk_adap = -1\ncnt_adap = 1");
    for (int a = 1; a < e.adaptiveChains; ++a)
        EXPECT_EQ(logs[a]->header,
                  "For Var-0 and Var-1\nAdaptive stage...chk_adap = 1\ncnt_adap = " + std::to_string(a + 1));
    // The main chains create their displays on their own threads, in any order.
    std::vector<std::string> mainHeaders;
    for (int c = 0; c < 4; ++c) mainHeaders.push_back(logs[e.adaptiveChains + c]->header);
    std::sort(mainHeaders.begin(), mainHeaders.end());
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(mainHeaders[c], "For Var-0 and Var-1\nMain MCMC-" + std::to_string(c));
    EXPECT_EQ(logs[0]->counts.back(), 1800);
    EXPECT_EQ(logs[0]->total, 2000);
    EXPECT_EQ(logs.back()->counts.back(), 2800);
    EXPECT_EQ(logs.back()->total, 3000);
    EXPECT_GT(e.lower, -1.0);
    EXPECT_LE(e.lower, e.q1);
    EXPECT_LE(e.q1, e.median);
    EXPECT_LE(e.median, e.q3);
    EXPECT_LE(e.q3, e.upper);
    EXPECT_LT(e.upper, 1.0);
}

TEST(EstimatePair, TheAdaptiveCapStopsThePair) {
    // 4000 cases make the posterior so narrow that the starting scale 0.1 is
    // accepted far too rarely: the first adaptive chain misses the band.
    polychoric::DataSet d;
    d.NVar = 2;
    d.NCat = {2, 2};
    d.VarName = {"a", "b"};
    polychoric::Summary s;
    s.Xcol.resize(2);
    for (int k = 0; k < 4000; ++k) {
        // Every twentieth case flips y. Those k are even, so x is 1 there: 200 cases are (1, 2),
        // 1800 are (1, 1) and 2000 are (2, 2), a very strong association.
        const int x = k % 2 + 1, y = (k % 20 == 0) ? 3 - x : x;
        d.Dat.push_back({x, y});
        s.Xcol[0].push_back(x);
        s.Xcol[1].push_back(y);
    }
    d.N = 4000;
    s.r = {{1.0, 0.8}, {0.8, 1.0}};
    s.Cx = {{0.0}, {0.0}};
    polychoric::EstimationOptions options;
    // With a cap of one, a single miss must end the pair with an error; the cap reappears in the
    // message.
    options.maxAdaptiveChains = 1;
    try {
        polychoric::EstimatePair(0, 1, d, s, options);
        FAIL();
    } catch (const polychoric::EstimationError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "the adaptive stage for Var-0 and Var-1 found no proposal scale with an acceptance "
                  "rate in [0.3, 0.5] within 1 chains");
    }
}

}  // namespace

namespace {

TEST(EstimateAllPairs, ParallelPairsGiveTheEstimatesOfSequentialOnes) {
    // Three variables: pairs (0,1), (0,2), (1,2), in this order either way.
    rnp2to191::RNP2to191 g;
    polychoric::DataSet d;
    d.NVar = 3;
    d.NCat = {2, 3, 2};
    d.VarName = {"a", "b", "c"};
    polychoric::Summary s;
    s.Xcol.resize(3);
    for (int k = 0; k < 30; ++k) {
        const double z = g.normal();
        // All three variables share z, which makes them correlate. A braced list is evaluated left
        // to right, so the noise for the first variable is drawn before that for the third.
        const std::vector<std::int32_t> row = {z + g.normal() < 0 ? 1 : 2,
                                               z < -0.4 ? 1 : z < 0.5 ? 2 : 3, z * 0.5 + g.normal() < 0.2 ? 1 : 2};
        d.Dat.push_back(row);
        for (int v = 0; v < 3; ++v) s.Xcol[v].push_back(row[v]);
    }
    d.N = 30;
    s.r = {{1.0, 0.3, 0.2}, {0.3, 1.0, 0.25}, {0.2, 0.25, 1.0}};
    s.Cx = {{0.0}, {-0.4, 0.5}, {0.2}};
    const std::vector<std::pair<std::int32_t, std::int32_t>> pairs = {{0, 1}, {0, 2}, {1, 2}};
    polychoric::EstimationOptions options;
    options.jobs = 3;
    const auto parallel = polychoric::EstimatePairsInParallel(pairs, d, s, options);
    ASSERT_EQ(parallel.size(), 3u);
    options.jobs = 1;
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        const auto e = polychoric::EstimatePair(pairs[k].first, pairs[k].second, d, s, options);
        // Results must sit at their pair's index whichever thread finishes first, and match to the
        // last bit; an equal adaptiveChains shows that the search for a scale took as many chains
        // too.
        EXPECT_EQ(parallel[k].mean, e.mean);
        EXPECT_EQ(parallel[k].q1, e.q1);
        EXPECT_EQ(parallel[k].upper, e.upper);
        EXPECT_EQ(parallel[k].adaptiveChains, e.adaptiveChains);
    }
}

}  // namespace
