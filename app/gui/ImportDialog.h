#pragma once
// How to read a table file (CSV/TSV, a .txt or .dat table) or a statistics
// package's file (.sav, .zsav, .dta, .sas7bdat), chosen before the report:
// the first rows as a grid, the identifier column, the missing codes and the
// columns to leave out proposed from the data, the encoding with what was
// detected, and the categories (with their value labels) each column then has.

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "input/DataFile.h"
#include "input/Delimiter.h"
#include "input/StatFile.h"
#include "input/Workbook.h"

namespace Varnelt {

// The records of a table (header first), as the proposals see them.
using Records = std::vector<std::vector<std::string>>;

// The first column that holds something in every row and either text or a
// different value in every row: the case identifiers. -1 when none does.
// Codes are judged as the run judges them in a file of that delimiter
// (statistics files and workbooks: the default).
int ProposeIdColumn(const Records& records, polychoric::Delimiter delimiter = {});
// The codes that stand apart from a variable's other codes (see
// StandApartCodes), over every column but the identifiers', ascending.
std::vector<std::int32_t> ProposeMissingCodes(const Records& records, int idColumn, polychoric::Delimiter delimiter = {});
// "-99, 9" -> {-99, 9}; nothing when a part is not a whole number.
std::optional<std::vector<std::int32_t>> ParseCodes(const QString& text);
// The columns other than idColumn that hold text, not codes: they cannot be
// analysed, so leaving them out is proposed.
std::vector<int> ProposeDropColumns(const Records& records, int idColumn, polychoric::Delimiter delimiter = {});

// Whether the file at path is chosen through the import dialog: a table or a
// statistics package's file, not a marker file.
bool NeedsImport(const QString& path);

class ImportDialog : public QDialog {
    Q_OBJECT
public:
    explicit ImportDialog(const QString& path, QWidget* parent = nullptr);
    // The options chosen (format by the file's name), as the command line's
    // --encoding, --sheet, --id, --missing and --drop give them.
    polychoric::InputOptions Choice() const;

    QComboBox* encoding = nullptr;
    QComboBox* sheet = nullptr;  // a workbook's sheets (none for other files)
    QLabel* detected = nullptr;
    QTableWidget* preview = nullptr;
    QComboBox* idColumn = nullptr;
    QLineEdit* missing = nullptr;
    QLabel* proposals = nullptr;
    // Per variable: analysed (checked) or left out, its name, its categories.
    QTableWidget* categories = nullptr;
    QLabel* notes = nullptr;  // what the reader notes about the file as chosen
    QLabel* problem = nullptr;
    QDialogButtonBox* buttons = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void decode();      // the bytes in the chosen encoding (or the chosen sheet), then the preview
    void propose();     // the identifier, missing codes and columns to leave out, from what decode read
    void recount();     // the categories with the chosen identifier, missing codes and columns
    void listVariables();  // the rows of categories: every column but the identifiers
    polychoric::TextEncoding chosenEncoding() const;
    std::string chosenId() const;
    std::string chosenSheet() const;  // by name; empty before the workbook is read

    const std::string path_;
    char usual_ = ',';  // the separator of the file's kind, when none fits better
    polychoric::Delimiter delimiter_;
    std::string bytes_, text_;
    Records records_;
    std::optional<polychoric::StatFormat> stat_;  // a statistics package's file
    std::optional<polychoric::WorkbookFormat> book_;  // a workbook
    std::vector<std::vector<std::pair<std::int32_t, std::string>>> labels_;  // by column of records_
    std::set<std::string> dropped_;               // the names left out
};

}  // namespace Varnelt
