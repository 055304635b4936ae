#include "run/Columns.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <stdexcept>

#include "estimation/Diagnostics.h"
#include "estimation/Memory.h"
#include "estimation/PairPool.h"
#include "estimation/Summary.h"
#include "input/InputFile.h"
#include "input/TableFile.h"
#include "output/Outputs.h"

namespace polychoric {

namespace {

class PairCounter : public StageObserver {
public:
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
    for (const auto& c : input.columns)
        if (c.size() != input.columns[0].size()) throw std::invalid_argument("the columns differ in length");
    if (input.missing.size() > nv) throw std::invalid_argument("there are more missing-value masks than columns");
    for (const auto& m : input.missing)
        if (!m.empty() && m.size() != input.columns[0].size())
            throw std::invalid_argument("a missing-value mask differs in length from the columns");
    const std::string clash = CollidingPairLabels(input.names);
    if (!clash.empty()) throw std::invalid_argument(clash);
    ColumnsResult r;
    DataSet& d = r.data;
    d.table = true;
    d.VarName = input.names;
    // As a table file: the categories are the distinct values in ascending order.
    const std::string wrong = CategoriesFromValues(input.columns, input.missing, d);
    if (!wrong.empty()) throw std::invalid_argument(wrong);
    EstimationOptions planned;
    planned.jobs = options.jobs;
    planned.keepDraws = options.keepDraws;
    CheckMemory(MemoryNeeded(d, planned, true), MemoryAvailable(std::max(options.jobs, PairRun::kChains) + 2));
    CheckUsable(d);
    r.summary = SummariseData(d);
    EstimationOptions o;
    o.jobs = std::max<std::int32_t>(1, options.jobs);
    o.exact = options.exact;
    o.jointThresholds = options.jointThresholds;
    o.seeded = options.seed.has_value();
    o.seed = options.seed.value_or(0);
    o.diagnostics = true;
    o.keepDraws = options.keepDraws;
    o.stop = options.stop;
    PairCounter counter(options.progress);
    if (options.progress) o.observer = &counter;
    EstimationResult e = EstimateAllPairs(d, r.summary, OnPool(o));
    r.mean = std::move(e.RMean);
    r.median = std::move(e.RMed);
    std::size_t k = 0;
    for (const auto& [i, j] : AllPairs(d.NVar))
        r.pairs.push_back({static_cast<std::size_t>(i), static_cast<std::size_t>(j), std::move(e.pairs[k++])});
    const MatrixCheck check = CheckCorrelationMatrix(r.mean);
    if (!check.positiveDefinite) r.smoothed = check.smoothed;
    r.warnings = r.summary.notes;
    for (const ColumnsPair& p : r.pairs)
        for (std::string& w : PairWarnings(d, p.x, p.y, p.estimate)) r.warnings.push_back(std::move(w));
    return r;
}

DrawTable DrawsOf(const ColumnsResult& r) {
    DrawTable t;
    if (r.pairs.empty() || r.pairs[0].estimate.diagnostics.draws.empty()) return t;
    const auto& first = r.pairs[0].estimate.diagnostics.draws;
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
        worker.join();
        throw;
    }
    worker.join();
    if (failure) std::rethrow_exception(failure);
    return r;
}

}  // namespace polychoric
