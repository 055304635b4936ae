/*
 * Takes one analysis from a data file to finished outputs that succeed or fail together. ScanData
 * reads the file into memory once and keeps its identity, so that both reading passes see the same
 * bytes and an output that is the data file can be refused. Extra outputs are declared with
 * AddOutput, created with the report in OpenReport, filled by the later steps and put in place by
 * Finish. The working steps run through guarded, which abandons the report and the extras on
 * failure. RunAnalysis makes the calls in order and turns RunError into an outcome.
 */
#include "RunSequence.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <filesystem>

namespace polychoric {

namespace fs = std::filesystem;

std::string FullPath(const std::string& path) {
    std::error_code ec;
    const fs::path full = fs::absolute(fs::path(path), ec);
    if (ec) return path;
    // After a symbolic link ".." is the link target's parent, which only the file system knows.
    if (path.find("..") != std::string::npos) {
        // weakly_canonical resolves links in the part of the path that exists, so an output not
        // yet created still gets a full name. If it fails, the purely textual cleaning below is
        // used.
        const fs::path resolved = fs::weakly_canonical(full, ec);
        if (!ec) return resolved.string();
    }
    return full.lexically_normal().string();
}

// Unlike FullPath this keeps ".." and links as given and leaves them to the system when the file
// is opened; textual cleaning could turn link/../a into a different file.
std::string OpeningPath(const std::string& path) {
    std::error_code ec;
    const fs::path full = fs::absolute(fs::path(path), ec);
    return ec ? path : full.string();
}

// A quarter of physical memory, held between 256 MiB and 2 GiB: a machine with 4 GiB allows 1 GiB,
// one with 16 GiB stops at 2 GiB. When sysconf gives no answer the quarter is 0 and the lower
// bound applies.
std::uint64_t DataFileLimit() {
    const long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
    const std::uint64_t quarter = pages > 0 && size > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size) / 4 : 0;
    return std::clamp<std::uint64_t>(quarter, std::uint64_t{256} << 20, std::uint64_t{2} << 30);
}

namespace {

// The whole file from one descriptor, within the limits.
std::string readOnce(const std::string& display, const std::string& path, FileIdentity& identity) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw DataFileError(display + ": cannot open the data file: " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        throw DataFileError(display + ": cannot read the data file: it is a directory");
    }
    // Taken from the open descriptor and not from the path, so the identity belongs to the very
    // file whose bytes are read, even if the path is replaced meanwhile.
    identity = {st.st_dev, st.st_ino, ""};
    const std::uint64_t limit = DataFileLimit();
    std::string bytes;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            // close may change errno, so the value is saved for the message.
            const int err = errno;
            ::close(fd);
            throw DataFileError(display + ": cannot read the data file: " + std::strerror(err));
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        // Checked as the data arrive, so reading stops at most one buffer past the limit. A file
        // of exactly the limit is accepted.
        if (bytes.size() > limit) {
            ::close(fd);
            throw DataFileError(display + ": the data file is larger than " + std::to_string(limit >> 20) +
                                " MiB; is it the right file?");
        }
    }
    ::close(fd);
    // A line beyond the bound is no questionnaire either.
    std::size_t line = 1, start = 0;
    // The index runs one past the last byte so that a final line without a line break is measured
    // too. In "a\r\nb" the break at 1 moves on to 2, so the pair counts once and the next line
    // starts at 3.
    for (std::size_t i = 0; i <= bytes.size(); ++i)
        if (i == bytes.size() || bytes[i] == '\n' || bytes[i] == '\r') {
            if (i - start > kLineLimit)
                throw DataFileError(display + ": line " + std::to_string(line) + " is longer than " +
                                    std::to_string(kLineLimit >> 20) + " MiB; is it the right file?");
            if (i < bytes.size() && bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
            ++line;
            start = i + 1;
        }
    return bytes;
}

}  // namespace

// RunError is caught first because it is itself a std::exception: it goes on unchanged, while
// others are rewrapped with their text. The deduced return type serves void steps as well as
// CheckData's count.
template <class F>
auto RunSequence::guarded(F&& step) -> decltype(step()) {
    try {
        return step();
    } catch (const RunError&) {
        report_.Abandon();
        // file is null for folders and for outputs that OpenReport has not created yet.
        for (Extra& x : outputs_)
            if (x.file) x.file->Abandon();
        throw;
    } catch (const std::exception& e) {
        report_.Abandon();
        for (Extra& x : outputs_)
            if (x.file) x.file->Abandon();
        reader_.fin.Close();
        throw RunError(e.what());
    }
}

// Only records the output, so it must be called before OpenReport, which creates the file. The
// returned index stays valid while outputs_ grows; a reference might not.
std::size_t RunSequence::AddOutput(const std::string& path, const std::string& what, bool folder) {
    outputs_.push_back({OpeningPath(path), what, folder, nullptr});
    return outputs_.size() - 1;
}

