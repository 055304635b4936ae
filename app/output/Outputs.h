#pragma once
// Machine-readable copies of a finished analysis and plots of it: JSON
// (schema in docs/results-json.md), a long CSV table of the pairs, and SVG
// files. None of them changes the report.

#include <functional>
#include <string>
#include <vector>

#include "input/DataSet.h"
#include "estimation/Estimation.h"
#include "output/OutputFile.h"
#include "output/PairFields.h"
#include "estimation/Summary.h"

namespace polychoric {

struct FinishedRun {
    const std::string& dataPath;
    const std::string& reportPath;
    const DataSet& data;
    const Summary& summary;
    const EstimationResult& result;  // with diagnostics
};

// The unused end categories, then every pair's warnings (see PairWarnings).
std::vector<std::string> ConvergenceWarnings(const FinishedRun& run);

std::string ResultsJson(const FinishedRun& run);
// Every pooled draw: .chain (1-4), .iteration (1-3000), .draw (1-12000), then
// one column per pair in the report's order headed NAME_X:NAME_Y; numbers
// read back as the same doubles (needs the kept draws).
void WriteDraws(const FinishedRun& run, OutputFile& out);
// The matrix of posterior means with the names as header and first column.
std::string MatrixCsv(const FinishedRun& run);
std::string ResultsCsv(const FinishedRun& run);
// heatmap.svg and pair-I-J.svg for every pair (needs the kept draws) into a
// folder that exists; each file is written whole or not at all, and never over
// the data file or another output (check throws RunError for such a path).
void WritePlots(const FinishedRun& run, const std::string& directory,
                const std::function<void(const std::string&)>& check = nullptr);

// Writes text to path, replacing it only once complete. Throws OutputError.
void WriteTextFile(const std::string& path, const std::string& text, const std::string& what = "file");

}  // namespace polychoric
