#include "input/Naming.h"

namespace polychoric {

std::string Ordinal(std::size_t n) {
    const std::size_t tens = n % 100, ones = n % 10;
    const char* suffix = (tens >= 11 && tens <= 13) ? "th" : ones == 1 ? "st" : ones == 2 ? "nd" : ones == 3 ? "rd" : "th";
    return std::to_string(n) + suffix;
}

std::string VariableLabel(const std::string& name, std::size_t index) {
    return (name.empty() ? "(unnamed)" : name) + " (" + Ordinal(index + 1) + ")";
}

std::string VariablePairLabel(const std::vector<std::string>& names, std::size_t i, std::size_t j) {
    const auto at = [&](std::size_t k) { return k < names.size() ? names[k] : std::string(); };
    return VariableLabel(at(i), i) + " and " + VariableLabel(at(j), j);
}

}  // namespace polychoric
