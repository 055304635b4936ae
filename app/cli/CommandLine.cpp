/*
 * Turns the command line into the settings of one analysis, runs it and writes the extra results
 * it asked for. The options are bound to fields that the parse fills; Finish then converts the
 * format, separator and encoding words, and Estimation derives the estimation settings. Run hooks
 * ExtraOutputs into the analysis in three places: Prepare before it starts, Declare to register
 * the outputs, and Write for what can only be written from the whole result. Plots and draws are
 * handled pair by pair during the estimation, so their errors are stored and surface in Write.
 */
#include "CommandLine.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

#include "SimdPath.h"
#include "output/OutputFile.h"
#include "output/Outputs.h"
#include "run/Columns.h"
#include "run/UsableCpus.h"

namespace polychoric {

namespace {

// A path given empty ("", an unset shell variable) is a usage error, before
// anything is read: it would name no file at all.
CLI::Validator named(const std::string& what, const char* kind = "file") {
    // CLI11 takes an empty return as acceptance and any other text as the error to show. With
    // "plots folder" and "folder", an empty argument gives: the plots folder path is empty ("");
    // name a folder.
    return CLI::Validator(
        [what, kind](std::string& path) -> std::string {
            return path.empty() ? "the " + what + " path is empty (\"\"); name a " + kind : "";
        },
        "");
}

}  // namespace

// Binds each option to a field of this object, and the seed's callback captures this, so the
// object must stay in place until the parse is over.
void CommandLine::AddTo(CLI::App& app, const std::string& jobsHelp) {
    // Set before the parse, so that it stands as the default when -j is absent.
    jobs = UsableCpus();
    app.add_option("DATA_FILE", data,
                   "the data file: the marker format; a table with a header row (.csv, .tsv, or .txt and .dat "
                   "without marker lines); SPSS .sav/.zsav/.por, Stata .dta, SAS .sas7bdat/.xpt; the first sheet of "
                   "an .xlsx or .ods workbook")
        ->required()
        ->check(named("data file"));
    app.add_option("REPORT_FILE", report, "where to write the report")->required()->check(named("report"));
    app.add_flag("-q,--quiet", quiet, "no progress display");
    app.add_flag("--exact", exact,
                 "decide every Metropolis step from the exact log likelihoods (slower; the same results)");
    app.add_option("--thresholds", thresholds,
                   "fixed: each variable's thresholds held at its margin's values (the default); joint: "
                   "sampled with rho in each pair, so that the intervals carry their uncertainty")
        ->check(CLI::IsMember({"fixed", "joint"}));
    // The words accepted here must match the chain in Finish: one added only here would pass the
    // check and then be read as auto.
    app.add_option("--format", format, "how to read DATA_FILE (default: by its name)")
        ->check(CLI::IsMember({"auto", "marker", "csv", "tsv", "sav", "dta", "sas7bdat", "xpt", "por", "xlsx", "ods"}));
    app.add_option("--sheet", input.sheet, "a workbook's sheet to read, by name or position from 1 (default: the first)")
        ->type_name("NAME|N");
    // The empty description keeps the long set of accepted spellings out of the help. The entry
    // "\\t" is a backslash and a t, two characters, which is what a shell passes for a quoted
    // '\t'.
    app.add_option("--delimiter", delimiter,
                   "a table's field separator: comma (or ','), semicolon (';'), tab, bar ('|') or space "
                   "(default: found from the first rows)")
        ->check(CLI::IsMember({",", ";", "tab", "\\t", "|", "bar", "comma", "semicolon", "space"}).description(""))
        ->type_name("SEP");
    app.add_flag("--no-row-names", noRowNames,
                 "a table's first column without a name is a variable, not row names (the case identifiers)");
    // One argument holds the whole list, split at commas. Without allow_extra_args(false) the
    // option would go on taking words, and in --columns a,b data.csv report.txt the two file names
    // would become columns.
    app.add_option("--columns", input.columns, "analyse only these variables, in this order (names or positions from 1)")
        ->type_name("A,B,...")
        ->delimiter(',')
        ->allow_extra_args(false);
    app.add_option("--drop", input.drop, "leave these variables out (names or positions from 1)")
        ->type_name("A,B,...")
        ->delimiter(',')
        ->allow_extra_args(false);
    app.add_option("--encoding", encoding,
                   "DATA_FILE's encoding without a byte-order mark: " + EncodingNames() +
                       " (default: UTF-8 when valid, Windows-1252 where Shift-JIS would garble the names, else "
                       "Shift-JIS)")
        ->check(CLI::Validator(
            [](std::string& name) -> std::string {
                // Only the validity of the name matters here; e is discarded and Finish looks the
                // name up again.
                TextEncoding e;
                if (EncodingByName(name, e)) return "";
                return QuotedField(name) + " is not an encoding this program reads: choose " + EncodingNames();
            },
            "ENCODING"));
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
        ->type_name("FILE")
        ->check(named("JSON file"));
    app.add_option("--csv", csvPath, "also write one row per pair as CSV")->type_name("FILE")->check(named("CSV file"));
    app.add_option("--draws", drawsPath,
                   "also write every posterior draw as CSV (.chain, .iteration, .draw, one column per pair)")
        ->type_name("FILE")
        ->check(named("draws file"));
    app.add_option("--matrix", matrixPath, "also write the matrix of posterior means as CSV with the names")
        ->type_name("FILE")
        ->check(named("matrix file"));
    app.add_option("--plots", plotsDir, "also write SVG plots (heatmap, traces, densities) into DIR")
        ->type_name("DIR")
        ->check(named("plots folder", "folder"));
    // The callback records that the option was given, so a seed equal to the field's initial value
    // still counts as chosen.
    app.add_option("--seed", seed,
                   "give every pair and chain a random stream of its own, derived from N "
                   "(without it, the same fixed streams for every pair)")
        ->type_name("N")
        ->check(CLI::Range(kMinSeed, kMaxSeed))  // a range message, not "could not convert"
        ->each([this](const std::string&) { seeded = true; });
    app.add_option("-j,--jobs", jobs, jobsHelp)->check(CLI::Range(kMinJobs, kMaxJobs));
}

// Call after the parse and before input is used. The sheet, columns, dropped variables, identifier
// and missing codes need no step here, because their options write straight into input.
void CommandLine::Finish() {
    using Format = InputOptions::Format;
    input.format = format == "marker" ? Format::Marker
                   : format == "csv"  ? Format::Csv
                   : format == "tsv"  ? Format::Tsv
                   : format == "sav"  ? Format::Sav
                   : format == "dta"  ? Format::Dta
                   : format == "sas7bdat" ? Format::Sas7bdat
                   : format == "xpt"  ? Format::Xpt
                   : format == "por"  ? Format::Por
                   : format == "xlsx" ? Format::Xlsx
                   : format == "ods"  ? Format::Ods
                                      : Format::Auto;
    // A zero character, the result when no spelling matches, asks the reader to find the separator
    // itself.
    input.delimiter = delimiter == "," || delimiter == "comma"       ? ','
                      : delimiter == ";" || delimiter == "semicolon" ? ';'
                      : delimiter == "tab" || delimiter == "\\t"     ? '\t'
                      : delimiter == "|" || delimiter == "bar"       ? '|'
                      : delimiter == "space"                         ? ' '
                                                                     : '\0';
    input.rowNames = !noRowNames;
    // The option's check has already refused unknown names, so the fallback serves a field that
    // the parse left without a usable name.
    if (!EncodingByName(encoding, input.encoding)) input.encoding = TextEncoding::Detect;
}

// Spots --missing followed by two codes. In --missing -99 9 data.csv the option takes only -99, so
// 9 would be read as the data file; the hint then reads --missing -99 --missing 9. Returns an
// empty string when the pattern does not occur.
std::string CommandLine::Hint(int argc, const char* const* argv) {
    // Digits with an optional leading minus. A lone "-" needs its own test, because the search
    // from position 1 finds nothing wrong with it. The size of the number is not checked, as this
    // only shapes a hint.
    auto code = [](const std::string& a) {
        return !a.empty() && a.find_first_not_of("0123456789", a[0] == '-' ? 1 : 0) == std::string::npos &&
               a != "-";
    };
    // The bound k + 2 < argc keeps both following arguments inside argv.
    for (int k = 1; k + 2 < argc; ++k)
        if (std::string(argv[k]) == "--missing" && code(argv[k + 1]) && code(argv[k + 2]))
            return std::string("each code needs its own --missing: --missing ") + argv[k + 1] + " --missing " +
                   argv[k + 2];
    return "";
}

EstimationOptions CommandLine::Estimation() const {
    EstimationChoice choice;
    choice.jobs = jobs;
    // Copied only when the user gave a seed; otherwise the choice keeps its unseeded state and the
    // fixed streams apply.
    if (seeded) choice.seed = seed;
    choice.exact = exact;
    choice.jointThresholds = thresholds == "joint";
    EstimationOptions options = EstimationFor(choice, !plotsDir.empty() || !drawsPath.empty(),
                                              !jsonPath.empty() || !csvPath.empty());  // the maximum likelihood is shown only there
    options.thresholdDiagnostics = !jsonPath.empty();  // the thresholds' R-hat, ESS and MCSE are JSON-only
    return options;
}

ExtraOutputs::ExtraOutputs(const CommandLine& line) : line_(line) {}

ExtraOutputs::~ExtraOutputs() = default;

// Must run before the options are handed to the analysis. The callback keeps this, so the object
// has to outlive the estimation, and it uses sequence_, so Declare must have run before the first
// pair finishes.
void ExtraOutputs::Prepare(EstimationOptions& options) {
    const CommandLine& l = line_;
    // The kept draws leave each pair as soon as it is finished (its plot made,
    // its draws spooled), so that memory does not grow with the pairs. A
    // failure here is raised once the estimation is over.
    if (options.keepDraws)
        options.finishedPair = [this, &l](std::size_t k, PairEstimate& e) {
            // Nothing may escape from the callback: an error in a plot or the spool is kept for
            // Write instead of breaking into the estimation.
            try {
                const DataSet& d = sequence_->Reader().data;
                if (!l.plotsDir.empty()) {
                    // The list is built at the first finished pair, since the number of variables
                    // is known only once the data are read. The once flag lets several threads
                    // arrive here together; k is then a position in that list.
                    std::call_once(pairsListed_, [&] { pairList_ = AllPairs(d.NVar); });
                    const auto [i, j] = pairList_[k];
                    WritePairPlot(d, static_cast<std::size_t>(i), static_cast<std::size_t>(j), e, sequence_->Folder(plots_));
                }
                if (!l.drawsPath.empty()) {
                    std::call_once(spoolOpened_, [&] {
                        const auto nv = static_cast<std::size_t>(d.NVar);
                        // Each unordered pair counts once: 5 variables give 5 * 4 / 2 = 10 columns
                        // of draws.
                        spool_.Open(sequence_->Output(draws_).Folder(), nv * (nv - 1) / 2, sequence_->Output(draws_).Path());
                    });
                    spool_.Take(k, e);
                }
                // Comes after both the plot and the spool, which read the draws. Swapping with an
                // empty temporary gives the storage back, whereas clear() would keep the outer
                // vector's capacity.
                std::vector<std::vector<double>>().swap(e.diagnostics.draws);
            } catch (...) {
                // Several pairs can fail at once; the lock makes the first stored error stay and
                // later ones are dropped.
                const std::lock_guard<std::mutex> hold(failing_);
                if (!failure_) failure_ = std::current_exception();
            }
        };
}

void ExtraOutputs::Declare(RunSequence& run) {
    // Every output is checked and created before the first chain runs.
    const CommandLine& l = line_;
    sequence_ = &run;
    // An empty path means the output was not asked for, which is unambiguous because named refuses
    // an empty argument. The handles are set only under these conditions, so Write must test the
    // same ones before using them.
    if (!l.jsonPath.empty()) json_ = run.AddOutput(l.jsonPath, "JSON file");
    if (!l.csvPath.empty()) csv_ = run.AddOutput(l.csvPath, "CSV file");
    if (!l.drawsPath.empty()) draws_ = run.AddOutput(l.drawsPath, "draws file");
    if (!l.matrixPath.empty()) matrix_ = run.AddOutput(l.matrixPath, "matrix file");
    // The names of the plots depend on the number of variables, so a function of the data is
    // passed instead of a list.
    if (!l.plotsDir.empty())
        plots_ = run.AddFolder(
            l.plotsDir, "plots folder", [](const DataSet& d) { return PlotNames(d.NVar); }, IsPlotName);
}

void ExtraOutputs::Write(RunSequence& run, const std::function<void(const std::string&, std::uint64_t)>& writing) {
    const CommandLine& l = line_;
    // First of all, so that no extra result is written from here after a pair's plot or draws have
    // failed.
    if (failure_) std::rethrow_exception(failure_);
    // Holds references into run, not copies, so it must not outlive run.
    const FinishedRun f{run.DataPath(), run.ReportPath(), run.Reader().data, run.SummaryOfData(), run.Result()};
    warnings_ = ConvergenceWarnings(f);
    notes_ = RunNotes(f);
    if (f.data.NVar < 2)
        notes_.insert(notes_.begin(), f.dataPath + " has one variable, so there is no pair to estimate: the report "
                                                   "holds the variable's summary alone");
    // The byte count stays 0 for an announcement; the draws file calls again with its progress.
    // Without a writing callback this does nothing.
    const auto tell = [&](const std::string& path, std::uint64_t bytes = 0) {
        if (writing) writing(path, bytes);
    };
    // The comma keeps both steps under the if and in order: the path is announced before the text
    // is built, which may itself take time.
    if (!l.jsonPath.empty()) tell(l.jsonPath), run.Output(json_).Write(ResultsJson(f));
    if (!l.csvPath.empty()) tell(l.csvPath), run.Output(csv_).Write(ResultsCsv(f));
    if (!l.drawsPath.empty()) {
        tell(l.drawsPath);
        spool_.WriteCsv(f, run.Output(draws_), [&](std::uint64_t bytes) { tell(l.drawsPath, bytes); });
    }
    if (!l.matrixPath.empty()) tell(l.matrixPath), run.Output(matrix_).Write(MatrixCsv(f));
    // The pair plots were already made as their pairs finished; the heatmap needs all the
    // estimates and so comes last.
    if (!l.plotsDir.empty()) tell(l.plotsDir + "/heatmap.svg"), WriteHeatmap(f, run.Folder(plots_));
}

RunOutcome CommandLineRun::Run(EstimationOptions options, const char* program, bool chainCounts) {
    const CommandLine& l = line_;
    // From the start: a closed pipe on stderr must not end the run at its first note.
    InstallOutputSignalHandlers();
    // Affects only the warnings: the path in use is whatever CurrentSimdPath reports. Names are
    // compared exactly, so capitals do not match.
    if (const char* forced = std::getenv("POLYCHORIC_SIMD")) {
        bool known = false;
        for (cmmn::SimdPath p : {cmmn::SimdPath::Avx512, cmmn::SimdPath::Avx2, cmmn::SimdPath::Sse2, cmmn::SimdPath::Scalar})
            if (std::strcmp(forced, cmmn::SimdPathName(p)) == 0) {
                // Set before the availability test, so that a valid name the processor lacks gets
                // one warning and not the unknown-name warning as well.
                known = true;
                if (!cmmn::SimdPathAvailable(p))
                    std::fprintf(stderr, "%s: warning: POLYCHORIC_SIMD=%s: this processor has no %s; using %s\n", program,
                                 forced, forced, cmmn::SimdPathName(cmmn::CurrentSimdPath()));
            }
        if (!known)
            std::fprintf(stderr,
                         "%s: warning: POLYCHORIC_SIMD=%s names no vector path (avx512, avx2, sse2 or scalar); "
                         "using %s\n",
                         program, forced, cmmn::SimdPathName(cmmn::CurrentSimdPath()));
    }
    std::unique_ptr<TerminalProgress> progress;
    if (!l.quiet) {
        const bool terminal = ::isatty(STDERR_FILENO);
        progress = std::make_unique<TerminalProgress>(stderr, terminal);
        // Chain counts are shown only on a terminal and when the caller wants them, while the
        // observer below is set for redirected output too.
        if (chainCounts && terminal) options.progress = progress.get();
        options.observer = progress.get();
    }
    ExtraOutputs extra(l);
    extra.Prepare(options);
    const auto declare = [&](RunSequence& run) { extra.Declare(run); };
    const auto extras = [&](RunSequence& run) {
        extra.Write(run, [&](const std::string& path, std::uint64_t bytes) {
            // progress is null in a quiet run.
            if (progress) progress->Writing(path, bytes);
        });
    };
    const auto notice = [program](const std::string& n) { std::fprintf(stderr, "%s: note: %s\n", program, n.c_str()); };
    const RunOutcome outcome = RunAnalysis(l.data, l.report, options, extras, l.input, notice, declare);
    // Ends the display before the notes and warnings are printed. options still holds plain
    // pointers to it, so it must not be used for another estimation after this.
    progress.reset();
    // Notes and warnings are filled in by Write, so both lists stay empty when the run stops
    // before that step.
    for (const std::string& n : extra.Notes()) std::fprintf(stderr, "%s: note: %s\n", program, n.c_str());
    for (const std::string& w : extra.Warnings()) std::fprintf(stderr, "%s: warning: %s\n", program, w.c_str());
    return outcome;
}

}  // namespace polychoric
