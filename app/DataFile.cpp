/*
 * Turns the bytes of a data file into a DataSet, choosing between the marker layout, delimited
 * tables and SPSS, Stata and SAS files. ScanFile or ScanBytes comes first. For tables and
 * statistics files it does all the work and the later calls return at once; for the marker layout
 * it checks and counts the rows, then Reopen or ReopenBytes and ReadData go through the lines
 * again to store the codes. TextReader holds the decoded lines and the current position, from
 * which the line numbers in messages come. Errors in reading or layout leave as DataFileError.
 */
#include "DataFile.h"

#include <algorithm>
#include <cctype>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>

#include "Delimiter.h"
#include "ResultReport.h"
#include "StatFile.h"
#include "TableFile.h"
#include "TextCodec.h"

namespace polychoric {

namespace {

bool isMarker(const std::string& line) { return !line.empty() && line[0] == '/'; }

}  // namespace

std::string QuotedField(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        // Through unsigned char, since bytes of UTF-8 text can be negative as char and would then
        // pass as below 0x20. A tab becomes \x09; the five places of hex hold those four
        // characters and the closing NUL.
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        } else {
            out += c;
        }
    }
    return out + "'";
}

bool IsMissingMark(const std::string& field) { return field == "NA" || field == "."; }

bool InputOptions::IsMissingCode(std::int32_t v) const {
    return std::find(missingCodes.begin(), missingCodes.end(), v) != missingCodes.end();
}

namespace {

// Decoded text, or the decoding error as the data file's error.
DecodedText decodeDataFile(const std::string& name, const std::string& bytes, TextEncoding encoding) {
    try {
        return DecodeText(bytes, encoding);
    } catch (const DecodeError& e) {
        std::string also;
        if (encoding == TextEncoding::Detect && e.encoding().rfind("Shift-JIS", 0) == 0) {
            // Shift-JIS is the fallback: say where UTF-8, tried first, failed too.
            const std::vector<std::string> lines = SplitLines(bytes);
            std::size_t bad = 0;
            while (bad < lines.size() && IsValidUtf8(lines[bad])) ++bad;
            also = "; nor is the file UTF-8, which was tried first (line " + std::to_string(bad + 1) +
                   "); --encoding utf-8 or cp932 says which it should be";
        }
        throw DataFileError(name + ": line " + std::to_string(e.line()) + ": " + e.what() + also);
    }
}

std::string lowerExtension(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    // tolower is defined only for unsigned char values and EOF, hence the inner cast. Data.CSV
    // gives .csv.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

bool hasMarkerLine(const std::string& text) {
    if (isMarker(text)) return true;
    // In a CRLF pair the byte after the CR is the LF, which is no solidus; the search then finds
    // the LF itself and looks at the true start of the next line.
    for (std::size_t at = text.find_first_of("\r\n"); at != std::string::npos; at = text.find_first_of("\r\n", at + 1))
        if (at + 1 < text.size() && text[at + 1] == '/') return true;
    return false;
}

}  // namespace

// A format the user set wins over the extension. A .txt or .dat name also ends as Marker here;
// ScanBytes decides later, with the text at hand, whether it is a table.
InputOptions::Format FormatOf(const std::string& path, const InputOptions& input) {
    using Format = InputOptions::Format;
    if (input.format != Format::Auto) return input.format;
    const std::string ext = lowerExtension(path);
    if (ext == ".csv") return Format::Csv;
    if (ext == ".tsv") return Format::Tsv;
    if (ext == ".sav" || ext == ".zsav") return Format::Sav;
    if (ext == ".dta") return Format::Dta;
    if (ext == ".sas7bdat") return Format::Sas7bdat;
    return Format::Marker;
}

std::uint64_t DataFileLimit() {
    const long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
    // sysconf gives -1 when it cannot tell, which becomes 0 here and so the lower bound of 256
    // MiB. With 4 GiB of memory the limit is 1 GiB; with 16 GiB the quarter, 4 GiB, is cut to 2
    // GiB.
    const std::uint64_t quarter = pages > 0 && size > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size) / 4 : 0;
    return std::clamp<std::uint64_t>(quarter, std::uint64_t{256} << 20, std::uint64_t{2} << 30);
}

