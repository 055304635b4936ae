#include "run/RunSequence.h"

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <new>

#include "estimation/Memory.h"
#include "input/TableFile.h"

#include "estimation/PairPool.h"
#include "run/Stages.h"

namespace polychoric {

namespace fs = std::filesystem;

std::string FullPath(const std::string& path) {
    std::error_code ec;
    const fs::path full = fs::absolute(fs::path(path), ec);
    if (ec) return path;
    // After a symbolic link ".." is the link target's parent, which only the file system knows.
    if (path.find("..") != std::string::npos) {
        const fs::path resolved = fs::weakly_canonical(full, ec);
        if (!ec) return resolved.string();
    }
    return full.lexically_normal().string();
}

std::string OpeningPath(const std::string& path) {
    std::error_code ec;
    const fs::path full = fs::absolute(fs::path(path), ec);
    return ec ? path : full.string();
}


template <class F>
auto RunSequence::guarded(const std::string& during, F&& step) -> decltype(step()) {
    try {
        return step();
    } catch (const RunError&) {
        report_.Abandon();
        AbandonOutputs();
        throw;
    } catch (const std::bad_alloc&) {
        // Named by the step (no bare std::bad_alloc); the memory goes with what is abandoned.
        report_.Abandon();
        AbandonOutputs();
        reader_.fin.Close();
        throw RunError(OutOfMemoryMessage(during));
    } catch (const std::exception& e) {
        report_.Abandon();
        AbandonOutputs();
        reader_.fin.Close();
        throw RunError(e.what());
    }
}

namespace {

// An empty path would mean the working folder; refused with its own message.
std::string nonEmpty(const std::string& path, const std::string& what) {
    if (path.empty()) throw RunError("the " + what + " path is empty (\"\"); name a file");
    return OpeningPath(path);
}

}  // namespace

std::size_t RunSequence::AddOutput(const std::string& path, const std::string& what, bool folder) {
    if (folder) return AddFolder(path, what, nullptr);
    outputs_.push_back({nonEmpty(path, what), what, false, nullptr, nullptr, nullptr, nullptr});
    return outputs_.size() - 1;
}

std::size_t RunSequence::AddFolder(const std::string& path, const std::string& what,
                                   std::function<std::vector<std::string>(const DataSet&)> names,
                                   std::function<bool(const std::string&)> own) {
    outputs_.push_back({nonEmpty(path, what), what, true, nullptr, nullptr, std::move(names), std::move(own)});
    return outputs_.size() - 1;
}

void RunSequence::checkDescriptors() const {
    // Beyond those open now the commit needs a few (a copy, a folder's sync,
    // a file of a folder of outputs at a time).
    constexpr rlim_t kSpare = 8;
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
    rlim_t open = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d)) ++open;
        ::closedir(d);
        open -= 3;  // ".", ".." and the listing's own
    }
    if (open + kSpare > limit.rlim_cur)
        throw RunError("too few file descriptors for the outputs: " + std::to_string(open) + " of the limit of " +
                       std::to_string(limit.rlim_cur) + " are open and the outputs need " + std::to_string(kSpare) +
                       " more; raise the limit (ulimit -n) or write fewer outputs");
}

void RunSequence::refuseInUse(const std::string& path, const std::string& what, bool againstReport,
                              std::size_t others) const {
    FileIdentity id;
    if (!IdentityOf(path, id)) return;  // its creation will say why
    if (id == dataIdentity_)
        throw RunError("the output file " + FullPath(path) + " is the data file itself; choose another name for the " +
                       what);
    FileIdentity other;
    if (againstReport && !reportOpening_.empty() && IdentityOf(reportOpening_, other) && other == id)
        throw RunError("the " + what + " " + FullPath(path) + " is the report itself; choose another name");
    for (std::size_t k = 0; k < others && k < outputs_.size(); ++k) {
        const Extra& x = outputs_[k];
        if (!x.folder && IdentityOf(x.path, other) && other == id)
            throw RunError("the " + what + " " + FullPath(path) + " is also the " + x.what + "; choose another name");
    }
}

void RunSequence::CheckNotInUse(const std::string& path, const std::string& what) const {
    refuseInUse(path, what, true, outputs_.size());
}

void RunSequence::ScanData(const std::string& dataPath) {
    dataPath_ = FullPath(dataPath);
    const std::string opening = OpeningPath(dataPath);
    guarded("reading " + dataPath_, [&] {
        // Handed over: the reader keeps one copy of the text, for both passes.
        reader_.ScanBytes(dataPath_, ReadFileBytes(opening, dataPath_, &dataIdentity_));
        reader_.ReopenKept();
    });
}

void RunSequence::CancelOutput() { reader_.fin.Close(); }

