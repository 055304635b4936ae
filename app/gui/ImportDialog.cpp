#include "ImportDialog.h"

#include <QFileInfo>
#include <QFormLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

#include "Settings.h"
#include "input/CodeHints.h"
#include "input/TableFile.h"

namespace Varnelt {

namespace {

constexpr int kPreviewRows = 20;

QString q(const std::string& s) { return QString::fromStdString(s); }

std::string trimmed(const std::string& s) {
    const std::size_t a = s.find_first_not_of(" \t");
    return a == std::string::npos ? std::string() : s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

}  // namespace

int ProposeIdColumn(const Records& records) {
    if (records.size() < 2) return -1;
    const std::size_t columns = records[0].size();
    for (std::size_t c = 0; c < columns; ++c) {
        bool present = true, text = false;
        std::set<std::string> seen;
        for (std::size_t r = 1; r < records.size() && present; ++r) {
            if (c >= records[r].size()) continue;  // a short row is the reader's to report
            const std::string f = trimmed(records[r][c]);
            std::int32_t v;
            if (f.empty() || polychoric::IsMissingMark(f)) present = false;
            else if (!polychoric::TableNumber(f, v)) text = true;
            seen.insert(f);
        }
        const bool distinct = seen.size() == records.size() - 1 && records.size() > 2;
        if (present && (text || distinct)) return static_cast<int>(c);
    }
    return -1;
}

std::vector<std::int32_t> ProposeMissingCodes(const Records& records, int idColumn) {
    if (records.empty()) return {};
    std::vector<std::vector<std::int32_t>> codes;
    for (std::size_t c = 0; c < records[0].size(); ++c) {
        if (static_cast<int>(c) == idColumn) continue;
        std::vector<std::int32_t> column;
        for (std::size_t r = 1; r < records.size(); ++r) {
            std::int32_t v;
            if (c < records[r].size() && polychoric::TableNumber(records[r][c], v)) column.push_back(v);
        }
        codes.push_back(std::move(column));
    }
    std::vector<std::int32_t> out;
    for (const polychoric::MissingCodeHint& h : polychoric::StandApartCodes(codes)) out.push_back(h.code);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::optional<std::vector<std::int32_t>> ParseCodes(const QString& text) {
    std::vector<std::int32_t> out;
    for (const QString& part : text.split(QRegularExpression("[,;\\s]+"), Qt::SkipEmptyParts)) {
        std::int32_t v;
        if (!polychoric::ParseInt32(part.toStdString(), v)) return std::nullopt;
        out.push_back(v);
    }
    return out;
}

ImportDialog::ImportDialog(const QString& path, QWidget* parent) : QDialog(parent), path_(LocalPath(path)) {
    setObjectName("importDialog");
    setWindowTitle("Import " + QFileInfo(path).fileName());
    polychoric::InputOptions auto_;
    usual_ = polychoric::FormatOf(path_, auto_) == polychoric::InputOptions::Format::Tsv ? '\t' : ',';

    encoding = new QComboBox(this);
    encoding->addItem("As detected", static_cast<int>(polychoric::TextEncoding::Detect));
    encoding->addItem("UTF-8", static_cast<int>(polychoric::TextEncoding::Utf8));
    encoding->addItem("Shift-JIS (CP932)", static_cast<int>(polychoric::TextEncoding::Cp932));
    detected = new QLabel(this);
    preview = new QTableWidget(this);
    preview->setObjectName("preview");
    preview->setEditTriggers(QAbstractItemView::NoEditTriggers);
    idColumn = new QComboBox(this);
    idColumn->setObjectName("idColumn");
    missing = new QLineEdit(this);
    missing->setObjectName("missing");
    missing->setPlaceholderText("none (empty fields, NA and . are always missing)");
    proposals = new QLabel(this);
    proposals->setWordWrap(true);
    categories = new QTableWidget(0, 2, this);
    categories->setObjectName("categories");
    categories->setHorizontalHeaderLabels({"Variable", "Categories found"});
    categories->horizontalHeader()->setStretchLastSection(true);
    categories->verticalHeader()->setVisible(false);
    categories->setEditTriggers(QAbstractItemView::NoEditTriggers);
    problem = new QLabel(this);
    problem->setWordWrap(true);
    problem->setStyleSheet("color: #b2182b");
    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* form = new QFormLayout;
    form->addRow("&Encoding:", encoding);
    form->addRow("", detected);
    form->addRow("&Identifier column:", idColumn);
    form->addRow("&Missing codes:", missing);
    form->addRow("", proposals);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QString("The first rows of %1:").arg(QFileInfo(path).fileName()), this));
    layout->addWidget(preview, 2);
    layout->addLayout(form);
    layout->addWidget(new QLabel("Per column, the categories found (with the choices above):", this));
    layout->addWidget(categories, 1);
    layout->addWidget(problem);
    layout->addWidget(buttons);
    resize(720, 640);

