/*
 * Turns paths into fields without spaces or line breaks and back, and splits a text into lines of
 * such fields. The splitter leaves its fields escaped, so a caller decodes a path itself.
 */
#include "output/Records.h"

#include <cstdlib>

namespace polychoric {

std::string escaped(const std::string& path) {
    std::string out;
    for (char c : path) {
        // Escaping '%' itself keeps the way back exact: "a%20b" becomes "a%2520b", not a path with
        // a space.
        if (c == '%') out += "%25";
        else if (c == ' ') out += "%20";
        else if (c == '\n') out += "%0A";
        else if (c == '\r') out += "%0D";
        else out += c;
    }
    return out;
}

std::string unescaped(const std::string& text) {
    std::string out;
    for (std::size_t k = 0; k < text.size(); ++k) {
        // A '%' without two characters after it is copied as it is.
        if (text[k] == '%' && k + 2 < text.size()) {
            out += static_cast<char>(std::strtol(text.substr(k + 1, 2).c_str(), nullptr, 16));
            k += 2;
        } else {
            out += text[k];
        }
    }
    return out;
}

std::vector<std::vector<std::string>> recordsOf(const std::string& text) {
    std::vector<std::vector<std::string>> out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) break;  // a line cut short is no record
        std::vector<std::string> fields;
        // Running up to end inclusive yields an empty field for an empty line, a doubled space or
        // a trailing one.
        for (std::size_t f = at; f <= end;) {
            std::size_t space = text.find(' ', f);
            if (space == std::string::npos || space > end) space = end;
            fields.push_back(text.substr(f, space - f));
            f = space + 1;
        }
        out.push_back(std::move(fields));
        at = end + 1;
    }
    return out;
}

}  // namespace polychoric
