#include "estimation/Estimation.h"
#include "estimation/PairPool.h"
#include "estimation/Memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "../../TestData.h"
#include "../../mcmc/RecordingProgress.h"
#include "MCMCPolyChoric.h"
#include "RNP2to191.h"

namespace {

// The band is closed: 600 and 1000 of 2000, rates 0.3 and 0.5, keep the scale, while one
// acceptance beyond either edge changes it. Far from the band, 2000 gives 1 + 18 * 0.5 = 10, 0
// gives 1 / (1 + 30 * 0.3) = 0.1, and 500 gives 1 / (1 + 30 * 0.05) = 0.4.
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
        // Starts at 0, so the rows outside the band prove that the call sets it to 1.
        std::int32_t ck = 0;
        EXPECT_NEAR(polychoric::scale_sgm(r.accepted / 2000.0, ck), r.factor, 1e-14);
        EXPECT_EQ(ck, r.ck);
    }
}

TEST(QSort, SortsRandomTiesAndTinyRanges) {
    rnp2to191::RNP2to191 g;
    std::vector<double> v(5000);
    for (double& x : v) x = g.uni();
    std::vector<double> ref = v;
    std::sort(ref.begin(), ref.end());
    // Both bounds are inclusive: the last argument is the index of the last element, not the
    // length.
    cmmn::qSort(v.data(), 0, 4999);
    EXPECT_EQ(v, ref);

    std::vector<double> ties(3000);
    // 7 leaves remainder 1 modulo 3, so the values run 0, 1, 2, 0, 1, 2 and each occurs 1000
    // times.
    for (std::size_t i = 0; i < ties.size(); ++i) ties[i] = static_cast<double>((i * 7) % 3);
    cmmn::qSort(ties.data(), 0, 2999);
    EXPECT_TRUE(std::is_sorted(ties.begin(), ties.end()));
    // Sorted output alone would not reveal a value that was overwritten by a copy of another; the
    // count does.
    EXPECT_EQ(std::count(ties.begin(), ties.end(), 1.0), 1000);

    // With all keys equal no comparison tells elements apart, an edge case for the scans of a
    // partitioning sort.
    std::vector<double> same(1000, 0.25);
    cmmn::qSort(same.data(), 0, 999);
    EXPECT_EQ(same, std::vector<double>(1000, 0.25));

    std::vector<double> part = {3.0, 2.0, 1.0};
    // A range of one element must change nothing, although the array around it is unsorted.
    cmmn::qSort(part.data(), 1, 1);
    EXPECT_EQ(part, (std::vector<double>{3.0, 2.0, 1.0}));
    // Sorts the tail alone: the 3.0 at index 0 is the largest value and still has to stay where it
    // is.
    cmmn::qSort(part.data(), 1, 2);
    EXPECT_EQ(part, (std::vector<double>{3.0, 1.0, 2.0}));
}

// A main chain c of 300 iterations on the correlated 3x3 table.
std::unique_ptr<MyMCMC::MCMCPolyChoric> mainChain(const testdata::PairTable& t, int c,
                                                  MyMCMC::ProgressFactory* p = nullptr) {
    // Two chains built with the same c draw the same values, which the comparisons below rest on.
    // A null p gives a chain without a recording display.
    auto m = std::make_unique<MyMCMC::MCMCPolyChoric>(p);
    t.Init(*m, c + 1, 300, 0.4, 0.3, "For Var-0 and Var-1\nMain MCMC-" + std::to_string(c));
    return m;
}

