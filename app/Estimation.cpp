/*
 * Estimates the correlation of each pair of variables by Markov chain Monte Carlo and writes the
 * results to the report. A PairRun handles one pair: Adapt tunes the proposal scale with short
 * chains and sets up the main chains, these run, and Finish pools their draws into an estimate.
 * EstimateAllPairs either goes through the pairs one at a time or hands them to a runner, by
 * default EstimatePairsInParallel, whose workers share one queue of chain tasks. The report is
 * written in pair order either way, whichever worker finished first.
 */
#include "Estimation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "Diagnostics.h"
#include "Format.h"
#include "MCMCPolyChoric.h"
#include "ResultReport.h"

namespace cmmn {

// One pool per thread, so workers that finish different pairs at once do not share it.
thread_local std::int32_t n_smpls = 0;
thread_local double* smpls_rho = nullptr;

// Sorts d[Lb] to d[Ub], both included, ascending. The pivot is copied because the swaps may move
// its element. 3, 1, 2 has pivot 1: one swap gives 1, 3, 2 with b = 0 and a = 1, and only the part
// from a on needs more sorting. An empty range, Ub = Lb - 1, returns at once. NaN values would
// break the ordering.
void qSort(double* d, std::int32_t Lb, std::int32_t Ub) {
    if (Lb >= Ub) return;
    const double p = d[(Lb + Ub) / 2];
    std::int32_t a = Lb, b = Ub;
    do {
        while (d[a] < p) ++a;
        while (p < d[b]) --b;
        if (a <= b) {
            const double t = d[a];
            d[a] = d[b];
            d[b] = t;
            ++a;
            --b;
        }
    } while (a <= b);
    qSort(d, Lb, b);
    qSort(d, a, Ub);
}

}  // namespace cmmn

namespace polychoric {

namespace {

constexpr double kStartScale = 0.1;
constexpr std::int32_t kAdaptiveLength = 2000;
constexpr std::int32_t kMainChains = 4;
constexpr std::int32_t kMainLength = 3000;

struct PairData {
    std::int32_t Kx, Ky, N;
    const std::int32_t *X, *Y;
    const double *Cx, *Cy;
};

void initChain(MyMCMC::MCMCPolyChoric& chain, const std::string& header, std::int32_t jumps,
               std::int32_t length, const PairData& p, double init_rho, double sgm_rho) {
    chain.Init(header, jumps, length, p.Kx, p.Ky, p.N, p.X, p.Y, init_rho, p.Cx, p.Cy, sgm_rho);
}

// Frees the pooled draws however the pair ends.
struct PooledDraws {
    // The buffer hangs on thread-wide variables, so only one pool may live in a thread at a time;
    // a second would overwrite the pointer to the first.
    explicit PooledDraws(std::int32_t n) {
        cmmn::n_smpls = n;
        cmmn::smpls_rho = new double[n];
    }
    ~PooledDraws() {
        delete[] cmmn::smpls_rho;
        cmmn::smpls_rho = nullptr;
    }
    PooledDraws(const PooledDraws&) = delete;
    PooledDraws& operator=(const PooledDraws&) = delete;
};

}  // namespace

// Gives each pair its own stream for a seed. The low 26 bits span 67,108,864 numbers, more than
// the 49,995,000 pairs of 10,000 variables, so the streams of different seeds do not meet. Seed 1
// and pair 0 give 67,108,865.
std::uint64_t StreamOf(std::uint32_t seed, std::uint64_t k) { return (std::uint64_t{seed} << 26) + k + 1; }

// failure must hold an exception, as rethrowing a null pointer is undefined.
std::string WhatOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "unknown error";
}

namespace {
std::atomic<std::int32_t> gThreadStartsLeft{-1};
}  // namespace

// After a call with 2, two threads start, the third start throws, and later ones work again; -1
// switches this off.
void FailThreadStartsAfter(std::int32_t n) { gThreadStartsLeft = n; }