std::string ReadFileBytes(const std::string& path, const std::string& display, FileIdentity* identity) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw DataFileError(display + ": cannot open the data file: " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        throw DataFileError(display + ": cannot read the data file: it is a directory");
    }
    if (identity) *identity = {st.st_dev, st.st_ino, ""};
    const std::uint64_t limit = DataFileLimit();
    std::string bytes;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved before close, which may change errno.
            const int err = errno;
            ::close(fd);
            throw DataFileError(display + ": cannot read the data file: " + std::strerror(err));
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        // Checked against the bytes received and not a size from fstat, which says nothing useful
        // for a pipe or a device. The excess held is at most one buffer, 64 KiB.
        if (bytes.size() > limit) {
            ::close(fd);
            throw DataFileError(display + ": the data file is larger than " + std::to_string(limit >> 20) +
                                " MiB; is it the right file?");
        }
    }
    ::close(fd);
    // A line beyond the bound is no questionnaire either.
    std::size_t line = 1, start = 0;
    // i runs one past the last byte so that a final line without a line break is measured too.
    // CRLF counts as one break: in "ab", CR, LF, "cd" the break at 2 moves i to 3, and the next
    // line starts at 4.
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

void TextReader::Open(const std::string& path, TextEncoding encoding) {
    Close();
    path_ = path;
    Load(path, ReadFileBytes(path, path), encoding);
}

// Closes first and sets open_ last, so a decoding error leaves the reader closed, with no lines of
// an earlier file. The text is split once and the lines are kept until Close.
void TextReader::Load(const std::string& name, const std::string& bytes, TextEncoding encoding) {
    Close();
    path_ = name;
    const DecodedText decoded = decodeDataFile(name, bytes, encoding);
    lines_ = SplitLines(decoded.text);
    encoding_ = decoded.encoding;
    assumed_ = decoded.assumed;
    next_ = 0;
    open_ = true;
}

void TextReader::Close() {
    lines_.clear();
    next_ = 0;
    open_ = false;
}

bool TextReader::ReadLine(std::string& line) {
    if (next_ >= lines_.size()) return false;
    // next_ is the index of the line before the step and its 1-based number after it, which is
    // what LineNumber returns.
    line = lines_[next_++];
    return true;
}

// The views point into str, which must outlive them unchanged. Runs of separators vanish, so no
// token is empty and an empty field is not seen: "1,,3" gives two tokens, "1" and "3".
std::vector<std::string_view> Tokens(const std::string& str) {
    static const std::string kIdeographicSpace = "\xE3\x80\x80";  // U+3000 in UTF-8
    std::vector<std::string_view> out;
    auto separatorAt = [&](std::size_t at) -> std::size_t {
        const char c = str[at];
        if (c == ' ' || c == '\t' || c == ',' || c == '/') return 1;
        // 0xE3 can only begin a UTF-8 character, so this cannot match in the middle of one. Near
        // the end compare sees fewer than three bytes and finds them unequal.
        if (str.compare(at, 3, kIdeographicSpace) == 0) return 3;
        return 0;
    };
    std::size_t i = 0;
    while (i < str.size()) {
        if (std::size_t n = separatorAt(i)) {
            i += n;
            continue;
        }
        std::size_t end = i;
        while (end < str.size() && separatorAt(end) == 0) ++end;
        out.emplace_back(str.data() + i, end - i);
        i = end;
    }
    return out;
}

namespace {

// Token pos of a split line, empty past its end (as SeekStr).
std::string tokenAt(const std::vector<std::string_view>& tokens, std::int32_t pos) {
    // As no token is empty, an empty result tells callers that the line has too few.
    return pos >= 0 && static_cast<std::size_t>(pos) < tokens.size() ? std::string(tokens[static_cast<std::size_t>(pos)])
                                                                      : std::string();
}

}  // namespace

std::string SeekStr(const std::string& str, std::int32_t pos) { return tokenAt(Tokens(str), pos); }

// value is written only on success. Blanks inside the number, a sign alone and an empty text are
// refused.
bool ParseInt32(const std::string& text, std::int32_t& value) {
    auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    std::size_t i = 0, end = text.size();
    while (i < end && space(text[i])) ++i;
    while (end > i && space(text[end - 1])) --end;
    bool negative = false;
    if (i < end && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == end) return false;
    std::int64_t v = 0;
    for (; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
        // Stopping just past the 32-bit range keeps v far from overflow however many digits
        // follow. One above the maximum, 2147483648, must get through, since with a minus sign it
        // is the smallest valid value; without one the check after the loop refuses it.
        if (v > static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1) return false;
    }
    if (negative) v = -v;
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
        return false;
    value = static_cast<std::int32_t>(v);
    return true;
}