TEST(MainChains, ThreadsGiveTheDrawsOfChainsRunOneAfterAnother) {
    const testdata::PairTable f = testdata::CorrelatedTable();
    RecordingProgress progress;
    std::unique_ptr<MyMCMC::MCMCPolyChoric> threaded[4], sequential[4];
    // Two sets with equal settings; the display, given to the threaded set alone, must not
    // influence the draws.
    for (int c = 0; c < 4; ++c) {
        threaded[c] = mainChain(f, c, &progress);
        sequential[c] = mainChain(f, c);
    }
    polychoric::RunMainChains(threaded, 4, "Var-0 and Var-1");
    for (int c = 0; c < 4; ++c) sequential[c]->do_mcmc();
    // Compares 301 entries per chain: rho[0], which precedes the first iteration, and the 300
    // draws after it.
    for (int c = 0; c < 4; ++c)
        for (int t = 0; t <= 300; ++t) ASSERT_EQ(threaded[c]->rho[t], sequential[c]->rho[t]);
    const polychoric::PairEstimate a = polychoric::PoolAndSummarise(threaded, 4);
    const polychoric::PairEstimate b = polychoric::PoolAndSummarise(sequential, 4);
    // Pooling takes the chains by their index in the array, so the order in which the threads
    // ended must not show in the summaries.
    EXPECT_EQ(a.mean, b.mean);
    EXPECT_EQ(a.median, b.median);
    // One display for each threaded chain, and none still open once the chains have been joined.
    EXPECT_EQ(progress.logs().size(), 4u);
    EXPECT_EQ(progress.open(), 0);
}

// The run's chain threads, started once and given pair after pair: the
// same draws as chains run one after another, and no thread started after
// the first pair (a fifth start would fail).
TEST(MainChains, ThreadsKeptForTheRunAreStartedOnce) {
    const testdata::PairTable f = testdata::CorrelatedTable();
    polychoric::FailThreadStartsAfter(4);
    {
        polychoric::ChainThreads threads(4);
        for (int pair = 0; pair < 3; ++pair) {
            SCOPED_TRACE(pair);
            std::unique_ptr<MyMCMC::MCMCPolyChoric> threaded[4], sequential[4];
            for (int c = 0; c < 4; ++c) {
                threaded[c] = mainChain(f, (c + pair) % 4);
                sequential[c] = mainChain(f, (c + pair) % 4);
            }
            polychoric::RunMainChains(threaded, 4, "Var-0 and Var-1", threads);
            for (int c = 0; c < 4; ++c) sequential[c]->do_mcmc();
            for (int c = 0; c < 4; ++c)
                for (int t = 0; t <= 300; ++t) ASSERT_EQ(threaded[c]->rho[t], sequential[c]->rho[t]);
        }
    }
    polychoric::FailThreadStartsAfter(-1);
}

TEST(MainChains, AFailingChainIsReportedAfterAllAreJoined) {
    const testdata::PairTable f = testdata::CorrelatedTable();
    // The predicate picks the display to fail by the chain's label, here main chain 2, so the
    // exception starts inside that chain's own thread and has to be carried over to the caller.
    FaultyProgress progress([](const MyMCMC::ChainLabel& l) { return !l.adaptive && l.chain == 2; }, 200,
                            [] { throw std::runtime_error("out of memory (injected)"); });
    std::unique_ptr<MyMCMC::MCMCPolyChoric> chains[4];
    for (int c = 0; c < 4; ++c) {
        chains[c] = mainChain(f, c, &progress);
        // Gives the chain the number that the predicate above looks for; it must be set before the
        // chains run.
        chains[c]->SetLabel({0, 1, false, c, 0, 0});
    }
    try {
        polychoric::RunMainChains(chains, 4, "Var-0 and Var-1");
        FAIL();
    } catch (const polychoric::EstimationError& e) {
        // The message joins the chain's index, the pair name passed to RunMainChains and the text
        // of the original exception.
        EXPECT_STREQ(e.what(), "main chain 2 of Var-0 and Var-1 failed: out of memory (injected)");
    }
    EXPECT_EQ(progress.open, 0);
    // Chain 3 has the last draw of a fresh, undisturbed chain 3, so the failure of chain 2 did not
    // cut it short.
    EXPECT_EQ(chains[3]->rho[300], [&] {  // the other chains ran to the end
        auto again = mainChain(f, 3);
        again->do_mcmc();
        return again->rho[300];
    }());
}

