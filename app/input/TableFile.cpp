#include "input/TableFile.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_map>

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

std::string trimmed(const std::string& s) {
    const std::size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return "";
    const std::size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

// A whole number, also written with a decimal point and zeros ("3.00", as
// some statistics programs export).
bool wholeNumber(const std::string& text, std::int32_t& value) {
    const std::size_t dot = text.find('.');
    if (dot == std::string::npos) return ParseInt32(text, value);
    if (dot == 0 || text.find_first_not_of('0', dot + 1) != std::string::npos) return false;
    const std::string head = text.substr(0, dot);
    if (head == "-" || head == "+") return false;
    return ParseInt32(head, value);
}

// Digits with an optional sign and decimal zeros: a whole number, though
// perhaps beyond 32 bits.
bool looksWhole(const std::string& text) {
    std::size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
    const std::size_t digits = text.find_first_not_of("0123456789", i);
    if (digits == i) return false;
    return digits == std::string::npos ||
           (text[digits] == '.' && text.find_first_not_of('0', digits + 1) == std::string::npos);
}

// TRUE and FALSE in any case, as R and spreadsheets write logical columns.
bool logical(const std::string& text, std::int32_t& value) {
    if (text.size() != 4 && text.size() != 5) return false;
    std::string upper = text;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper != "TRUE" && upper != "FALSE") return false;
    value = upper == "TRUE" ? 1 : 0;
    return true;
}

}  // namespace

std::vector<std::vector<std::string>> TableRecords(const std::string& name, const std::string& text, char separator) {
    std::vector<std::vector<std::string>> out;
    std::string consumed = text;
    RecordReader reader(name, consumed, separator);
    for (Record r; reader.Next(r); r = Record()) out.push_back(std::move(r.fields));
    return out;
}

bool TableNumber(const std::string& field, std::int32_t& value) {
    const std::string f = trimmed(field);
    return wholeNumber(f, value) || logical(f, value);
}

std::string DuplicateNames(const std::vector<std::string>& names) {
    std::map<std::string, std::vector<std::size_t>> where;
    for (std::size_t j = 0; j < names.size(); ++j) where[names[j]].push_back(j);
    std::vector<std::pair<std::size_t, std::string>> repeated;  // in the order of their first use
    for (const auto& [name, at] : where) {
        if (at.size() < 2) continue;
        std::string places;
        for (std::size_t k = 0; k < at.size() && k < 4; ++k)
            places += (k == 0 ? "" : k + 1 == at.size() ? " and " : ", ") + Ordinal(at[k] + 1);
        if (at.size() > 4) places += " and " + std::to_string(at.size() - 4) + " more";
        repeated.emplace_back(at[0], (name.empty() ? std::string("no name") : QuotedField(name)) + " (" + places + ")");
    }
    if (repeated.empty()) return "";
    std::sort(repeated.begin(), repeated.end());
    std::string list;
    for (std::size_t k = 0; k < repeated.size() && k < 5; ++k) list += (k == 0 ? "" : "; ") + repeated[k].second;
    if (repeated.size() > 5) list += "; and " + std::to_string(repeated.size() - 5) + " names more";
    return "two variables have the same name: " + list + "; every variable needs a name of its own";
}

std::string PairLabel(const std::string& x, const std::string& y) { return x + ":" + y; }

std::string CollidingPairLabels(const std::vector<std::string>& names) {
    const std::string duplicate = DuplicateNames(names);
    if (!duplicate.empty()) return duplicate;
    // Labels a:b and c:d of different pairs meet only when one first name
    // extends the other past a colon: c = a:s and b = s:d.
    std::unordered_map<std::string, std::size_t> index;
    for (std::size_t j = 0; j < names.size(); ++j) index.emplace(names[j], j);
    for (std::size_t ic = 0; ic < names.size(); ++ic) {
        const std::string& c = names[ic];
        for (std::size_t p = c.find(':'); p != std::string::npos; p = c.find(':', p + 1)) {
            const auto a = index.find(c.substr(0, p));
            if (a == index.end()) continue;
            const std::string s = c.substr(p + 1) + ":";
            for (std::size_t ib = a->second + 1; ib < names.size(); ++ib) {
                const std::string& b = names[ib];
                if (b.compare(0, s.size(), s) != 0) continue;
                const auto d = index.find(b.substr(s.size()));
                if (d == index.end() || d->second <= ic) continue;
                return "the pairs " + QuotedField(a->first) + " with " + QuotedField(b) + " and " + QuotedField(c) +
                       " with " + QuotedField(d->first) + " would have the same label " +
                       QuotedField(PairLabel(a->first, b)) + " in the draws; rename one of these variables";
            }
        }
    }
    return "";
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

// Notes on what looks odd in the chosen variables t (chosen[j]: variable j's
// position in the file, which messages and --drop count), made into data:
// codes that look like missing-value codes (one note per code), many distinct
// codes, names the report cannot hold.
void noteOddities(const std::string& name, const RawTable& t, const std::vector<std::size_t>& chosen,
                  const DataSet& data, std::vector<std::string>& notes) {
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
        notes.push_back(name + ": code " + code + " stands apart from the other codes of " +
                        (which.size() == 1 ? "variable " : "variables ") + SomeVariables(which) + " (" +
                        std::to_string(cases) + (cases == 1 ? " case" : " cases") +
                        "); if it means a missing answer, --missing " + code + " says so");
        h = e;
    }
    for (std::size_t j = 0; j < t.names.size(); ++j) {
        const std::size_t distinct = data.CodeValues[j].size();
        // A name with a comma or a space is easier given by its position.
        const bool plain = !t.names[j].empty() && t.names[j].find_first_of(", ") == std::string::npos;
        if (distinct > kManyCodes)
            notes.push_back(name + ": variable " + label(j) + " has " + std::to_string(distinct) +
                            " distinct codes; it may be continuous rather than ordinal (--drop " +
                            (plain ? t.names[j] : std::to_string(chosen[j] + 1)) + " leaves it out)");
    }
    for (const std::string& n : ReportNameNotes(t.names, chosen)) notes.push_back(name + ": " + n);
}

}  // namespace

