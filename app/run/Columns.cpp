/*
 * Takes columns held in memory through a whole analysis: the options are checked, the columns read
 * into a data set, memory and usability tested, the pairs estimated on a pool, and matrices, pairs
 * and warnings gathered in one result. Draws either stay in that result, from which they can be
 * laid out as a table, or pass pair by pair through a spool into a file committed after the
 * estimation. A watched run does the same on a worker thread and shares its pair counts through
 * atomics. Failures on other threads are caught there and rethrown after the work has ended.
 */
#include "run/Columns.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>
#include <stdexcept>

#include "estimation/Diagnostics.h"
#include "estimation/Memory.h"
#include "estimation/PairPool.h"
#include "estimation/Summary.h"
#include "input/InputFile.h"
#include "input/TableFile.h"
#include "output/OutputFile.h"
#include "output/Outputs.h"

namespace polychoric {

namespace {

class PairCounter : public StageObserver {
public:
    explicit PairCounter(const std::function<void(std::int32_t, std::int32_t)>& f) : f_(f) {}
    void OnPairDone(std::int32_t done, std::int32_t count) override { f_(done, count); }

private:
    // A reference, not a copy: the callable must outlive the estimation that reports to this
    // observer.
    const std::function<void(std::int32_t, std::int32_t)>& f_;
};

}  // namespace

namespace {

std::string shown(double v) {
    char text[40];
    // Fifteen digits print the largest seed as 4294967295; plain %g would give 4.29497e+09.
    std::snprintf(text, sizeof text, "%.15g", v);
    return text;
}

}  // namespace

std::string RangeMessage(const ValueRange& range, const std::string& value) {
    return std::string(range.option) + ": Value " + value + " not in range " + shown(range.low) + " to " + shown(range.high);
}

std::string RangeError(const ValueRange& range, double value) {
    // NaN fails the first comparison and is reported as NA; 2.5 fails it too, and infinity fails
    // the upper bound.
    if (value == std::floor(value) && value >= range.low && value <= range.high) return "";
    return RangeMessage(range, std::isnan(value) ? "NA" : shown(value));
}

EstimationOptions EstimationFor(const EstimationChoice& choice, bool keepDraws, bool maximumLikelihood) {
    EstimationOptions o;
    o.jobs = std::max(kMinJobs, choice.jobs);
    o.exact = choice.exact;
    o.jointThresholds = choice.jointThresholds;
    // Kept apart from the seed itself, since 0 is a valid seed and also the filler when none was
    // given.
    o.seeded = choice.seed.has_value();
    o.seed = choice.seed.value_or(0);
    o.diagnostics = true;  // cheap beside the chains; gives the convergence warnings
    o.keepDraws = keepDraws;
    o.maximumLikelihood = maximumLikelihood;
    return o;
}

ColumnsResult AnalyseColumns(const ColumnsInput& input, const ColumnsOptions& options) {
    for (const std::string& e : {RangeError(kJobsRange, options.jobs), options.seed ? RangeError(kSeedRange, *options.seed) : std::string()})
        if (!e.empty()) throw std::invalid_argument(e);
    // Writing to a file empties each pair's draws as it ends, so none would be left to keep.
    if (options.keepDraws && !options.drawsFile.empty())
        throw std::invalid_argument("the draws are either kept or written to a file, not both");
    ColumnsResult r;
    DataSet& d = r.data;
    // The rules of a table file with these columns, and its notes.
    InputOptions read;
    for (double m : input.missingCodes) {
        std::int32_t code = 0;
        // Judged by fresh options, not by read, which already holds the codes before this one.
        if (NumberValue(m, InputOptions{}, code) != ValueKind::Code)
            throw std::invalid_argument("missing: " + (std::isnan(m) ? std::string("NA") : shown(m)) +
                                        " is not a code: codes are whole numbers from -2147483648 to 2147483647");
        read.missingCodes.push_back(code);
    }
    read.columns = input.choose;
    read.drop = input.drop;
    read.words = input.words;
    std::vector<std::string> notes;
    ReadHeldColumns("", input.names, input.columns, read, d, notes);
    if (d.NVar < 2)
        throw DataFileError("there is only one variable (" + QuotedField(d.VarName[0]) + ")" +
                            "; a correlation needs two or more");
    const std::string clash = CollidingPairLabels(d.VarName);
    if (!clash.empty()) throw std::invalid_argument(clash);
    // R and Python always show the maximum likelihood; the spooled draws
    // are on disk, so the memory check counts only those kept.
    EstimationOptions o = EstimationFor(options, options.keepDraws, true);
    CheckMemory(MemoryNeeded(d, o, true), MemoryAvailable(RunThreads(options.jobs)));
    CheckUsable(d);
    r.summary = SummariseData(d);
    o.stop = options.stop;
    PairCounter counter(options.progress);
    // Attached only when there is a callback, since calling an empty std::function throws.
    if (options.progress) o.observer = &counter;
    // A draws file is made before the first chain runs, so that a bad path
    // costs nothing; each pair's draws go to its spool as the pair ends.
    OutputFile drawsOut;
    DrawsSpool spool;
    std::mutex failing;
    std::exception_ptr spoolFailure;
    if (!options.drawsFile.empty()) {
        drawsOut.Open(options.drawsFile, "draws file");
        const auto nv = static_cast<std::size_t>(d.NVar);
        // One place per pair: 4 variables give 4 * 3 / 2 = 6. The product is taken in size_t, as
        // it could overflow 32 bits.
        spool.Open(drawsOut.Folder(), nv * (nv - 1) / 2, drawsOut.Path());
        // The estimation must keep a pair's draws until finishedPair has spooled them. Set after
        // the memory check, which would otherwise count them all.
        o.keepDraws = true;
        o.finishedPair = [&](std::size_t k, PairEstimate& e) {
            try {
                spool.Take(k, e);
            } catch (...) {
                const std::lock_guard<std::mutex> hold(failing);
                // The first failure is kept for the calling thread; the mutex guards it, as pairs
                // may end on several threads.
                if (!spoolFailure) spoolFailure = std::current_exception();
            }
            // Swapping with an empty vector frees the memory; clear would keep the outer vector's
            // capacity.
            std::vector<std::vector<double>>().swap(e.diagnostics.draws);
        };
    }
    EstimationResult e = EstimateAllPairs(d, r.summary, OnPool(o));
    // Must come before WriteCsv and Commit, so that an incomplete spool does not become the draws
    // file.
    if (spoolFailure) std::rethrow_exception(spoolFailure);
    if (drawsOut.IsOpen()) {
        const std::string none;
        spool.WriteCsv(FinishedRun{none, none, d, r.summary, e}, drawsOut);
        drawsOut.Commit();
    }
    // e is taken apart only from here on, because WriteCsv above is handed it whole.
    r.mean = std::move(e.RMean);
    r.median = std::move(e.RMed);
    std::size_t k = 0;
    for (const auto& [i, j] : AllPairs(d.NVar))
        r.pairs.push_back({static_cast<std::size_t>(i), static_cast<std::size_t>(j), std::move(e.pairs[k++])});
    const MatrixCheck check = CheckCorrelationMatrix(r.mean);
    // r.mean itself stays as estimated; the smoothed matrix is returned beside it.
    if (!check.positiveDefinite) r.smoothed = check.smoothed;
    r.warnings = std::move(notes);
    r.warnings.insert(r.warnings.end(), r.summary.notes.begin(), r.summary.notes.end());
    for (const ColumnsPair& p : r.pairs)
        for (std::string& w : PairWarnings(d, p.x, p.y, p.estimate)) r.warnings.push_back(std::move(w));
    return r;
}

DrawTable DrawsOf(const ColumnsResult& r) {
    DrawTable t;
    if (r.pairs.empty() || r.pairs[0].estimate.diagnostics.draws.empty()) return t;
    const auto& first = r.pairs[0].estimate.diagnostics.draws;
    // The first pair sets the rows for all, so each pair needs the same chains and lengths. Two
    // chains of 3 draws give chain 1 1 1 2 2 2, iteration 1 2 3 1 2 3 and draw 1 to 6.
    for (std::size_t c = 0; c < first.size(); ++c)
        for (std::size_t k = 0; k < first[c].size(); ++k) {
            t.chain.push_back(static_cast<std::int32_t>(c + 1));
            t.iteration.push_back(static_cast<std::int32_t>(k + 1));
            t.draw.push_back(static_cast<std::int32_t>(t.draw.size() + 1));
        }
    for (const ColumnsPair& p : r.pairs) {
        t.names.push_back(PairLabel(r.data.VarName[p.x], r.data.VarName[p.y]));
        std::vector<double>& col = t.columns.emplace_back();
        for (const auto& c : p.estimate.diagnostics.draws) col.insert(col.end(), c.begin(), c.end());
    }
    return t;
}

// Takes options by value because it puts its own progress callback in place of the caller's. The
// worker uses this function's locals, so both ways out of the loop join it first.
ColumnsResult AnalyseColumnsWatched(const ColumnsInput& input, ColumnsOptions options,
                                    const std::function<void(std::int32_t, std::int32_t)>& watch) {
    // Stored one after the other, so watch may briefly see a new done with an old total; both are
    // 0 until a pair ends.
    std::atomic<std::int32_t> done{0}, total{0};
    options.progress = [&](std::int32_t d, std::int32_t t) {
        done = d;
        total = t;
    };
    ColumnsResult r;
    std::exception_ptr failure;
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        try {
            r = AnalyseColumns(input, options);
        } catch (...) {
            // An exception leaving the thread's function would end the process through
            // std::terminate.
            failure = std::current_exception();
        }
        finished = true;
    });
    try {
        while (!finished) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            watch(done, total);
        }
    } catch (...) {
        // watch itself failed: stop the run and wait for it before passing that on.
        if (options.stop) options.stop->store(true);
        // Without options.stop this waits for the full run. A failure of the analysis itself is
        // then dropped in favour of watch's.
        worker.join();
        throw;
    }
    // After the join, r and failure can be read without a lock.
    worker.join();
    if (failure) std::rethrow_exception(failure);
    return r;
}

}  // namespace polychoric
