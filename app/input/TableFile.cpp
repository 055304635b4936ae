#include "input/TableFile.h"

#include <algorithm>
#include <limits>

#include "input/CodeHints.h"
#include "input/InputFile.h"
#include "input/TextCodec.h"

namespace polychoric {

namespace {

// More distinct codes than a questionnaire's scales have: perhaps a continuous variable.
constexpr std::size_t kManyCodes = 15;

struct Record {
    std::vector<std::string> fields;
    std::size_t line = 0;  // where the record starts, from 1
};

// Reads text record by record: separator between fields, quotes around a
// field that holds separators, quotes or line ends ("" for a quote), CR LF or
// LF (or a lone CR) between records. The text behind the last record read is
// given back to the system as it goes (a table is read once), so a large file
// is not held whole beside its codes.
class RecordReader {
public:
    RecordReader(const std::string& name, std::string& text, char separator)
        : name_(name), text_(text), separator_(separator) {}
    // The next record with something on it; false at the end of the text.
    bool Next(Record& r);

private:
    bool read(Record& r);
    const std::string& name_;
    std::string& text_;
    const char separator_;
    std::size_t line_ = 1, i_ = 0, released_ = 0;
};

bool RecordReader::Next(Record& r) {
    while (read(r)) {
        ReleaseConsumed(text_, i_, released_);
        // A line with nothing on it is no record (a blank last line, say).
        if (!(r.fields.size() == 1 && r.fields[0].find_first_not_of(" \t") == std::string::npos)) return true;
    }
    return false;
}

bool RecordReader::read(Record& r) {
    const std::string& text = text_;
    const char separator = separator_;
    std::size_t& line = line_;
    std::size_t& i = i_;
    const std::size_t n = text.size();
    if (i >= n) return false;
    r.fields.clear();
    r.line = line;
    std::string field;
    for (;;) {
        if (i < n && text[i] == '"' && field.find_first_not_of(" ") == std::string::npos) {
            // A quoted field; spaces before the opening quote are dropped.
            field.clear();
            ++i;
            for (;;) {
                if (i >= n)
                    throw DataFileError(name_ + ": line " + std::to_string(r.line) +
                                        ": a quoted field is not closed before the end of the file");
                if (text[i] == '"') {
                    if (i + 1 < n && text[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= n || text[i + 1] != '\n'))) ++line;
                field += text[i++];
            }
            while (separator != ' ' && i < n && text[i] == ' ') ++i;
            if (i < n && text[i] != separator && text[i] != '\r' && text[i] != '\n')
                throw DataFileError(name_ + ": line " + std::to_string(line) +
                                    ": unexpected text after the closing quote of a field");
        }
        if (i >= n || text[i] == '\r' || text[i] == '\n') {
            r.fields.push_back(field);
            if (i < n) {
                if (text[i] == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
                ++i;
                ++line;
            }
            return true;
        }
        if (text[i] == separator) {
            r.fields.push_back(field);
            field.clear();
            ++i;
            continue;
        }
        field += text[i++];
    }
}

}  // namespace

std::vector<std::vector<std::string>> TableRecords(const std::string& name, const std::string& text, char separator) {
    std::vector<std::vector<std::string>> out;
    std::string consumed = text;
    RecordReader reader(name, consumed, separator);
    for (Record r; reader.Next(r); r = Record()) out.push_back(std::move(r.fields));
    return out;
}

namespace {

// The distinct values of a column's present cases in ascending order; beyond
// kMaxCategories only their number matters (for the message), so the column
// is then sorted once instead.
std::vector<std::int32_t> distinctValues(const std::vector<std::int32_t>& column, const std::vector<bool>& missing,
                                         std::size_t& count) {
    std::vector<std::int32_t> levels;
    for (std::size_t k = 0; k < column.size(); ++k) {
        if (!missing.empty() && missing[k]) continue;
        const std::int32_t v = column[k];
        const auto at = std::lower_bound(levels.begin(), levels.end(), v);
        if (at != levels.end() && *at == v) continue;
        if (levels.size() == static_cast<std::size_t>(kMaxCategories)) {
            std::vector<std::int32_t> all;
            for (std::size_t c = 0; c < column.size(); ++c)
                if (missing.empty() || !missing[c]) all.push_back(column[c]);
            std::sort(all.begin(), all.end());
            count = static_cast<std::size_t>(std::unique(all.begin(), all.end()) - all.begin());
            return {};
        }
        levels.insert(at, v);
    }
    count = levels.size();
    return levels;
}

}  // namespace

std::string CategoriesFromValues(std::vector<std::vector<std::int32_t>> columns, std::vector<std::vector<bool>> missing,
                                 DataSet& data) {
    const std::size_t n = columns.empty() ? 0 : columns[0].size();
    missing.resize(columns.size());
    data.NVar = static_cast<std::int32_t>(columns.size());
    data.N = static_cast<std::int32_t>(n);
    data.NCat.clear();
    data.CodeValues.assign(columns.size(), {});
    for (std::size_t j = 0; j < columns.size(); ++j) {
        std::size_t count = 0;
        data.CodeValues[j] = distinctValues(columns[j], missing[j], count);
        if (count > static_cast<std::size_t>(kMaxCategories))
            return "variable " + VariableLabel(data.VarName[j], j) + " has " + std::to_string(count) +
                   " distinct values; at most " + std::to_string(kMaxCategories) + " categories are supported";
        data.NCat.push_back(static_cast<std::int32_t>(count));
    }
    // The values become their codes in place: the columns are the data's.
    std::vector<CodeColumn> codes;
    for (std::size_t j = 0; j < columns.size(); ++j) {
        const auto& levels = data.CodeValues[j];
        const std::vector<bool>& absent = missing[j];
        for (std::size_t k = 0; k < n; ++k) {
            std::int32_t& x = columns[j][k];
            x = !absent.empty() && absent[k]
                    ? 0
                    : static_cast<std::int32_t>(std::lower_bound(levels.begin(), levels.end(), x) - levels.begin()) + 1;
        }
        codes.emplace_back(std::move(columns[j]), std::move(missing[j]));
        columns[j] = {};
    }
    data.Dat = CodeTable(std::move(codes));
    return "";
}

namespace {

// What opens a message: the file's name, or nothing for data held in memory.
std::string opening(const std::string& name) { return name.empty() ? std::string() : name + ": "; }
// The same with the line, where there is one.
std::string openingAt(const std::string& name, std::size_t line) {
    return opening(name) + (line == 0 ? std::string() : "line " + std::to_string(line) + ": ");
}

// How the messages say that a variable can be left out.
std::string dropHint(const InputOptions& input, const std::string& name, std::size_t position) {
    // On the command line a name with a comma or a space is easier given by its position.
    const bool plain = !name.empty() && (input.words.style != OptionWords::Style::CommandLine ||
                                         name.find_first_of(", ") == std::string::npos);
    return input.words.Give("drop", plain ? name : std::to_string(position + 1), !plain);
}

// For words where codes were expected in memory: how that front end gives them an order.
std::string orderHint(const InputOptions& input, const std::string& field) {
    if (LooksWhole(field) || field.find_first_of("0123456789") != std::string::npos) return "";
    switch (input.words.style) {
        case OptionWords::Style::R: return "; words as categories need an ordered factor: factor(x, levels = c(...), ordered = TRUE)";
        case OptionWords::Style::Python:
            return "; words as categories need an ordered categorical: pd.Categorical(column, categories=[...in order...], ordered=True)";
        default: return "";
    }
}

// Notes on what looks odd in the chosen variables t (chosen[j]: variable j's
// position in the file, which messages and --drop count), made into data:
// codes that look like missing-value codes (one note per code), many distinct
// codes, names the report cannot hold.
void noteOddities(const std::string& name, const RawTable& t, const std::vector<std::size_t>& chosen,
                  const DataSet& data, const InputOptions& input, std::vector<std::string>& notes) {
    const auto label = [&](std::size_t j) { return VariableLabel(t.names[j], chosen[j]); };
    std::vector<MissingCodeHint> hints;
    for (std::size_t j = 0; j < t.names.size(); ++j) {
        // The cases of each category, from the codes already made.
        const CodeColumn& column = data.Dat.Column(j);
        std::vector<std::size_t> cases(data.CodeValues[j].size(), 0);
        for (std::size_t k = 0; k < column.size(); ++k)
            if (!column.Missing(k)) ++cases[static_cast<std::size_t>(column[k] - 1)];
        for (const MissingCodeHint& h : StandApartCodes(j, data.CodeValues[j], cases)) hints.push_back(h);
    }
    std::stable_sort(hints.begin(), hints.end(), [](const MissingCodeHint& a, const MissingCodeHint& b) { return a.code < b.code; });
    for (std::size_t h = 0; h < hints.size();) {
        std::vector<std::string> which;
        std::size_t cases = 0, e = h;
        for (; e < hints.size() && hints[e].code == hints[h].code; ++e) {
            which.push_back(label(hints[e].variable));
            cases += hints[e].cases;
        }
        const std::string code = std::to_string(hints[h].code);
        // Over several variables the count is of values, not of cases.
        const char* unit = which.size() == 1 ? (cases == 1 ? " case" : " cases") : (cases == 1 ? " value" : " values");
        notes.push_back(opening(name) + "code " + code + " stands apart from the other codes of " +
                        (which.size() == 1 ? "variable " : "variables ") + SomeVariables(which) + " (" +
                        std::to_string(cases) + unit + "); if it means a missing answer, " +
                        input.words.Give("missing", code, true) + " says so");
        h = e;
    }
    for (std::size_t j = 0; j < t.names.size(); ++j) {
        const std::size_t distinct = data.CodeValues[j].size();
        if (distinct > kManyCodes)
            notes.push_back(opening(name) + "variable " + label(j) + " has " + std::to_string(distinct) +
                            " distinct codes; it may be continuous rather than ordinal (" +
                            dropHint(input, t.names[j], chosen[j]) + " leaves it out)");
    }
    for (const std::string& n : ReportNameNotes(t.names, chosen)) notes.push_back(opening(name) + n);
}

}  // namespace

std::vector<std::size_t> ChosenVariables(const std::string& name, const std::vector<std::string>& names,
                                         std::size_t headerLine, const InputOptions& input) {
    const std::string duplicate = DuplicateNames(names);
    if (!duplicate.empty()) throw DataFileError(openingAt(name, headerLine) + duplicate);
    std::string error;
    const std::vector<std::size_t> chosen = ChooseVariables(names, input.columns, input.drop, error,
                                                            input.words.Name("columns"), input.words.Name("drop"));
    if (!error.empty()) throw DataFileError(opening(name) + error);
    return chosen;
}

std::vector<bool> ChosenColumns(const std::string& name, const std::vector<std::string>& names, std::size_t headerLine,
                                const InputOptions& input) {
    std::vector<bool> parsed(names.size(), false);
    for (std::size_t j : ChosenVariables(name, names, headerLine, input)) parsed[j] = true;
    return parsed;
}

void FinishTable(const std::string& name, RawTable raw, const InputOptions& input, DataSet& data,
                 std::vector<std::string>& notes) {
    const std::vector<std::size_t> chosen = ChosenVariables(name, raw.names, raw.headerLine, input);
    RawTable t;
    raw.missing.resize(raw.names.size());
    for (std::size_t j : chosen) {
        if (j < raw.text.size() && raw.text[j])  // refused only when chosen
            throw DataFileError(opening(name) + "variable " + VariableLabel(raw.names[j], j) + " holds text, not codes (" +
                                (input.words.style == OptionWords::Style::CommandLine
                                     ? std::string("--id names the identifier; --drop leaves a variable out)")
                                     : dropHint(input, raw.names[j], j) + " leaves it out)"));
        t.names.push_back(raw.names[j]);
        t.values.push_back(std::move(raw.values[j]));
        t.missing.push_back(std::move(raw.missing[j]));
        t.labels.push_back(j < raw.labels.size() ? std::move(raw.labels[j]) : std::vector<std::pair<std::int32_t, std::string>>{});
    }
    const std::string nul = NulInName(t.names, chosen);
    if (!nul.empty()) throw DataFileError(openingAt(name, raw.headerLine) + nul);
    if (t.names.size() > static_cast<std::size_t>(kMaxVariables))
        throw DataFileError(openingAt(name, raw.headerLine) + std::to_string(t.names.size()) + " variables; at most " +
                            std::to_string(kMaxVariables) + " are supported");
    const std::size_t rows = t.values.empty() ? 0 : t.values[0].size();
    if (rows == 0)
        throw DataFileError(openingAt(name, raw.headerLine) + (raw.headerLine == 0 ? "there are no cases (no rows)"
                                                                                   : "the header is all there is; the file has no data rows"));
    if (rows > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw DataFileError(opening(name) + "too many rows");
    data = DataSet{};
    data.table = true;
    data.VarName = t.names;
    data.CaseId = std::move(raw.caseIds);
    const std::string wrong = CategoriesFromValues(std::move(t.values), std::move(t.missing), data);
    if (!wrong.empty()) throw DataFileError(opening(name) + wrong + " (" + input.words.Name("drop") + " leaves a variable out)");
    noteOddities(name, t, chosen, data, input, notes);
    bool labelled = false;
    for (const auto& l : t.labels) labelled = labelled || !l.empty();
    if (labelled) data.ValueLabels = std::move(t.labels);
}

std::string RowNamesReason(const std::vector<std::string>& header, bool shortHeader) {
    if (shortHeader) return "the header has one name fewer than the rows (row names, as R's write.table writes them)";
    if (header.size() > 1 && Trimmed(header[0]).empty())
        return "the first column has no name (row names, as R's write.csv and pandas' to_csv write them)";
    if (header.size() > 1 && Trimmed(header[0]) == "Unnamed: 0")
        return "the first column is named 'Unnamed: 0' (row names, as pandas writes them)";
    return "";
}

namespace {

// What opens a message on a line of a table file.
std::string atLine(const std::string& name, std::size_t line) { return name + ": line " + std::to_string(line) + ": "; }

// Which of a table's columns hold what; width (the header's) where none does.
struct TableLayout {
    std::size_t width = 0;                // fields in the header (with one put in for row names) and in every row
    bool inserted = false;                // a header field put in for the row names
    std::size_t idColumn = 0;             // the case identifiers
    std::size_t skipped = 0;              // row names beside another --id column
    std::vector<std::size_t> variables;   // in the file's order
    std::vector<bool> parsed;             // by variable: chosen, so its values are read
};

// The column --id names, or the header's width without --id. Throws
// DataFileError when no column or more than one has that name.
std::size_t idColumnOf(const std::string& name, const Record& header, const InputOptions& input) {
    if (input.idColumn.empty()) return header.fields.size();
    std::vector<std::size_t> named;
    for (std::size_t c = 0; c < header.fields.size(); ++c)
        if (Trimmed(header.fields[c]) == input.idColumn) named.push_back(c);
    if (named.empty())
        throw DataFileError(atLine(name, header.line) + "no column is named " + QuotedField(input.idColumn) +
                            " (the --id column)");
    if (named.size() > 1)
        throw DataFileError(atLine(name, header.line) + std::to_string(named.size()) + " columns are named " +
                            QuotedField(input.idColumn) + " (the " + Ordinal(named[0] + 1) + " and the " +
                            Ordinal(named[1] + 1) + "); the --id column must be one");
    return named[0];
}

// The columns of a table from its header (given a field for row names that
// it leaves out: shortHeader, the first data row having one field more),
// noting where row names are taken as the identifiers or left out. Throws
// DataFileError (no variable, too many, a wrong --id).
TableLayout layoutOf(const std::string& name, Record& header, bool shortHeader, const InputOptions& input,
                     std::vector<std::string>& notes) {
    TableLayout l;
    // Why the first column holds row names, or "".
    const std::string rowNames = input.rowNames ? RowNamesReason(header.fields, shortHeader) : std::string();
    l.inserted = input.rowNames && shortHeader;
    if (l.inserted) header.fields.insert(header.fields.begin(), "");
    l.width = header.fields.size();
    l.idColumn = idColumnOf(name, header, input);
    l.skipped = l.width;
    if (!rowNames.empty()) {
        if (l.idColumn == l.width) {
            l.idColumn = 0;
            notes.push_back(atLine(name, header.line) + rowNames +
                            ": the first column is taken as the case identifiers, as --id would; --no-row-names "
                            "analyses it as a variable");
        } else if (l.idColumn != 0) {
            l.skipped = 0;
            notes.push_back(atLine(name, header.line) + rowNames + ": the first column is left out (--id " +
                            input.idColumn + " names the case identifiers); --no-row-names analyses it as a variable");
        }
    }
    for (std::size_t c = 0; c < l.width; ++c)
        if (c != l.idColumn && c != l.skipped) l.variables.push_back(c);
    if (l.variables.empty()) throw DataFileError(atLine(name, header.line) + "the header names no variable");
    if (l.variables.size() > static_cast<std::size_t>(kMaxVariables))
        throw DataFileError(atLine(name, header.line) + std::to_string(l.variables.size()) + " variables; at most " +
                            std::to_string(kMaxVariables) + " are supported");
    return l;
}

// One data row into t: the values of the variables read, the case's identifier.
void readRow(const std::string& name, const Record& row, const TableLayout& l, Delimiter delimiter,
             const InputOptions& input, RawTable& t, LogicalMix& mixed) {
    if (row.fields.size() != l.width)
        throw DataFileError(atLine(name, row.line) + std::to_string(row.fields.size()) + " fields; " +
                            (l.inserted ? "expected " + std::to_string(l.width) + " (row names and the header's " +
                                              std::to_string(l.width - 1) + " names)"
                                        : "the header has " + std::to_string(l.width)));
    for (std::size_t j = 0; j < l.variables.size(); ++j) {
        if (!l.parsed[j]) continue;
        std::vector<std::int32_t>& v = t.values[j];
        const std::string field = Trimmed(row.fields[l.variables[j]]);
        std::int32_t x = 0;
        const ValueKind kind = TableValue(field, delimiter, input, x);
        if (kind == ValueKind::Wrong)
            throw DataFileError(atLine(name, row.line) + "variable " + VariableLabel(t.names[j], j) + ": " +
                                WrongField(field, delimiter));
        const bool absent = kind == ValueKind::Missing;
        mixed.See(j, kind, x);
        if (absent || !t.missing[j].empty()) {
            // The mask is made on the first missing value, for the cases before it.
            t.missing[j].resize(v.size(), false);
            t.missing[j].push_back(absent);
        }
        v.push_back(absent ? 0 : x);
    }
    if (l.idColumn < l.width) t.caseIds.Add(Trimmed(row.fields[l.idColumn]));
}

}  // namespace

void ReadTable(const std::string& name, std::string text, Delimiter delimiter, const InputOptions& input,
               DataSet& data, std::vector<std::string>& notes) {
    // The records as far as a line end can end one: room for every column reserved once.
    const std::size_t lines = static_cast<std::size_t>(std::max(std::count(text.begin(), text.end(), '\n'),
                                                                std::count(text.begin(), text.end(), '\r'))) + 1;
    RecordReader reader(name, text, delimiter.separator);
    Record header;
    if (!reader.Next(header))
        throw DataFileError(name + ": the file is empty; expected a header row of variable names");
    Record row;
    bool more = reader.Next(row);  // the first data row, read ahead
    TableLayout layout = layoutOf(name, header, more && row.fields.size() == header.fields.size() + 1, input, notes);
    RawTable t;
    t.headerLine = header.line;
    for (std::size_t c : layout.variables) t.names.push_back(Trimmed(header.fields[c]));
    // The variables are chosen before a value is read: a column left out
    // (free text, dates, identifiers) is never parsed.
    layout.parsed = ChosenColumns(name, t.names, t.headerLine, input);
    LogicalMix mixed(layout.variables.size());
    // By column, as written; missing kept apart, so every 32-bit value is a value.
    t.values.resize(layout.variables.size());
    t.missing.resize(layout.variables.size());
    for (std::size_t j = 0; j < layout.variables.size(); ++j)
        if (layout.parsed[j]) t.values[j].reserve(lines);
    for (; more; more = reader.Next(row)) readRow(name, row, layout, delimiter, input, t, mixed);
    mixed.Note(opening(name), t.names, notes);
    FinishTable(name, std::move(t), input, data, notes);
}

void ReadHeldColumns(const std::string& name, const std::vector<std::string>& names,
                     const std::vector<HeldColumn>& columns, const InputOptions& input, DataSet& data,
                     std::vector<std::string>& notes) {
    const std::size_t nv = columns.size();
    if (nv == 0) throw DataFileError(opening(name) + "there are no variables");
    if (names.size() != nv) throw DataFileError(opening(name) + "there are not as many names as columns");
    // A column of another kind holds no values to count.
    const auto other = [](const HeldColumn& c) { return c.kind == HeldColumn::Kind::Other; };
    const auto first = std::find_if_not(columns.begin(), columns.end(), other);
    const std::size_t n = first == columns.end() ? 0 : first->size();
    for (const HeldColumn& c : columns) {
        if (other(c)) continue;
        if (c.size() != n) throw DataFileError(opening(name) + "the columns differ in length");
        if (!c.missing.empty() && c.missing.size() != n)
            throw DataFileError(opening(name) + "a missing-value mask differs in length from the columns");
    }
    const std::vector<bool> parsed = ChosenColumns(name, names, 0, input);
    RawTable t;
    t.headerLine = 0;
    t.names = names;
    t.values.resize(nv);
    t.missing.resize(nv);
    t.labels.resize(nv);
    LogicalMix mixed(nv);
    std::vector<std::size_t> asText;  // text columns read as a file's fields
    for (std::size_t j = 0; j < nv; ++j) {
        if (!parsed[j]) continue;  // never read, whatever it holds
        const HeldColumn& c = columns[j];
        if (c.kind == HeldColumn::Kind::Other)
            throw DataFileError(opening(name) + "variable " + VariableLabel(names[j], j) + " " + c.other + " (" +
                                dropHint(input, names[j], j) + " leaves it out)");
        const auto declared = [&](double v) {
            if (std::find(c.missingValues.begin(), c.missingValues.end(), v) != c.missingValues.end()) return true;
            for (const auto& [low, high] : c.missingRanges)
                if (v >= low && v <= high) return true;
            return false;
        };
        const auto wrong = [&](std::size_t k, const std::string& why) {
            return DataFileError(opening(name) + "row " + std::to_string(k + 1) + ": variable " +
                                 VariableLabel(names[j], j) + ": " + why);
        };
        std::vector<std::int32_t>& values = t.values[j];
        std::vector<bool>& missing = t.missing[j];
        values.assign(n, 0);
        for (std::size_t k = 0; k < n; ++k) {
            std::int32_t x = 0;
            ValueKind kind = ValueKind::Missing;
            if (!c.missing.empty() && c.missing[k]) {
            } else if (c.kind == HeldColumn::Kind::Text) {
                const std::string field = Trimmed(c.text[k]);
                kind = TableValue(field, Delimiter{}, input, x);
                if (kind == ValueKind::Wrong) throw wrong(k, WrongField(field, Delimiter{}) + orderHint(input, field));
            } else if (!declared(c.numbers[k])) {
                kind = NumberValue(c.numbers[k], input, x);
                if (kind == ValueKind::Wrong) throw wrong(k, WrongNumber(c.numbers[k]));
                if (kind == ValueKind::Code && c.kind == HeldColumn::Kind::Logical) kind = ValueKind::Logical;
            }
            mixed.See(j, kind, x);
            if (kind == ValueKind::Missing) {
                missing.resize(n, false);
                missing[k] = true;
            } else {
                values[k] = x;
            }
        }
        for (const auto& [value, label] : c.labels) {
            std::int32_t code = 0;
            if (NumberValue(value, InputOptions{}, code) == ValueKind::Code) t.labels[j].emplace_back(code, label);
        }
        if (c.kind == HeldColumn::Kind::Text) asText.push_back(j);
    }
    mixed.Note(opening(name), names, notes);
    for (std::size_t j : asText)
        notes.push_back(opening(name) + "variable " + VariableLabel(names[j], j) +
                        " holds its codes as text; they are read as a data file's fields are (empty, NA and . missing)");
    FinishTable(name, std::move(t), input, data, notes);
}

}  // namespace polychoric
