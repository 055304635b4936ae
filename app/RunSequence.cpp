#include "RunSequence.h"

#include <sys/stat.h>

#include <filesystem>

namespace polychoric {

namespace fs = std::filesystem;

std::string FullPath(const std::string& path) {
    std::error_code ec;
    const fs::path full = fs::absolute(fs::path(path), ec);
    return ec ? path : full.lexically_normal().string();
}

namespace {

// True when both paths name one existing file (same device and inode).
bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

template <class F>
auto RunSequence::guarded(F&& step) -> decltype(step()) {
    try {
        return step();
    } catch (const RunError&) {
        report_.Abandon();
        throw;
    } catch (const std::exception& e) {
        report_.Abandon();
        reader_.fin.Close();
        throw RunError(e.what());
    }
}

void RunSequence::ScanData(const std::string& dataPath) {
    dataPath_ = FullPath(dataPath);
    guarded([&] {
        reader_.ScanFile(dataPath_);
        reader_.Reopen(dataPath_);
    });
}

void RunSequence::CancelOutput() { reader_.fin.Close(); }

void RunSequence::OpenReport(const std::string& reportPath) {
    reportPath_ = FullPath(reportPath);
    guarded([&] {
        if (sameFile(dataPath_, reportPath_))
            throw RunError("the output file " + reportPath_ +
                           " is the data file itself; choose another name for the report");
        report_.Open(reportPath_);
        report_.WriteHead(dataPath_);
    });
}

std::int32_t RunSequence::CheckData() {
    return guarded([&] {
        const std::int32_t errors = reader_.ReadData(report_);
        if (errors == 0) CheckUsable(reader_.data);
        return errors;
    });
}

void RunSequence::Analyse() {
    guarded([&] {
        const DataSet& d = reader_.data;
        report_.WriteDataSummary(d.NVar, d.VarName, d.NCat, d.N, d.Dat, d.table ? &d : nullptr);
        summary_ = SummariseData(d, report_);
        result_ = EstimateAllPairs(d, summary_, report_, options_);
    });
}

void RunSequence::Finish() {
    guarded([&] { report_.Close(); });
}

RunOutcome RunAnalysis(const std::string& dataPath, const std::string& reportPath,
                       const EstimationOptions& options,
                       const std::function<void(const RunSequence&)>& finished, const InputOptions& input,
                       const std::function<void(const std::string&)>& notice) {
    RunSequence run(options, input);
    try {
        run.ScanData(dataPath);
        run.OpenReport(reportPath);
        const std::int32_t faulty = run.CheckData();
        if (notice)
            for (const std::string& n : run.Reader().notes) notice(n);
        if (faulty > 0) {
            run.Finish();
            return {RunStatus::DataErrors, "Input Data Error\n" + run.ReportPath() + " was saved."};
        }
        run.Analyse();
        run.Finish();
        if (finished) finished(run);
        return {RunStatus::Finished, run.ReportPath() + " was saved."};
    } catch (const RunError& e) {
        return {RunStatus::Stopped, e.what()};
    }
}

}  // namespace polychoric
