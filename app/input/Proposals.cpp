/*
 * Guesses import settings for a table by scanning its records column by column, with row 0 as the
 * header that fixes the number of columns. The scans share one test of what counts as a code, so
 * the identifier, the missing codes and the columns to drop are judged alike. The identifier
 * column is passed in to the other two scans, which skip it, so it has to be settled first.
 */
#include "input/Proposals.h"

#include <algorithm>
#include <set>

#include "input/CodeHints.h"
#include "input/InputFile.h"
#include "input/TableFile.h"

namespace polychoric {

namespace {

// A field the run reads as a code (or TRUE/FALSE), by the run's own rule for
// the file's delimiter: "1.000" between semicolons is not one.
bool isCode(const std::string& field, Delimiter delimiter, std::int32_t& value) {
    // Default options carry no missing codes, so those the user has set play no part in the
    // judgement.
    const ValueKind kind = TableValue(Trimmed(field), delimiter, InputOptions{}, value);
    return kind == ValueKind::Code || kind == ValueKind::Logical;
}

}  // namespace

std::vector<int> ProposeDropColumns(const Records& records, int idColumn, Delimiter delimiter) {
    std::vector<int> out;
    for (std::size_t c = 0; !records.empty() && c < records[0].size(); ++c) {
        if (static_cast<int>(c) == idColumn) continue;
        for (std::size_t r = 1; r < records.size(); ++r) {
            if (c >= records[r].size()) continue;
            const std::string f = Trimmed(records[r][c]);
            std::int32_t v;
            // One field of text is enough to propose the whole column; blanks and missing marks do
            // not count against it.
            if (!f.empty() && !IsMissingMark(f) && !isCode(f, delimiter, v)) {
                out.push_back(static_cast<int>(c));
                break;
            }
        }
    }
    return out;
}

int ProposeIdColumn(const Records& records, Delimiter delimiter) {
    if (records.size() < 2) return -1;
    const std::size_t columns = records[0].size();
    for (std::size_t c = 0; c < columns; ++c) {
        bool present = true, text = false;
        std::set<std::string> seen;
        for (std::size_t r = 1; r < records.size() && present; ++r) {
            if (c >= records[r].size()) continue;  // a short row is the reader's to report
            const std::string f = Trimmed(records[r][c]);
            std::int32_t v;
            if (f.empty() || IsMissingMark(f)) present = false;
            else if (!isCode(f, delimiter, v)) text = true;
            seen.insert(f);
        }
        // A single data row would make every column distinct, so at least two are needed. The
        // values 101, 102, 103 qualify and 1, 2, 2 do not. A row too short for the column adds
        // nothing to the set and so rules this out.
        const bool distinct = seen.size() == records.size() - 1 && records.size() > 2;
        // Text qualifies even when its values repeat, and the leftmost column that fits wins.
        if (present && (text || distinct)) return static_cast<int>(c);
    }
    return -1;
}

std::vector<std::int32_t> ProposeMissingCodes(const Records& records, int idColumn, Delimiter delimiter) {
    if (records.empty()) return {};
    std::vector<std::vector<std::int32_t>> codes;
    for (std::size_t c = 0; c < records[0].size(); ++c) {
        if (static_cast<int>(c) == idColumn) continue;
        std::vector<std::int32_t> column;
        for (std::size_t r = 1; r < records.size(); ++r) {
            std::int32_t v;
            if (c < records[r].size() && isCode(records[r][c], delimiter, v)) column.push_back(v);
        }
        codes.push_back(std::move(column));
    }
    std::vector<std::int32_t> out;
    for (const MissingCodeHint& h : StandApartCodes(codes)) out.push_back(h.code);
    // Several variables may share a code such as -99; sorting brings the repeats together, which
    // unique needs to remove them.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::optional<std::vector<std::int32_t>> ParseCodes(const std::string& text) {
    // White space as a regular expression's \s has it: blank, tab, the line ends, vertical tab, form feed.
    constexpr const char* kApart = ",; \t\n\v\f\r";
    std::vector<std::int32_t> out;
    for (std::size_t a = text.find_first_not_of(kApart); a != std::string::npos; a = text.find_first_not_of(kApart, a)) {
        // The last part has no separator after it; the minimum turns that into the end of the
        // text.
        const std::size_t b = std::min(text.find_first_of(kApart, a), text.size());
        std::int32_t v;
        // One bad part discards the whole list. Text with separators only, or none at all, is no
        // failure and gives an empty list.
        if (!ParseInt32(text.substr(a, b - a), v)) return std::nullopt;
        out.push_back(v);
        a = b;
    }
    return out;
}

void PutBackRowNamesField(Records& records) {
    // Only the first data row is compared with the header. Once the field is in, the widths agree,
    // so a second call changes nothing.
    if (records.size() > 1 && records[1].size() == records[0].size() + 1) records[0].insert(records[0].begin(), std::string());
}

// Judged from the header alone, so PutBackRowNamesField has to run before this for a table whose
// header lacks that field.
bool HoldsRowNames(const Records& records) { return !records.empty() && !RowNamesReason(records[0], false).empty(); }

}  // namespace polychoric
