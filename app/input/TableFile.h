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
#include "input/ValueRules.h"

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
    std::size_t headerLine = 1;                     // where the names are, for messages (0: held in memory)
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

// Why the first column of a table holds row names, from the header's fields
// and whether the first data row has one field more (shortHeader: R's
// write.table leaves the row names' header field out); "" when it holds none.
// R's write.csv leaves their header field empty, pandas' to_csv too (read
// back and written again it is "Unnamed: 0").
std::string RowNamesReason(const std::vector<std::string>& header, bool shortHeader);

// The fields of every record of a table's text, unquoted, the header first
// (for a preview). Throws DataFileError as ReadTable does for broken quoting.
std::vector<std::vector<std::string>> TableRecords(const std::string& name, const std::string& text, char separator);

// A column as a front end inside another program holds it (an R vector, a
// pandas Series, a NumPy column), before any rule is applied: the engine
// reads it as a table file's column of the same values.
struct HeldColumn {
    enum class Kind { Numbers, Logical, Text, Other };
    Kind kind = Kind::Numbers;
    std::vector<double> numbers;     // Numbers, Logical (1 TRUE, 0 FALSE): as held
    std::vector<std::string> text;   // Text: each value as written
    std::vector<bool> missing;       // true where the front end holds no value (NA, None, pd.NA); may be empty
    // A labelled column's declared missing values and ranges (SPSS user missing), and its value labels.
    std::vector<double> missingValues;
    std::vector<std::pair<double, double>> missingRanges;
    std::vector<std::pair<double, std::string>> labels;
    std::string other;               // Other: what it is, after the variable's label ("holds dates and times")
    std::size_t size() const { return kind == Kind::Text ? text.size() : numbers.size(); }
};

// Columns held in memory into data by the rules of a table file (the
// variables input.columns and input.drop choose, and only those read;
// input.missingCodes; the notes of FinishTable); name, when not empty,
// opens every message as a file's name does. Throws DataFileError.
void ReadHeldColumns(const std::string& name, const std::vector<std::string>& names,
                     const std::vector<HeldColumn>& columns, const InputOptions& input, DataSet& data,
                     std::vector<std::string>& notes);

// A table's categories from its columns of values as written (missing[j][k]
// true where case k of variable j has no value, missing[j] empty when none
// has; data.VarName already set): the distinct values of each column in
// ascending order become the codes 1..NCat (CodeValues, NCat, Dat, N, NVar),
// in the columns' own arrays. Returns "" or what is wrong ("variable x (2nd)
// has 1200 distinct values; ...").
std::string CategoriesFromValues(std::vector<std::vector<std::int32_t>> columns, std::vector<std::vector<bool>> missing,
                                 DataSet& data);

}  // namespace polychoric