std::vector<std::size_t> ChosenVariables(const std::string& name, const std::vector<std::string>& names,
                                         std::size_t headerLine, const InputOptions& input) {
    const std::string duplicate = DuplicateNames(names);
    if (!duplicate.empty()) throw DataFileError(name + ": line " + std::to_string(headerLine) + ": " + duplicate);
    std::string error;
    const std::vector<std::size_t> chosen = ChooseVariables(names, input.columns, input.drop, error);
    if (!error.empty()) throw DataFileError(name + ": " + error);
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
            throw DataFileError(name + ": variable " + VariableLabel(raw.names[j], j) +
                                " holds text, not codes (--id names the identifier; --drop leaves a variable out)");
        t.names.push_back(raw.names[j]);
        t.values.push_back(std::move(raw.values[j]));
        t.missing.push_back(std::move(raw.missing[j]));
        t.labels.push_back(j < raw.labels.size() ? std::move(raw.labels[j]) : std::vector<std::pair<std::int32_t, std::string>>{});
    }
    if (t.names.size() > static_cast<std::size_t>(kMaxVariables))
        throw DataFileError(name + ": line " + std::to_string(raw.headerLine) + ": " + std::to_string(t.names.size()) +
                            " variables; at most " + std::to_string(kMaxVariables) + " are supported");
    const std::size_t rows = t.values.empty() ? 0 : t.values[0].size();
    if (rows == 0)
        throw DataFileError(name + ": line " + std::to_string(raw.headerLine) +
                            ": the header is all there is; the file has no data rows");
    if (rows > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw DataFileError(name + ": too many rows");
    data = DataSet{};
    data.table = true;
    data.VarName = t.names;
    data.CaseId = std::move(raw.caseIds);
    const std::string wrong = CategoriesFromValues(std::move(t.values), std::move(t.missing), data);
    if (!wrong.empty()) throw DataFileError(name + ": " + wrong + " (--drop leaves a variable out)");
    noteOddities(name, t, chosen, data, notes);
    bool labelled = false;
    for (const auto& l : t.labels) labelled = labelled || !l.empty();
    if (labelled) data.ValueLabels = std::move(t.labels);
}

