#pragma once
// The command line both command-line programs share: the options, and how a
// run turns them into outputs, progress and messages.

#include <CLI/CLI.hpp>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "input/DataFile.h"
#include "estimation/Estimation.h"
#include "output/Outputs.h"
#include "run/RunSequence.h"
#include "TerminalProgress.h"

namespace polychoric {

struct CommandLine {
    std::string data, report;
    bool quiet = false;
    bool exact = false;
    std::string thresholds = "fixed";
    int jobs = 1;
    std::string format = "auto", encoding = "auto", delimiter;
    bool noRowNames = false;
    InputOptions input;
    std::string jsonPath, csvPath, plotsDir, drawsPath, matrixPath;
    std::uint32_t seed = 0;
    bool seeded = false;

    // Declares every option on app; jobsHelp says what --jobs counts.
    void AddTo(CLI::App& app, const std::string& jobsHelp);
    // After parsing: the options that need the parsed values.
    void Finish();
    EstimationOptions Estimation() const;
    // After a parse error: a line that points to the likely slip ("--missing 9 8"
    // where each code needs its own --missing), or "".
    static std::string Hint(int argc, const char* const* argv);
};

// The outputs beside the report that a command line asks for: the options
// hooked (the pairs' draws and plots leave as each pair finishes), the
// outputs declared on the run before its report is opened, and written once
// the analysis is done.
class ExtraOutputs {
public:
    explicit ExtraOutputs(const CommandLine& line);
    ~ExtraOutputs();
    ExtraOutputs(const ExtraOutputs&) = delete;
    ExtraOutputs& operator=(const ExtraOutputs&) = delete;
    // Before the run starts; options must be the run's.
    void Prepare(EstimationOptions& options);
    void Declare(RunSequence& run);
    // Also collects the warnings and notes that the results call for;
    // writing, when given, hears of each output as it is written.
    void Write(RunSequence& run, const std::function<void(const std::string&, std::uint64_t)>& writing = nullptr);
    const std::vector<std::string>& Warnings() const { return warnings_; }
    const std::vector<std::string>& Notes() const { return notes_; }

private:
    const CommandLine& line_;
    std::size_t json_ = 0, csv_ = 0, draws_ = 0, matrix_ = 0, plots_ = 0;
    RunSequence* sequence_ = nullptr;
    DrawsSpool spool_;
    std::once_flag spoolOpened_, pairsListed_;
    PairList pairList_;
    std::mutex failing_;
    std::exception_ptr failure_;
    std::vector<std::string> warnings_, notes_;
};

// One run as a command-line program makes it: outputs declared before the
// estimation, written after it, warnings and notes on stderr.
class CommandLineRun {
public:
    explicit CommandLineRun(const CommandLine& line) : line_(line) {}
    // progress: shown on stderr unless --quiet; the chains' counts only when
    // chainCounts and stderr is a terminal.
    RunOutcome Run(EstimationOptions options, const char* program, bool chainCounts);

private:
    const CommandLine& line_;
};

}  // namespace polychoric
