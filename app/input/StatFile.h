#pragma once
// Data files of statistics packages, read through ReadStat: SPSS (.sav,
// .zsav, portable .por), Stata (.dta) and SAS (.sas7bdat, transport .xpt). Numeric variables hold the codes;
// what the file declares missing (SPSS user-missing values and ranges,
// Stata's and SAS's tagged missing values, system missing) is missing.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "input/TableFile.h"

namespace polychoric {

enum class StatFormat { Sav, Dta, Sas7bdat, Xpt, Por };

// "an SPSS", "a SAS transport", ...: the format in a message.
const char* StatFormatName(StatFormat format);

// The variables of bytes read from a file named name (for messages), the
// identifier column's values as text. Throws DataFileError naming the file
// and, where there is one, the variable and the case.
RawTable ReadStatBytes(const std::string& name, const std::string& bytes, StatFormat format,
                       const std::string& idColumn);

// Every case of such a file as text, for a preview: the names first, numbers
// as written, text as it is, what the file declares missing empty; and the
// value labels by variable. Throws DataFileError as ReadStatBytes does.
struct StatText {
    std::vector<std::vector<std::string>> records;
    std::vector<std::vector<std::pair<std::int32_t, std::string>>> labels;
};
StatText ReadStatText(const std::string& name, const std::string& bytes, StatFormat format);

}  // namespace polychoric
