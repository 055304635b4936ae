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
#include "input/Delimiter.h"
#include "input/InputFile.h"

namespace polychoric {

// The open data file: its text, decoded, and the position of the next line.
class TextReader {
public:
    // Reads and decodes the whole file. Throws DataFileError.
    void Open(const std::string& path, TextEncoding encoding = TextEncoding::Detect);
    // The same for bytes already read; name stands for the file in messages.
    void Load(const std::string& name, std::string bytes, TextEncoding encoding = TextEncoding::Detect);
    // Text decoded already.
    void LoadDecoded(const std::string& name, DecodedText text);
    // Hands the text over and closes (for reading it again later).
    DecodedText TakeText();
    // From now on the text before each line read is given back to the system
    // (see ReleaseConsumed): the lines are read once.
    void ReleaseAsRead() { releasing_ = true; }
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
    std::string text_;
    std::size_t at_ = 0, released_ = 0;  // the next line's start; how much is given back
    std::size_t next_ = 0;
    bool open_ = false, releasing_ = false;
    std::string path_;
    std::string encoding_;
    bool assumed_ = false;
};

// Token pos (from 0) of str, splitting at space, tab, comma, ideographic space
// and solidus, with runs of separators counting as one; "" when there are fewer.
std::string SeekStr(const std::string& str, std::int32_t pos);

// A .txt or .dat file named by its extension (no --format) without a line
// beginning with "/" is read as a table: the delimiter that makes it one
// (--delimiter's, else the one found); none (separator 0) for a marker file
// and for files of other names.
Delimiter TextTableDelimiter(const std::string& name, const std::string& text, const InputOptions& input);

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
    // The first pass over bytes already read, named name in messages. Bytes
    // handed over are decoded in place where they can be and kept, decoded,
    // for ReopenKept.
    void ScanBytes(const std::string& name, const std::string& bytes);
    void ScanBytes(const std::string& name, std::string&& bytes);
    // Opens the file again for the second pass.
    void Reopen(const std::string& path);
    void ReopenBytes(const std::string& name, const std::string& bytes);
    // The second pass on the text kept by ScanBytes(name, std::string&&).
    void ReopenKept();
    // Second pass on the reopened file: reads Dat, closes the file and returns
    // the rows with a code outside 1..NCat[j], as read, in file order (with a
    // note on where the first is). Without such rows, keeps the variables
    // input.columns and input.drop choose.
    std::vector<std::string> ReadData();
    // Reads up to and including the next marker line. Throws at the end of the file.
    void SeekSlash();

private:
    void scan();
    // --columns and --drop on the data read.
    void chooseVariables();
    [[noreturn]] void fail(const std::string& what) const;
    std::string nextLine(const char* expected);
    std::string valueLine(const char* expected);
    // Checks the row's codes; stores them in codes, and where they are
    // missing in missing, when given.
    void parseRow(const std::string& row, std::int32_t k, std::vector<std::vector<std::int32_t>>* codes,
                  std::vector<std::vector<bool>>* missing = nullptr);
    void note(const std::string& what);
    void noteEncoding(const std::string& name, const std::string& encoding, bool assumed);
    void scanDecoded(const std::string& name, DecodedText decoded, bool keep);
    // The first pass for an SPSS, Stata or SAS file; false for a text format.
    bool scanStatFile(const std::string& name, const std::string& bytes);
    int markersSeen_ = 0;
    bool table_ = false;
    DecodedText kept_;  // the marker file's text for the second pass
    std::string keptName_;
    bool surplusNoted_ = false;
};

}  // namespace polychoric
