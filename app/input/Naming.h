#pragma once
// How every message names a variable: its name, then its position counted
// from 1 in words, as "item3 (3rd)"; "(unnamed) (3rd)" without a name.
// (The report and the progress windows keep their own fixed texts.) And
// the rules names must keep: no two variables of one name, no two pairs of
// one label, no NUL byte.

#include <cstddef>
#include <string>
#include <vector>

namespace polychoric {

// "3rd": a position counted from 1 in words.
std::string Ordinal(std::size_t n);

// "item3 (3rd)" for the variable of index (from 0) named name.
std::string VariableLabel(const std::string& name, std::size_t index);

// "a (1st) and b (2nd)": the pair of variables i and j of names.
std::string VariablePairLabel(const std::vector<std::string>& names, std::size_t i, std::size_t j);

// "a (1st), b (2nd) and 3 more": labels listed, at most four by name.
std::string SomeVariables(const std::vector<std::string>& labels);

// The variables the user chose (columns, in that order, or all; then
// without those in drop) as indices into names; each a name or a position
// counted from 1. On a wrong choice error says what is wrong, naming the
// options as the front end calls them.
std::vector<std::size_t> ChooseVariables(const std::vector<std::string>& names, const std::vector<std::string>& columns,
                                         const std::vector<std::string>& drop, std::string& error,
                                         const std::string& columnsOption = "--columns",
                                         const std::string& dropOption = "--drop");

// "" when no name holds a NUL byte (which would cut the report's line and
// every C string short); else what is wrong, naming the first such variable
// (positions[j]: name j's position, default j).
std::string NulInName(const std::vector<std::string>& names, const std::vector<std::size_t>& positions = {});

// Notes for names the Shift-JIS report cannot hold, or holds as one;
// positions[j] is name j's position for the messages (default: j).
std::vector<std::string> ReportNameNotes(const std::vector<std::string>& names,
                                         const std::vector<std::size_t>& positions = {});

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