void DataFileReader::fail(const std::string& what) const {
    throw DataFileError(fin.Path() + ": line " + std::to_string(fin.LineNumber()) + ": " + what);
}

// Consumes the marker, so the next ReadLine gives the line after it. The count rises only when a
// marker is found, so markersSeen_ + 1 in the message is the number of the one sought.
void DataFileReader::SeekSlash() {
    std::string line;
    while (fin.ReadLine(line))
        if (isMarker(line)) {
            ++markersSeen_;
            return;
        }
    throw DataFileError(fin.Path() + ": end of file: marker line " +
                        std::to_string(markersSeen_ + 1) +
                        " (a line beginning with \"/\") is missing" +
                        (markersSeen_ == 0 ? "; if the file is a table with a header row, --format csv and --delimiter read it" : ""));
}

std::string DataFileReader::nextLine(const char* expected) {
    std::string line;
    if (!fin.ReadLine(line))
        throw DataFileError(fin.Path() + ": end of file: expected " + expected);
    return line;
}

// The line right after a marker, which must hold something.
std::string DataFileReader::valueLine(const char* expected) {
    // Only a line of no characters stops here; one of blanks goes on to the caller, which finds no
    // token or number in it.
    std::string line = nextLine(expected);
    if (line.empty()) fail(std::string("empty line after a marker line; expected ") + expected);
    return line;
}

// Checks that a data row has its NVar integer codes; stores them when codes is given.
void DataFileReader::parseRow(const std::string& row, std::int32_t k,
                              std::vector<std::int32_t>* codes) {
    const std::string kase = "case " + std::to_string(k + 1);
    if (row.empty()) fail("empty line inside the data block (" + kase + ")");
    // Split once: SeekStr for every field would rescan the line each time.
    const std::vector<std::string_view> tokens = Tokens(row);
    for (std::int32_t j = 0; j < data.NVar; ++j) {
        // Token 0 is the case identifier, so variable j is token j + 1: with three variables, "p7
        // 2 NA 3" gives 2, missing, 3. Without an identifier the first code would be taken for it.
        const std::string token = tokenAt(tokens, j + 1);
        if (token.empty())
            fail(kase + " has " + std::to_string(j) + " codes after its identifier; expected " +
                 std::to_string(data.NVar));
        std::int32_t v;
        if (IsMissingMark(token)) {
            v = DataSet::kMissing;
        } else if (!ParseInt32(token, v)) {
            fail("the code of variable " + VariableLabel(data.VarName[static_cast<std::size_t>(j)], static_cast<std::size_t>(j)) +
                 " in " + kase + " is not a 32-bit integer: " + QuotedField(token));
        } else if (input.IsMissingCode(v)) {
            // Replaced before any range check: ReadData exempts kMissing, so a listed code such as
            // 99 is no data error even when the variable has fewer categories.
            v = DataSet::kMissing;
        }
        if (codes) (*codes)[static_cast<std::size_t>(j)] = v;
    }
    // codes is null only in the first pass; noting the surplus there alone, and once per file,
    // keeps ReadData from repeating it.
    if (!codes && !surplusNoted_ && tokens.size() > static_cast<std::size_t>(data.NVar) + 1) {
        surplusNoted_ = true;
        note("line " + std::to_string(fin.LineNumber()) + ": " + kase + " has more than " +
             std::to_string(data.NVar) + " codes after its identifier; the rest of such rows is ignored");
    }
}

void DataFileReader::note(const std::string& what) { notes.push_back(fin.Path() + ": " + what); }

void DataFileReader::noteEncoding(const std::string& name, const std::string& encoding, bool assumed) {
    if (assumed)
        notes.push_back(name + ": read as " + encoding + " (no byte-order mark; --encoding utf-8 or cp932 says which)");
}

void DataFileReader::ScanFile(const std::string& path) { ScanBytes(path, ReadFileBytes(path, path)); }

