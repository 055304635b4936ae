#include "input/TableFile.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_map>

#include "input/InputFile.h"

namespace polychoric {

namespace {

std::string ordinal(std::size_t n) {
    const std::size_t tens = n % 100, ones = n % 10;
    const char* suffix = (tens >= 11 && tens <= 13) ? "th" : ones == 1 ? "st" : ones == 2 ? "nd" : ones == 3 ? "rd" : "th";
    return std::to_string(n) + suffix;
}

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
            while (i < n && text[i] == ' ') ++i;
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

}  // namespace

std::string VariableLabel(const std::string& name, std::size_t index) {
    return (name.empty() ? "(unnamed)" : name) + " (" + ordinal(index + 1) + ")";
}

std::string DuplicateNames(const std::vector<std::string>& names) {
    std::map<std::string, std::vector<std::size_t>> where;
    for (std::size_t j = 0; j < names.size(); ++j) where[names[j]].push_back(j);
    std::vector<std::pair<std::size_t, std::string>> repeated;  // in the order of their first use
    for (const auto& [name, at] : where) {
        if (at.size() < 2) continue;
        std::string places;
        for (std::size_t k = 0; k < at.size() && k < 4; ++k)
            places += (k == 0 ? "" : k + 1 == at.size() ? " and " : ", ") + ordinal(at[k] + 1);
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

void ReadTable(const std::string& name, std::string text, char separator, const InputOptions& input, DataSet& data) {
    // The records as far as a line end can end one: room for every column reserved once.
    const std::size_t lines = static_cast<std::size_t>(std::max(std::count(text.begin(), text.end(), '\n'),
                                                                std::count(text.begin(), text.end(), '\r'))) + 1;
    RecordReader reader(name, text, separator);
    Record header;
    if (!reader.Next(header))
        throw DataFileError(name + ": the file is empty; expected a header row of variable names");
    std::size_t idColumn = header.fields.size();
    if (!input.idColumn.empty()) {
        std::vector<std::size_t> named;
        for (std::size_t c = 0; c < header.fields.size(); ++c)
            if (trimmed(header.fields[c]) == input.idColumn) named.push_back(c);
        if (named.empty())
            throw DataFileError(name + ": line " + std::to_string(header.line) + ": no column is named " +
                                QuotedField(input.idColumn) + " (the --id column)");
        if (named.size() > 1)
            throw DataFileError(name + ": line " + std::to_string(header.line) + ": " + std::to_string(named.size()) +
                                " columns are named " + QuotedField(input.idColumn) + " (the " + ordinal(named[0] + 1) +
                                " and the " + ordinal(named[1] + 1) + "); the --id column must be one");
        idColumn = named[0];
    }
    std::vector<std::size_t> columns;  // of the variables
    data = DataSet{};
    data.table = true;
    for (std::size_t c = 0; c < header.fields.size(); ++c) {
        if (c == idColumn) continue;
        columns.push_back(c);
        data.VarName.push_back(trimmed(header.fields[c]));
    }
    if (columns.empty()) throw DataFileError(name + ": line " + std::to_string(header.line) + ": the header names no variable");
    if (columns.size() > static_cast<std::size_t>(kMaxVariables))
        throw DataFileError(name + ": line " + std::to_string(header.line) + ": " + std::to_string(columns.size()) +
                            " variables; at most " + std::to_string(kMaxVariables) + " are supported");
    const std::string duplicate = DuplicateNames(data.VarName);
    if (!duplicate.empty()) throw DataFileError(name + ": line " + std::to_string(header.line) + ": " + duplicate);
    data.NVar = static_cast<std::int32_t>(columns.size());
    // By column, as written; missing kept apart, so every 32-bit value is a value.
    std::vector<std::vector<std::int32_t>> values(columns.size());
    std::vector<std::vector<bool>> missing(columns.size());
    for (auto& v : values) v.reserve(lines);
    std::size_t rows = 0;
    Record row;
    while (reader.Next(row)) {
        if (row.fields.size() != header.fields.size())
            throw DataFileError(name + ": line " + std::to_string(row.line) + ": " + std::to_string(row.fields.size()) +
                                " fields; the header has " + std::to_string(header.fields.size()));
        for (std::size_t j = 0; j < columns.size(); ++j) {
            std::vector<std::int32_t>& v = values[j];
            const std::string field = trimmed(row.fields[columns[j]]);
            std::int32_t x = 0;
            bool absent = false;
            if (field.empty() || IsMissingMark(field)) {
                absent = true;
            } else if (wholeNumber(field, x)) {
                absent = input.IsMissingCode(x);
            } else {
                throw DataFileError(name + ": line " + std::to_string(row.line) + ": variable " +
                                    VariableLabel(data.VarName[j], j) + ": " + QuotedField(field) +
                                    " is neither a whole number nor a missing value (empty, NA or .)");
            }
            if (absent || !missing[j].empty()) {
                // The mask is made on the first missing value, for the cases before it.
                missing[j].resize(v.size(), false);
                missing[j].push_back(absent);
            }
            v.push_back(absent ? 0 : x);
        }
        if (idColumn < header.fields.size()) data.CaseId.Add(trimmed(row.fields[idColumn]));
        ++rows;
    }
    if (rows > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw DataFileError(name + ": too many rows");
    const std::string wrong = CategoriesFromValues(std::move(values), std::move(missing), data);
    if (!wrong.empty()) throw DataFileError(name + ": " + wrong);
}

}  // namespace polychoric
