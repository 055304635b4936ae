// The command line's run in bounded memory: with --draws (and --plots) every
// pair's draws leave memory as soon as the pair is finished, so the peak does
// not grow with the number of pairs.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include <string>
#include <vector>

#include "CommandLine.h"
#include "../TestFiles.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // their allocators keep freed memory: no peak to measure
#else
constexpr bool kSanitized = false;
#endif

// 45 variables: 990 pairs, whose 12,000 draws each would take 95 MB if all were
// held to the end. The pairs come from a stand-in for the estimation (instant,
// with draws of the real shape) that hands each one over as the pool does.
TEST(CommandLine, DrawsOfManyPairsInBoundedMemory) {
    if (kSanitized) GTEST_SKIP() << "peak memory is not meaningful under a sanitizer";
    TempDir dir;
    std::string csv;
    for (int v = 0; v < 45; ++v) csv += (v ? ",v" : "v") + std::to_string(v);
    csv += "\n";
    for (int r = 0; r < 40; ++r) {
        for (int v = 0; v < 45; ++v) csv += (v ? "," : "") + std::to_string(1 + (r * 7 + v * 3 + r / 3) % 3);
        csv += "\n";
    }
    writeFile(dir / "d.csv", csv);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        polychoric::CommandLine line;
        line.data = dir / "d.csv";
        line.report = dir / "r.txt";
        line.drawsPath = dir / "draws.csv";
        line.quiet = true;
        line.Finish();
        polychoric::EstimationOptions options = line.Estimation();
        options.pairRunner = [](const polychoric::PairList& pairs, const polychoric::DataSet&, const polychoric::Summary&,
                                const polychoric::EstimationOptions& o) {
            std::vector<polychoric::PairEstimate> out;
            for (std::size_t k = 0; k < pairs.size(); ++k) {
                polychoric::PairEstimate e;
                e.mean = e.median = 0.5;
                e.diagnostics.sd = 0.1;
                for (int c = 0; c < 4; ++c) {
                    std::vector<double> chain(3000);
                    for (int t = 0; t < 3000; ++t) chain[t] = 0.5 + 0.001 * ((t * 37 + c * 11 + static_cast<int>(k)) % 200 - 100);
                    e.diagnostics.draws.push_back(std::move(chain));
                }
                if (o.finishedPair) o.finishedPair(k, e);
                out.push_back(std::move(e));
            }
            return out;
        };
        polychoric::CommandLineRun run(line);
        const polychoric::RunOutcome outcome = run.Run(options, "polychoric", false);
        ::_exit(outcome.status == polychoric::RunStatus::Finished ? 0 : 3);
    }
    int status = 0;
    struct rusage usage {};
    ASSERT_EQ(::wait4(child, &status, 0, &usage), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The draws file is complete: a header and 12,000 rows of 990 pairs.
    std::ifstream in(dir / "draws.csv");
    std::string header, row;
    std::getline(in, header);
    std::size_t rows = 0;
    while (std::getline(in, row)) ++rows;
    EXPECT_EQ(rows, 12000u);
    EXPECT_EQ(std::count(header.begin(), header.end(), ','), 2 + 990);
    // ru_maxrss in KB: far below the 95 MB the draws alone would take.
    EXPECT_LT(usage.ru_maxrss, 60 * 1024) << usage.ru_maxrss << " KB";
}

// The command line's options become the estimation's through the one
// EstimationFor that the R and Python packages use too.
TEST(CommandLine, EstimationOptionsFromTheOptions) {
    struct Case {
        const char* what;
        std::function<void(polychoric::CommandLine&)> set;
        polychoric::EstimationSettings expected;
        std::int32_t jobs;
    };
    auto settings = [](bool exact, bool seeded, std::uint32_t seed, bool keepDraws, bool ml, bool joint) {
        polychoric::EstimationSettings s;
        s.exact = exact;
        s.seeded = seeded;
        s.seed = seed;
        s.diagnostics = true;
        s.keepDraws = keepDraws;
        s.maximumLikelihood = ml;
        s.jointThresholds = joint;
        s.thresholdDiagnostics = false;  // JSON-only fields
        return s;
    };
    const Case cases[] = {
        {"nothing asked", [](polychoric::CommandLine&) {}, settings(false, false, 0, false, false, false), 1},
        {"--jobs 6 --exact", [](polychoric::CommandLine& l) { l.jobs = 6; l.exact = true; },
         settings(true, false, 0, false, false, false), 6},
        {"--seed 0", [](polychoric::CommandLine& l) { l.seeded = true; }, settings(false, true, 0, false, false, false), 1},
        {"--seed 4294967295 --thresholds joint",
         [](polychoric::CommandLine& l) { l.seeded = true; l.seed = 4294967295U; l.thresholds = "joint"; },
         settings(false, true, 4294967295U, false, false, true), 1},
        {"--json", [](polychoric::CommandLine& l) { l.jsonPath = "r.json"; },
         [&] { auto s = settings(false, false, 0, false, true, false); s.thresholdDiagnostics = true; return s; }(), 1},
        {"--csv --draws", [](polychoric::CommandLine& l) { l.csvPath = "p.csv"; l.drawsPath = "d.csv"; },
         settings(false, false, 0, true, true, false), 1},
        {"--plots", [](polychoric::CommandLine& l) { l.plotsDir = "plots"; }, settings(false, false, 0, true, false, false), 1},
    };
    for (const Case& c : cases) {
        polychoric::CommandLine line;
        c.set(line);
        const polychoric::EstimationOptions options = line.Estimation();
        EXPECT_EQ(static_cast<const polychoric::EstimationSettings&>(options), c.expected) << c.what;
        EXPECT_EQ(options.jobs, c.jobs) << c.what;
    }
}

}  // namespace