void ReadTable(const std::string& name, std::string text, Delimiter delimiter, const InputOptions& input,
               DataSet& data, std::vector<std::string>& notes) {
    // The records as far as a line end can end one: room for every column reserved once.
    const std::size_t lines = static_cast<std::size_t>(std::max(std::count(text.begin(), text.end(), '\n'),
                                                                std::count(text.begin(), text.end(), '\r'))) + 1;
    RecordReader reader(name, text, delimiter.separator);
    Record header;
    if (!reader.Next(header))
        throw DataFileError(name + ": the file is empty; expected a header row of variable names");
    const auto at = [&](std::size_t line) { return name + ": line " + std::to_string(line) + ": "; };
    Record row;
    bool more = reader.Next(row);  // the first data row, read ahead
    // Row names: R's write.csv leaves their header field empty, pandas' to_csv
    // too (read back and written again it is "Unnamed: 0"), and R's
    // write.table leaves it out. The first data row decides the last (a later
    // row of another length is refused as ever).
    const bool shortHeader = more && row.fields.size() == header.fields.size() + 1;
    std::string rowNames;  // why the first column holds row names, or ""
    const bool inserted = input.rowNames && shortHeader;  // a header field for the row names
    if (input.rowNames) {
        if (shortHeader) {
            header.fields.insert(header.fields.begin(), "");
            rowNames = "the header has one name fewer than the rows (row names, as R's write.table writes them)";
        } else if (header.fields.size() > 1 && trimmed(header.fields[0]).empty()) {
            rowNames = "the first column has no name (row names, as R's write.csv and pandas' to_csv write them)";
        } else if (header.fields.size() > 1 && trimmed(header.fields[0]) == "Unnamed: 0") {
            rowNames = "the first column is named 'Unnamed: 0' (row names, as pandas writes them)";
        }
    }
    std::size_t idColumn = header.fields.size();
    if (!input.idColumn.empty()) {
        std::vector<std::size_t> named;
        for (std::size_t c = 0; c < header.fields.size(); ++c)
            if (trimmed(header.fields[c]) == input.idColumn) named.push_back(c);
        if (named.empty())
            throw DataFileError(at(header.line) + "no column is named " + QuotedField(input.idColumn) +
                                " (the --id column)");
        if (named.size() > 1)
            throw DataFileError(at(header.line) + std::to_string(named.size()) + " columns are named " +
                                QuotedField(input.idColumn) + " (the " + Ordinal(named[0] + 1) + " and the " +
                                Ordinal(named[1] + 1) + "); the --id column must be one");
        idColumn = named[0];
    }
    std::size_t skipped = header.fields.size();  // row names beside another --id column
    if (!rowNames.empty()) {
        if (idColumn == header.fields.size()) {
            idColumn = 0;
            notes.push_back(at(header.line) + rowNames +
                            ": the first column is taken as the case identifiers, as --id would; --no-row-names "
                            "analyses it as a variable");
        } else if (idColumn != 0) {
            skipped = 0;
            notes.push_back(at(header.line) + rowNames + ": the first column is left out (--id " + input.idColumn +
                            " names the case identifiers); --no-row-names analyses it as a variable");
        }
    }
    RawTable t;
    t.headerLine = header.line;
    std::vector<std::size_t> columns;  // of the variables
    for (std::size_t c = 0; c < header.fields.size(); ++c) {
        if (c == idColumn || c == skipped) continue;
        columns.push_back(c);
        t.names.push_back(trimmed(header.fields[c]));
    }
    if (columns.empty()) throw DataFileError(at(header.line) + "the header names no variable");
    if (columns.size() > static_cast<std::size_t>(kMaxVariables))
        throw DataFileError(at(header.line) + std::to_string(columns.size()) + " variables; at most " +
                            std::to_string(kMaxVariables) + " are supported");
    // The variables are chosen before a value is read: a column left out
    // (free text, dates, identifiers) is never parsed.
    const std::vector<bool> parsed = ChosenColumns(name, t.names, t.headerLine, input);
    // By column, as written; missing kept apart, so every 32-bit value is a value.
    t.values.resize(columns.size());
    t.missing.resize(columns.size());
    for (std::size_t j = 0; j < columns.size(); ++j)
        if (parsed[j]) t.values[j].reserve(lines);
    for (; more; more = reader.Next(row)) {
        if (row.fields.size() != header.fields.size())
            throw DataFileError(at(row.line) + std::to_string(row.fields.size()) + " fields; " +
                                (inserted ? "expected " + std::to_string(header.fields.size()) +
                                                " (row names and the header's " +
                                                std::to_string(header.fields.size() - 1) + " names)"
                                          : "the header has " + std::to_string(header.fields.size())));
        for (std::size_t j = 0; j < columns.size(); ++j) {
            if (!parsed[j]) continue;
            std::vector<std::int32_t>& v = t.values[j];
            std::string field = trimmed(row.fields[columns[j]]);
            if (delimiter.decimalComma) std::replace(field.begin(), field.end(), ',', '.');
            std::int32_t x = 0;
            bool absent = false;
            if (field.empty() || IsMissingMark(field)) {
                absent = true;
            } else if (wholeNumber(field, x) || logical(field, x)) {
                absent = input.IsMissingCode(x);
            } else {
                throw DataFileError(at(row.line) + "variable " + VariableLabel(t.names[j], j) + ": " + QuotedField(field) +
                                    (looksWhole(field) ? " is outside the 32-bit range of codes (-2147483648 to 2147483647)"
                                                       : " is neither a whole number nor a missing value (empty, NA or .)"));
            }
            if (absent || !t.missing[j].empty()) {
                // The mask is made on the first missing value, for the cases before it.
                t.missing[j].resize(v.size(), false);
                t.missing[j].push_back(absent);
            }
            v.push_back(absent ? 0 : x);
        }
        if (idColumn < header.fields.size()) t.caseIds.Add(trimmed(row.fields[idColumn]));
    }
    FinishTable(name, std::move(t), input, data, notes);
}

}  // namespace polychoric
