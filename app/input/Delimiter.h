#pragma once
// Which character separates a table's fields, found from the header and the
// first rows as careful table readers do: the candidate that splits every
// sampled line into the same number of fields (two or more), the header
// allowed one field fewer (row names without a header entry).

#include <string>

namespace polychoric {

struct Delimiter {
    char separator = 0;         // ',', ';', '\t', '|' or ' '; 0 when none fits
    bool decimalComma = false;  // ';' between fields and ',' as the decimal mark in the rows
};

// The delimiter of decoded text, trying comma, semicolon, tab and bar; then
// a single space, when the header's first name is quoted (R's write.table).
Delimiter SniffDelimiter(const std::string& text);

// A digit, a comma and a digit in the rows (the header aside): with
// semicolons between fields, decimal commas.
bool HasDecimalCommas(const std::string& text);

// "commas", "semicolons", "tabs", "bars ('|')", "spaces": for notes.
std::string DelimiterName(char separator);

}  // namespace polychoric
