// Whole-run timing: analyses a data file as the command line does and prints
// the wall time of every pair with the number of adaptive chains it needed,
// and the share of the chains' tables that were exact.
// usage: analysis_timing DATA_FILE REPORT_FILE
#include <chrono>
#include <cstdio>

#include "run/RunSequence.h"

namespace {

// Turns the notices of pair starts into durations. A pair runs from its own start to the next
// stamp, which is normally the start of the following pair, so the last one needs a stamp() from
// outside.
class PairClock : public polychoric::StageObserver {
public:
    void OnPairStart(std::int32_t i, std::int32_t j, std::int32_t, std::int32_t) override {
        // Must come before i_ and j_ change, as it files the previous pair under them.
        stamp();
        pending_ = true;
        i_ = i;
        j_ = j;
    }
    void stamp() {
        const auto now = std::chrono::steady_clock::now();
        // Nothing is pending at the first start, so the time spent before it goes into no entry.
        if (pending_) seconds.push_back({i_, j_, std::chrono::duration<double>(now - last_).count()});
        last_ = now;
        pending_ = false;
    }
    struct Entry {
        int i, j;
        double s;
    };
    std::vector<Entry> seconds;

private:
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
    bool pending_ = false;
    int i_ = 0, j_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DATA_FILE REPORT_FILE\n", argv[0]);
        return 2;
    }
    PairClock clock;
    polychoric::EstimationOptions options;
    // The options hold a bare pointer, so clock is declared before run and outlives it.
    options.observer = &clock;
    const auto start = std::chrono::steady_clock::now();
    polychoric::RunSequence run(options);
    try {
        run.ScanData(argv[1]);
        run.OpenReport(argv[2]);
        if (run.CheckData() > 0) {
            std::fprintf(stderr, "faulty codes\n");
            return 1;
        }
        run.Analyse();
        // Closes the last pair; without it seconds would be one entry short and the printing loop
        // would read past its end.
        clock.stamp();
        run.Finish();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto& pairs = run.Result().pairs;
    // Timings and results are matched by position, which needs the pairs to have started in the
    // order of the results.
    for (std::size_t k = 0; k < pairs.size(); ++k)
        std::printf("Var-%d and Var-%d: %d adaptive chains, scale %.4f, %.2f s\n", clock.seconds[k].i,
                    clock.seconds[k].j, pairs[k].adaptiveChains, pairs[k].sgm_rho, clock.seconds[k].s);
    long long exactTables = 0, tables = 0;
    for (const auto& e : pairs) exactTables += e.exactTables, tables += e.exactTables + e.boundedTables;
    // With no tables at all the divisor becomes 1 and the share prints as 0 instead of NaN.
    std::printf("total %.2f s; exact tables %lld of %lld (%.2f%%)\n", total, exactTables, tables,
                100.0 * static_cast<double>(exactTables) / static_cast<double>(tables > 0 ? tables : 1));
    return 0;
}
