#pragma once
// Spreadsheet workbooks: one sheet of an Excel .xlsx or an OpenDocument .ods
// file (a ZIP archive of XML parts), read through libzip and expat. The
// sheet becomes the text of a CSV table, so that every rule of the tables
// (names, missing marks, whole numbers, row names, --id) applies as it does
// to the sheet saved as CSV.

#include <cstddef>
#include <string>
#include <vector>

namespace polychoric {

enum class WorkbookFormat { Xlsx, Ods };

// "an Excel workbook (.xlsx)", "an OpenDocument spreadsheet (.ods)".
const char* WorkbookFormatName(WorkbookFormat format);

struct Sheet {
    std::string name;                               // the sheet's own name
    std::size_t sheets = 0;                         // how many the workbook has
    std::vector<std::string> names;                 // every sheet's name, in the workbook's order
    // Its rows that hold a cell, as text; a row ends at its last cell (the
    // rest is empty).
    std::vector<std::vector<std::string>> records;
    std::vector<std::size_t> rows;                  // the sheet's row number (from 1) of each record
};

// The sheet chosen (by name, else by position from 1; the first when
// choice is empty) of the workbook bytes, read from a file named name (for
// messages). Numbers as the file stores them, shared and inline strings,
// TRUE and FALSE for logical cells; empty cells are "". Throws
// DataFileError naming the file and what is wrong (a damaged archive or
// part, a sheet that is not there, with the sheets that are).
Sheet ReadWorkbookSheet(const std::string& name, const std::string& bytes, WorkbookFormat format,
                        const std::string& choice);

// What a ZIP archive holds: a workbook of either kind (format set), or
// else what it seems to be ("a Word document (.docx)", "a ZIP archive").
bool ZipWorkbook(const std::string& bytes, WorkbookFormat& format, std::string& what);

// The records as CSV text (RFC 4180, quoted where needed), and the sheet's
// row of each line of it (from 1), for messages.
std::string SheetAsCsv(const Sheet& sheet, std::vector<std::size_t>& rowOfLine);

}  // namespace polychoric
