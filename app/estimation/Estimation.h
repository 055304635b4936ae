#pragma once
// The pairwise estimation stage: for every pair (i, j), i < j, an adaptive
// stage that tunes the proposal scale with chains of 2000 iterations until the
// acceptance rate lies in [0.3, 0.5], then four chains of 3000 iterations on
// four threads, pooled, sorted and summarised.

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "input/DataSet.h"
#include "Progress.h"
#include "estimation/Summary.h"

namespace MyMCMC {
class MCMCPolyChoric;
}

namespace cmmn {
// Pooled draws of the pair being summarised. Per thread, so that pairs on
// different threads keep their own.
extern thread_local std::int32_t n_smpls;
extern thread_local double* smpls_rho;

// Sorts d[Lb] .. d[Ub] ascending in place (Hoare quicksort, middle pivot).
void qSort(double* d, std::int32_t Lb, std::int32_t Ub);
}  // namespace cmmn

namespace polychoric {

class ResultReport;

// The factor for the proposal scale after an adaptive chain with acceptance
// rate acpt_r; adds 1 to ck when the rate lies outside [0.3, 0.5].
double scale_sgm(double acpt_r, std::int32_t& ck);

// The adaptive stage found no scale within its cap, or a chain failed.
class EstimationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the run shows of its progress besides the chains' own displays. With
// more than one job the calls come from several threads at once.
class StageObserver {
public:
    virtual ~StageObserver() = default;
    // Before the first pair: the variables' names and the number of pairs.
    virtual void OnAnalysisStart(const std::vector<std::string>& /*names*/, std::int32_t /*pairCount*/) {}
    // pairIndex counts from 1 up to pairCount.
    virtual void OnPairStart(std::int32_t /*i*/, std::int32_t /*j*/, std::int32_t /*pairIndex*/,
                             std::int32_t /*pairCount*/) {}
    // done pairs of pairCount are finished.
    virtual void OnPairDone(std::int32_t /*done*/, std::int32_t /*pairCount*/) {}
};

// What the report does not show: convergence diagnostics over the four main
// chains and the maximum-likelihood estimate.
struct PairDiagnostics {
    double sd = 0.0;  // of the pooled draws
    double rhat = 0.0, essBulk = 0.0, essTail = 0.0, mcseMean = 0.0;
    double mle = 0.0;  // the rho that maximises the chains' log likelihood
    double mleSe = 0.0;  // its standard error with the thresholds fixed; NaN at a boundary
    // The likelihood rises all the way to |rho| = 1 (for instance a 2x2 table
    // with an empty cell): mle is then 1 or -1.
    bool mleAtBoundary = false;
    std::vector<double> acceptance;            // per main chain
    std::vector<std::vector<double>> draws;    // rho[1..NSimu] per main chain, when kept
};

struct PairEstimate {
    double mean = 0.0, q1 = 0.0, median = 0.0, q3 = 0.0, lower = 0.0, upper = 0.0;
    std::int32_t adaptiveChains = 0;
    double sgm_rho = 0.0;  // proposal scale of the main chains
    std::int32_t n = 0;    // cases with both values
    // Steps of all the pair's chains decided by exact log likelihoods and by
    // bounds; boundsFailed when a bound proved wrong and the pair's chains
    // were run with exact decisions from then on (the draws are the same).
    std::int64_t exactSteps = 0, boundedSteps = 0;
    // Tables the chains computed: exact (the quadrature) and bounded.
    std::int64_t exactTables = 0, boundedTables = 0;
    bool boundsFailed = false;
    PairDiagnostics diagnostics;  // filled when EstimationOptions::diagnostics is set
};

struct EstimationOptions {
    MyMCMC::ProgressFactory* progress = nullptr;
    StageObserver* observer = nullptr;
    // Adaptive chains allowed for one pair before the run stops.
    std::int32_t maxAdaptiveChains = 200;
    // Pairs estimated at once. Every pair's result depends on its own data
    // alone, so the report is the same for every value.
    std::int32_t jobs = 1;
    // Decide every step by exact log likelihoods instead of bounds where they
    // suffice: the reference mode; the draws are the same either way.
    bool exact = false;
    // When set, each pair's chains draw from streams of their own, derived
    // from the seed and the pair's place in the report (see StreamOf), so
    // that results depend neither on --jobs nor on ranks or timing. Unset,
    // every chain starts from the generator's fixed state, as it always has.
    bool seeded = false;
    std::uint32_t seed = 0;
    // When set and *stop becomes true, the chains stop at their next progress
    // point and the stage throws MyMCMC::Cancelled; no pair is started after.
    const std::atomic<bool>* stop = nullptr;
    // Fill PairEstimate::diagnostics; keepDraws also keeps the main chains' draws,
    // and without maximumLikelihood the search for the MLE and its standard
    // error is left out (about a twentieth of a pair's time).
    bool diagnostics = false;
    bool keepDraws = false;
    bool maximumLikelihood = true;
    // When set, estimates the pairs in its own way (for example on several
    // machines) in place of the threads of this process; results in the given order.
    std::function<std::vector<PairEstimate>(const std::vector<std::pair<std::int32_t, std::int32_t>>&,
                                            const DataSet&, const Summary&, const EstimationOptions&)>
        pairRunner;
};

// Runs do_mcmc of each chain on a thread of its own, started and joined in
// order. A chain that throws stops nothing else; once all are joined the
// first failure is raised as EstimationError naming the chain and the pair.
void RunMainChains(std::unique_ptr<MyMCMC::MCMCPolyChoric>* chains, std::int32_t count,
                   const std::string& pairName);

// Pools rho[1..NSimu] of the chains in chain order, sorts the pool and takes
// its mean and the draws at trunc(n * level) for the quartiles and the 95% interval.
PairEstimate PoolAndSummarise(const std::unique_ptr<MyMCMC::MCMCPolyChoric>* chains,
                              std::int32_t count);

// Diagnostics of finished main chains (which must stay alive meanwhile).
PairDiagnostics Diagnose(const std::unique_ptr<MyMCMC::MCMCPolyChoric>* chains, std::int32_t count,
                         bool keepDraws, bool maximumLikelihood);

// The stream of pair number k (from 0, in the report's order) for a seed:
// seed * 2^26 + k + 1, never 0, distinct for every seed and pair (there are
// fewer than 2^26 pairs).
std::uint64_t StreamOf(std::uint32_t seed, std::uint64_t k);

// The message of a captured exception.
std::string WhatOf(const std::exception_ptr& failure);

// A main chain's failure as the stage reports it: a stop passes through as
// it is, anything else becomes "main chain c of <pair> failed: <why>".
[[noreturn]] void RethrowChainFailure(const std::exception_ptr& failure, std::int32_t c, const std::string& pairName);

// Threads started together and joined together. When a thread cannot be
// created Start throws EstimationError ("cannot start a thread: ...") and the
// caller tells the running ones to stop; they are joined by JoinAll or the
// destructor, never left running or detached.
class ThreadGroup {
public:
    ThreadGroup() = default;
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;
    ~ThreadGroup() { JoinAll(); }
    void Start(std::function<void()> body);
    void JoinAll();

private:
    std::vector<std::thread> threads_;
};

// For tests: after n more threads have been created, creating one fails as
// it does when a process limit is reached; a negative n ends that.
void FailThreadStartsAfter(std::int32_t n);

// One pair's estimation in steps, so that its four main chains can run as
// separate tasks: Adapt (the adaptive stage, then the main chains created),
// RunChain for each chain (any thread, at once), Finish (pool and summarise).
class PairRun {
public:
    static constexpr std::int32_t kChains = 4;
    PairRun(std::int32_t i, std::int32_t j, const DataSet& data, const Summary& summary,
            const EstimationOptions& options);
    ~PairRun();
    void Adapt();
    void RunChain(std::int32_t c);  // throws EstimationError naming the chain
    void RunChainsOnThreads();      // one thread per chain, started and joined in order
    PairEstimate Finish();

