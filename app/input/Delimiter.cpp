#include "input/Delimiter.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace polychoric {

namespace {

constexpr std::size_t kSampleLines = 50;

// Fields of the first lines of text split at separator, quotes respected
// (a quoted line end continues the record). Blank lines are skipped.
std::vector<std::size_t> fieldCounts(const std::string& text, char separator) {
    std::vector<std::size_t> counts;
    std::size_t fields = 1;
    bool quoted = false, blank = true;
    for (std::size_t i = 0; i < text.size() && counts.size() < kSampleLines; ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"') {
                if (i + 1 < text.size() && text[i + 1] == '"')
                    ++i;
                else
                    quoted = false;
            }
            continue;
        }
        if (c == '"') {
            quoted = true;
            blank = false;
        } else if (c == separator) {
            ++fields;
            blank = false;
        } else if (c == '\n' || c == '\r') {
            if (!blank) counts.push_back(fields);
            fields = 1;
            blank = true;
        } else if (c != ' ') {
            blank = false;
        }
    }
    if (!blank && counts.size() < kSampleLines) counts.push_back(fields);
    return counts;
}

// Whether every row has the same count (two or more) and the header that
// count or one fewer; the count in fields.
bool consistent(const std::vector<std::size_t>& counts, std::size_t& fields) {
    if (counts.empty()) return false;
    fields = counts.size() > 1 ? counts[1] : counts[0];
    if (fields < 2) return false;
    for (std::size_t k = 1; k < counts.size(); ++k)
        if (counts[k] != fields) return false;
    return counts[0] == fields || counts[0] + 1 == fields;
}

}  // namespace

bool HasDecimalCommas(const std::string& text) {
    const std::size_t start = text.find_first_of("\r\n");
    if (start == std::string::npos) return false;
    const std::size_t end = std::min(text.size(), start + (std::size_t{1} << 16));
    for (std::size_t i = start + 2; i + 1 < end; ++i)
        if (text[i] == ',' && text[i - 1] >= '0' && text[i - 1] <= '9' && text[i + 1] >= '0' && text[i + 1] <= '9')
            return true;
    return false;
}

Delimiter SniffDelimiter(const std::string& text) {
    Delimiter best;
    std::size_t bestScore = 0;
    for (const char separator : {',', ';', '\t', '|'}) {
        std::size_t fields = 0;
        const std::vector<std::size_t> counts = fieldCounts(text, separator);
        if (!consistent(counts, fields)) continue;
        // More fields win; at a tie a full header beats one a field short.
        const std::size_t score = 2 * fields + (counts[0] == fields ? 1 : 0);
        if (score > bestScore) {
            best.separator = separator;
            bestScore = score;
        }
    }
    // Single spaces only as R's write.table writes them by default: a header
    // of quoted names, and nothing else fits.
    std::size_t fields = 0;
    const std::vector<std::size_t> spaced = fieldCounts(text, ' ');
    if (!best.separator && text.compare(0, 1, "\"") == 0 && !spaced.empty() && spaced[0] >= 2 &&
        consistent(spaced, fields))
        best.separator = ' ';
    best.decimalComma = best.separator == ';' && HasDecimalCommas(text);
    return best;
}

std::string DelimiterName(char separator) {
    switch (separator) {
        case ',': return "commas";
        case ';': return "semicolons";
        case '\t': return "tabs";
        case '|': return "bars ('|')";
        case ' ': return "spaces";
        default: return std::string("'") + separator + "'";
    }
}

}  // namespace polychoric
