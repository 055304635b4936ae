#pragma once
// What the data file formats share: the bytes read within bounds, the choice
// of format, the user's reading options, the error type, the limits, the
// tokens, the integer parser, quoted fields for messages and the missing marks.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "input/FileIdentity.h"
#include "input/OptionWords.h"
#include "input/TextCodec.h"

namespace polychoric {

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
    // .sav and .zsav SPSS, .por SPSS portable, .dta Stata, .sas7bdat SAS and
    // .xpt SAS transport files; .xlsx and .ods workbooks; .txt and .dat the
    // marker format when a line begins with "/", else a table when a
    // delimiter fits; anything else the marker format. Files that are no
    // tables at all (R's data files, PDF, ...) are told by their first bytes.
    enum class Format { Auto, Marker, Csv, Tsv, Sav, Dta, Sas7bdat, Xpt, Por, Xlsx, Ods };
    Format format = Format::Auto;
    std::string sheet;                       // workbooks: the sheet by name or position from 1; the first when empty
    TextEncoding encoding = TextEncoding::Detect;
    char delimiter = 0;                      // tables: the field separator, 0 to find it
    std::string idColumn;                   // table files: the column of case identifiers
    bool rowNames = true;                    // tables: a first column of row names is the identifier
    std::vector<std::int32_t> missingCodes;  // codes that mean a missing answer
    // The variables to analyse, by name or position from 1: these in this
    // order (all when empty), without those dropped.
    std::vector<std::string> columns, drop;
    // How the messages spell the options (--drop, drop =, drop=[...]).
    OptionWords words;
    bool IsMissingCode(std::int32_t v) const;
};

// NA and ., which mean a missing answer in both formats.
bool IsMissingMark(const std::string& field);

// The extension of path in lower case, with its dot (".csv").
std::string LowerExtension(const std::string& path);

// The format the data file is read in.
InputOptions::Format FormatOf(const std::string& path, const InputOptions& input);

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

// Gives the whole pages of text before position upTo back to the system
// (they read as zeros afterwards), from position released on, which it
// advances; for text read once, front to back, so that a large file is not
// held whole beside what is read from it. Does nothing for small steps.
void ReleaseConsumed(std::string& text, std::size_t upTo, std::size_t& released);

// A field for a message, in quotes, control characters (a NUL would cut the
// message short) shown as \xNN.
std::string QuotedField(const std::string& s);

// Every token of str, as SeekStr counts them, in one pass.
std::vector<std::string_view> Tokens(const std::string& str);

// Decimal 32-bit integer with optional surrounding white space and sign.
bool ParseInt32(const std::string& text, std::int32_t& value);

// Decoded text, or the decoding error as the data file's error naming name and the line.
// Bytes handed over are decoded in place where they are the text already.
DecodedText DecodeDataFile(const std::string& name, std::string bytes, TextEncoding encoding);

}  // namespace polychoric
