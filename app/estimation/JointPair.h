#pragma once
// One pair's estimation with its thresholds sampled with rho
// (EstimationSettings::jointThresholds): the pair's table, its joint
// maximum-likelihood estimate, four chains of MyMCMC::JointChain from the
// pair's streams, and their summaries. No adaptive stage: the proposal's
// scale comes from the curvature at the joint mode.
//
// A category with no case among the pair's cases (possible with pairwise
// missing values) would leave its thresholds free to wander off (an improper
// posterior), so it is merged with the next higher category (the highest
// with the next lower): the threshold between them is dropped, reported as
// null, and the pair's warnings say so.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "JointChain.h"
#include "estimation/PairEstimate.h"
#include "estimation/Settings.h"
#include "estimation/Summary.h"
#include "input/DataSet.h"

namespace polychoric {

class ChainThreads;

class JointPair {
public:
    static constexpr std::int32_t kChains = 4;
    // Longer than the fixed mode's chains, so that the interval ends' Monte
    // Carlo error is about 0.03 posterior sd (with 3,000 iterations of the
    // t with 5 degrees of freedom one mirrored reference table's end was off
    // by more than 0.1 sd).
    static constexpr std::int32_t kLength = 3500;
    // stream: the pair's (PairRun's StreamOf), or 0 for the generator's fixed state.
    JointPair(std::int32_t i, std::int32_t j, const DataSet& data, const Summary& summary,
              const EstimationOptions& options, std::uint64_t stream);
    ~JointPair();
    // The table, the mode and the chains; throws EstimationError when a
    // variable takes a single value among the pair's cases.
    void Prepare();
    void RunChain(std::int32_t c);  // throws EstimationError naming the chain
    void RunChainsOnThreads(ChainThreads& threads);  // chain c on thread c
    PairEstimate Finish();

private:
    std::string pairName() const;
    // Finish's parts.
    void thresholdMoments(std::vector<double>& means, std::vector<double>& squares) const;
    void summariseThresholds(const std::vector<double>& means, const std::vector<double>& squares,
                             JointThresholds& t) const;
    void chainDiagnostics(PairEstimate& e) const;
    void countCorrectedCells(const std::vector<double>& means, PairEstimate& e) const;
    const std::int32_t i_, j_;
    const DataSet& data_;
    const Summary& summary_;
    const EstimationOptions& options_;
    const std::uint64_t stream_;
    std::int32_t cases_ = 0;
    // Per variable: the thresholds kept (their places among the K - 1), the merged categories.
    std::vector<std::int32_t> keptX_, keptY_;
    std::vector<double> mergedX_, mergedY_;
    std::unique_ptr<MyMCMC::JointLikelihood> likelihood_;
    MyMCMC::JointMode mode_;
    std::unique_ptr<MyMCMC::JointChain> chains_[kChains];
};

}  // namespace polychoric