TEST(Pooling, QuantilesAreTheDrawsAtFixedIndices) {
    // Chains whose 12000 draws are a permutation of 0..11999: the sorted pool
    // holds k at index k, so each summary names its index.
    const testdata::PairTable f = testdata::CorrelatedTable();
    std::unique_ptr<MyMCMC::MCMCPolyChoric> chains[4];
    for (int c = 0; c < 4; ++c) {
        chains[c] = std::make_unique<MyMCMC::MCMCPolyChoric>();
        f.Init(*chains[c], 0, 3000, -5.0, 0.1, "");
        // t * 4 + c runs over the 12000 consecutive integers 4 to 12003, and 7919 shares no factor
        // with 12000, so the products modulo 12000 hit each of 0 to 11999 once. For t = 1 and c =
        // 0 the draw is 31676 % 12000 = 7676. Entry 0 is left as Init made it, since it is not
        // part of the pool.
        for (int t = 1; t <= 3000; ++t) chains[c]->rho[t] = static_cast<double>((t * 4 + c) * 7919 % 12000);
    }
    const polychoric::PairEstimate e = polychoric::PoolAndSummarise(chains, 4);
    // The quartiles sit at n/4, n/2 and 3n/4 of the sorted pool without interpolation: the median
    // is the upper of the two middle draws, 6000, not 5999.5. The interval ends are at 2.5% and
    // 97.5%, indices 300 and 11700.
    EXPECT_EQ(e.q1, 3000.0);
    EXPECT_EQ(e.median, 6000.0);
    EXPECT_EQ(e.q3, 9000.0);
    EXPECT_EQ(e.lower, 300.0);
    EXPECT_EQ(e.upper, 11700.0);
    // The mean of 0 to 11999 exactly; a pooled entry 0 or a missing draw would shift it.
    EXPECT_EQ(e.mean, 5999.5);
    EXPECT_EQ(cmmn::smpls_rho, nullptr);  // the pool is the pair's own: the shared names stay unset
}

TEST(EstimatePair, HeadersOfTheAdaptiveAndTheMainChains) {
    const testdata::PairTable f = testdata::CorrelatedTable();
    RecordingProgress progress;
    polychoric::EstimationOptions options;
    options.progress = &progress;
    const polychoric::DataSet d = testdata::DataOf(f);
    const polychoric::Summary s = testdata::SummaryOf(d, {{1.0, 0.5}, {0.5, 1.0}}, {f.cx, f.cy});
    const polychoric::PairEstimate e = polychoric::EstimatePair(0, 1, d, s, options);
    const auto logs = progress.logs();
    // The number of adaptive chains depends on the data, so it is read from the estimate; the four
    // main chains come after them in the log.
    ASSERT_EQ(logs.size(), static_cast<std::size_t>(e.adaptiveChains) + 4);
    EXPECT_EQ(logs[0]->header, "For Var-0 and Var-1\nAdaptive stage...chk_adap = -1\ncnt_adap = 1");
    // Later adaptive chains carry chk_adap = 1 where the first has -1, and cnt_adap counts from 1,
    // hence a + 1.
    for (int a = 1; a < e.adaptiveChains; ++a)
        EXPECT_EQ(logs[a]->header,
                  "For Var-0 and Var-1\nAdaptive stage...chk_adap = 1\ncnt_adap = " + std::to_string(a + 1));
    // The main chains create their displays on their own threads, in any order.
    std::vector<std::string> mainHeaders;
    for (int c = 0; c < 4; ++c) mainHeaders.push_back(logs[e.adaptiveChains + c]->header);
    std::sort(mainHeaders.begin(), mainHeaders.end());
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(mainHeaders[c], "For Var-0 and Var-1\nMain MCMC-" + std::to_string(c));
    // In both stages the last count reported lies 200 iterations before the total. logs.back() may
    // be any of the four main chains, which is harmless because they all have the same length.
    EXPECT_EQ(logs[0]->counts.back(), 1800);
    EXPECT_EQ(logs[0]->total, 2000);
    EXPECT_EQ(logs.back()->counts.back(), 2800);
    EXPECT_EQ(logs.back()->total, 3000);
    // The outer bounds are strict because the draws stay inside (-1, 1); the inner comparisons
    // allow equality because repeated draws can make neighbouring quantiles coincide.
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
    std::vector<std::vector<std::optional<std::int32_t>>> rows;
    // x alternates between 1 and 2. Each k divisible by 20 is even, so x is 1 and y becomes 2: 200
    // cases land in cell (1, 2), 1800 in (1, 1) and 2000 in (2, 2), a 95% agreement.
    for (int k = 0; k < 4000; ++k) {
        const int x = k % 2 + 1, y = (k % 20 == 0) ? 3 - x : x;
        rows.push_back({x, y});
    }
    const polychoric::DataSet d = testdata::DataOf({2, 2}, rows, {"a", "b"});
    const polychoric::Summary s = testdata::SummaryOf(d, {{1.0, 0.8}, {0.8, 1.0}}, {{0.0}, {0.0}});
    polychoric::EstimationOptions options;
    // With a cap of one, a single miss of the band ends the pair; no second chain with a corrected
    // scale is tried.
    options.maxAdaptiveChains = 1;
    try {
        polychoric::EstimatePair(0, 1, d, s, options);
        FAIL();
    } catch (const polychoric::EstimationError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "the adaptive stage for a (1st) and b (2nd) found no proposal scale with an acceptance "
                  "rate in [0.3, 0.5] within 1 chains");
    }
}

}  // namespace

