#pragma once
// What the desktop program's import dialog proposes for a table before the
// run reads it: the identifier column, the missing codes and the columns to
// leave out, each judged by the rules the run reads the table by.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "input/Delimiter.h"

namespace polychoric {

// The records of a table (header first), as the proposals see them.
using Records = std::vector<std::vector<std::string>>;

// The first column that holds something in every row and either text or a
// different value in every row: the case identifiers. -1 when none does.
// Codes are judged as the run judges them in a file of that delimiter
// (statistics files and workbooks: the default).
int ProposeIdColumn(const Records& records, Delimiter delimiter = {});
// The codes that stand apart from a variable's other codes (see
// StandApartCodes), over every column but the identifiers', ascending.
std::vector<std::int32_t> ProposeMissingCodes(const Records& records, int idColumn, Delimiter delimiter = {});
// The columns other than idColumn that hold text, not codes: they cannot be
// analysed, so leaving them out is proposed.
std::vector<int> ProposeDropColumns(const Records& records, int idColumn, Delimiter delimiter = {});

// "-99, 9" -> {-99, 9}: whole numbers apart by commas, semicolons or white
// space; nothing when a part is not a whole number.
std::optional<std::vector<std::int32_t>> ParseCodes(const std::string& text);

// R's write.table leaves the row names' header field out (the first row
// after the header has one field more); the reader puts it back, empty, and
// so does this for the records shown.
void PutBackRowNamesField(Records& records);
// Whether the first column holds row names by the header, as the reader
// judges it (one put back, empty, counts): an unnamed or "Unnamed: 0" first
// column of two or more. The reader leaves it out beside another identifier.
bool HoldsRowNames(const Records& records);

}  // namespace polychoric
