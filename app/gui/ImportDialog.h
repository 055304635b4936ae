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
#include "input/Proposals.h"
#include "input/StatFile.h"
#include "input/Workbook.h"

namespace Varnelt {

// The proposals, as the dialog makes them (see input/Proposals.h).
using polychoric::ProposeDropColumns;
using polychoric::ProposeIdColumn;
using polychoric::ProposeMissingCodes;
using polychoric::Records;
// "-99, 9" -> {-99, 9}; nothing when a part is not a whole number.
std::optional<std::vector<std::int32_t>> ParseCodes(const QString& text);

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
    // The widgets, in the order Tab walks them, then their layout.
    void buildReading();     // the encoding, the sheet, what was detected, the first rows
    void buildChoices();     // the identifier column, the missing codes, the proposals
    void buildCategories();  // the columns to analyse with their categories
    void buildFeedback();    // the notes, the problem, the buttons
    void buildLayout(const QString& fileName);
    void readBytes();        // the file's bytes, once
    void connectChoices();   // each choice read again as it changes
    void decode();      // the bytes in the chosen encoding (or the chosen sheet), then the preview
    // decode's parts: the records of each kind of file, then the identifier's choices and the preview.
    void readStatFile();
    void readSheet();
    void readText();
    void listIdColumns(std::size_t columns);
    void showPreview(std::size_t columns);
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
