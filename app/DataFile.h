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

#include "DataSet.h"
#include "OutputFile.h"
#include "TextCodec.h"

namespace polychoric {

class ResultReport;

// Largest category count accepted; more would only exhaust memory and time.
inline constexpr std::int32_t kMaxCategories = 1000;
// Largest number of variables accepted: 50 million pairs already, and the
// matrices of the run grow with its square.
inline constexpr std::int32_t kMaxVariables = 10000;

// A data file that cannot be read or is malformed. The message names the
// file and, where there is one, the line.
class DataFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How to read the data file, as the user asked.
struct InputOptions {
    // Auto: by the name's extension (any case): .csv and .tsv are tables;
    // .sav and .zsav SPSS, .dta Stata and .sas7bdat SAS files; .txt and .dat
    // the marker format when a line begins with "/", else a table when a
    // delimiter fits; anything else the marker format.
    enum class Format { Auto, Marker, Csv, Tsv, Sav, Dta, Sas7bdat };
    Format format = Format::Auto;
    TextEncoding encoding = TextEncoding::Detect;
    char delimiter = 0;                      // tables: the field separator, 0 to find it
    std::string idColumn;                   // table files: the column of case identifiers
    bool rowNames = true;                    // tables: a first column of row names is the identifier
    std::vector<std::int32_t> missingCodes;  // codes that mean a missing answer
    // The variables to analyse, by name or position from 1: these in this
    // order (all when empty), without those dropped.
    std::vector<std::string> columns, drop;
    bool IsMissingCode(std::int32_t v) const;
};

// NA and ., which mean a missing answer in both formats.
bool IsMissingMark(const std::string& field);

// The format the data file is read in.
InputOptions::Format FormatOf(const std::string& path, const InputOptions& input);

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

// The largest data file and line read (a file of this size is far beyond any
// questionnaire; the bounds keep a wrong path such as /dev/zero from
// exhausting memory).
std::uint64_t DataFileLimit();
inline constexpr std::size_t kLineLimit = std::size_t{64} << 20;

// The whole file at path, read once from one descriptor (so a pipe works and
// a file replaced meanwhile cannot mix versions), within the bounds above;
// display names it in messages. identity, when given, receives what was
// opened. Throws DataFileError.
std::string ReadFileBytes(const std::string& path, const std::string& display, FileIdentity* identity = nullptr);

// Token pos (from 0) of str, splitting at space, tab, comma, ideographic space
// and solidus, with runs of separators counting as one; "" when there are fewer.
std::string SeekStr(const std::string& str, std::int32_t pos);

// A field for a message, in quotes, control characters (a NUL would cut the
// message short) shown as \xNN.
std::string QuotedField(const std::string& s);

// Every token of str, as SeekStr counts them, in one pass.
std::vector<std::string_view> Tokens(const std::string& str);

// Decimal 32-bit integer with optional surrounding white space and sign.
bool ParseInt32(const std::string& text, std::int32_t& value);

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
