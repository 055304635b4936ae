#pragma once
// How every message names a variable: its name, then its position counted
// from 1 in words, as "item3 (3rd)"; "(unnamed) (3rd)" without a name.
// (The report and the progress windows keep their own fixed texts.)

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

}  // namespace polychoric
