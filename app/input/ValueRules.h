#pragma once
// What one field or number of a table is, whichever door it came by (a
// file's field, a front end's column held in memory): a code, TRUE or FALSE,
// a missing answer, or wrong, and why it is wrong in the messages' words.

#include <cstdint>
#include <string>
#include <vector>

#include "input/Delimiter.h"

namespace polychoric {

struct InputOptions;

// A field without its leading and trailing blanks and tabs.
std::string Trimmed(const std::string& s);

// A field that ReadTable takes as a whole number ("3", " -99 ", "3.00", TRUE).
bool TableNumber(const std::string& field, std::int32_t& value);

// Digits with an optional sign and decimal zeros ("-3", "3.00"): a whole
// number, though perhaps beyond 32 bits.
bool LooksWhole(const std::string& text);

// What one value is under the table rules, whichever door it came by.
enum class ValueKind { Code, Logical, Missing, Wrong };
// A field of text, trimmed: empty, NA and . are missing; a whole number
// ("3", "-99", "3.00"; with delimiter's decimal comma "3,00") or TRUE/FALSE
// (1 and 0) is a code, missing when it is one of input's missing codes.
// With ';' between fields a "." that may group thousands ("1.000") is wrong.
ValueKind TableValue(const std::string& field, Delimiter delimiter, const InputOptions& input, std::int32_t& value);
// Why such a field is wrong, after it in quotes as written: "'2,5' is neither a whole number ...".
std::string WrongField(const std::string& field, Delimiter delimiter);
// A number held in memory: NaN is missing, a whole number within 32 bits a
// code (missing when one of input's missing codes), anything else wrong.
ValueKind NumberValue(double number, const InputOptions& input, std::int32_t& value);
// Why such a number is wrong: "2.5 is neither a whole number ...".
std::string WrongNumber(double number);

// Whether a column mixes TRUE/FALSE with codes other than 0 and 1, noted
// as the values are read.
class LogicalMix {
public:
    explicit LogicalMix(std::size_t variables);
    void See(std::size_t variable, ValueKind kind, std::int32_t value);
    // A note for each such variable of names, opening as given ("t.csv: ").
    void Note(const std::string& opening, const std::vector<std::string>& names, std::vector<std::string>& notes) const;

private:
    std::vector<bool> words_, others_;
};

}  // namespace polychoric
