#pragma once
// Machine-readable copies of a finished analysis and plots of it: JSON
// (schema in docs/results-json.md), a long CSV table of the pairs, and SVG
// files. None of them changes the report.

#include <cstdint>
#include <functional>
#include <mutex>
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
// Every pair's notes (see PairNotes), for stderr.
std::vector<std::string> RunNotes(const FinishedRun& run);

std::string ResultsJson(const FinishedRun& run);
// Every pooled draw: .chain (1-4), .iteration (1-3000), .draw (1-12000), then
// one column per pair in the report's order headed NAME_X:NAME_Y; numbers
// read back as the same doubles (needs the kept draws).
void WriteDraws(const FinishedRun& run, OutputFile& out);

// The same draws file for many pairs in bounded memory: each pair's draws go
// to an unnamed spool file as soon as the pair is finished (and are freed),
// and WriteCsv turns the spool into the CSV a block of rows at a time.
class DrawsSpool {
public:
    DrawsSpool() = default;
    DrawsSpool(const DrawsSpool&) = delete;
    DrawsSpool& operator=(const DrawsSpool&) = delete;
    ~DrawsSpool();
    // folder: where the spool goes ("" for the temporary folder). Throws OutputError.
    void Open(const std::string& folder, std::size_t pairs, const std::string& display);
    // Pair k's kept draws, taken out of e; from any thread. Throws OutputError.
    void Take(std::size_t k, PairEstimate& e);
    // progress, when given, hears the bytes written so far now and then;
    // blockBytes: the draws read back at a time (of all pairs together).
    void WriteCsv(const FinishedRun& run, OutputFile& out, const std::function<void(std::uint64_t)>& progress = nullptr,
                  std::size_t blockBytes = std::size_t{16} << 20) const;

private:
    int fd_ = -1;
    std::size_t pairs_ = 0, chains_ = 0, length_ = 0;
    std::string display_;
    std::mutex sizing_;
};
// The matrix of posterior means with the names as header and first column.
std::string MatrixCsv(const FinishedRun& run);
std::string ResultsCsv(const FinishedRun& run);
// The plots' file names for nvar variables: heatmap.svg, then pair-I-J.svg
// for every pair in the report's order.
std::vector<std::string> PlotNames(std::int32_t nvar);
// A name PlotNames gives for some number of variables (the files of an
// earlier run that a plots folder may lose).
bool IsPlotName(const std::string& name);
// Stages those plots (needs the kept draws) in folder, which puts them in
// place with the run's other outputs.
void WritePlots(const FinishedRun& run, StagedFolder& folder);
// The two parts of it: one pair's plot (as soon as the pair is finished, while
// its draws are at hand), and the heat map.
void WritePairPlot(const DataSet& data, std::size_t i, std::size_t j, const PairEstimate& e, StagedFolder& folder);
void WriteHeatmap(const FinishedRun& run, StagedFolder& folder);

// Writes text to path, replacing it only once complete. Throws OutputError.
void WriteTextFile(const std::string& path, const std::string& text, const std::string& what = "file");

}  // namespace polychoric
