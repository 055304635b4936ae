#include "input/DataFile.h"

#include <limits>

#include "input/TableFile.h"
#include "output/ResultReport.h"

namespace polychoric {

namespace {

bool isMarker(const std::string& line) { return !line.empty() && line[0] == '/'; }

}  // namespace

void TextReader::Open(const std::string& path, TextEncoding encoding) {
    Close();
    path_ = path;
    Load(path, ReadFileBytes(path, path), encoding);
}

void TextReader::Load(const std::string& name, const std::string& bytes, TextEncoding encoding) {
    Close();
    path_ = name;
    const DecodedText decoded = DecodeDataFile(name, bytes, encoding);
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
    line = lines_[next_++];
    return true;
}

namespace {

// Token pos of a split line, empty past its end (as SeekStr).
std::string tokenAt(const std::vector<std::string_view>& tokens, std::int32_t pos) {
    return pos >= 0 && static_cast<std::size_t>(pos) < tokens.size() ? std::string(tokens[static_cast<std::size_t>(pos)])
                                                                      : std::string();
}

}  // namespace

std::string SeekStr(const std::string& str, std::int32_t pos) { return tokenAt(Tokens(str), pos); }

void DataFileReader::fail(const std::string& what) const {
    throw DataFileError(fin.Path() + ": line " + std::to_string(fin.LineNumber()) + ": " + what);
}

void DataFileReader::SeekSlash() {
    std::string line;
    while (fin.ReadLine(line))
        if (isMarker(line)) {
            ++markersSeen_;
            return;
        }
    throw DataFileError(fin.Path() + ": end of file: marker line " +
                        std::to_string(markersSeen_ + 1) +
                        " (a line beginning with \"/\") is missing");
}

std::string DataFileReader::nextLine(const char* expected) {
    std::string line;
    if (!fin.ReadLine(line))
        throw DataFileError(fin.Path() + ": end of file: expected " + expected);
    return line;
}

// The line right after a marker, which must hold something.
std::string DataFileReader::valueLine(const char* expected) {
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
        const std::string token = tokenAt(tokens, j + 1);
        if (token.empty())
            fail(kase + " has " + std::to_string(j) + " codes after its identifier; expected " +
                 std::to_string(data.NVar));
        std::int32_t v;
        if (IsMissingMark(token)) {
            v = DataSet::kMissing;
        } else if (!ParseInt32(token, v)) {
            fail("the code of variable " + std::to_string(j) + " in " + kase +
                 " is not a 32-bit integer: " + QuotedField(token));
        } else if (input.IsMissingCode(v)) {
            v = DataSet::kMissing;
        }
        if (codes) (*codes)[static_cast<std::size_t>(j)] = v;
    }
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
    data = DataSet{};
    notes.clear();
    markersSeen_ = 0;
    surplusNoted_ = false;
    const InputOptions::Format format = FormatOf(name, input);
    table_ = format == InputOptions::Format::Csv || format == InputOptions::Format::Tsv;
    if (table_) {
        // A table is read whole at once: there are no codes to check against declared counts.
        const DecodedText decoded = DecodeDataFile(name, bytes, input.encoding);
        noteEncoding(name, decoded.encoding, decoded.assumed);
        ReadTable(name, decoded.text, format == InputOptions::Format::Csv ? ',' : '\t', input, data);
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
            fail("the category count of variable " + std::to_string(j) +
                 " is not a 32-bit integer: " + QuotedField(token));
        if (v > kMaxCategories)
            fail("variable " + std::to_string(j) + " has " + std::to_string(v) +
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
        if (isMarker(row)) break;
        parseRow(row, n, nullptr);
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
    fin.Close();
}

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