namespace {

// Three variables of 30 cases: pairs (0,1), (0,2), (1,2).
struct ThreeVariables {
    polychoric::DataSet d;
    polychoric::Summary s;
    // The positions in this list are the pair numbers that the feed and the pool tests use: 0 is
    // (0,1), 1 is (0,2), 2 is (1,2).
    const polychoric::PairList pairs = {{0, 1}, {0, 2}, {1, 2}};
    ThreeVariables() {
        rnp2to191::RNP2to191 g;
        std::vector<std::vector<std::optional<std::int32_t>>> rows;
        for (int k = 0; k < 30; ++k) {
            const double z = g.normal();
            // The three variables share z, which correlates them; the first and third add noise of
            // their own, the second cuts z itself into three categories. Elements in braces are
            // evaluated from left to right, so the two draws of noise come in a fixed order and
            // the data stay the same.
            rows.push_back({z + g.normal() < 0 ? 1 : 2, z < -0.4 ? 1 : z < 0.5 ? 2 : 3, z * 0.5 + g.normal() < 0.2 ? 1 : 2});
        }
        d = testdata::DataOf({2, 3, 2}, rows, {"a", "b", "c"});
        // Each variable has one threshold fewer than it has categories.
        s = testdata::SummaryOf(d, {{1.0, 0.3, 0.2}, {0.3, 1.0, 0.25}, {0.2, 0.25, 1.0}}, {{0.0}, {-0.4, 0.5}, {0.2}});
    }
};

TEST(EstimateAllPairs, ParallelPairsGiveTheEstimatesOfSequentialOnes) {
    const ThreeVariables v;
    // Binds by order of declaration, so the members of ThreeVariables have to remain d, s, pairs.
    const auto& [d, s, pairs] = v;
    polychoric::EstimationOptions options;
    options.jobs = 3;
    const auto parallel = polychoric::EstimatePairsInParallel(pairs, d, s, options);
    ASSERT_EQ(parallel.size(), 3u);
    options.jobs = 1;
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        const auto e = polychoric::EstimatePair(pairs[k].first, pairs[k].second, d, s, options);
        EXPECT_EQ(parallel[k].mean, e.mean);
        EXPECT_EQ(parallel[k].q1, e.q1);
        EXPECT_EQ(parallel[k].upper, e.upper);
        // Equal counts show that the adaptive stage took the same course too, not just that the
        // final summaries agree.
        EXPECT_EQ(parallel[k].adaptiveChains, e.adaptiveChains);
    }
}

