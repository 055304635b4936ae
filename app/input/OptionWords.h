#pragma once
// How a front end spells its options in messages and notes: --drop q1 on
// the command line, drop = "q1" in R, drop=['q1'] in Python.

#include <string>

namespace polychoric {

struct OptionWords {
    enum class Style { CommandLine, R, Python };
    Style style = Style::CommandLine;
    // The option alone: "--drop", "drop".
    std::string Name(const std::string& option) const;
    // The option given a value, a number or a name: "--missing -99", "missing = -99", "drop=['q1']".
    std::string Give(const std::string& option, const std::string& value, bool number) const;
};

inline std::string OptionWords::Name(const std::string& option) const {
    return style == Style::CommandLine ? "--" + option : option;
}

inline std::string OptionWords::Give(const std::string& option, const std::string& value, bool number) const {
    switch (style) {
        case Style::CommandLine: return "--" + option + " " + value;
        case Style::R: {
            std::string quoted = "\"";
            for (char c : value) quoted += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
            return option + " = " + (number ? value : quoted + "\"");
        }
        case Style::Python: {
            std::string quoted = "'";
            for (char c : value) quoted += c == '\'' || c == '\\' ? std::string("\\") + c : std::string(1, c);
            return option + "=[" + (number ? value : quoted + "'") + "]";
        }
    }
    return option;
}

}  // namespace polychoric
