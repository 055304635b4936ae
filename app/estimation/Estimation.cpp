// The pairwise estimation stage: every pair in the report's order, one after
// another or on the pair pool, and the two matrices. A pair's own steps are
// in PairRun.cpp, its main chains in MainChains.cpp, the pool in PairPool.cpp.
#include "estimation/Estimation.h"

#include <vector>

#include "MCMCPolyChoric.h"
#include "estimation/PairPool.h"
#include "output/ResultReport.h"

namespace cmmn {

thread_local std::int32_t n_smpls = 0;
thread_local double* smpls_rho = nullptr;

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

// The sampler's own tuning rule: the factor grows linearly with the distance
// from the band [0.3, 0.5], from 1 at its edge to 10 at an acceptance of 1
// (1 + 18 * 0.5) and to 1/10 at an acceptance of 0 (1 / (1 + 30 * 0.3)); the
// constants 9, 2 and 0.3 are written as the rule gives them, for its doubles.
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
        for (std::size_t k = 0; k < pairs.size(); ++k) {
            startLine(k);
            record(k, result.pairs[k]);
        }
    }
    report.WriteMatrix("r (means) ...", data.VarName, result.RMean);
    report.WriteMatrix("r (medians) ...", data.VarName, result.RMed);
    return result;
}

}  // namespace polychoric