void RunSequence::OpenReport(const std::string& reportPath) {
    guarded("creating the report " + FullPath(reportPath), [&] {
        reportOpening_ = nonEmpty(reportPath, "report");
        reportPath_ = FullPath(reportPath);
        refuseInUse(reportOpening_, "report", false, 0);
        // Every other output against the data file, the report and those before it; then all are created.
        for (std::size_t k = 0; k < outputs_.size(); ++k)
            refuseInUse(outputs_[k].path, outputs_[k].what, !outputs_[k].folder, k);
        report_.Open(reportOpening_);
        for (Extra& x : outputs_) {
            if (!x.folder) {
                x.file = std::make_unique<OutputFile>();
                x.file->Open(x.path, x.what);
                continue;
            }
            // The folder's files against the data file, the report and the other outputs.
            const std::vector<std::string> names = x.names ? x.names(reader_.data) : std::vector<std::string>{};
            for (const std::string& name : names) refuseInUse((fs::path(x.path) / name).string(), "plot", true, outputs_.size());
            x.staged = std::make_unique<StagedFolder>();
            x.staged->Check(x.path, x.what, names, x.own);
        }
        checkDescriptors();
        report_.WriteHead(dataPath_, options_.jointThresholds);
    });
}

std::int32_t RunSequence::CheckData() {
    return guarded("checking " + dataPath_, [&] {
        const std::int32_t errors = ReadData(reader_, report_);
        // The other outputs name variables and pairs (a table's names are checked as it is read).
        const std::string clash = outputs_.empty() ? "" : CollidingPairLabels(reader_.data.VarName);
        if (!clash.empty())
            throw RunError(dataPath_ + ": " + clash + " (the JSON, CSV, draws, matrix and plots name them)");
        if (errors == 0) {
            // The memory before the pairs' own checks, which take a while for many variables.
            try {
                CheckMemory(MemoryNeeded(reader_.data, options_, !outputs_.empty()),
                            MemoryAvailable(RunThreads(options_.jobs)));
            } catch (const InsufficientMemoryError& e) {
                throw RunError(dataPath_ + ": " + e.what());
            }
            try {
                CheckUsable(reader_.data);
            } catch (const UnusableDataError& e) {
                // Named like the reader's errors: the file, then what is wrong with it.
                throw UnusableDataError(dataPath_ + ": " + e.what());
            }
        }
        return errors;
    });
}

void RunSequence::Analyse() {
    guarded("estimating the pairs of " + dataPath_, [&] {
        const DataSet& d = reader_.data;
        report_.WriteDataSummary(d.NVar, d.VarName, d.NCat, d.N, d.Dat, d.table ? &d : nullptr);
        summary_ = SummariseData(d, report_);
        result_ = EstimateAllPairs(d, summary_, report_, OnPool(options_));
    });
}

void RunSequence::WriteOutputs(const std::function<void(RunSequence&)>& write) {
    guarded("writing the outputs of " + dataPath_, [&] { write(*this); });
}

void RunSequence::AbandonOutputs() {
    for (Extra& x : outputs_) {
        if (x.file) x.file->Abandon();
        if (x.staged) x.staged->Abandon();
    }
}

void RunSequence::Finish() {
    guarded("putting the report " + reportPath_ + " in place", [&] {
        report_.Flush();
        std::vector<OutputFile*> files;
        std::vector<StagedFolder*> folders;
        for (Extra& x : outputs_) {
            if (x.file) files.push_back(x.file.get());
            if (x.staged) folders.push_back(x.staged.get());
        }
        files.push_back(&report_.File());  // the report last
        CommitTogether(files, folders);
        report_.Close();
    });
}

RunOutcome RunAnalysis(const std::string& dataPath, const std::string& reportPath,
                       const EstimationOptions& options,
                       const std::function<void(RunSequence&)>& finished, const InputOptions& input,
                       const std::function<void(const std::string&)>& notice,
                       const std::function<void(RunSequence&)>& before) {
    RunSequence run(options, input);
    try {
        if (before) before(run);
        run.ScanData(dataPath);
        run.OpenReport(reportPath);
        const std::int32_t faulty = run.CheckData();
        if (notice)
            for (const std::string& n : run.Reader().notes) notice(n);
        if (faulty > 0) {
            run.AbandonOutputs();  // only the report lists faulty rows
            run.Finish();
            return {RunStatus::DataErrors, "Input Data Error\n" + run.ReportPath() + " was saved."};
        }
        run.Analyse();
        if (finished) run.WriteOutputs(finished);
        run.Finish();
        return {RunStatus::Finished, run.ReportPath() + " was saved."};
    } catch (const RunError& e) {
        return {RunStatus::Stopped, e.what()};
    } catch (const std::bad_alloc&) {
        // Outside the steps (declaring the outputs, the notes); the run abandons its files as it ends.
        return {RunStatus::Stopped, OutOfMemoryMessage("running " + FullPath(dataPath))};
    }
}

}  // namespace polychoric