    const std::int32_t i, j;

    // What every chain of the pair is given.
    struct Data {
        std::int32_t Kx = 0, Ky = 0, N = 0;
        const std::int32_t *X = nullptr, *Y = nullptr;
        const double *Cx = nullptr, *Cy = nullptr;
    };

private:
    void tally(const MyMCMC::MCMCPolyChoric& c);
    // A chain of this pair, initialised with the current start and scale.
    std::unique_ptr<MyMCMC::MCMCPolyChoric> makeChain(const MyMCMC::ChainLabel& label, std::int32_t jumps,
                                                      std::int32_t length) const;
    const DataSet& data_;
    const Summary& summary_;
    const EstimationOptions& options_;
    bool exact;
    double init_rho = 0.0, sgm_rho = 0.0;
    std::int32_t cnt_adap = 0;
    std::int32_t cases_ = 0;
    std::vector<std::int32_t> x_, y_;  // the pair's complete cases, when some are missing
    Data p_;
    PairEstimate counts;
    std::unique_ptr<MyMCMC::MCMCPolyChoric> chains_[kChains];
};

// Estimates pair (i, j); variable i is the chains' x. Writes nothing.
PairEstimate EstimatePair(std::int32_t i, std::int32_t j, const DataSet& data,
                          const Summary& summary, const EstimationOptions& options);

struct EstimationResult {
    Matrix RMean, RMed;
    std::vector<PairEstimate> pairs;  // in pair order
};

// Every pair in order with its report entries, then the matrices of means and medians.
EstimationResult EstimateAllPairs(const DataSet& data, const Summary& summary,
                                  ResultReport& report, const EstimationOptions& options);

}  // namespace polychoric
