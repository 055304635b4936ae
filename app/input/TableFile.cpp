#include "input/TableFile.h"

#include <algorithm>
#include <cmath>
#include <limits>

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

// Splits text into records of fields: separator between fields, quotes
// around a field that holds separators, quotes or line ends ("" for a quote),
// CR LF or LF (or a lone CR) between records.
std::vector<Record> records(const std::string& name, const std::string& text, char separator) {
    std::vector<Record> out;
    std::size_t line = 1, i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        Record r;
        r.line = line;
        std::string field;
        for (;;) {
            if (i < n && text[i] == '"' && field.find_first_not_of(" ") == std::string::npos) {
                // A quoted field; spaces before the opening quote are dropped.
                field.clear();
                ++i;
                for (;;) {
                    if (i >= n)
                        throw DataFileError(name + ": line " + std::to_string(r.line) +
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
                    throw DataFileError(name + ": line " + std::to_string(line) +
                                        ": unexpected text after the closing quote of a field");
            }
            if (i >= n || text[i] == '\r' || text[i] == '\n') {
                r.fields.push_back(field);
                if (i < n) {
                    if (text[i] == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
                    ++i;
                    ++line;
                }
                break;
            }
            if (text[i] == separator) {
                r.fields.push_back(field);
                field.clear();
                ++i;
                continue;
            }
            field += text[i++];
        }
        // A line with nothing on it is no record (a blank last line, say).
        if (!(r.fields.size() == 1 && r.fields[0].find_first_not_of(" \t") == std::string::npos)) out.push_back(std::move(r));
    }
    return out;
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

std::string CategoriesFromValues(const std::vector<std::vector<std::int32_t>>& columns, DataSet& data) {
    const std::size_t n = columns.empty() ? 0 : columns[0].size();
    data.NVar = static_cast<std::int32_t>(columns.size());
    data.N = static_cast<std::int32_t>(n);
    data.NCat.clear();
    data.CodeValues.assign(columns.size(), {});
    for (std::size_t j = 0; j < columns.size(); ++j) {
        std::vector<std::int32_t>& levels = data.CodeValues[j];
        for (std::int32_t v : columns[j])
            if (v != DataSet::kMissing) levels.push_back(v);
        std::sort(levels.begin(), levels.end());
        levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
        if (levels.size() > static_cast<std::size_t>(kMaxCategories))
            return "variable " + VariableLabel(data.VarName[j], j) + " has " + std::to_string(levels.size()) +
                   " distinct values; at most " + std::to_string(kMaxCategories) + " categories are supported";
        data.NCat.push_back(static_cast<std::int32_t>(levels.size()));
    }
    data.Dat.assign(n, std::vector<std::int32_t>(columns.size()));
    for (std::size_t k = 0; k < n; ++k)
        for (std::size_t j = 0; j < columns.size(); ++j) {
            const std::int32_t x = columns[j][k];
            const auto& levels = data.CodeValues[j];
            data.Dat[k][j] = x == DataSet::kMissing
                                 ? DataSet::kMissing
                                 : static_cast<std::int32_t>(std::lower_bound(levels.begin(), levels.end(), x) - levels.begin()) + 1;
        }
    return "";
}

void ReadTable(const std::string& name, const std::string& text, char separator, const InputOptions& input,
               DataSet& data) {
    const std::vector<Record> rows = records(name, text, separator);
    if (rows.empty()) throw DataFileError(name + ": the file is empty; expected a header row of variable names");
    const Record& header = rows[0];
    std::size_t idColumn = header.fields.size();
    if (!input.idColumn.empty()) {
        for (std::size_t c = 0; c < header.fields.size(); ++c)
            if (trimmed(header.fields[c]) == input.idColumn) idColumn = c;
        if (idColumn == header.fields.size())
            throw DataFileError(name + ": line " + std::to_string(header.line) + ": no column is named " +
                                QuotedField(input.idColumn) + " (the --id column)");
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
    data.NVar = static_cast<std::int32_t>(columns.size());
    std::vector<std::vector<std::int32_t>> values(columns.size());  // by column, as written, kMissing for missing
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const Record& row = rows[r];
        if (row.fields.size() != header.fields.size())
            throw DataFileError(name + ": line " + std::to_string(row.line) + ": " + std::to_string(row.fields.size()) +
                                " fields; the header has " + std::to_string(header.fields.size()));
        for (std::size_t j = 0; j < columns.size(); ++j) {
            std::vector<std::int32_t>& v = values[j];
            const std::string field = trimmed(row.fields[columns[j]]);
            std::int32_t x = 0;
            if (field.empty() || IsMissingMark(field)) {
                v.push_back(DataSet::kMissing);
            } else if (wholeNumber(field, x)) {
                v.push_back(input.IsMissingCode(x) || x == DataSet::kMissing ? DataSet::kMissing : x);
            } else {
                throw DataFileError(name + ": line " + std::to_string(row.line) + ": variable " +
                                    VariableLabel(data.VarName[j], j) + ": " + QuotedField(field) +
                                    " is neither a whole number nor a missing value (empty, NA or .)");
            }
        }
        if (idColumn < header.fields.size()) data.CaseId.push_back(trimmed(row.fields[idColumn]));
    }
    if (rows.size() - 1 > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw DataFileError(name + ": too many rows");
    const std::string wrong = CategoriesFromValues(values, data);
    if (!wrong.empty()) throw DataFileError(name + ": " + wrong);
}

}  // namespace polychoric
