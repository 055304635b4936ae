// polychoric DATA_FILE REPORT_FILE: one analysis, from a data file to a report.
// Exit status 0: report finished; 1: faulty codes, the report lists the rows;
// 2: the run stopped (usage, data file, output file, unusable data, a chain).

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "Outcome.h"
#include "Outputs.h"
#include "RunSequence.h"
#include "TerminalProgress.h"

int main(int argc, char** argv) {
    CLI::App app{"Bayesian polychoric correlations for every pair of ordinal variables.\n"
                 "Reads DATA_FILE and writes the report to REPORT_FILE (replacing it when the "
                 "run finishes)."};
    app.set_version_flag("--version", std::string("polychoric ") + POLYCHORIC_VERSION);
    std::string data, report;
    bool quiet = false;
    const unsigned hardware = std::thread::hardware_concurrency();
    int jobs = hardware > 0 ? static_cast<int>(hardware) : 1;
    app.add_option("DATA_FILE", data,
                   "the data file: the marker format, or CSV/TSV with a header row (by its name's .csv or .tsv)")
        ->required();
    app.add_option("REPORT_FILE", report, "where to write the report")->required();
    app.add_flag("-q,--quiet", quiet, "no progress display");
    bool exact = false;
    app.add_flag("--exact", exact,
                 "decide every Metropolis step from the exact log likelihoods (slower; the same results)");
    std::string format = "auto", encoding = "auto";
    polychoric::InputOptions input;
    app.add_option("--format", format, "how to read DATA_FILE (default: by its name)")
        ->check(CLI::IsMember({"auto", "marker", "csv", "tsv"}));
    app.add_option("--encoding", encoding,
                   "DATA_FILE's encoding without a byte-order mark (default: UTF-8 when valid, else Shift-JIS)")
        ->check(CLI::IsMember({"auto", "utf-8", "cp932"}));
    app.add_option("--id", input.idColumn, "a table file's column of case identifiers (not a variable)")
        ->type_name("NAME");
    app.add_option("--missing", input.missingCodes,
                   "a code that means a missing answer, such as -99 or 9 (repeatable); "
                   "empty fields, NA and . are always missing")
        ->type_name("CODE")
        ->allow_extra_args(false);
    std::string jsonPath, csvPath, plotsDir, drawsPath, matrixPath;
    app.add_option("--json", jsonPath, "also write the results with convergence diagnostics as JSON")
        ->type_name("FILE");
    app.add_option("--draws", drawsPath, "also write every posterior draw as CSV (.chain, .iteration, .draw, one "
                                         "column per pair)")
        ->type_name("FILE");
    app.add_option("--matrix", matrixPath, "also write the matrix of posterior means as CSV with the names")
        ->type_name("FILE");
    std::uint32_t seed = 0;
    auto* seedOption = app.add_option("--seed", seed, "give every pair and chain a random stream of its own, "
                                                     "derived from N (without it, the fixed streams)")
                           ->type_name("N");
    app.add_option("--csv", csvPath, "also write one row per pair as CSV")->type_name("FILE");
    app.add_option("--plots", plotsDir, "also write SVG plots (heatmap, traces, densities) into DIR")
        ->type_name("DIR");
    app.add_option("-j,--jobs", jobs, "pairs estimated at once (default: the hardware threads); "
                                      "the report is the same for every value")
        ->check(CLI::Range(1, 4096));
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return 2;
    }

    using Format = polychoric::InputOptions::Format;
    input.format = format == "marker" ? Format::Marker : format == "csv" ? Format::Csv : format == "tsv" ? Format::Tsv : Format::Auto;
    input.encoding = encoding == "utf-8"   ? polychoric::TextEncoding::Utf8
                     : encoding == "cp932" ? polychoric::TextEncoding::Cp932
                                           : polychoric::TextEncoding::Detect;

    std::unique_ptr<polychoric::TerminalProgress> progress;
    polychoric::EstimationOptions options;
    options.jobs = jobs;
    options.exact = exact;
    options.seeded = seedOption->count() > 0;
    options.seed = seed;
    if (!quiet) {
        const bool terminal = ::isatty(STDERR_FILENO);
        progress = std::make_unique<polychoric::TerminalProgress>(stderr, terminal);
        // Several pairs at once would crowd one status line: chain counts with one job only.
        if (jobs == 1 && terminal) options.progress = progress.get();
        options.observer = progress.get();
    }
    options.diagnostics = true;  // cheap beside the chains; gives the convergence warnings
    options.keepDraws = !plotsDir.empty() || !drawsPath.empty();
    std::vector<std::string> warnings;
    // Every output is checked and created before the first chain runs.
    std::size_t json = 0, csv = 0, draws = 0, matrix = 0;
    const auto declare = [&](polychoric::RunSequence& run) {
        if (!jsonPath.empty()) json = run.AddOutput(jsonPath, "JSON file");
        if (!csvPath.empty()) csv = run.AddOutput(csvPath, "CSV file");
        if (!drawsPath.empty()) draws = run.AddOutput(drawsPath, "draws file");
        if (!matrixPath.empty()) matrix = run.AddOutput(matrixPath, "matrix file");
        if (!plotsDir.empty()) run.AddOutput(plotsDir, "plots folder", true);
    };
    const auto extras = [&](polychoric::RunSequence& run) {
        const polychoric::FinishedRun f{run.DataPath(), run.ReportPath(), run.Reader().data, run.SummaryOfData(),
                                        run.Result()};
        warnings = polychoric::ConvergenceWarnings(f);
        if (!jsonPath.empty()) run.Output(json).Write(polychoric::ResultsJson(f));
        if (!csvPath.empty()) run.Output(csv).Write(polychoric::ResultsCsv(f));
        if (!drawsPath.empty()) polychoric::WriteDraws(f, run.Output(draws));
        if (!matrixPath.empty()) run.Output(matrix).Write(polychoric::MatrixCsv(f));
        if (!plotsDir.empty())
            polychoric::WritePlots(f, plotsDir, [&](const std::string& p) { run.CheckNotInUse(p, "plot"); });
    };
    const auto notice = [](const std::string& n) { std::fprintf(stderr, "polychoric: note: %s\n", n.c_str()); };
    const polychoric::RunOutcome outcome =
        polychoric::RunAnalysis(data, report, options, extras, input, notice, declare);
    progress.reset();
    for (const std::string& w : warnings) std::fprintf(stderr, "polychoric: warning: %s\n", w.c_str());
    return polychoric::EndRun(outcome, "polychoric");
}
