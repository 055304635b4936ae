#pragma once
// The data file: five sections opened by marker lines (a line whose first
// character is "/"): the number of variables, the category counts, the names
// (after a skipped label), the data rows (after a skipped case identifier),
// and the end of the data. Read in two passes, ScanFile and ReadData.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "input/DataSet.h"
#include "input/InputFile.h"

namespace polychoric {

class ResultReport;

// The open data file: its lines, decoded, and the position of the next one.
class TextReader {
public:
    // Reads and decodes the whole file. Throws DataFileError.
    void Open(const std::string& path, TextEncoding encoding = TextEncoding::Detect);
    // The same for bytes already read; name stands for the file in messages.
    void Load(const std::string& name, const std::string& bytes, TextEncoding encoding = TextEncoding::Detect);
    // The encoding the file was read in, and whether it was assumed (see DecodedText).
    const std::string& Encoding() const { return encoding_; }
    bool EncodingAssumed() const { return assumed_; }
    void Close();
    bool IsOpen() const { return open_; }
    // False at the end of the file.
    bool ReadLine(std::string& line);
    // 1-based number of the line read last.
    std::size_t LineNumber() const { return next_; }
    const std::string& Path() const { return path_; }

private:
    std::vector<std::string> lines_;
    std::size_t next_ = 0;
    bool open_ = false;
    std::string path_;
    std::string encoding_;
    bool assumed_ = false;
};

// Token pos (from 0) of str, splitting at space, tab, comma, ideographic space
// and solidus, with runs of separators counting as one; "" when there are fewer.
std::string SeekStr(const std::string& str, std::int32_t pos);

class DataFileReader {
public:
    TextReader fin;
    DataSet data;
    InputOptions input;
    // What the user should know about how the file was read (an assumed
    // encoding, names or fields that do not match the counts).
    std::vector<std::string> notes;

    // First pass: NVar, NCat, VarName and the count N of data rows; closes the file.
    void ScanFile(const std::string& path);
    // The first pass over bytes already read, named name in messages.
    void ScanBytes(const std::string& name, const std::string& bytes);
    // Opens the file again for the second pass.
    void Reopen(const std::string& path);
    void ReopenBytes(const std::string& name, const std::string& bytes);
    // Second pass on the reopened file: reads Dat, writes each row with a code
    // outside 1..NCat[j] to the report, closes the file, returns the number of such rows.
    std::int32_t ReadData(ResultReport& report);
    // Reads up to and including the next marker line. Throws at the end of the file.
    void SeekSlash();

private:
    void scan();
    [[noreturn]] void fail(const std::string& what) const;
    std::string nextLine(const char* expected);
    std::string valueLine(const char* expected);
    void parseRow(const std::string& row, std::int32_t k, std::vector<std::int32_t>* codes);
    void note(const std::string& what);
    void noteEncoding(const std::string& name, const std::string& encoding, bool assumed);
    int markersSeen_ = 0;
    bool table_ = false;
    bool surplusNoted_ = false;
};

}  // namespace polychoric