// The stage runs its pairs through the runner it is handed and places what
// the runner returns; with none it runs them in order itself.
TEST(EstimateAllPairs, TheCallersPairRunnerInPairOrderAndThePoolOnlyByChoice) {
    // Four variables give six pairs. The cases and the empty summary matter little, because the
    // runner below ignores both.
    const polychoric::DataSet d = testdata::DataOf({2, 2, 2, 2}, {{1, 1, 1, 1}, {2, 2, 2, 2}}, {"a", "b", "c", "d"});
    const polychoric::Summary s;
    polychoric::EstimationOptions options;
    options.jobs = 4;  // not the pool: the runner is the caller's
    polychoric::PairList seen;
    options.pairRunner = [&](const polychoric::PairList& pairs, const polychoric::DataSet&, const polychoric::Summary&,
                             const polychoric::EstimationOptions&) {
        seen = pairs;
        std::vector<polychoric::PairEstimate> out(pairs.size());
        // Each pair gets a value of its own, and the median is the negative of the mean, so a
        // misplaced pair or swapped matrices would show. Pair 4, which is (1,3), has mean 0.5;
        // pair 1, which is (0,2), has median -0.2.
        for (std::size_t k = 0; k < pairs.size(); ++k) out[k].mean = 0.1 * static_cast<double>(k + 1), out[k].median = -out[k].mean;
        return out;
    };
    const polychoric::EstimationResult r = polychoric::EstimateAllPairs(d, s, options);
    EXPECT_EQ(seen, (polychoric::PairList{{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}}));
    EXPECT_EQ(r.RMean[1][3], 0.5);
    // The runner returns each pair once; the stage fills both triangles and sets the diagonal to
    // 1.
    EXPECT_EQ(r.RMean[3][1], 0.5);
    EXPECT_EQ(r.RMed[0][2], -0.2);
    EXPECT_EQ(r.RMean[2][2], 1.0);
    // PairNumber inverts the pair order: with 4 variables, (1,3) follows the three pairs starting
    // with 0 and (1,2), so its number is 4.
    for (std::size_t k = 0; k < seen.size(); ++k)
        EXPECT_EQ(polychoric::PairNumber(seen[k].first, seen[k].second, 4), k);

    // OnPool hands over the pool for more than one job, and keeps a runner of the caller's.
    polychoric::OnPool(options).pairRunner({{2, 3}}, d, s, options);
    EXPECT_EQ(seen, (polychoric::PairList{{2, 3}}));
    polychoric::EstimationOptions one;
    EXPECT_FALSE(polychoric::OnPool(one).pairRunner);
    one.jobs = 2;
    EXPECT_TRUE(polychoric::OnPool(one).pairRunner);
}

// A feed as another rank's: pairs in an order of its own, and a failure that
// arrives from elsewhere while the pool runs.
struct RankFeed : polychoric::PairFeed {
    std::vector<std::size_t> order = {2, 0, 1};
    // Needed when failAtSecond is set, and then before Start, since a worker may call Next at
    // once.
    polychoric::PairPool* pool = nullptr;
    bool failAtSecond = false;
    // Workers call the feed from their own threads, so this guards the counter and the vectors.
    // The tests read them without it, but after Wait has returned.
    std::mutex lock;
    // Counts calls of Next, including those that find no pair left.
    std::int32_t asked = 0;
    std::vector<std::size_t> finished, failed;
    // Sized beforehand because results are stored by pair number, in whatever order the pairs
    // finish.
    std::vector<polychoric::PairEstimate> estimates = std::vector<polychoric::PairEstimate>(3);

