#pragma once
// The report's value formats.

#include <cstdint>
#include <string>

namespace polychoric {

// Plain decimal integer.
std::string I(std::int64_t v);
// Fixed point with five decimals: the value's 15-significant-digit decimal
// form, rounded half away from zero at the fifth decimal; zero never signed.
// Non-finite values read "NaN", "Infinity" and "-Infinity".
std::string F(double v);
// printf's %.*f with digits decimals, "NA" when not finite: the warnings'
// and the plots' numbers, never the report's.
std::string FixedText(double v, int digits);
// Pads with spaces to w characters (not bytes); never cuts.
std::string padL(const std::string& s, std::size_t w);
std::string padR(const std::string& s, std::size_t w);

}  // namespace polychoric
