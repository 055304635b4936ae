/*
 * Judges each field or number of a table as a code, a logical, a missing answer or wrong, and
 * words the reason when it is wrong. TableValue judges text and NumberValue judges doubles; both
 * end by asking the InputOptions whether the whole number found is a missing code. WrongField and
 * WrongNumber repeat the form tests on a refused value to pick its message. LogicalMix keeps two
 * flags per column across calls of See, which Note turns into messages afterwards.
 */
#include "input/ValueRules.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "input/InputFile.h"
#include "input/Naming.h"

namespace polychoric {

namespace {

// A whole number, also written with a decimal point and zeros ("3.00", as
// some statistics programs export).
bool wholeNumber(const std::string& text, std::int32_t& value) {
    const std::size_t dot = text.find('.');
    if (dot == std::string::npos) return ParseInt32(text, value);
    // ".5" has nothing before the point and "2.50" a digit other than 0 after it, so both fail;
    // "3." passes as 3.
    if (dot == 0 || text.find_first_not_of('0', dot + 1) != std::string::npos) return false;
    const std::string head = text.substr(0, dot);
    if (head == "-" || head == "+") return false;
    return ParseInt32(head, value);
}

// TRUE and FALSE in any case, as R and spreadsheets write logical columns.
bool logical(const std::string& text, std::int32_t& value) {
    if (text.size() != 4 && text.size() != 5) return false;
    std::string upper = text;
    // toupper is defined for the values of unsigned char and EOF, so a negative char has to be
    // converted first.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper != "TRUE" && upper != "FALSE") return false;
    value = upper == "TRUE" ? 1 : 0;
    return true;
}

// With ';' between fields, '.' is a thousands mark where ',' is the decimal
// one (as R's read.csv2 reads it), and "1.000" may mean a thousand.
bool ambiguousPoint(const std::string& field, Delimiter delimiter) {
    const std::size_t dot = field.find('.');
    if (dot == std::string::npos || delimiter.separator != ';' ||
        field.find_first_not_of("+-0123456789.,") != std::string::npos)
        return false;
    // With a decimal comma every point in a numeric-looking field counts as grouping, so even
    // "3.0" is refused.
    if (delimiter.decimalComma) return true;
    // Exactly three digits after the first point make it ambiguous: "1.000" and "1.000,5" are,
    // "1.00" and "1.0000" are not.
    const std::size_t end = field.find_first_not_of("0123456789", dot + 1);
    return (end == std::string::npos ? field.size() : end) - dot - 1 == 3;
}

}  // namespace

std::string Trimmed(const std::string& s) {
    const std::size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return "";
    const std::size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

bool TableNumber(const std::string& field, std::int32_t& value) {
    const ValueKind kind = TableValue(Trimmed(field), Delimiter{}, InputOptions{}, value);
    return kind == ValueKind::Code || kind == ValueKind::Logical;
}

// Tests the form alone, so that WrongField can tell a number too large from no number:
// "3000000000" and "-3.00" pass, "+" and ".0" fail.
bool LooksWhole(const std::string& text) {
    std::size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
    const std::size_t digits = text.find_first_not_of("0123456789", i);
    if (digits == i || i == text.size()) return false;
    return digits == std::string::npos ||
           (text[digits] == '.' && text.find_first_not_of('0', digits + 1) == std::string::npos);
}

ValueKind TableValue(const std::string& field, Delimiter delimiter, const InputOptions& input, std::int32_t& value) {
    // Comes before the point test, which would call a lone "." wrong under a decimal comma.
    if (field.empty() || IsMissingMark(field)) return ValueKind::Missing;
    if (ambiguousPoint(field, delimiter)) return ValueKind::Wrong;
    bool whole = false;
    if (delimiter.decimalComma && field.find(',') != std::string::npos) {
        // "3,00" becomes "3.00" and gives 3; "1,5" becomes "1.5" and is not whole.
        std::string point = field;
        std::replace(point.begin(), point.end(), ',', '.');
        whole = wholeNumber(point, value);
    } else {
        whole = wholeNumber(field, value);
    }
    // For a missing code value is already set when Missing is returned, so a caller has to go by
    // the kind, not by value.
    if (whole) return input.IsMissingCode(value) ? ValueKind::Missing : ValueKind::Code;
    if (logical(field, value)) return input.IsMissingCode(value) ? ValueKind::Missing : ValueKind::Logical;
    return ValueKind::Wrong;
}

std::string WrongField(const std::string& field, Delimiter delimiter) {
    if (ambiguousPoint(field, delimiter))
        return QuotedField(field) + " is not a whole number: with ';' between fields" +
               (delimiter.decimalComma ? " and ',' as the decimal mark" : "") +
               ", '.' may group thousands (write the code without it)";
    std::string point = field;
    if (delimiter.decimalComma) std::replace(point.begin(), point.end(), ',', '.');
    return QuotedField(field) + (LooksWhole(point) ? " is outside the 32-bit range of codes (-2147483648 to 2147483647)"
                                                   : " is neither a whole number nor a missing value (empty, NA or .)");
}

ValueKind NumberValue(double number, const InputOptions& input, std::int32_t& value) {
    if (std::isnan(number)) return ValueKind::Missing;
    // Infinity equals its own floor and is stopped by the range tests. They have to precede the
    // cast, since converting a double beyond int32_t is undefined.
    if (!(number == std::floor(number)) || number < -2147483648.0 || number > 2147483647.0) return ValueKind::Wrong;
    value = static_cast<std::int32_t>(number);
    return input.IsMissingCode(value) ? ValueKind::Missing : ValueKind::Code;
}

std::string WrongNumber(double number) {
    char text[40];
    std::snprintf(text, sizeof text, "%.15g", number);
    const bool whole = std::isfinite(number) && number == std::floor(number);
    return std::string(text) + (whole ? " is outside the 32-bit range of codes (-2147483648 to 2147483647)"
                                      : " is neither a whole number nor a missing value");
}

LogicalMix::LogicalMix(std::size_t variables) : words_(variables, false), others_(variables, false) {}

void LogicalMix::See(std::size_t j, ValueKind kind, std::int32_t value) {
    // Plain 0 and 1 agree with FALSE and TRUE and set no flag: a column of TRUE, 1, 0 gives no
    // note, one of TRUE, 3 does.
    if (kind == ValueKind::Logical) words_[j] = true;
    else if (kind == ValueKind::Code && value != 0 && value != 1) others_[j] = true;
}

void LogicalMix::Note(const std::string& opening, const std::vector<std::string>& names,
                      std::vector<std::string>& notes) const {
    for (std::size_t j = 0; j < names.size() && j < words_.size(); ++j)
        if (words_[j] && others_[j])
            notes.push_back(opening + "variable " + VariableLabel(names[j], j) +
                            " mixes TRUE and FALSE with other codes; TRUE is read as 1 and FALSE as 0 among them");
}

}  // namespace polychoric