    std::optional<std::size_t> Next() override {
        const std::lock_guard<std::mutex> hold(lock);
        const auto at = static_cast<std::size_t>(asked++);
        // The failure comes with the second request, yet that request still hands out its pair.
        // Fail runs while the lock is held, so it must not call back into Failed on this thread,
        // which would wait for the same mutex.
        if (at == 1 && failAtSecond)
            pool->Fail(1, std::make_exception_ptr(polychoric::EstimationError("pair 1 failed (on rank 2)")));
        if (at >= order.size()) return std::nullopt;
        return order[at];
    }
    void Finished(std::size_t k, polychoric::PairEstimate&& e) override {
        const std::lock_guard<std::mutex> hold(lock);
        finished.push_back(k);
        estimates[k] = std::move(e);
    }
    void Failed(std::size_t k, const std::exception_ptr&) override {
        const std::lock_guard<std::mutex> hold(lock);
        failed.push_back(k);
    }
};

TEST(PairPool, TakesThePairsItsFeedHandsOut) {
    const ThreeVariables v;
    const polychoric::EstimationOptions options;
    const auto sequential = polychoric::EstimatePairsInParallel(v.pairs, v.d, v.s, options);
    // One worker, fewer workers than pairs, and more workers than pairs.
    for (const std::int32_t workers : {1, 2, 5}) {
        SCOPED_TRACE(workers);
        RankFeed feed;
        polychoric::PairPool pool(v.pairs, v.d, v.s, options);
        pool.Start(feed, workers);
        pool.Wait();
        // With one worker the finishing order is fixed and equals the order of the feed; with more
        // it depends on timing, so the list is sorted before the general check.
        if (workers == 1) {
            EXPECT_EQ(feed.finished, (std::vector<std::size_t>{2, 0, 1}));  // a pair's chains before the next pair
        }
        std::sort(feed.finished.begin(), feed.finished.end());
        // Each pair finished exactly once: none is lost and none is run by two workers.
        EXPECT_EQ(feed.finished, (std::vector<std::size_t>{0, 1, 2}));
        EXPECT_TRUE(feed.failed.empty());
        for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(feed.estimates[k].mean, sequential[k].mean);
    }
}

TEST(PairPool, AFailureFromElsewhereStopsThePoolAndIsRaisedInItsPlace) {
    const ThreeVariables v;
    const polychoric::EstimationOptions options;
    RankFeed feed;
    feed.failAtSecond = true;
    polychoric::PairPool pool(v.pairs, v.d, v.s, options);
    feed.pool = &pool;
    // A single worker makes the sequence certain: pair 2 is taken and finished, pair 0 is taken as
    // the failure arrives and finished, and pair 1 is not requested.
    pool.Start(feed, 1);
    try {
        pool.Wait();
        FAIL();
    } catch (const polychoric::EstimationError& e) {
        EXPECT_STREQ(e.what(), "pair 1 failed (on rank 2)");
    }
    // The pair handed out with the failure is finished; none is asked for after it.
    EXPECT_EQ(feed.asked, 2);
    EXPECT_EQ(feed.finished, (std::vector<std::size_t>{2, 0}));
    EXPECT_TRUE(feed.failed.empty());  // the feed hears only of failures in this pool
}

TEST(PairPool, RaisesAWorkerFailureFirstThenTheFirstPairInPairOrder) {
    const ThreeVariables v;
    struct Row {
        std::vector<std::size_t> failing;  // in the order the failures arrive
        std::string raised;
    };
    // Marks a failure that belongs to a worker and not to a pair.
    const std::size_t none = polychoric::PairPool::kNoPair;
    // Arrival order must not decide: of 2, 0, 1 pair 0 is raised although 2 came first, and a
    // worker's failure goes ahead of pairs 2 and 0 on either side of it.
    for (const Row& r : {Row{{2, 0, 1}, "0"}, Row{{1}, "1"}, Row{{2, none, 0}, "worker"}}) {
        SCOPED_TRACE(r.raised);
        RankFeed feed;
        const polychoric::EstimationOptions options;
        polychoric::PairPool pool(v.pairs, v.d, v.s, options);
        for (const std::size_t k : r.failing)
            pool.Fail(k, std::make_exception_ptr(std::runtime_error(k == none ? "worker" : std::to_string(k))));
        // Started although it has already failed: the workers must see this and ask the feed for
        // nothing, and Wait must still return.
        pool.Start(feed, 2);
        try {
            pool.Wait();
            FAIL();
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), r.raised);
        }
        EXPECT_EQ(feed.asked, 0);  // a failure before the start: no pair is started
    }
}

}  // namespace

