#pragma once
// One analysis from a data file to a finished report, step by step, so that
// every front end (command line, desktop) walks the same road:
//   ScanData -> OpenReport -> CheckData -> (faulty rows: Finish) or (Analyse -> Finish).
// Any step may throw RunError; the report is then abandoned: nothing appears
// at the output path and any earlier file there is left as it was.

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "DataFile.h"
#include "Estimation.h"
#include "ResultReport.h"
#include "Summary.h"

namespace polychoric {

class RunError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Full path, as shown in the report and in messages.
std::string FullPath(const std::string& path);

class RunSequence {
public:
    explicit RunSequence(EstimationOptions options = {}, InputOptions input = {}) : options_(options) {
        reader_.input = std::move(input);
    }

    // First pass over the data file, then reopens it for the second pass.
    void ScanData(const std::string& dataPath);
    // The user chose no output file: closes the data file.
    void CancelOutput();
    // Opens the report and writes its head. Refuses an output path that is the
    // data file itself, under any spelling or link.
    void OpenReport(const std::string& reportPath);
    // Second pass; returns the number of rows with codes out of range, which
    // the report now lists. When there are none, the data are also checked
    // for what the estimation needs.
    std::int32_t CheckData();
    // Summary and estimation stages.
    void Analyse();
    // Closes the report and puts it in place.
    void Finish();

    const std::string& DataPath() const { return dataPath_; }
    const std::string& ReportPath() const { return reportPath_; }
    const DataFileReader& Reader() const { return reader_; }
    const EstimationResult& Result() const { return result_; }
    const Summary& SummaryOfData() const { return summary_; }

private:
    template <class F>
    auto guarded(F&& step) -> decltype(step());

    EstimationOptions options_;
    DataFileReader reader_;
    ResultReport report_;
    Summary summary_;
    EstimationResult result_;
    std::string dataPath_, reportPath_;
};

// Outcome of a whole run for a front end without dialogs.
enum class RunStatus { Finished = 0, DataErrors = 1, Stopped = 2 };

struct RunOutcome {
    RunStatus status;
    std::string message;  // what to tell the user
};

// finished, when given, runs once the report is in place (for further
// outputs); a RunError from it stops the run.
// input says how to read the data file; notice, when given, receives what the
// user should know about how it was read, once the data are checked.
RunOutcome RunAnalysis(const std::string& dataPath, const std::string& reportPath,
                       const EstimationOptions& options,
                       const std::function<void(const RunSequence&)>& finished = nullptr,
                       const InputOptions& input = {},
                       const std::function<void(const std::string&)>& notice = nullptr);

}  // namespace polychoric