// Compares file identities and not spellings, so a link is caught too. An entry with the same path
// is passed over, because it may be the declared output being checked.
void RunSequence::CheckNotInUse(const std::string& path, const std::string& what) const {
    FileIdentity id;
    if (!IdentityOf(path, id)) return;  // its creation will say why
    if (id == dataIdentity_)
        throw RunError("the output file " + FullPath(path) + " is the data file itself; choose another name for the " +
                       what);
    FileIdentity other;
    if (path != reportPath_ && !reportPath_.empty() && IdentityOf(reportPath_, other) && other == id)
        throw RunError("the " + what + " " + FullPath(path) + " is the report itself; choose another name");
    for (const Extra& x : outputs_)
        if (x.path != path && !x.folder && IdentityOf(x.path, other) && other == id)
            throw RunError("the " + what + " " + FullPath(path) + " is also the " + x.what + "; choose another name");
}

void RunSequence::ScanData(const std::string& dataPath) {
    dataPath_ = FullPath(dataPath);
    const std::string opening = OpeningPath(dataPath);
    guarded([&] {
        // Fills dataIdentity_, which OpenReport compares with the outputs; ScanData therefore has
        // to come first.
        dataBytes_ = readOnce(dataPath_, opening, dataIdentity_);
        reader_.ScanBytes(dataPath_, dataBytes_);
        reader_.ReopenBytes(dataPath_, dataBytes_);
    });
}

void RunSequence::CancelOutput() { reader_.fin.Close(); }

void RunSequence::OpenReport(const std::string& reportPath) {
    const std::string opening = OpeningPath(reportPath);
    reportPath_ = FullPath(reportPath);
    guarded([&] {
        FileIdentity id;
        if (IdentityOf(opening, id) && id == dataIdentity_)
            throw RunError("the output file " + reportPath_ +
                           " is the data file itself; choose another name for the report");
        // Every other output is checked against the data file, the report and each other, then created.
        for (Extra& x : outputs_) {
            FileIdentity mine;
            if (!IdentityOf(x.path, mine)) continue;  // its creation will say why
            if (mine == dataIdentity_)
                throw RunError("the output file " + FullPath(x.path) + " is the data file itself; choose another name for the " + x.what);
            FileIdentity report;
            if (!x.folder && IdentityOf(opening, report) && report == mine)
                throw RunError("the " + x.what + " " + FullPath(x.path) + " is the report itself; choose another name");
            for (const Extra& y : outputs_) {
                if (&y == &x || y.folder) continue;
                FileIdentity other;
                // The entries lie in one vector, so address order is declaration order and each
                // pair is compared once: the third output is held against the first and the
                // second.
                if (&y < &x && IdentityOf(y.path, other) && other == mine)
                    throw RunError("the " + x.what + " " + FullPath(x.path) + " is also the " + y.what + "; choose another name");
            }
        }
        report_.Open(opening);
        for (Extra& x : outputs_) {
            if (x.folder) {
                PrepareFolder(x.path, x.what);
                continue;
            }
            x.file = std::make_unique<OutputFile>();
            x.file->Open(x.path, x.what);
        }
        report_.WriteHead(dataPath_);
    });
}

std::int32_t RunSequence::CheckData() {
    return guarded([&] {
        const std::int32_t errors = reader_.ReadData(report_);
        // Only tested without faulty rows: a throw here would abandon the report that has to list
        // them.
        if (errors == 0) CheckUsable(reader_.data);
        return errors;
    });
}

void RunSequence::Analyse() {
    guarded([&] {
        const DataSet& d = reader_.data;
        // Each stage writes its part to the report as it runs, so the order of these calls is the
        // order of the report. The estimation also needs the finished summary_.
        report_.WriteDataSummary(d.NVar, d.VarName, d.NCat, d.N, d.Dat, d.table ? &d : nullptr);
        summary_ = SummariseData(d, report_);
        result_ = EstimateAllPairs(d, summary_, report_, options_);
    });
}

void RunSequence::WriteOutputs(const std::function<void(RunSequence&)>& write) {
    guarded([&] { write(*this); });
}

void RunSequence::AbandonOutputs() {
    for (Extra& x : outputs_)
        if (x.file) x.file->Abandon();
}

void RunSequence::Finish() {
    guarded([&] {
        // Everything written and synced first, so that a full disk leaves nothing in place.
        report_.Flush();
        for (Extra& x : outputs_)
            if (x.file) x.file->Flush();
        for (Extra& x : outputs_)
            if (x.file) x.file->Commit();
        // The report comes last: if committing an extra output fails, guarded can still abandon
        // it.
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
        // Runs first so that the extra outputs are declared before OpenReport checks and creates
        // them.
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
        // Comes before Finish, so the extra outputs are filled before they are put in place, and
        // an exception from the callback abandons them together with the report.
        if (finished) run.WriteOutputs(finished);
        run.Finish();
        return {RunStatus::Finished, run.ReportPath() + " was saved."};
    } catch (const RunError& e) {
        return {RunStatus::Stopped, e.what()};
    }
}

}  // namespace polychoric
