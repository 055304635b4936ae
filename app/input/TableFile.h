#pragma once
// Data as researchers' tools write it: a table with a header row of names,
// one row per case, RFC 4180 quoting, fields between commas, semicolons, tabs
// or bars. The categories of a variable are its distinct observed whole
// numbers in ascending order (TRUE and FALSE count as 1 and 0); an empty
// field, NA, "." or one of the user's missing codes is a missing answer.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "input/DataSet.h"
#include "input/Delimiter.h"
#include "input/Naming.h"

namespace polychoric {

struct InputOptions;

// A table as read, before its values become categories.
struct RawTable {
    std::vector<std::string> names;                 // of the variables
    std::vector<std::vector<std::int32_t>> values;  // by variable, as written (anything where missing)
    std::vector<std::vector<bool>> missing;         // by variable, true where missing; empty when none is
    std::vector<std::vector<std::pair<std::int32_t, std::string>>> labels;  // value labels by variable, or none
    std::vector<bool> text;                         // by variable: holds text, not codes (no values then)
    CaseIds caseIds;                                // empty without an identifier column
    std::size_t headerLine = 1;                     // where the names are, for messages
};

// Parses decoded text into data (NVar, NCat, VarName, N, Dat, CodeValues,
// CaseId). delimiter.separator is what separates the fields. Notes what was
// assumed (row names, for instance) into notes. Throws DataFileError naming
// the file, the line and what is wrong (also for two variables of one name,
// and an --id that names two columns). The text is consumed: what lies
// behind the record being read is given back to the system on the way.
void ReadTable(const std::string& name, std::string text, Delimiter delimiter, const InputOptions& input,
               DataSet& data, std::vector<std::string>& notes);

// A raw table into data: the chosen variables, the categories, notes on what
// looks odd (continuous variables, missing codes left in, names the report
// cannot hold). Throws DataFileError.
void FinishTable(const std::string& name, RawTable raw, const InputOptions& input, DataSet& data,
                 std::vector<std::string>& notes);

// The variables input.columns and input.drop choose among names (indices,
// in their order), after the check that no two share a name. Throws
// DataFileError naming the file (and the header's line for a shared name).
std::vector<std::size_t> ChosenVariables(const std::string& name, const std::vector<std::string>& names,
                                         std::size_t headerLine, const InputOptions& input);
// The same as a flag per variable: whether its values are read at all.
std::vector<bool> ChosenColumns(const std::string& name, const std::vector<std::string>& names, std::size_t headerLine,
                                const InputOptions& input);

// The fields of every record of a table's text, unquoted, the header first
// (for a preview). Throws DataFileError as ReadTable does for broken quoting.
std::vector<std::vector<std::string>> TableRecords(const std::string& name, const std::string& text, char separator);

// A field that ReadTable takes as a whole number ("3", " -99 ", "3.00", TRUE).
bool TableNumber(const std::string& field, std::int32_t& value);

// A table's categories from its columns of values as written (missing[j][k]
// true where case k of variable j has no value, missing[j] empty when none
// has; data.VarName already set): the distinct values of each column in
// ascending order become the codes 1..NCat (CodeValues, NCat, Dat, N, NVar),
// in the columns' own arrays. Returns "" or what is wrong ("variable x (2nd)
// has 1200 distinct values; ...").
std::string CategoriesFromValues(std::vector<std::vector<std::int32_t>> columns, std::vector<std::vector<bool>> missing,
                                 DataSet& data);

// "" when no two variables share a name; else what is wrong, naming them
// ("the variables 'q1' (2nd and 5th) and 'q3' (3rd and 4th) have the same
// name ..."). Empty names count as one name.
std::string DuplicateNames(const std::vector<std::string>& names);

// The label of pair (x, y) in the draws and plots: "x:y".
std::string PairLabel(const std::string& x, const std::string& y);
// "" when the pairs' labels all differ (names distinct, and no "x:y" read two
// ways, as "a:b" with "c" and "a" with "b:c" would be); else what is wrong.
std::string CollidingPairLabels(const std::vector<std::string>& names);

}  // namespace polychoric
