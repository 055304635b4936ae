#pragma once
// Data as researchers' tools write it: CSV or TSV with a header row of names,
// one row per case, RFC 4180 quoting. The categories of a variable are its
// distinct observed whole numbers in ascending order; an empty field, NA, "."
// or one of the user's missing codes is a missing answer.

#include <cstdint>
#include <string>
#include <vector>

#include "input/DataSet.h"

namespace polychoric {

struct InputOptions;

// "item3 (3rd)": the name and the position counted from 1.
std::string VariableLabel(const std::string& name, std::size_t index);

// Parses decoded text into data (NVar, NCat, VarName, N, Dat, CodeValues,
// CaseId). separator is ',' or '\t'. Throws DataFileError naming the file,
// the line and what is wrong.
void ReadTable(const std::string& name, const std::string& text, char separator, const InputOptions& input,
               DataSet& data);

// A table's categories from its columns of values as written (kMissing for
// missing; data.VarName already set): the distinct values of each column in
// ascending order become the codes 1..NCat (CodeValues, NCat, Dat, N, NVar).
// Returns "" or what is wrong ("variable x (2nd) has 1200 distinct values; ...").
std::string CategoriesFromValues(const std::vector<std::vector<std::int32_t>>& columns, DataSet& data);

}  // namespace polychoric
