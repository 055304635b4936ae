#pragma once
// One pair's estimation: an adaptive stage that tunes the proposal scale with
// chains of 2000 iterations until the acceptance rate lies in [0.3, 0.5],
// then four main chains of 3000 iterations, pooled, sorted and summarised.

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "estimation/PairEstimate.h"
#include "estimation/Settings.h"
#include "estimation/Summary.h"
#include "input/DataSet.h"

namespace MyMCMC {
class MCMCPolyChoric;
}

namespace polychoric {

class ChainThreads;

// The factor for the proposal scale after an adaptive chain with acceptance
// rate acpt_r; adds 1 to ck when the rate lies outside [0.3, 0.5].
double scale_sgm(double acpt_r, std::int32_t& ck);

// The stream of pair number k (from 0, in the report's order) for a seed:
// seed * 2^26 + k + 1, never 0, distinct for every seed and pair (there are
// fewer than 2^26 pairs).
std::uint64_t StreamOf(std::uint32_t seed, std::uint64_t k);

// One pair's estimation in steps, so that its four main chains can run as
// separate tasks: Adapt (the adaptive stage, then the main chains created),
// RunChain for each chain (any thread, at once), Finish (pool and summarise).
class PairRun {
public:
    static constexpr std::int32_t kChains = 4;
    static constexpr std::int32_t kAdaptiveLength = 2000;
    static constexpr std::int32_t kMainLength = 3000;
    PairRun(std::int32_t i, std::int32_t j, const DataSet& data, const Summary& summary,
            const EstimationOptions& options);
    ~PairRun();
    void Adapt();
    void RunChain(std::int32_t c);  // throws EstimationError naming the chain
    void RunChainsOnThreads(ChainThreads& threads);  // chain c on thread c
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
    std::string pairName() const;  // for messages
    // A chain of this pair, initialised with the current start and scale.
    std::unique_ptr<MyMCMC::MCMCPolyChoric> makeChain(const MyMCMC::ChainLabel& label, std::int32_t jumps,
                                                      std::int32_t length) const;
    const DataSet& data_;
    const Summary& summary_;
    const EstimationOptions& options_;
    bool exact;
    double init_rho = 0.0, sgm_rho = 0.0;
    std::int32_t cnt_adap = 0;
    // The mean of the second half of the latest adaptive chain.
    double adaptiveMean_ = std::numeric_limits<double>::quiet_NaN();
    std::int32_t cases_ = 0;
    std::vector<std::int32_t> x_, y_;  // the pair's complete cases, when some are missing
    std::vector<std::int32_t> table_;  // their counts, (k-1) * Ky + (h-1)
    Data p_;
    PairEstimate counts;
    std::unique_ptr<MyMCMC::MCMCPolyChoric> chains_[kChains];
};

// Estimates pair (i, j); variable i is the chains' x. Writes nothing. The
// main chains run on threads (kChains of them), the caller's or its own.
PairEstimate EstimatePair(std::int32_t i, std::int32_t j, const DataSet& data,
                          const Summary& summary, const EstimationOptions& options);
PairEstimate EstimatePair(std::int32_t i, std::int32_t j, const DataSet& data, const Summary& summary,
                          const EstimationOptions& options, ChainThreads& threads);

}  // namespace polychoric
