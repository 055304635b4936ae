#include "CommandLine.h"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

#include "output/OutputFile.h"
#include "output/Outputs.h"
#include "run/UsableCpus.h"

namespace polychoric {

void CommandLine::AddTo(CLI::App& app, const std::string& jobsHelp) {
    jobs = UsableCpus();
    app.add_option("DATA_FILE", data,
                   "the data file: the marker format; a table with a header row (.csv, .tsv, or .txt and .dat "
                   "without marker lines); SPSS .sav/.zsav, Stata .dta or SAS .sas7bdat")
        ->required();
    app.add_option("REPORT_FILE", report, "where to write the report")->required();
    app.add_flag("-q,--quiet", quiet, "no progress display");
    app.add_flag("--exact", exact,
                 "decide every Metropolis step from the exact log likelihoods (slower; the same results)");
    app.add_option("--format", format, "how to read DATA_FILE (default: by its name)")
        ->check(CLI::IsMember({"auto", "marker", "csv", "tsv", "sav", "dta", "sas7bdat"}));
    app.add_option("--delimiter", delimiter,
                   "a table's field separator: comma (or ','), semicolon (';'), tab, bar ('|') or space "
                   "(default: found from the first rows)")
        ->check(CLI::IsMember({",", ";", "tab", "\\t", "|", "bar", "comma", "semicolon", "space"}).description(""))
        ->type_name("SEP");
    app.add_flag("--no-row-names", noRowNames,
                 "a table's first column without a name is a variable, not row names (the case identifiers)");
    app.add_option("--columns", input.columns, "analyse only these variables, in this order (names or positions from 1)")
        ->type_name("A,B,...")
        ->delimiter(',')
        ->allow_extra_args(false);
    app.add_option("--drop", input.drop, "leave these variables out (names or positions from 1)")
        ->type_name("A,B,...")
        ->delimiter(',')
        ->allow_extra_args(false);
    app.add_option("--encoding", encoding,
                   "DATA_FILE's encoding without a byte-order mark (default: UTF-8 when valid, else Shift-JIS)")
        ->check(CLI::IsMember({"auto", "utf-8", "cp932"}));
    app.add_option("--id", input.idColumn, "a table file's column of case identifiers (not a variable)")
        ->type_name("NAME");
    app.add_option("--missing", input.missingCodes,
                   "a code that means a missing answer, such as -99 or 9 (repeatable); "
                   "empty fields, NA and . are always missing")
        ->type_name("CODE")
        // One code per --missing, so that the file names after it stay file names.
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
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
        ->check(CLI::Range(std::uint32_t{0}, std::uint32_t{4294967295U}))  // a range message, not "could not convert"
        ->each([this](const std::string&) { seeded = true; });
    app.add_option("-j,--jobs", jobs, jobsHelp)->check(CLI::Range(1, 4096));
}

void CommandLine::Finish() {
    using Format = InputOptions::Format;
    input.format = format == "marker" ? Format::Marker
                   : format == "csv"  ? Format::Csv
                   : format == "tsv"  ? Format::Tsv
                   : format == "sav"  ? Format::Sav
                   : format == "dta"  ? Format::Dta
                   : format == "sas7bdat" ? Format::Sas7bdat
                                      : Format::Auto;
    input.delimiter = delimiter == "," || delimiter == "comma"       ? ','
                      : delimiter == ";" || delimiter == "semicolon" ? ';'
                      : delimiter == "tab" || delimiter == "\\t"     ? '\t'
                      : delimiter == "|" || delimiter == "bar"       ? '|'
                      : delimiter == "space"                         ? ' '
                                                                     : '\0';
    input.rowNames = !noRowNames;
    input.encoding = encoding == "utf-8"   ? TextEncoding::Utf8
                     : encoding == "cp932" ? TextEncoding::Cp932
                                           : TextEncoding::Detect;
}

std::string CommandLine::Hint(int argc, const char* const* argv) {
    auto code = [](const std::string& a) {
        return !a.empty() && a.find_first_not_of("0123456789", a[0] == '-' ? 1 : 0) == std::string::npos &&
               a != "-";
    };
    for (int k = 1; k + 2 < argc; ++k)
        if (std::string(argv[k]) == "--missing" && code(argv[k + 1]) && code(argv[k + 2]))
            return std::string("each code needs its own --missing: --missing ") + argv[k + 1] + " --missing " +
                   argv[k + 2];
    return "";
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
    // From the start: a closed pipe on stderr must not end the run at its first note.
    InstallOutputSignalHandlers();
    std::unique_ptr<TerminalProgress> progress;
    if (!l.quiet) {
        const bool terminal = ::isatty(STDERR_FILENO);
        progress = std::make_unique<TerminalProgress>(stderr, terminal);
        if (chainCounts && terminal) options.progress = progress.get();
        options.observer = progress.get();
    }
    std::vector<std::string> warnings, notes;
    // Every output is checked and created before the first chain runs.
    std::size_t json = 0, csv = 0, draws = 0, matrix = 0, plots = 0;
    RunSequence* sequence = nullptr;
    const auto declare = [&](RunSequence& run) {
        sequence = &run;
        if (!l.jsonPath.empty()) json = run.AddOutput(l.jsonPath, "JSON file");
        if (!l.csvPath.empty()) csv = run.AddOutput(l.csvPath, "CSV file");
        if (!l.drawsPath.empty()) draws = run.AddOutput(l.drawsPath, "draws file");
        if (!l.matrixPath.empty()) matrix = run.AddOutput(l.matrixPath, "matrix file");
        if (!l.plotsDir.empty())
            plots = run.AddFolder(l.plotsDir, "plots folder", [](const DataSet& d) { return PlotNames(d.NVar); });
    };
    // The kept draws leave each pair as soon as it is finished (its plot made,
    // its draws spooled), so that memory does not grow with the pairs. A
    // failure here is raised once the estimation is over.
    DrawsSpool spool;
    std::once_flag spoolOpened, pairsListed;
    PairList pairList;
    std::mutex failing;
    std::exception_ptr failure;
    if (options.keepDraws)
        options.finishedPair = [&](std::size_t k, PairEstimate& e) {
            try {
                const DataSet& d = sequence->Reader().data;
                if (!l.plotsDir.empty()) {
                    std::call_once(pairsListed, [&] { pairList = AllPairs(d.NVar); });
                    const auto [i, j] = pairList[k];
                    WritePairPlot(d, static_cast<std::size_t>(i), static_cast<std::size_t>(j), e, sequence->Folder(plots));
                }
                if (!l.drawsPath.empty()) {
                    std::call_once(spoolOpened, [&] {
                        const auto nv = static_cast<std::size_t>(d.NVar);
                        spool.Open(sequence->Output(draws).Folder(), nv * (nv - 1) / 2, sequence->Output(draws).Path());
                    });
                    spool.Take(k, e);
                }
                std::vector<std::vector<double>>().swap(e.diagnostics.draws);
            } catch (...) {
                const std::lock_guard<std::mutex> hold(failing);
                if (!failure) failure = std::current_exception();
            }
        };
    const auto extras = [&](RunSequence& run) {
        if (failure) std::rethrow_exception(failure);
        const FinishedRun f{run.DataPath(), run.ReportPath(), run.Reader().data, run.SummaryOfData(), run.Result()};
        warnings = ConvergenceWarnings(f);
        notes = RunNotes(f);
        const auto writing = [&](const std::string& path, std::uint64_t bytes = 0) {
            if (progress) progress->Writing(path, bytes);
        };
        if (!l.jsonPath.empty()) writing(l.jsonPath), run.Output(json).Write(ResultsJson(f));
        if (!l.csvPath.empty()) writing(l.csvPath), run.Output(csv).Write(ResultsCsv(f));
        if (!l.drawsPath.empty()) {
            writing(l.drawsPath);
            spool.WriteCsv(f, run.Output(draws), [&](std::uint64_t bytes) { writing(l.drawsPath, bytes); });
        }
        if (!l.matrixPath.empty()) writing(l.matrixPath), run.Output(matrix).Write(MatrixCsv(f));
        if (!l.plotsDir.empty()) writing(l.plotsDir + "/heatmap.svg"), WriteHeatmap(f, run.Folder(plots));
    };
    const auto notice = [program](const std::string& n) { std::fprintf(stderr, "%s: note: %s\n", program, n.c_str()); };
    const RunOutcome outcome = RunAnalysis(l.data, l.report, options, extras, l.input, notice, declare);
    progress.reset();
    for (const std::string& n : notes) std::fprintf(stderr, "%s: note: %s\n", program, n.c_str());
    for (const std::string& w : warnings) std::fprintf(stderr, "%s: warning: %s\n", program, w.c_str());
    return outcome;
}

}  // namespace polychoric
