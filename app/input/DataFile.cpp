/*
 * Reads a data file whose blocks are set apart by lines beginning with "/", in two passes.
 * TextReader holds the decoded text and hands out its lines. DataFileReader's scan checks the
 * layout and the form of the codes, and fills in the counts, names and number of cases; after a
 * Reopen call, ReadData goes through the rows again and stores the codes by variable. Layout
 * faults are thrown as DataFileError, while oddities that can be passed over are collected in
 * notes.
 */
#include "input/DataFile.h"

#include <algorithm>
#include <limits>

#include "input/Naming.h"

namespace polychoric {

namespace {

bool isMarker(const std::string& line) { return !line.empty() && line[0] == '/'; }

}  // namespace

void TextReader::Open(const std::string& path, TextEncoding encoding) {
    Close();
    path_ = path;
    Load(path, ReadFileBytes(path, path), encoding);
}

void TextReader::Load(const std::string& name, std::string bytes, TextEncoding encoding) {
    LoadDecoded(name, DecodeDataFile(name, std::move(bytes), encoding));
}

void TextReader::LoadDecoded(const std::string& name, DecodedText decoded) {
    // Open and Load both end here. Closing first drops the earlier text and sets the position and
    // line count back to the start.
    Close();
    path_ = name;
    text_ = std::move(decoded.text);
    encoding_ = std::move(decoded.encoding);
    assumed_ = decoded.assumed;
    open_ = true;
}

// Moves the text out instead of copying it, which is why the reader closes itself afterwards. The
// encoding is copied, so it stays known here.
DecodedText TextReader::TakeText() {
    DecodedText t{std::move(text_), encoding_, assumed_};
    Close();
    return t;
}

void TextReader::Close() {
    text_ = std::string();
    at_ = released_ = next_ = 0;
    open_ = releasing_ = false;
}

// A line ends at \n, \r\n or a lone \r, and is returned without it. A last line with no line end
// still counts, and a line end at the very end of the text adds no empty line.
bool TextReader::ReadLine(std::string& line) {
    if (at_ >= text_.size()) return false;
    if (releasing_) ReleaseConsumed(text_, at_, released_);
    std::size_t end = text_.find_first_of("\r\n", at_);
    if (end == std::string::npos) end = text_.size();
    line.assign(text_, at_, end - at_);
    at_ = end;
    // \r\n is stepped over as one line end, or it would give an empty line in between: in "a\r\nb"
    // at_ goes from 1 to 3.
    if (at_ < text_.size()) at_ += text_[at_] == '\r' && at_ + 1 < text_.size() && text_[at_ + 1] == '\n' ? 2 : 1;
    ++next_;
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

// Always throws, so the code after a failed check can rely on what was checked.
void DataFileReader::fail(const std::string& what) const {
    throw DataFileError(fin.Path() + ": line " + std::to_string(fin.LineNumber()) + ": " + what);
}

// Leaves the reader at the line after the next marker. Lines passed over on the way are dropped
// without a note.
void DataFileReader::SeekSlash() {
    std::string line;
    while (fin.ReadLine(line))
        if (isMarker(line)) {
            ++markersSeen_;
            return;
        }
    // The table hint is given only when no marker was found at all. Wording.cpp matches it word
    // for word, so the two must change together.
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
    std::string line = nextLine(expected);
    if (line.empty()) fail(std::string("empty line after a marker line; expected ") + expected);
    return line;
}

// Checks that a data row has its NVar integer codes; stores them when codes is given.
void DataFileReader::parseRow(const std::string& row, std::int32_t k, std::vector<std::vector<std::int32_t>>* codes,
                              std::vector<std::vector<bool>>* missing) {
    const std::string kase = "case " + std::to_string(k + 1);
    if (row.empty()) fail("empty line inside the data block (" + kase + ")");
    // Split once: SeekStr for every field would rescan the line each time.
    const std::vector<std::string_view> tokens = Tokens(row);
    for (std::int32_t j = 0; j < data.NVar; ++j) {
        // Token 0 is the case's identifier, so variable j has token j + 1.
        const std::string token = tokenAt(tokens, j + 1);
        if (token.empty())
            fail(kase + " has " + std::to_string(j) + " codes after its identifier; expected " +
                 std::to_string(data.NVar));
        std::int32_t v = 0;
        bool absent = false;
        // A missing mark is looked for before the token is parsed as a number, so it need not be
        // one.
        if (IsMissingMark(token)) {
            absent = true;
        } else if (!ParseInt32(token, v)) {
            fail("the code of variable " + VariableLabel(data.VarName[static_cast<std::size_t>(j)], static_cast<std::size_t>(j)) +
                 " in " + kase + " is not a 32-bit integer: " + QuotedField(token));
        } else if (input.IsMissingCode(v)) {
            absent = true;
        }
        // The scan passes null for codes: it wants only the checks above, and nothing is stored.
        if (!codes) continue;
        const auto uj = static_cast<std::size_t>(j);
        std::vector<bool>& mask = (*missing)[uj];
        // The mask is made on the first missing value, for the cases before it.
        if (absent || !mask.empty()) {
            // This case's code is not stored yet, so the size is the number of cases before it. If
            // cases 1 and 2 are present and case 3 is missing, the mask becomes false, false, true
            // and then grows with every case. An empty mask means nothing is missing so far.
            mask.resize((*codes)[uj].size(), false);
            mask.push_back(absent);
        }
        (*codes)[uj].push_back(absent ? 0 : v);
    }
    // Noted in the scan only, and once per file, so that the second pass does not repeat it. With
    // 3 variables a row has 4 tokens, the identifier included; a fifth is surplus.
    if (!codes && !surplusNoted_ && tokens.size() > static_cast<std::size_t>(data.NVar) + 1) {
        surplusNoted_ = true;
        note("line " + std::to_string(fin.LineNumber()) + ": " + kase + " has more than " +
             std::to_string(data.NVar) + " codes after its identifier; the rest of such rows is ignored");
    }
}

void DataFileReader::note(const std::string& what) { notes.push_back(fin.Path() + ": " + what); }

// Takes the five markers in turn: number of variables, category counts, names, data rows, end. Of
// the rows only their number is kept, and the reader is left past them, so a Reopen call must come
// before ReadData.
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
        // Unlike the names and the data rows, the counts have no leading label, so variable j has
        // token j.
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
        // A count of 0 is let through; any code present for such a variable is then out of range
        // in ReadData.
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
    const std::string nul = NulInName(data.VarName);
    if (!nul.empty()) fail(nul);
    // Tokens fill the names from the front, so if one is lacking the last is empty. There is a
    // last one because NVar is at least 1 by now.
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
    for (const std::string& n : ReportNameNotes(data.VarName)) note(n);
    std::string error;
    // Called for its error alone, so that a bad choice of variables fails before the codes are
    // stored. The choice itself must wait, because ReadData needs NVar and NCat to match the
    // file's columns.
    ChooseVariables(data.VarName, input.columns, input.drop, error);
    if (!error.empty()) throw DataFileError(fin.Path() + ": " + error);
}

// The marker count goes back to zero because it numbers the missing marker in SeekSlash's message.
// ReadData reads no text for a table, so none is opened.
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

// Moves the kept text into the reader, so it serves for one pass only.
void DataFileReader::ReopenKept() {
    markersSeen_ = 0;
    if (table_) return;
    fin.LoadDecoded(keptName_, std::move(kept_));
    kept_ = {};
}

// Returns the rows that hold a code outside its variable's categories, as they stand in the file.
// If there are any, data keeps all its variables; the choice of variables is applied only when
// there are none.
std::vector<std::string> DataFileReader::ReadData() {
    std::vector<std::string> faultyRows;
    if (table_) return faultyRows;  // every value is one of its variable's categories
    // The data rows follow the fourth marker.
    for (int m = 0; m < 4; ++m) SeekSlash();
    // By variable; reserved, not filled, so the columns take memory only as
    // the rows come in while the text behind them is given back.
    const auto nv = static_cast<std::size_t>(data.NVar);
    std::vector<std::vector<std::int32_t>> codes(nv);
    std::vector<std::vector<bool>> missing(nv);
    for (auto& c : codes) c.reserve(static_cast<std::size_t>(data.N));
    fin.ReleaseAsRead();
    std::string first;  // where the first faulty row is, for the note
    for (std::int32_t k = 0; k < data.N; ++k) {
        std::string row = nextLine("a data row");
        if (isMarker(row)) fail("the data block ended before case " + std::to_string(k + 1) +
                                " (the file changed since it was first read)");
        parseRow(row, k, &codes, &missing);
        std::size_t faulty = nv;  // the first variable whose code is out of range
        // Goes from the last variable to the first, so faulty ends as the lowest one out of range.
        // A missing value is stored as 0, which the range check would reject, so the mask is asked
        // first.
        for (std::size_t j = nv; j-- > 0;) {
            const std::int32_t c = codes[j].back();
            if (!(missing[j].empty() ? false : missing[j].back()) && (c < 1 || c > data.NCat[j])) faulty = j;
        }
        if (faulty < nv) {
            // Only the first faulty row is described; the rest are counted. Wording.cpp also
            // matches the hint about --missing by its words.
            if (faultyRows.empty()) {
                const std::int32_t c = codes[faulty].back();
                first = "line " + std::to_string(fin.LineNumber()) + ": case " + std::to_string(k + 1) + ": variable " +
                        VariableLabel(data.VarName[faulty], faulty) + " has code " + std::to_string(c) + ", outside its " +
                        (data.NCat[faulty] < 1 ? "no categories" : "categories 1 to " + std::to_string(data.NCat[faulty])) +
                        " (if it means a missing answer, --missing " + std::to_string(c) + " says so)";
            }
            faultyRows.push_back(std::move(row));
        }
    }
    fin.Close();
    std::vector<CodeColumn> columns;
    for (std::size_t j = 0; j < nv; ++j) columns.emplace_back(std::move(codes[j]), std::move(missing[j]));
    data.Dat = CodeTable(std::move(columns));
    const std::size_t others = faultyRows.empty() ? 0 : faultyRows.size() - 1;
    if (!faultyRows.empty())
        note(first + (others == 0 ? "; the report lists the row"
                                  : "; the report lists it and the " + std::to_string(others) +
                                        (others == 1 ? " other such row" : " other such rows")));
    else
        chooseVariables();
    return faultyRows;
}

// Cuts the names, category counts and codes down to the chosen variables in one common order, so
// that an index still means the same variable in all three.
void DataFileReader::chooseVariables() {
    if (input.columns.empty() && input.drop.empty()) return;
    std::string error;
    const std::vector<std::size_t> chosen = ChooseVariables(data.VarName, input.columns, input.drop, error);
    if (!error.empty()) throw DataFileError(fin.Path() + ": " + error);
    // Collected in new lists because chosen holds indexes into the old ones, which must stay whole
    // until the loop is done.
    std::vector<std::int32_t> ncat;
    std::vector<std::string> names;
    std::vector<CodeColumn> columns;
    for (std::size_t j : chosen) {
        ncat.push_back(data.NCat[j]);
        names.push_back(data.VarName[j]);
        columns.push_back(data.Dat.Column(j));  // shares the codes
    }
    data.NVar = static_cast<std::int32_t>(chosen.size());
    data.NCat = std::move(ncat);
    data.VarName = std::move(names);
    data.Dat = CodeTable(std::move(columns));
}

}  // namespace polychoric
