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
#include "input/OptionWords.h"
#include "input/TableFile.h"
#include "estimation/Estimation.h"

namespace polychoric {

struct ColumnsInput {
    std::vector<std::string> names;
    // As the front end holds them: numbers with their missing mask, the text
    // of character columns, labelled columns with their declared missing
    // values. They are read by a table file's rules (ReadHeldColumns).
    std::vector<HeldColumn> columns;
    std::vector<double> missingCodes;        // as --missing (whole numbers within 32 bits, as checked here)
    std::vector<std::string> choose, drop;   // as --columns and --drop
    OptionWords words;                       // how the messages spell those options
};

// The most pairs estimated at once, in every front end.
inline constexpr std::int32_t kMaxJobs = 4096;
// The command line's rule for --jobs and --seed (a whole number in [low,
// high]), in its words, for a value a front end holds.
struct ValueRange {
    const char* option;
    double low, high;
};
inline constexpr ValueRange kJobsRange{"jobs", 1, kMaxJobs}, kSeedRange{"seed", 0, 4294967295.0};
// "" when value is in range, else "jobs: Value 5000 not in range 1 to 4096".
std::string RangeError(const ValueRange& range, double value);
// The message for a value that is no single number, shown as given ("a", "1 2", "NA").
std::string RangeMessage(const ValueRange& range, const std::string& shown);

struct ColumnsOptions {
    std::int32_t jobs = 1;
    std::optional<std::uint32_t> seed;
    bool exact = false;
    // The pooled draws: kept in the result only when asked for, or written
    // to drawsFile (when not empty) as --draws writes them, each pair's as
    // soon as it is finished, so that they are never all in memory.
    // Otherwise each pair's draws are freed as the pair ends.
    bool keepDraws = false;
    std::string drawsFile;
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
    std::vector<std::string> warnings;  // how the columns were read first, then the estimation's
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

// Throws DataFileError for columns a table file's rules refuse (also two
// variables of one name, and fewer than two variables), UnusableDataError,
// EstimationError or MyMCMC::Cancelled, with the command line's messages;
// OutputError for a draws file that cannot be written;
// std::invalid_argument for pair labels that would meet, or draws both kept
// and written;
// InsufficientMemoryError before the estimation when it would not fit.
ColumnsResult AnalyseColumns(const ColumnsInput& input, const ColumnsOptions& options);

// The same on a thread of its own, while the calling thread (an interpreter's,
// which must stay responsive) calls watch(done, total) about every 20 ms with
// the pairs done so far; watch may set *options.stop to stop the run. Rethrows
// the analysis' failure.
ColumnsResult AnalyseColumnsWatched(const ColumnsInput& input, ColumnsOptions options,
                                    const std::function<void(std::int32_t, std::int32_t)>& watch);

}  // namespace polychoric
