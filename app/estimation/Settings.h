#pragma once
// How the estimation stage runs: the settings, which decide what a pair's
// estimate holds and which every process of a run must share (the MPI
// program sends them whole), and the hooks, through which a front end
// watches, stops and spreads the work without changing a number.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Progress.h"
#include "estimation/PairEstimate.h"
#include "input/DataSet.h"

namespace polychoric {

struct Summary;
struct EstimationOptions;

struct EstimationSettings {
    // Adaptive chains allowed for one pair before the run stops.
    std::int32_t maxAdaptiveChains = 200;
    // Decide every step by exact log likelihoods instead of bounds where they
    // suffice: the reference mode; the draws are the same either way.
    bool exact = false;
    // When set, each pair's chains draw from streams of their own, derived
    // from the seed and the pair's place in the report (see StreamOf), so
    // that results depend neither on --jobs nor on ranks or timing. Unset,
    // every chain starts from the generator's fixed state.
    bool seeded = false;
    std::uint32_t seed = 0;
    // Fill PairEstimate::diagnostics; keepDraws also keeps the main chains' draws,
    // and without maximumLikelihood the search for the MLE and its standard
    // error is left out (about a twentieth of a pair's time).
    bool diagnostics = false;
    bool keepDraws = false;
    bool maximumLikelihood = true;
    // Sample each pair's thresholds with rho (estimation/JointPair.h)
    // instead of holding them at the margins' values.
    bool jointThresholds = false;
    // In the joint mode, each threshold's R-hat, ESS and MCSE as well as its
    // mean and sd (a sort and the ESS sums per threshold; shown in the JSON only).
    bool thresholdDiagnostics = true;
    bool operator==(const EstimationSettings&) const = default;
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

// Estimates the given pairs in its own way (in order, on the pair pool, on
// several machines); the estimates in the given order.
using PairRunner = std::function<std::vector<PairEstimate>(const PairList&, const DataSet&, const Summary&,
                                                           const EstimationOptions&)>;

struct EstimationHooks {
    MyMCMC::ProgressFactory* progress = nullptr;
    StageObserver* observer = nullptr;
    // When set and *stop becomes true, the chains stop at their next progress
    // point and the stage throws MyMCMC::Cancelled; no pair is started after.
    const std::atomic<bool>* stop = nullptr;
    // Pairs estimated at once on the pair pool. Every pair's result depends on
    // its own data alone, so the report is the same for every value.
    std::int32_t jobs = 1;
    // How the stage runs its pairs; unset, one after another on this thread.
    PairRunner pairRunner;
    // When set, called once for every pair as soon as it is finished (k from
    // 0, in the report's order), from the thread that finished it, several at
    // once; it may take the kept draws, so that they are never all held at once.
    std::function<void(std::size_t k, PairEstimate& estimate)> finishedPair;
};

// Both, as the stages take them.
struct EstimationOptions : EstimationSettings, EstimationHooks {};

}  // namespace polychoric