void ThreadGroup::Start(std::function<void()> body) {
    try {
        std::int32_t left = gThreadStartsLeft.load();
        // The exchange lets several threads take one start each. On success left keeps the value
        // before the step, so 0 means that this start is the one to fail.
        while (left >= 0 && !gThreadStartsLeft.compare_exchange_weak(left, left - 1)) {
        }
        if (left == 0) {
            gThreadStartsLeft = -1;
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        threads_.emplace_back(std::move(body));
    } catch (const std::system_error& e) {
        throw EstimationError("cannot start a thread: " + e.code().message());
    }
}

void ThreadGroup::JoinAll() {
    for (std::thread& t : threads_)
        if (t.joinable()) t.join();
    threads_.clear();
}

void RunMainChains(std::unique_ptr<MyMCMC::MCMCPolyChoric>* chains, std::int32_t count,
                   const std::string& pairName) {
    std::vector<std::exception_ptr> failures(static_cast<std::size_t>(count));
    {
        // A chain cannot be stopped half-way; those started run to their end and are joined.
        ThreadGroup threads;
        for (std::int32_t c = 0; c < count; ++c)
            threads.Start([&, c] {
                try {
                    chains[c]->do_mcmc();
                } catch (...) {
                    // Each chain writes only its own slot, so no lock is needed; the slots are
                    // read after the join.
                    failures[static_cast<std::size_t>(c)] = std::current_exception();
                }
            });
        threads.JoinAll();
    }
    // The lowest-numbered failing chain is reported, whichever failed first in time. A cancelled
    // run keeps its exception type, so callers can tell it from a failure.
    for (std::int32_t c = 0; c < count; ++c) {
        if (!failures[static_cast<std::size_t>(c)]) continue;
        try {
            std::rethrow_exception(failures[static_cast<std::size_t>(c)]);
        } catch (const MyMCMC::Cancelled&) {
            throw;
        } catch (...) {
        }
        throw EstimationError("main chain " + I(c) + " of " + pairName + " failed: " +
                              WhatOf(failures[static_cast<std::size_t>(c)]));
    }
}

PairEstimate PoolAndSummarise(const std::unique_ptr<MyMCMC::MCMCPolyChoric>* chains,
                              std::int32_t count) {
    const std::int32_t length = chains[0]->NSimu;
    PooledDraws pool(count * length);
    for (std::int32_t c = 0; c < count; ++c)
        for (std::int32_t t = 0; t < length; ++t)
            cmmn::smpls_rho[length * c + t] = chains[c]->rho[t + 1];
    cmmn::qSort(cmmn::smpls_rho, 0, cmmn::n_smpls - 1);
    double sum = 0.0;
    for (std::int32_t t = 0; t < cmmn::n_smpls; ++t) sum += cmmn::smpls_rho[t];
    PairEstimate e;
    e.mean = sum / static_cast<double>(cmmn::n_smpls);
    // The draw at trunc(n * level), no interpolation.
    auto at = [](double level) {
        // For 12,000 draws, four chains of 3,000, the levels 0.025, 0.5 and 0.975 pick the draws
        // at 300, 6,000 and 11,700, counted from 0. The pool must be sorted by now.
        return cmmn::smpls_rho[static_cast<std::int32_t>(cmmn::n_smpls * level)];
    };
    e.q1 = at(0.25);
    e.median = at(0.5);
    e.q3 = at(0.75);
    e.lower = at(0.025);
    e.upper = at(0.975);
    return e;
}

PairDiagnostics Diagnose(const std::unique_ptr<MyMCMC::MCMCPolyChoric>* chains, std::int32_t count,
                         bool keepDraws) {
    PairDiagnostics d;
    Chains draws;
    for (std::int32_t c = 0; c < count; ++c) {
        draws.emplace_back(chains[c]->rho + 1, chains[c]->rho + 1 + chains[c]->NSimu);
        d.acceptance.push_back(chains[c]->cnt_rho / static_cast<double>(chains[c]->NSimu));
    }
    std::vector<double> all;
    for (const auto& c : draws) all.insert(all.end(), c.begin(), c.end());
    double mean = 0.0;
    for (double x : all) mean += x;
    mean /= static_cast<double>(all.size());
    double ss = 0.0;
    for (double x : all) ss += (x - mean) * (x - mean);
    d.sd = std::sqrt(ss / static_cast<double>(all.size() - 1));
    d.rhat = Rhat(draws);
    d.essBulk = EssBulk(draws);
    d.essTail = EssTail(draws);
    d.mcseMean = McseMean(draws);
    const MyMCMC::MCMCPolyChoric& chain = *chains[0];
    const auto L = [&](double rho) { return chain.LProbAll(rho); };
    d.mle = MaximumLikelihood(L);
    // The search keeps clear of the ends, where the quadrature is least
    // accurate; the ends themselves have a closed form to compare with.
    const double best = L(d.mle);
    for (const int sign : {1, -1}) {
        const double end = BoundaryLogLikelihood(chain.Kx, chain.Ky, chain.Nkh, chain.Cx, chain.Cy, sign);
        // An end replaces the maximum found when its likelihood is as good within a small
        // tolerance and the search already came within 0.1 of it. For best = -500 the tolerance is
        // 0.000501. Once mle is 1 the test for -1 cannot pass.
        if (end >= best - 1e-6 * (1.0 + std::fabs(best)) && sign * d.mle > 0.9) {
            d.mle = sign;
            d.mleAtBoundary = true;
        }
    }
    // At an end of the range no standard error is computed; NaN marks that, so readers must look
    // at mleAtBoundary or test for it.
    d.mleSe = d.mleAtBoundary ? std::numeric_limits<double>::quiet_NaN() : MaximumLikelihoodSe(L, d.mle);
    if (keepDraws) d.draws = std::move(draws);
    return d;
}

// Gives the factor for the proposal scale and raises ck when the acceptance rate is outside 0.3 to
// 0.5; both limits pass. A rate of 0.6 gives 0.1 * 9 * 2 + 1 = 2.8, and 0.1 gives 1 / (0.2 * 9 /
// 0.3 + 1) = 1/7. Rates of 1 and 0 give the extremes, 10 and 1/10.
double scale_sgm(double acpt_r, std::int32_t& ck) {
    if (acpt_r > 0.5) {
        ck += 1;
        return ((acpt_r - 0.5) * 9.0) * 2.0 + 1.0;
    }
    if (acpt_r < 0.3) {
        ck += 1;
        return 1.0 / (((0.3 - acpt_r) * 9.0) / 0.3 + 1.0);
    }
    return 1.0;
}

namespace {

// The chains' data: categories in use, and the cases where both variables
// are present (kept in x and y when some are missing).
PairData pairData(std::int32_t i, std::int32_t j, const DataSet& data, const Summary& summary,
                  std::vector<std::int32_t>& x, std::vector<std::int32_t>& y) {
    const auto ui = static_cast<std::size_t>(i), uj = static_cast<std::size_t>(j);
    const std::int32_t Kx = summary.K.empty() ? data.NCat[ui] : summary.K[ui];
    const std::int32_t Ky = summary.K.empty() ? data.NCat[uj] : summary.K[uj];
    const auto& xs = summary.Xcol[ui];
    const auto& ys = summary.Xcol[uj];
    const bool complete = std::none_of(xs.begin(), xs.end(), [](std::int32_t c) { return c == DataSet::kMissing; }) &&
                          std::none_of(ys.begin(), ys.end(), [](std::int32_t c) { return c == DataSet::kMissing; });
    // Points straight into the summary, with no copy; the return below points into x and y.
    // Whichever it is must outlive the use of the pointers, and PairRun passes its members x_ and
    // y_ for this.
    if (complete) return PairData{Kx, Ky, data.N, xs.data(), ys.data(), summary.Cx[ui].data(), summary.Cx[uj].data()};
    x.clear();
    y.clear();
    for (std::size_t k = 0; k < xs.size(); ++k)
        if (xs[k] != DataSet::kMissing && ys[k] != DataSet::kMissing) {
            x.push_back(xs[k]);
            y.push_back(ys[k]);
        }
    return PairData{Kx, Ky, static_cast<std::int32_t>(x.size()), x.data(), y.data(), summary.Cx[ui].data(),
                    summary.Cx[uj].data()};
}

// The place of pair (i, j) in the report's order.
std::uint64_t pairNumber(std::int32_t i, std::int32_t j, std::int32_t nvar) {
    const auto I64 = static_cast<std::uint64_t>(i), N = static_cast<std::uint64_t>(nvar);
    // Counts the pairs of the rows before i, then the place within row i. With 4 variables, (1,2)
    // gives 1 * 4 - 1 + 0 = 3, after (0,1), (0,2) and (0,3). The stream of a seeded pair hangs on
    // this number and not on the order of work.
    return I64 * N - I64 * (I64 + 1) / 2 + static_cast<std::uint64_t>(j - i - 1);
}

std::string pairHeaderOf(std::int32_t i, std::int32_t j) { return "For Var-" + I(i) + " and Var-" + I(j); }
std::string pairNameOf(std::int32_t i, std::int32_t j) { return "Var-" + I(i) + " and Var-" + I(j); }

}  // namespace

void PairRun::tally(const MyMCMC::MCMCPolyChoric& c) {
    counts.exactSteps += c.ExactSteps();
    counts.boundedSteps += c.BoundedSteps();
    // Once a chain's bounds have failed, exact stays on and chains set up later take exact
    // decisions. The counts have no lock, so the main chains are tallied in Finish and not in
    // RunChain, which may run for several chains at once.
    if (c.BoundsFailed()) counts.boundsFailed = exact = true;
}

PairRun::PairRun(std::int32_t vi, std::int32_t vj, const DataSet& data, const Summary& summary,
                 const EstimationOptions& options)
    : i(vi), j(vj), data_(data), summary_(summary), options_(options), exact(options.exact) {}

PairRun::~PairRun() = default;

// Must come before the main chains run, as it creates them. Each round is a new chain that starts
// from the last one's mean with the corrected scale, until the rate lies in [0.3, 0.5]; the first
// starts from the summary's r.
void PairRun::Adapt() {
    const PairData p = pairData(i, j, data_, summary_, x_, y_);
    cases_ = p.N;
    const std::string pairHeader = pairHeaderOf(i, j);
    init_rho = summary_.r[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
    sgm_rho = kStartScale;
    std::int32_t chk_adap = -1;
    cnt_adap = 0;
    do {
        if (cnt_adap >= options_.maxAdaptiveChains)
            throw EstimationError("the adaptive stage for Var-" + I(i) + " and Var-" + I(j) +
                                  " found no proposal scale with an acceptance rate in "
                                  "[0.3, 0.5] within " + I(options_.maxAdaptiveChains) +
                                  " chains");
        auto chain = std::make_unique<MyMCMC::MCMCPolyChoric>(options_.progress);
        if (options_.seeded) chain->SetStream(StreamOf(options_.seed, pairNumber(i, j, data_.NVar)));
        cnt_adap += 1;
        initChain(*chain,
                  pairHeader + "\nAdaptive stage...chk_adap = " + I(chk_adap) +
                      "\ncnt_adap = " + I(cnt_adap),
                  0, kAdaptiveLength, p, init_rho, sgm_rho);
        chain->SetExactDecisions(exact);
        chain->SetStop(options_.stop);
        chain->do_mcmc();
        tally(*chain);
        double sum = 0.0;
        for (std::int32_t t = 1; t <= kAdaptiveLength; ++t) sum += chain->rho[t];
        // 2000.0 here and below equals kAdaptiveLength and must change with it.
        init_rho = sum / 2000.0;
        chk_adap = 0;
        const double acpt_r = chain->cnt_rho / 2000.0;
        // When the rate fits, scale_sgm leaves chk_adap at 0 and returns 1, so the scale just
        // tested is the one the main chains get.
        sgm_rho = scale_sgm(acpt_r, chk_adap) * sgm_rho;
    } while (chk_adap != 0);

    const std::string header = pairHeaderOf(i, j);
    for (std::int32_t c = 0; c < kMainChains; ++c) {
        chains_[c] = std::make_unique<MyMCMC::MCMCPolyChoric>(options_.progress);
        if (options_.seeded) chains_[c]->SetStream(StreamOf(options_.seed, pairNumber(i, j, data_.NVar)));
        // With a seed, the chains of a pair all get the same stream number; the jump count is what
        // differs, 0 for the adaptive chains and 1 to 4 here.
        initChain(*chains_[c], header + "\nMain MCMC-" + I(c), c + 1, kMainLength, p, init_rho, sgm_rho);
        chains_[c]->SetExactDecisions(exact);
        chains_[c]->SetStop(options_.stop);
    }
}

void PairRun::RunChain(std::int32_t c) {
    try {
        chains_[c]->do_mcmc();
    } catch (const MyMCMC::Cancelled&) {
        throw;
    } catch (...) {
        throw EstimationError("main chain " + I(c) + " of " + pairNameOf(i, j) + " failed: " + WhatOf(std::current_exception()));
    }
}

void PairRun::RunChainsOnThreads() { RunMainChains(chains_, kMainChains, pairNameOf(i, j)); }

// Call once, after the main chains have run: they are freed at the end, so a second call would use
// null pointers. The tally comes first because the estimate takes its counts.
PairEstimate PairRun::Finish() {
    for (const auto& c : chains_) tally(*c);
    PairEstimate e = PoolAndSummarise(chains_, kMainChains);
    if (options_.diagnostics) e.diagnostics = Diagnose(chains_, kMainChains, options_.keepDraws);
    e.adaptiveChains = cnt_adap;
    e.sgm_rho = sgm_rho;
    e.n = cases_;
    e.exactSteps = counts.exactSteps;
    e.boundedSteps = counts.boundedSteps;
    e.boundsFailed = counts.boundsFailed;
    for (auto& c : chains_) c.reset();
    return e;
}

PairEstimate EstimatePair(std::int32_t i, std::int32_t j, const DataSet& data,
                          const Summary& summary, const EstimationOptions& options) {
    PairRun run(i, j, data, summary, options);
    run.Adapt();
    run.RunChainsOnThreads();
    return run.Finish();
}

EstimationResult EstimateAllPairs(const DataSet& data, const Summary& summary,
                                  ResultReport& report, const EstimationOptions& options) {
    const auto nv = static_cast<std::size_t>(data.NVar);
    EstimationResult result;
    result.RMean.assign(nv, std::vector<double>(nv, 0.0));
    result.RMed.assign(nv, std::vector<double>(nv, 0.0));
    for (std::size_t i = 0; i < nv; ++i) result.RMean[i][i] = result.RMed[i][i] = 1.0;
    std::vector<std::pair<std::int32_t, std::int32_t>> pairs;
    for (std::int32_t i = 0; i < data.NVar - 1; ++i)
        for (std::int32_t j = i + 1; j < data.NVar; ++j) pairs.emplace_back(i, j);
    const auto pairCount = static_cast<std::int32_t>(pairs.size());
    if (options.observer) options.observer->OnAnalysisStart(data.VarName, pairCount);
    // With missing values every pair has its own cases, which its block states.
    const bool missing = data.HasMissing();
    auto startLine = [&](std::size_t k) {
        const auto ui = static_cast<std::size_t>(pairs[k].first), uj = static_cast<std::size_t>(pairs[k].second);
        report.WritePairStart(data.VarName[ui], data.VarName[uj], missing ? PairCases(summary, ui, uj) : -1);
    };
    auto record = [&](std::size_t k, const PairEstimate& e) {
        const auto ui = static_cast<std::size_t>(pairs[k].first), uj = static_cast<std::size_t>(pairs[k].second);
        result.RMean[ui][uj] = result.RMean[uj][ui] = e.mean;
        result.RMed[ui][uj] = result.RMed[uj][ui] = e.median;
        report.WritePairSummary(e.mean, e.q1, e.median, e.q3, e.lower, e.upper);
    };
    if (options.jobs <= 1 && !options.pairRunner) {
        // One pair after another; each pair's start line is written before its estimation.
        for (std::size_t k = 0; k < pairs.size(); ++k) {
            // This catches a stop between pairs; during a pair the chains have the same flag.
            if (options.stop && options.stop->load()) throw MyMCMC::Cancelled();
            const auto [i, j] = pairs[k];
            const auto index = static_cast<std::int32_t>(k) + 1;
            if (options.observer) options.observer->OnPairStart(i, j, index, pairCount);
            startLine(k);
            result.pairs.push_back(EstimatePair(i, j, data, summary, options));
            record(k, result.pairs.back());
            if (options.observer) options.observer->OnPairDone(index, pairCount);
        }
    } else {
        // Several pairs at once; the report is written in pair order afterwards.
        result.pairs = options.pairRunner ? options.pairRunner(pairs, data, summary, options)
                                          : EstimatePairsInParallel(pairs, data, summary, options);
        // The estimates must be in the order of pairs, as k alone links them to their variables.
        // If the runner throws, no pair has been written to the report.
        for (std::size_t k = 0; k < pairs.size(); ++k) {
            startLine(k);
            record(k, result.pairs[k]);
        }
    }
    report.WriteMatrix("r (means) ...", data.VarName, result.RMean);
    report.WriteMatrix("r (medians) ...", data.VarName, result.RMed);
    return result;
}

std::vector<PairEstimate> EstimatePairsInParallel(
    const std::vector<std::pair<std::int32_t, std::int32_t>>& pairs, const DataSet& data,
    const Summary& summary, const EstimationOptions& options) {
    std::vector<PairEstimate> estimates(pairs.size());
    const auto pairCount = static_cast<std::int32_t>(pairs.size());
    // Largest tables first, so that the last pairs to start are the quickest
    // and no core waits long at the end.
    std::vector<std::size_t> order(pairs.size());
    // order holds places in pairs, so estimates and failures stay indexed by pair however the work
    // is arranged. After the sort a pair with 5 x 5 = 25 cells comes before one with 2 x 3 = 6,
    // and equal ones keep their order.
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    auto cells = [&](std::size_t k) {
        return static_cast<std::int64_t>(data.NCat[static_cast<std::size_t>(pairs[k].first)]) *
               data.NCat[static_cast<std::size_t>(pairs[k].second)];
    };
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return cells(a) > cells(b); });

    // Tasks: a pair's adaptive stage, then each of its four main chains, then
    // its summaries. Chains of pairs already started go before new pairs, so
    // pairs finish in about the order they start and few are open at once.
    struct Open {
        std::size_t k;
        std::unique_ptr<PairRun> run;
        std::int32_t chainsLeft = 0;
        std::exception_ptr failure[PairRun::kChains];  // per chain; the lowest is reported
    };
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::pair<std::shared_ptr<Open>, std::int32_t>> chainTasks;
    std::size_t nextPair = 0;
    // Workers running a task outside the lock, who may still queue chains. An idle worker may
    // leave only when this is 0 and nothing is queued. The lock guards it along with chainTasks,
    // nextPair, failed, failures and the chainsLeft of each pair.
    std::int32_t busy = 0;
    bool failed = false;
    std::atomic<std::int32_t> done{0};
    std::vector<std::exception_ptr> failures(pairs.size());

    auto finishPair = [&](const std::shared_ptr<Open>& open) {
        // Called by the worker that ran the pair's last chain, without the lock.
        try {
            // A chain's failure means that Finish is not called. As this runs without the lock,
            // done is atomic, and an observer must accept OnPairDone from several threads at once.
            for (const std::exception_ptr& f : open->failure)
                if (f) std::rethrow_exception(f);
            estimates[open->k] = open->run->Finish();
            if (options.observer) options.observer->OnPairDone(++done, pairCount);
        } catch (...) {
            const std::lock_guard<std::mutex> hold(lock);
            failures[open->k] = std::current_exception();
            failed = true;
        }
        open->run.reset();
    };
    auto work = [&] {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            // Queued chains count even after a failure, so opened pairs are still worked off. The
            // busy == 0 part wakes idle workers so that they can leave.
            wake.wait(hold, [&] {
                return !chainTasks.empty() || (!failed && nextPair < order.size()) || busy == 0;
            });
            if (!chainTasks.empty()) {
                // Taken by value: the pair must stay alive after pop_front destroys the queue's
                // entry.
                auto [open, c] = chainTasks.front();
                chainTasks.pop_front();
                ++busy;
                hold.unlock();
                try {
                    open->run->RunChain(c);
                } catch (...) {
                    open->failure[c] = std::current_exception();  // this task's own slot
                }
                hold.lock();
                // Counted down under the lock, so exactly one worker sees 0 and finishes the pair.
                const bool last = --open->chainsLeft == 0;
                if (last) {
                    hold.unlock();
                    finishPair(open);
                    hold.lock();
                }
                --busy;
                wake.notify_all();
                continue;
            }
            if (options.stop && options.stop->load() && !failed) {
                failed = true;  // no new pair; the open ones stop at their chains' next progress point
                // The cancellation goes into the slot of the next pair not started, or of the last
                // in order when all have been, and is thrown after the join as a failure would be.
                failures[order[std::min(nextPair, order.size() - 1)]] = std::make_exception_ptr(MyMCMC::Cancelled());
            }
            if (!failed && nextPair < order.size()) {
                auto open = std::make_shared<Open>();
                open->k = order[nextPair++];
                ++busy;
                hold.unlock();
                const auto [i, j] = pairs[open->k];
                bool adapted = false;
                try {
                    if (options.observer)
                        options.observer->OnPairStart(i, j, static_cast<std::int32_t>(open->k) + 1, pairCount);
                    open->run = std::make_unique<PairRun>(i, j, data, summary, options);
                    open->run->Adapt();
                    adapted = true;
                } catch (...) {
                    const std::lock_guard<std::mutex> h(lock);
                    failures[open->k] = std::current_exception();
                    failed = true;
                }
                hold.lock();
                if (adapted) {
                    // chainsLeft is set and the chains are queued under one hold of the lock,
                    // before another worker can take one. busy falls only afterwards; otherwise
                    // idle workers could see no work and leave.
                    open->chainsLeft = PairRun::kChains;
                    for (std::int32_t c = 0; c < PairRun::kChains; ++c) chainTasks.emplace_back(open, c);
                }
                --busy;
                wake.notify_all();
                continue;
            }
            if (busy == 0) return;  // nothing queued, nothing running that could queue more
        }
    };
    const auto workers = static_cast<std::size_t>(options.jobs > 1 ? options.jobs : 1);
    {
        ThreadGroup threads;
        try {
            // At most one worker per pair; with no pairs none starts and the result is empty.
            for (std::size_t t = 0; t < std::min(workers, pairs.size()); ++t) threads.Start(work);
        } catch (...) {
            // The running workers finish the tasks they hold and start no more.
            {
                const std::lock_guard<std::mutex> hold(lock);
                failed = true;
            }
            wake.notify_all();
            threads.JoinAll();
            throw;
        }
        threads.JoinAll();
    }
    // The first failing pair in pair order, as a run one pair at a time would meet it.
    for (const std::exception_ptr& f : failures)
        if (f) std::rethrow_exception(f);
    return estimates;
}

}  // namespace polychoric
