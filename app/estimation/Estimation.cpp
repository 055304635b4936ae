// The pairwise estimation stage: every pair in the report's order, by the
// caller's pair runner or one after another, and the two matrices. A pair's
// own steps are in PairRun.cpp, its main chains in MainChains.cpp.
#include "estimation/Estimation.h"

#include <vector>

#include "MCMCPolyChoric.h"
#include "estimation/MainChains.h"
#include "estimation/PairRun.h"

namespace polychoric {

// Lists the upper triangle row by row: nvar = 4 gives (0,1), (0,2), (0,3), (1,2), (1,3), (2,3).
// PairNumber computes these same positions, so the two must change together. With fewer than two
// variables the list is empty.
PairList AllPairs(std::int32_t nvar) {
    PairList pairs;
    for (std::int32_t i = 0; i < nvar - 1; ++i)
        for (std::int32_t j = i + 1; j < nvar; ++j) pairs.emplace_back(i, j);
    return pairs;
}

// The zero-based place of (i, j) in AllPairs' list, needing i < j. The rows before i hold i * nvar
// - i (i + 1) / 2 pairs: for (1, 3) of 4 variables that is 4 - 1 = 3, plus 3 - 1 - 1 = 1 within
// the row, so place 4.
std::uint64_t PairNumber(std::int32_t i, std::int32_t j, std::int32_t nvar) {
    const auto I64 = static_cast<std::uint64_t>(i), N = static_cast<std::uint64_t>(nvar);
    return I64 * N - I64 * (I64 + 1) / 2 + static_cast<std::uint64_t>(j - i - 1);
}

std::vector<PairEstimate> EstimatePairsInOrder(const PairList& pairs, const DataSet& data, const Summary& summary,
                                               const EstimationOptions& options) {
    std::vector<PairEstimate> estimates;
    ChainThreads threads(PairRun::kChains);  // for every pair, started once
    const auto pairCount = static_cast<std::int32_t>(pairs.size());
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        // Looked at before each pair starts. The throw drops the estimates collected so far, so
        // only what finishedPair was given outlives a stop.
        if (options.stop && options.stop->load()) throw MyMCMC::Cancelled();
        const auto [i, j] = pairs[k];
        // The observer counts pairs from 1, while finishedPair gets the zero-based k.
        const auto index = static_cast<std::int32_t>(k) + 1;
        if (options.observer) options.observer->OnPairStart(i, j, index, pairCount);
        estimates.push_back(EstimatePair(i, j, data, summary, options, threads));
        // The reference holds only until the next push_back, which may move the vector's elements,
        // so a callback must copy what it keeps.
        if (options.finishedPair) options.finishedPair(k, estimates.back());
        if (options.observer) options.observer->OnPairDone(index, pairCount);
    }
    return estimates;
}

EstimationResult EstimateAllPairs(const DataSet& data, const Summary& summary, const EstimationOptions& options) {
    const auto nv = static_cast<std::size_t>(data.NVar);
    EstimationResult result;
    result.RMean.assign(nv, std::vector<double>(nv, 0.0));
    result.RMed.assign(nv, std::vector<double>(nv, 0.0));
    for (std::size_t i = 0; i < nv; ++i) result.RMean[i][i] = result.RMed[i][i] = 1.0;
    const PairList pairs = AllPairs(data.NVar);
    if (options.observer) options.observer->OnAnalysisStart(data.VarName, static_cast<std::int32_t>(pairs.size()));
    result.pairs = options.pairRunner ? options.pairRunner(pairs, data, summary, options)
                                      : EstimatePairsInOrder(pairs, data, summary, options);
    // Estimate k is placed by the indices of pair k, so a pair runner must return one estimate per
    // pair in the order of pairs, whatever order it works in.
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        const auto ui = static_cast<std::size_t>(pairs[k].first), uj = static_cast<std::size_t>(pairs[k].second);
        result.RMean[ui][uj] = result.RMean[uj][ui] = result.pairs[k].mean;
        result.RMed[ui][uj] = result.RMed[uj][ui] = result.pairs[k].median;
    }
    return result;
}

}  // namespace polychoric
