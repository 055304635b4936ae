#pragma once
// Machine-readable copies of a finished analysis and plots of it: JSON
// (schema in docs/results-json.md), a long CSV table of the pairs, and SVG
// files. None of them changes the report.

#include <string>
#include <vector>

#include "DataSet.h"
#include "Estimation.h"
#include "Summary.h"

namespace polychoric {

struct FinishedRun {
    const std::string& dataPath;
    const std::string& reportPath;
    const DataSet& data;
    const Summary& summary;
    const EstimationResult& result;  // with diagnostics
};

inline constexpr double kRhatLimit = 1.01;
inline constexpr double kEssLimit = 400.0;

// One text per pair whose R-hat exceeds 1.01 or whose bulk ESS is below 400
// (or cannot be computed).
std::vector<std::string> PairWarnings(const DataSet& data, std::size_t i, std::size_t j, const PairEstimate& e);
std::vector<std::string> ConvergenceWarnings(const FinishedRun& run);

std::string ResultsJson(const FinishedRun& run);
std::string ResultsCsv(const FinishedRun& run);
// heatmap.svg and pair-I-J.svg for every pair (needs the kept draws). Throws RunError.
void WritePlots(const FinishedRun& run, const std::string& directory);

// Writes text to path, replacing it only once complete. Throws RunError.
void WriteTextFile(const std::string& path, const std::string& text);

}  // namespace polychoric
