#include "CommandLine.h"

#include <unistd.h>

#include <cstdio>

#include "output/Outputs.h"
#include "run/UsableCpus.h"

namespace polychoric {

void CommandLine::AddTo(CLI::App& app, const std::string& jobsHelp) {
    jobs = UsableCpus();
    app.add_option("DATA_FILE", data,
                   "the data file: the marker format, or CSV/TSV with a header row (by its name's .csv or .tsv)")
        ->required();
    app.add_option("REPORT_FILE", report, "where to write the report")->required();
    app.add_flag("-q,--quiet", quiet, "no progress display");
    app.add_flag("--exact", exact,
                 "decide every Metropolis step from the exact log likelihoods (slower; the same results)");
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
        ->allow_extra_args(false)
        // Checked before CLI11 converts: it would read "" (an unset shell variable) as 0.
        ->check(CLI::Validator(
            [](std::string& code) -> std::string {
                std::int32_t v;
                if (ParseInt32(code, v)) return "";
                return QuotedField(code) + " is not a missing-value code: a code is a whole number from " +
                       "-2147483648 to 2147483647, such as -99 or 9";
            },
            "CODE"));
    app.add_option("--json", jsonPath, "also write the results with convergence diagnostics as JSON")
        ->type_name("FILE");
    app.add_option("--csv", csvPath, "also write one row per pair as CSV")->type_name("FILE");
    app.add_option("--draws", drawsPath,
                   "also write every posterior draw as CSV (.chain, .iteration, .draw, one column per pair)")
        ->type_name("FILE");
    app.add_option("--matrix", matrixPath, "also write the matrix of posterior means as CSV with the names")
        ->type_name("FILE");
    app.add_option("--plots", plotsDir, "also write SVG plots (heatmap, traces, densities) into DIR")
        ->type_name("DIR");
    app.add_option("--seed", seed,
                   "give every pair and chain a random stream of its own, derived from N "
                   "(without it, the same fixed streams for every pair)")
        ->type_name("N")
        ->each([this](const std::string&) { seeded = true; });
    app.add_option("-j,--jobs", jobs, jobsHelp)->check(CLI::Range(1, 4096));
}

void CommandLine::Finish() {
    using Format = InputOptions::Format;
    input.format = format == "marker" ? Format::Marker
                   : format == "csv"  ? Format::Csv
                   : format == "tsv"  ? Format::Tsv
                                      : Format::Auto;
    input.encoding = encoding == "utf-8"   ? TextEncoding::Utf8
                     : encoding == "cp932" ? TextEncoding::Cp932
                                           : TextEncoding::Detect;
}

EstimationOptions CommandLine::Estimation() const {
    EstimationOptions options;
    options.jobs = jobs;
    options.exact = exact;
    options.seeded = seeded;
    options.seed = seed;
    options.diagnostics = true;  // cheap beside the chains; gives the convergence warnings
    options.keepDraws = !plotsDir.empty() || !drawsPath.empty();
    options.maximumLikelihood = !jsonPath.empty() || !csvPath.empty();  // shown only there
    return options;
}

RunOutcome CommandLineRun::Run(EstimationOptions options, const char* program, bool chainCounts) {
    const CommandLine& l = line_;
    std::unique_ptr<TerminalProgress> progress;
    if (!l.quiet) {
        const bool terminal = ::isatty(STDERR_FILENO);
        progress = std::make_unique<TerminalProgress>(stderr, terminal);
        if (chainCounts && terminal) options.progress = progress.get();
        options.observer = progress.get();
    }
    std::vector<std::string> warnings;
    // Every output is checked and created before the first chain runs.
    std::size_t json = 0, csv = 0, draws = 0, matrix = 0;
    const auto declare = [&](RunSequence& run) {
        if (!l.jsonPath.empty()) json = run.AddOutput(l.jsonPath, "JSON file");
        if (!l.csvPath.empty()) csv = run.AddOutput(l.csvPath, "CSV file");
        if (!l.drawsPath.empty()) draws = run.AddOutput(l.drawsPath, "draws file");
        if (!l.matrixPath.empty()) matrix = run.AddOutput(l.matrixPath, "matrix file");
        if (!l.plotsDir.empty()) run.AddOutput(l.plotsDir, "plots folder", true);
    };
    const auto extras = [&](RunSequence& run) {
        const FinishedRun f{run.DataPath(), run.ReportPath(), run.Reader().data, run.SummaryOfData(), run.Result()};
        warnings = ConvergenceWarnings(f);
        if (!l.jsonPath.empty()) run.Output(json).Write(ResultsJson(f));
        if (!l.csvPath.empty()) run.Output(csv).Write(ResultsCsv(f));
        if (!l.drawsPath.empty()) WriteDraws(f, run.Output(draws));
        if (!l.matrixPath.empty()) run.Output(matrix).Write(MatrixCsv(f));
        if (!l.plotsDir.empty()) WritePlots(f, l.plotsDir, [&](const std::string& p) { run.CheckNotInUse(p, "plot"); });
    };
    const auto notice = [program](const std::string& n) { std::fprintf(stderr, "%s: note: %s\n", program, n.c_str()); };
    const RunOutcome outcome = RunAnalysis(l.data, l.report, options, extras, l.input, notice, declare);
    progress.reset();
    for (const std::string& w : warnings) std::fprintf(stderr, "%s: warning: %s\n", program, w.c_str());
    return outcome;
}

}  // namespace polychoric
