#pragma once
// How to read a table file (CSV/TSV), chosen before the report: the first
// rows as a grid, the identifier column and the missing codes proposed from
// the data, the encoding with what was detected, and the categories each
// column then has.

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <optional>
#include <string>
#include <vector>

#include "input/DataFile.h"
#include "input/Delimiter.h"

namespace Varnelt {

// The records of a table (header first), as the proposals see them.
using Records = std::vector<std::vector<std::string>>;

// The first column that holds something in every row and either text or a
// different value in every row: the case identifiers. -1 when none does.
int ProposeIdColumn(const Records& records);
// The codes that stand apart from a variable's other codes (see
// StandApartCodes), over every column but the identifiers', ascending.
std::vector<std::int32_t> ProposeMissingCodes(const Records& records, int idColumn);
// "-99, 9" -> {-99, 9}; nothing when a part is not a whole number.
std::optional<std::vector<std::int32_t>> ParseCodes(const QString& text);

class ImportDialog : public QDialog {
    Q_OBJECT
public:
    explicit ImportDialog(const QString& path, QWidget* parent = nullptr);
    // The options chosen (format by the file's name).
    polychoric::InputOptions Choice() const;

    QComboBox* encoding = nullptr;
    QLabel* detected = nullptr;
    QTableWidget* preview = nullptr;
    QComboBox* idColumn = nullptr;
    QLineEdit* missing = nullptr;
    QLabel* proposals = nullptr;
    QTableWidget* categories = nullptr;
    QLabel* problem = nullptr;
    QDialogButtonBox* buttons = nullptr;

private:
    void decode();      // the bytes in the chosen encoding, then the preview
    void recount();     // the categories with the chosen identifier and missing codes
    polychoric::TextEncoding chosenEncoding() const;

    const std::string path_;
    char usual_ = ',';  // the separator of the file's kind, when none fits better
    polychoric::Delimiter delimiter_;
    std::string bytes_, text_;
    Records records_;
};

}  // namespace Varnelt
