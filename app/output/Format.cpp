#include "output/Format.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "input/TextCodec.h"

namespace polychoric {

std::string I(std::int64_t v) { return std::to_string(v); }

std::string F(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-Infinity" : "Infinity";
    // 15 significant digits, correctly rounded: d.dddddddddddddde+XX
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.14e", v);
    const bool negative = buf[0] == '-';
    const char* p = buf + (negative ? 1 : 0);
    std::string digits;  // the 15 digits
    for (; *p && *p != 'e'; ++p)
        if (*p != '.') digits += *p;
    const int exponent = std::atoi(p + 1);  // value = 0.d1d2... * 10^(exponent + 1)

    // Integer of units of 1e-6: the digits up to the sixth decimal, as a digit string.
    const int keep = exponent + 1 + 6;  // digits of the value left of the 1e-6 place
    std::string six;                     // the value in units of 1e-6, truncated
    if (keep <= 0) {
        six.assign(1, '0');
    } else if (keep <= static_cast<int>(digits.size())) {
        six = digits.substr(0, static_cast<std::size_t>(keep));
    } else {
        six = digits + std::string(static_cast<std::size_t>(keep) - digits.size(), '0');
    }
    // Round away from zero on the sixth decimal, then drop it.
    const bool up = six.back() >= '5';
    std::string five = six.substr(0, six.size() - 1);
    if (five.empty()) five.assign(1, '0');
    if (up) {
        int i = static_cast<int>(five.size()) - 1;
        while (i >= 0 && five[static_cast<std::size_t>(i)] == '9') five[static_cast<std::size_t>(i--)] = '0';
        if (i < 0)
            five.insert(five.begin(), '1');
        else
            ++five[static_cast<std::size_t>(i)];
    }
    if (five.size() < 6) five.insert(0, 6 - five.size(), '0');
    const std::string whole = five.substr(0, five.size() - 5);
    const std::string fraction = five.substr(five.size() - 5);
    std::size_t lead = 0;
    while (lead + 1 < whole.size() && whole[lead] == '0') ++lead;
    const std::string text = whole.substr(lead) + "." + fraction;
    const bool zero = text.find_first_not_of("0.") == std::string::npos;
    return (negative && !zero ? "-" : "") + text;
}

std::string FixedText(double v, int digits) {
    if (!std::isfinite(v)) return "NA";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    return buf;
}

std::string padL(const std::string& s, std::size_t w) {
    const std::size_t n = CharCount(s);
    return n >= w ? s : std::string(w - n, ' ') + s;
}

std::string padR(const std::string& s, std::size_t w) {
    const std::size_t n = CharCount(s);
    return n >= w ? s : s + std::string(w - n, ' ');
}

}  // namespace polychoric
