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
#include <vector>

#include "input/DataFile.h"
#include "estimation/Estimation.h"
#include "output/OutputFile.h"
#include "output/ResultReport.h"
#include "estimation/Summary.h"

namespace polychoric {

class RunError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Full path, as shown in the report and in messages (tidied as text: for
// display only, never for opening).
std::string FullPath(const std::string& path);
// Absolute path as the kernel will resolve it: the working folder in front
// of a relative path, nothing else changed.
std::string OpeningPath(const std::string& path);


class RunSequence {
public:
    explicit RunSequence(EstimationOptions options = {}, InputOptions input = {}) : options_(options) {
        reader_.input = std::move(input);
    }

    // Another output of the run besides the report (what names it in
    // messages); checked and created with the report, before any estimation,
    // and put in place with it. folder: a folder that files are written into.
    // Returns its number for Output().
    std::size_t AddOutput(const std::string& path, const std::string& what, bool folder = false);
    // A folder of outputs whose file names follow from the data (checked with
    // the others before the estimation); its files are staged and put in
    // place with the report.
    // own: the names of this program's files there (see StagedFolder::Check).
    std::size_t AddFolder(const std::string& path, const std::string& what,
                          std::function<std::vector<std::string>(const DataSet&)> names,
                          std::function<bool(const std::string&)> own = nullptr);
    OutputFile& Output(std::size_t k) { return *outputs_[k].file; }
    StagedFolder& Folder(std::size_t k) { return *outputs_[k].staged; }
    // Refuses a path that is the data file or another output of the run.
    void CheckNotInUse(const std::string& path, const std::string& what) const;

    // Reads the data file once, from one descriptor, and runs the first pass
    // on its text; the second pass reads the same text.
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
    // Runs write (which fills the outputs) as a step of the run: an error in
    // it abandons everything.
    void WriteOutputs(const std::function<void(RunSequence&)>& write);
    // Drops the other outputs (a run whose report lists faulty rows has none).
    void AbandonOutputs();
    // Puts the outputs and the report in place, all or none.
    void Finish();

    const std::string& DataPath() const { return dataPath_; }
    const std::string& ReportPath() const { return reportPath_; }
    const DataFileReader& Reader() const { return reader_; }
    const EstimationResult& Result() const { return result_; }
    const Summary& SummaryOfData() const { return summary_; }

private:
    // Runs step; any failure abandons the outputs and becomes a RunError
    // (running out of memory one that says during what).
    template <class F>
    auto guarded(const std::string& during, F&& step) -> decltype(step());
    // Refuses path (an output called what) when it is the data file, the
    // report (when againstReport) or one of the first `others` other outputs.
    void refuseInUse(const std::string& path, const std::string& what, bool againstReport, std::size_t others) const;

    // Refuses to start with too few descriptors left for writing the outputs.
    void checkDescriptors() const;

    struct Extra {
        std::string path, what;
        bool folder = false;
        std::unique_ptr<OutputFile> file;
        std::unique_ptr<StagedFolder> staged;
        std::function<std::vector<std::string>(const DataSet&)> names;
        std::function<bool(const std::string&)> own;
    };
    EstimationOptions options_;
    std::vector<Extra> outputs_;
    FileIdentity dataIdentity_;
    DataFileReader reader_;
    ResultReport report_;
    Summary summary_;
    EstimationResult result_;
    std::string dataPath_, reportPath_;
    std::string reportOpening_;  // the report's path as it is opened
};

// Outcome of a whole run for a front end without dialogs.
enum class RunStatus { Finished = 0, DataErrors = 1, Stopped = 2 };

struct RunOutcome {
    RunStatus status;
    std::string message;  // what to tell the user
};

// before, when given, runs before the report is opened (to add outputs);
// finished once the analysis is done, before anything is put in place (to
// write the outputs); a RunError from either stops the run.
// input says how to read the data file; notice, when given, receives what the
// user should know about how it was read, once the data are checked.
RunOutcome RunAnalysis(const std::string& dataPath, const std::string& reportPath,
                       const EstimationOptions& options,
                       const std::function<void(RunSequence&)>& finished = nullptr,
                       const InputOptions& input = {},
                       const std::function<void(const std::string&)>& notice = nullptr,
                       const std::function<void(RunSequence&)>& before = nullptr);

}  // namespace polychoric