void DataFileReader::ScanBytes(const std::string& name, const std::string& bytes) {
    // State left by an earlier file is cleared; input stays, and must be set before this call.
    data = DataSet{};
    notes.clear();
    markersSeen_ = 0;
    surplusNoted_ = false;
    using Format = InputOptions::Format;
    const Format format = FormatOf(name, input);
    // A table is read whole at once: there are no codes to check against declared counts.
    table_ = format != Format::Marker;
    // These are binary files, so they go to their own reader before any decoding as text.
    if (format == Format::Sav || format == Format::Dta || format == Format::Sas7bdat) {
        const StatFormat kind = format == Format::Sav ? StatFormat::Sav : format == Format::Dta ? StatFormat::Dta : StatFormat::Sas7bdat;
        FinishTable(name, ReadStatBytes(name, bytes, kind, input.idColumn), input, data, notes);
        return;
    }
    const DecodedText decoded = decodeDataFile(name, bytes, input.encoding);
    if (format != Format::Marker) noteEncoding(name, decoded.encoding, decoded.assumed);
    Delimiter delimiter{input.delimiter, false};
    // With a separator given, the text is looked at only for a decimal comma, and only when that
    // separator is ';'.
    if (!delimiter.separator) delimiter = SniffDelimiter(decoded.text);
    else delimiter.decimalComma = delimiter.separator == ';' && SniffDelimiter(decoded.text).decimalComma;
    const std::string ext = lowerExtension(name);
    // A .txt or .dat file without a marker line is a table when a delimiter fits.
    if (format == Format::Marker && input.format == Format::Auto && (ext == ".txt" || ext == ".dat") &&
        delimiter.separator && !hasMarkerLine(decoded.text)) {
        table_ = true;
        noteEncoding(name, decoded.encoding, decoded.assumed);
        notes.push_back(name + ": no line begins with \"/\", so the file is read as a table with " +
                        DelimiterName(delimiter.separator) + " between fields (--format and --delimiter say otherwise)");
    }
    if (table_) {
        // A .txt or .dat file that became a table still has format Marker here, so the test below
        // skips the note on the separator, which the note above already names.
        const char usual = format == Format::Tsv ? '\t' : ',';
        if (!delimiter.separator) delimiter.separator = usual;
        else if (delimiter.separator != usual && input.delimiter == 0 && format != Format::Marker)
            notes.push_back(name + ": read with " + DelimiterName(delimiter.separator) + " between fields" +
                            (delimiter.decimalComma ? " and ',' as the decimal mark" : "") + " (--delimiter says otherwise)");
        else if (delimiter.decimalComma && input.delimiter == 0)
            notes.push_back(name + ": ',' read as the decimal mark");
        ReadTable(name, decoded.text, delimiter, input, data, notes);
        return;
    }
    fin.Load(name, bytes, input.encoding);
    noteEncoding(name, fin.Encoding(), fin.EncodingAssumed());
    scan();
}