    try {
        bytes_ = polychoric::ReadFileBytes(path_, path_);
    } catch (const std::exception& e) {
        problem->setText(q(e.what()));
    }
    decode();
    // The proposals, from the file as detected.
    const int id = ProposeIdColumn(records_);
    idColumn->setCurrentIndex(id + 1);
    const std::vector<std::int32_t> codes = ProposeMissingCodes(records_, id);
    QStringList written;
    for (std::int32_t c : codes) written << QString::number(c);
    missing->setText(written.join(", "));
    QStringList why;
    if (id >= 0) why << "Proposed: " + idColumn->currentText() + " as the identifier column (it is no variable).";
    if (!codes.empty())
        why << "Proposed: " + written.join(", ") + " as missing, standing apart from the other codes of a variable.";
    proposals->setText(why.isEmpty() ? QString("Nothing proposed: no identifier column and no code standing apart.")
                                     : why.join("\n"));
    connect(encoding, &QComboBox::currentIndexChanged, this, &ImportDialog::decode);
    connect(idColumn, &QComboBox::currentIndexChanged, this, &ImportDialog::recount);
    connect(missing, &QLineEdit::textChanged, this, &ImportDialog::recount);
    recount();
}

polychoric::TextEncoding ImportDialog::chosenEncoding() const {
    return static_cast<polychoric::TextEncoding>(encoding->currentData().toInt());
}

void ImportDialog::decode() {
    records_.clear();
    text_.clear();
    try {
        const polychoric::DecodedText d = polychoric::DecodeText(bytes_, chosenEncoding());
        text_ = d.text;
        const bool ascii =
            std::all_of(bytes_.begin(), bytes_.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        detected->setText(ascii ? QString("Detected: plain ASCII (the same in UTF-8 and Shift-JIS)")
                                : "Detected: " + q(d.encoding) + (d.assumed ? " (assumed; no byte-order mark)" : ""));
        // The fields' separator as the reader finds it.
        delimiter_ = polychoric::SniffDelimiter(text_);
        if (!delimiter_.separator) delimiter_ = {usual_, false};
        records_ = polychoric::TableRecords(path_, text_, delimiter_.separator);
    } catch (const polychoric::DecodeError& e) {
        detected->setText(QString("Not valid %1 text (line %2)").arg(q(e.encoding())).arg(e.line()));
    } catch (const std::exception& e) {
        problem->setText(q(e.what()));
    }
    const int keepId = idColumn->currentIndex();
    idColumn->blockSignals(true);
    idColumn->clear();
    idColumn->addItem("(none)");
    const std::size_t columns = records_.empty() ? 0 : records_[0].size();
    for (std::size_t c = 0; c < columns; ++c) idColumn->addItem(q(trimmed(records_[0][c])));
    idColumn->setCurrentIndex(std::clamp(keepId, 0, idColumn->count() - 1));
    idColumn->blockSignals(false);

    const int rows = std::min<int>(kPreviewRows, std::max<int>(0, static_cast<int>(records_.size()) - 1));
    preview->clear();
    preview->setColumnCount(static_cast<int>(columns));
    preview->setRowCount(rows);
    QStringList header;
    for (std::size_t c = 0; c < columns; ++c) header << q(records_[0][c]);
    preview->setHorizontalHeaderLabels(header);
    for (int r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < columns && c < records_[static_cast<std::size_t>(r) + 1].size(); ++c)
            preview->setItem(r, static_cast<int>(c), new QTableWidgetItem(q(records_[static_cast<std::size_t>(r) + 1][c])));
    preview->resizeColumnsToContents();
    recount();
}

polychoric::InputOptions ImportDialog::Choice() const {
    polychoric::InputOptions input;
    input.encoding = chosenEncoding();
    if (idColumn->currentIndex() > 0) input.idColumn = idColumn->currentText().toStdString();
    input.missingCodes = ParseCodes(missing->text()).value_or(std::vector<std::int32_t>{});
    return input;
}

void ImportDialog::recount() {
    if (!categories) return;
    categories->setRowCount(0);
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    const auto codes = ParseCodes(missing->text());
    if (!codes) {
        problem->setText("Missing codes: whole numbers separated by commas, such as -99, 9.");
        ok->setEnabled(false);
        return;
    }
    ok->setEnabled(true);
    if (text_.empty() && bytes_.empty()) return;
    polychoric::DataSet data;
    try {
        std::vector<std::string> notes;
        polychoric::ReadTable(path_, text_, delimiter_, Choice(), data, notes);
    } catch (const std::exception& e) {
        // The run will say the same; the user may still change the choices.
        problem->setText(q(e.what()));
        return;
    }
    problem->clear();
    categories->setRowCount(data.NVar);
    for (int j = 0; j < data.NVar; ++j) {
        QStringList values;
        for (std::int32_t v : data.CodeValues[static_cast<std::size_t>(j)]) values << QString::number(v);
        categories->setItem(j, 0, new QTableWidgetItem(q(data.VarName[static_cast<std::size_t>(j)])));
        categories->setItem(j, 1, new QTableWidgetItem(values.join(" ")));
    }
}

}  // namespace Varnelt
