/*
 * Analyses columns of integer codes held in memory. The checked columns become the same kind of
 * DataSet as a table file, which goes through the summary, the estimation of the pairs and the
 * check of the matrix of means; the results are gathered with their warnings in one ColumnsResult.
 * The watched variant runs this on a worker thread and hands progress to a callback on the
 * caller's thread, the two sharing atomics for the counts and the end of the run.
 */
#include "Columns.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <stdexcept>

#include "DataFile.h"
#include "Diagnostics.h"
#include "Outputs.h"
#include "ResultReport.h"
#include "Summary.h"
#include "TableFile.h"

namespace polychoric {

namespace {

class PairCounter : public StageObserver {
public:
    // Keeps a reference, not a copy, so the function given must outlive this object;
    // AnalyseColumns passes options.progress, which lasts for the whole call.
    explicit PairCounter(const std::function<void(std::int32_t, std::int32_t)>& f) : f_(f) {}
    void OnPairDone(std::int32_t done, std::int32_t count) override { f_(done, count); }

private:
    const std::function<void(std::int32_t, std::int32_t)>& f_;
};

}  // namespace

ColumnsResult AnalyseColumns(const ColumnsInput& input, const ColumnsOptions& options) {
    const std::size_t nv = input.columns.size();
    if (nv == 0) throw std::invalid_argument("there are no variables");
    if (input.names.size() != nv) throw std::invalid_argument("there are not as many names as columns");
    if (nv > static_cast<std::size_t>(kMaxVariables))
        throw std::invalid_argument(std::to_string(nv) + " variables; at most " + std::to_string(kMaxVariables) +
                                    " are supported");
    const std::size_t n = input.columns[0].size();
    for (const auto& c : input.columns)
        if (c.size() != n) throw std::invalid_argument("the columns differ in length");
    ColumnsResult r;
    DataSet& d = r.data;
    d.table = true;
    d.NVar = static_cast<std::int32_t>(nv);
    d.N = static_cast<std::int32_t>(n);
    d.VarName = input.names;
    // As a table file: the categories are the distinct values in ascending order.
    for (std::size_t j = 0; j < nv; ++j) {
        std::vector<std::int32_t> levels;
        // A missing value gets no category: it stays out of the levels here and is copied through
        // unchanged below.
        for (std::int32_t v : input.columns[j])
            if (v != DataSet::kMissing) levels.push_back(v);
        std::sort(levels.begin(), levels.end());
        levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
        if (levels.size() > static_cast<std::size_t>(kMaxCategories))
            throw std::invalid_argument("variable " + VariableLabel(d.VarName[j], j) + " has " +
                                        std::to_string(levels.size()) + " distinct values; at most " +
                                        std::to_string(kMaxCategories) + " categories are supported");
        d.NCat.push_back(static_cast<std::int32_t>(levels.size()));
        d.CodeValues.push_back(std::move(levels));
    }
    d.Dat.assign(n, std::vector<std::int32_t>(nv));
    for (std::size_t k = 0; k < n; ++k)
        for (std::size_t j = 0; j < nv; ++j) {
            const std::int32_t v = input.columns[j][k];
            const auto& levels = d.CodeValues[j];
            // The code is the value's place among the levels, from 1. A column 7, 3, 10, 7 has
            // levels 3, 7, 10 and becomes 2, 1, 3, 2.
            d.Dat[k][j] = v == DataSet::kMissing ? v
                                                 : static_cast<std::int32_t>(std::lower_bound(levels.begin(), levels.end(), v) -
                                                                             levels.begin()) + 1;
        }
    CheckUsable(d);
    ResultReport report;
    report.OpenMemory();
    r.summary = SummariseData(d, report);
    EstimationOptions o;
    o.jobs = std::max<std::int32_t>(1, options.jobs);
    o.exact = options.exact;
    // Kept apart from the seed itself, so that a given seed of 0 differs from none.
    o.seeded = options.seed.has_value();
    o.seed = options.seed.value_or(0);
    o.diagnostics = true;
    o.keepDraws = options.keepDraws;
    o.stop = options.stop;
    PairCounter counter(options.progress);
    // An empty function would throw when called, so the observer is set only when there is one.
    if (options.progress) o.observer = &counter;
    EstimationResult e = EstimateAllPairs(d, r.summary, report, o);
    r.mean = std::move(e.RMean);
    r.median = std::move(e.RMed);
    std::size_t k = 0;
    // This must walk the pairs in the order EstimateAllPairs lists them, since k only counts:
    // three variables give (0,1), (0,2), (1,2).
    for (std::size_t i = 0; i + 1 < nv; ++i)
        for (std::size_t j = i + 1; j < nv; ++j) r.pairs.push_back({i, j, std::move(e.pairs[k++])});
    const MatrixCheck check = CheckCorrelationMatrix(r.mean);
    if (!check.positiveDefinite) r.smoothed = check.smoothed;
    r.warnings = r.summary.notes;
    for (const ColumnsPair& p : r.pairs)
        for (std::string& w : PairWarnings(d, p.x, p.y, p.estimate)) r.warnings.push_back(std::move(w));
    return r;
}

ColumnsResult AnalyseColumnsWatched(const ColumnsInput& input, ColumnsOptions options,
                                    const std::function<void(std::int32_t, std::int32_t)>& watch) {
    std::atomic<std::int32_t> done{0}, total{0};
    options.progress = [&](std::int32_t d, std::int32_t t) {
        done = d;
        total = t;
    };
    ColumnsResult r;
    std::exception_ptr failure;
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        // An exception leaving a thread's function would end the program, so it is carried to the
        // caller and thrown again after the join.
        try {
            r = AnalyseColumns(input, options);
        } catch (...) {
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
        // A joinable thread must not be destroyed, and the worker still uses this function's
        // locals. Without a stop flag this waits for the run's full length.
        worker.join();
        throw;
    }
    worker.join();
    if (failure) std::rethrow_exception(failure);
    return r;
}

}  // namespace polychoric
