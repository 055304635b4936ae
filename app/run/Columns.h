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

// The pairs estimated at once and the seed, in every front end: whole
// numbers from 1 to kMaxJobs and from 0 to kMaxSeed (a seed is 32 bits).
inline constexpr std::int32_t kMinJobs = 1, kMaxJobs = 4096;
inline constexpr std::uint32_t kMinSeed = 0, kMaxSeed = 4294967295U;
// That rule (a whole number in [low, high]) in the command line's words,
// for a value a front end holds.
struct ValueRange {
    const char* option;
    double low, high;
};
inline constexpr ValueRange kJobsRange{"jobs", kMinJobs, kMaxJobs}, kSeedRange{"seed", kMinSeed, kMaxSeed};
// "" when value is in range, else "jobs: Value 5000 not in range 1 to 4096".
std::string RangeError(const ValueRange& range, double value);
// The message for a value that is no single number, shown as given ("a", "1 2", "NA").
std::string RangeMessage(const ValueRange& range, const std::string& shown);

// What a user chooses of the estimation in any front end (the command
// line's --jobs, --seed, --exact and --thresholds), and the one place it
// becomes the estimation's options: with diagnostics, the draws kept and
// the maximum likelihood searched as the outputs ask.
struct EstimationChoice {
    std::int32_t jobs = 1;
    std::optional<std::uint32_t> seed;
    bool exact = false;
    bool jointThresholds = false;  // thresholds sampled with rho (EstimationSettings::jointThresholds)
};
EstimationOptions EstimationFor(const EstimationChoice& choice, bool keepDraws, bool maximumLikelihood);

struct ColumnsOptions : EstimationChoice {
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