void DataFileReader::scan() {
    SeekSlash();
    const std::string nvar = valueLine("the number of variables");
    if (!ParseInt32(nvar, data.NVar))
        fail("expected the number of variables, found " + QuotedField(nvar));
    if (data.NVar < 0) fail("the number of variables is negative: " + QuotedField(nvar));
    if (data.NVar == 0) fail("the number of variables is 0; there is nothing to analyse");
    if (data.NVar > kMaxVariables)
        fail(std::to_string(data.NVar) + " variables; at most " + std::to_string(kMaxVariables) + " are supported");

    SeekSlash();
    const std::string cats = valueLine("the category counts");
    const std::vector<std::string_view> counts = Tokens(cats);
    // Tokens limit the count, so a huge NVar fails here before anything is allocated by it.
    for (std::int32_t j = 0; j < data.NVar; ++j) {
        const std::string token = tokenAt(counts, j);
        if (token.empty())
            fail("expected " + std::to_string(data.NVar) + " category counts, found " +
                 std::to_string(j));
        std::int32_t v;
        if (!ParseInt32(token, v))
            fail("the category count of the " + Ordinal(static_cast<std::size_t>(j) + 1) +
                 " variable is not a 32-bit integer: " + QuotedField(token));
        if (v < 0)
            fail("the category count of the " + Ordinal(static_cast<std::size_t>(j) + 1) + " variable is negative: " +
                 QuotedField(token));
        if (v > kMaxCategories)
            fail("the " + Ordinal(static_cast<std::size_t>(j) + 1) + " variable has " + std::to_string(v) +
                 " categories; at most " + std::to_string(kMaxCategories) + " are supported");
        data.NCat.push_back(v);
    }
    if (counts.size() > static_cast<std::size_t>(data.NVar))
        note("line " + std::to_string(fin.LineNumber()) + ": more category counts than the " +
             std::to_string(data.NVar) + " variables; the surplus is ignored");

    SeekSlash();
    const std::string names = valueLine("the variable names");
    const std::vector<std::string_view> nameTokens = Tokens(names);
    for (std::int32_t j = 0; j < data.NVar; ++j)
        data.VarName.push_back(tokenAt(nameTokens, j + 1));
    // Names fill from the left after the label, so the last one is empty exactly when there are
    // too few. NVar is at least 1 here, so back() is valid.
    if (data.VarName.back().empty())
        note("line " + std::to_string(fin.LineNumber()) + ": fewer names than the " + std::to_string(data.NVar) +
             " variables after the label; the others have no name");
    else if (nameTokens.size() > static_cast<std::size_t>(data.NVar) + 1)
        note("line " + std::to_string(fin.LineNumber()) + ": more names than the " + std::to_string(data.NVar) +
             " variables after the label; the surplus is ignored");

    SeekSlash();
    std::int32_t n = 0;
    for (;;) {
        std::string row = nextLine("the closing marker line 5 (a line beginning with \"/\") after the data rows");
        // The marker test comes first, so a data row cannot begin with a solidus. Rows are only
        // checked and counted; keeping the codes is left to ReadData.
        if (isMarker(row)) break;
        parseRow(row, n, nullptr);
        // Tested before the step, as n + 1 would overflow.
        if (n == std::numeric_limits<std::int32_t>::max()) fail("too many data rows");
        ++n;
    }
    data.N = n;
    const std::size_t closing = fin.LineNumber();
    std::string rest;
    while (fin.ReadLine(rest))
        if (!rest.empty()) {
            note("line " + std::to_string(fin.LineNumber()) + ": text after the closing marker line " +
                 std::to_string(closing) + " is ignored");
            break;
        }
    for (const std::string& n : ReportNameNotes(data.VarName)) note(n);
    // Last, because Close empties the lines and sets the line number back to 0, which the notes
    // above still use.
    fin.Close();
}

// The marker count starts anew, or messages of the second pass would number the markers on from
// the first. A table was read whole by the scan, so there is nothing to open.
void DataFileReader::Reopen(const std::string& path) {
    markersSeen_ = 0;
    if (table_) return;
    fin.Open(path, input.encoding);
}

void DataFileReader::ReopenBytes(const std::string& name, const std::string& bytes) {
    markersSeen_ = 0;
    if (table_) return;
    fin.Load(name, bytes, input.encoding);
}

std::int32_t DataFileReader::ReadData(ResultReport& report) {
    if (table_) return 0;  // every value is one of its variable's categories
    // The fourth marker opens the data rows; the sections before it were taken in by scan, whose N
    // and NVar size Dat.
    for (int m = 0; m < 4; ++m) SeekSlash();
    data.Dat.assign(static_cast<std::size_t>(data.N),
                    std::vector<std::int32_t>(static_cast<std::size_t>(data.NVar)));
    std::int32_t errors = 0;
    for (std::int32_t k = 0; k < data.N; ++k) {
        std::string row = nextLine("a data row");
        if (isMarker(row)) fail("the data block ended before case " + std::to_string(k + 1) +
                                " (the file changed since it was first read)");
        std::vector<std::int32_t>& codes = data.Dat[static_cast<std::size_t>(k)];
        parseRow(row, k, &codes);
        bool faulty = false;
        // Only here are codes held against the category counts. A row counts once however many of
        // its codes are out of range, and those codes stay in Dat as read, so the returned count
        // must be 0 before Dat can be taken as codes from 1 to NCat[j].
        for (std::int32_t j = 0; j < data.NVar; ++j)
            if (codes[j] != DataSet::kMissing && (codes[j] < 1 || codes[j] > data.NCat[j])) faulty = true;
        if (faulty) {
            errors += 1;
            report.WriteDataError(errors, row);
        }
    }
    fin.Close();
    return errors;
}

}  // namespace polychoric