namespace {

// Category counts only: what the memory plan reads of a data set.
polychoric::DataSet shapeOf(std::int32_t nvar, std::int32_t ncat, std::int32_t n) {
    polychoric::DataSet d;
    d.NVar = nvar;
    d.NCat.assign(static_cast<std::size_t>(nvar), ncat);
    d.N = n;
    return d;
}

// Both sizes round to the same megabyte: the message says by how much, in kilobytes.
TEST(Memory, TheShortfallIsSaidInStepsFineEnough) {
    polychoric::MemoryNeed need;
    need.pairs = 3;
    need.allPairs = 10'400'000;
    need.matrices = 600'000;  // 11,000,000 bytes in all
    polychoric::MemoryRoom room;
    room.bytes = 10'600'001;
    room.limit = "ulimit -v";
    try {
        polychoric::CheckMemory(need, room);
        ADD_FAILURE() << "not refused";
    } catch (const polychoric::InsufficientMemoryError& e) {
        const std::string m = e.what();
        EXPECT_NE(m.find("would need about 11 MB of memory"), std::string::npos) << m;
        EXPECT_NE(m.find("may use only about 11 MB (bounded by ulimit -v)"), std::string::npos) << m;
        EXPECT_NE(m.find("(it needs about 400 kB more than it may use)"), std::string::npos) << m;
    }
}

TEST(Memory, KnownBeforeThePairsAndRefusedWithTheCause) {
    polychoric::EstimationOptions options;
    options.jobs = 4;
    // The documented maximum: 49,995,000 pairs, gigabytes for what every pair keeps (about 330 bytes
    // each was measured: 13.7 GB before a single pair) and for the three 10,000 x 10,000 matrices.
    const auto most = polychoric::MemoryNeeded(shapeOf(10000, 5, 100), options, false);
    EXPECT_EQ(most.pairs, 49995000u);
    EXPECT_GT(most.allPairs, std::uint64_t{13} << 30);
    EXPECT_GT(most.matrices, std::uint64_t{2} << 30);
    // A questionnaire: well inside any machine; two variables of 1,000 categories: the table's memory per chain.
    EXPECT_LT(polychoric::MemoryNeeded(shapeOf(25, 6, 2800), options, true).Total(), std::uint64_t{100} << 20);
    const auto wide = polychoric::MemoryNeeded(shapeOf(2, 1000, 5000), options, false);
    EXPECT_EQ(wide.largestTable, 1000000u);
    EXPECT_GT(wide.inFlight, std::uint64_t{160} << 20);  // 41 MB measured with one chain
    // Drawn against the bound, with its cause and what to do.
    polychoric::MemoryRoom room;
    room.bytes = std::uint64_t{4} << 30;
    room.limit = "ulimit -v";
    try {
        polychoric::CheckMemory(most, room);
        ADD_FAILURE() << "accepted";
    } catch (const polychoric::InsufficientMemoryError& e) {
        const std::string m = e.what();
        EXPECT_EQ(m.rfind("the estimation of 49,995,000 pairs would need about ", 0), 0u) << m;
        EXPECT_NE(m.find("but this process may use only about 4.3 GB (bounded by ulimit -v); analyse fewer "
                         "variables at once, or raise ulimit -v"),
                  std::string::npos)
            << m;
        EXPECT_NE(m.find("raise ulimit -v (it needs about "), std::string::npos) << m;
    }
    room.bytes = most.Total();
    EXPECT_NO_THROW(polychoric::CheckMemory(most, room));
    // This process, unbounded or not, has room for a small run.
    EXPECT_NO_THROW(polychoric::CheckMemory(polychoric::MemoryNeeded(shapeOf(3, 3, 30), options, true),
                                            polychoric::MemoryAvailable(8)));
}

}  // namespace
