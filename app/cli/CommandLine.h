#pragma once
// The command line both command-line programs share: the options, and how a
// run turns them into outputs, progress and messages.

#include <CLI/CLI.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "input/DataFile.h"
#include "estimation/Estimation.h"
#include "run/RunSequence.h"
#include "TerminalProgress.h"

namespace polychoric {

struct CommandLine {
    std::string data, report;
    bool quiet = false;
    bool exact = false;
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
