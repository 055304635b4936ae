#pragma once
// The pairwise estimation stage: every pair (i, j), i < j, in the report's
// order (see PairRun.h for one pair), then the matrices of posterior means
// and medians. The stage writes nothing; the run writes the report from what
// it returns.

#include <vector>

#include "estimation/PairEstimate.h"
#include "estimation/Settings.h"
#include "estimation/Summary.h"
#include "input/DataSet.h"

namespace polychoric {

struct EstimationResult {
    Matrix RMean, RMed;
    std::vector<PairEstimate> pairs;  // in pair order
};

// One pair after another on this thread, each told to the observer as it
// starts and ends: the pair runner when options name none.
std::vector<PairEstimate> EstimatePairsInOrder(const PairList& pairs, const DataSet& data, const Summary& summary,
                                               const EstimationOptions& options);

// Every pair, by options.pairRunner (or in order), and the two matrices.
EstimationResult EstimateAllPairs(const DataSet& data, const Summary& summary, const EstimationOptions& options);

}  // namespace polychoric
