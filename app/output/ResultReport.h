#pragma once
// The results report: Shift-JIS (code page 932), CR LF after every line, no
// byte-order mark. It is written beside the chosen path and moved into place
// by Close, so a run that stops part-way leaves any earlier file at that path
// as it was and no half-written report.

#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "input/DataSet.h"
#include "output/OutputFile.h"

namespace polychoric {

// The report cannot be created, written or put in place.
class ReportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ResultReport {
public:
    ResultReport() = default;
    ResultReport(const ResultReport&) = delete;
    ResultReport& operator=(const ResultReport&) = delete;
    ~ResultReport();  // abandons a report that was not closed

    // Starts a new report for path (not yet visible there). A path that names
    // a device or a pipe is written to directly. Throws ReportError.
    void Open(const std::string& path);
    // A report kept in memory, read with Text().
    void OpenMemory();
    bool IsOpen() const { return open_; }
    std::string Text() const { return memory_.str(); }

    // jointThresholds adds a line saying that the thresholds were sampled with rho.
    void WriteHead(const std::string& inputPath, bool jointThresholds = false);
    void WriteDataError(std::int32_t n, const std::string& row);
    // A missing code reads NA. For table files the codes are shown as written
    // in the file and the case identifiers, when known, in place of the numbers.
    void WriteDataSummary(std::int32_t NVar, const std::vector<std::string>& VarName,
                          const std::vector<std::int32_t>& NCat, std::int32_t N,
                          const CodeTable& Dat, const DataSet* table = nullptr);
    void WriteCorrelations(const Matrix& r);
    // low and K as in Summary: the lines of unused end categories say so.
    void WriteCumulative(const std::vector<std::int32_t>& NCat, const Matrix& Cumx,
                         const std::vector<std::int32_t>& low = {}, const std::vector<std::int32_t>& K = {});
    void WriteThresholds(const std::vector<std::int32_t>& NCat, const Matrix& Cx,
                         const std::vector<std::int32_t>& low = {}, const std::vector<std::int32_t>& K = {});
    // cases, when not negative, is the pair's number of cases with both values.
    void WritePairStart(const std::string& nameX, const std::string& nameY, std::int32_t cases = -1);
    void WritePairSummary(double mean, double q1, double median, double q3, double lower,
                          double upper);
    void WriteMatrix(const std::string& title, const std::vector<std::string>& VarName,
                     const Matrix& M);

    // Writes out and syncs everything, without putting it in place yet. Throws ReportError.
    void Flush();
    // Flushes the report and puts it in place, replacing any file there. Throws ReportError.
    void Close();
    // Of the report's path, taken when it was opened.
    const FileIdentity& Identity() const { return file_.Identity(); }
    // The file under the report, for a commit together with other outputs
    // (after Flush; Close then only ends the report).
    OutputFile& File() { return file_; }
    // Drops the unfinished report; the path keeps what it had.
    void Abandon();

private:
    void line(const std::string& text);
    void blocks(const char* label, const std::vector<std::int32_t>& NCat, const Matrix& values,
                const std::vector<std::int32_t>& low, const std::vector<std::int32_t>& K);

    void drain();
    bool open_ = false;
    bool inMemory_ = false;
    OutputFile file_;
    std::string pending_;  // written to file_ in large pieces
    std::ostringstream memory_;
};

}  // namespace polychoric
