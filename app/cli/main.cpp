// polychoric DATA_FILE REPORT_FILE: one analysis, from a data file to a report.
// Exit status 0: report finished; 1: faulty codes, the report lists the rows;
// 2: the run stopped (usage, data file, output file, unusable data, a chain).

#include <CLI/CLI.hpp>
#include <cstdio>

#include "CommandLine.h"
#include "SimdPath.h"
#include "Outcome.h"
#include "output/OutputFile.h"

int main(int argc, char** argv) {
    polychoric::ReserveStandardDescriptors();
    polychoric::HoldSignalsAfterCommit();
    CLI::App app{"Bayesian polychoric correlations for every pair of ordinal variables.\n"
                 "Reads DATA_FILE and writes the report to REPORT_FILE (replacing it when the "
                 "run finishes)."};
    app.set_version_flag("--version", std::string("polychoric ") + POLYCHORIC_VERSION + " (SIMD path: " +
                                          cmmn::SimdPathName(cmmn::CurrentSimdPath()) + ")");
    polychoric::CommandLine line;
    line.AddTo(app, "pairs estimated at once (default: the processors this process may use); the report is the same for every value");
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        const std::string hint = polychoric::CommandLine::Hint(argc, argv);
        if (!hint.empty()) std::fprintf(stderr, "polychoric: %s\n", hint.c_str());
        return 2;
    }
    line.Finish();
    polychoric::CommandLineRun run(line);
    // Several pairs at once would crowd one status line: chain counts with one job only.
    const polychoric::RunOutcome outcome = run.Run(line.Estimation(), "polychoric", line.jobs == 1);
    return polychoric::EndRun(outcome, "polychoric");
}
