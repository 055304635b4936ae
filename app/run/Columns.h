#pragma once
// The analysis of columns of codes held in memory, for front ends inside
// other programs (the R package and the Python module): the same stages and
// the same doubles as the command line on a table file with those columns,
// without a file in between.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "input/DataSet.h"
#include "estimation/Estimation.h"

namespace polychoric {

struct ColumnsInput {
    std::vector<std::string> names;
    // columns[j][k]: the code of case k on variable j as written (any 32-bit
    // whole numbers; the categories are the distinct values). missing[j][k]
    // is true where case k has no value on variable j (missing may be empty,
    // or missing[j] empty, when nothing is missing there).
    std::vector<std::vector<std::int32_t>> columns;
    std::vector<std::vector<bool>> missing;
};

struct ColumnsOptions {
    std::int32_t jobs = 1;
    std::optional<std::uint32_t> seed;
    bool exact = false;
    bool jointThresholds = false;  // thresholds sampled with rho (EstimationSettings::jointThresholds)
    bool keepDraws = true;
    std::atomic<bool>* stop = nullptr;  // set to stop the run at the chains' next progress point
    // Called after every finished pair with pairs done and all, from any thread.
    std::function<void(std::int32_t, std::int32_t)> progress;
};

struct ColumnsPair {
    std::size_t x, y;
    PairEstimate estimate;  // with diagnostics (and draws when kept)
};

struct ColumnsResult {
    DataSet data;
    Summary summary;
    Matrix mean, median;
    std::vector<ColumnsPair> pairs;  // in the report's order
    std::optional<Matrix> smoothed;  // when the matrix of means is not positive definite
    std::vector<std::string> warnings;
};

// The pooled draws as --draws lays them out: for every draw its chain,
// iteration and number (all from 1), and one column per pair, named x:y
// (PairLabel; no two alike, as AnalyseColumns checks).
struct DrawTable {
    std::vector<std::int32_t> chain, iteration, draw;
    std::vector<std::string> names;
    std::vector<std::vector<double>> columns;
};
// Empty when the draws were not kept.
DrawTable DrawsOf(const ColumnsResult& result);

// Throws UnusableDataError, EstimationError or MyMCMC::Cancelled, with the
// command line's messages; std::invalid_argument for inconsistent input
// (also two variables of one name, or pair labels that would meet);
// InsufficientMemoryError before the estimation when it would not fit.
ColumnsResult AnalyseColumns(const ColumnsInput& input, const ColumnsOptions& options);

// The same on a thread of its own, while the calling thread (an interpreter's,
// which must stay responsive) calls watch(done, total) about every 20 ms with
// the pairs done so far; watch may set *options.stop to stop the run. Rethrows
// the analysis' failure.
ColumnsResult AnalyseColumnsWatched(const ColumnsInput& input, ColumnsOptions options,
                                    const std::function<void(std::int32_t, std::int32_t)>& watch);

}  // namespace polychoric
