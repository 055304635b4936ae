/*
 * Joins each computing stage to the report sections that show its result: the stage runs first,
 * then its findings are written in a fixed order and handed back to the caller. The overloads that
 * take a report leave the computing to the ones of the same name without it.
 */
#include "run/Stages.h"

#include <string>
#include <vector>

namespace polychoric {

std::int32_t ReadData(DataFileReader& reader, ResultReport& report) {
    const std::vector<std::string> faulty = reader.ReadData();
    std::int32_t n = 0;
    for (const std::string& row : faulty) report.WriteDataError(++n, row);
    return n;
}

Summary SummariseData(const DataSet& data, ResultReport& report) {
    Summary s = SummariseData(data);
    report.WriteCorrelations(s.r);
    report.WriteCumulative(data.NCat, s.Cumx, s.Low, s.K);
    report.WriteThresholds(data.NCat, s.Cx, s.Low, s.K);
    return s;
}

EstimationResult EstimateAllPairs(const DataSet& data, const Summary& summary, ResultReport& report,
                                  const EstimationOptions& options) {
    EstimationResult result = EstimateAllPairs(data, summary, options);
    // With missing values every pair has its own cases, which its block states.
    const bool missing = data.HasMissing();
    const PairList pairs = AllPairs(data.NVar);
    // Entry k of result.pairs must belong to pair k of AllPairs, or one pair's names would head
    // another pair's figures.
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        const auto i = static_cast<std::size_t>(pairs[k].first), j = static_cast<std::size_t>(pairs[k].second);
        const PairEstimate& e = result.pairs[k];
        // When no values are missing, -1 goes in place of a case count.
        report.WritePairStart(data.VarName[i], data.VarName[j], missing ? PairCases(summary, i, j) : -1);
        report.WritePairSummary(e.mean, e.q1, e.median, e.q3, e.lower, e.upper);
    }
    report.WriteMatrix("r (means) ...", data.VarName, result.RMean);
    report.WriteMatrix("r (medians) ...", data.VarName, result.RMed);
    return result;
}

}  // namespace polychoric
