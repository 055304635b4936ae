/*
 * Lets the user settle how a table file is read before a run, and shows what each choice leads to.
 * The file's bytes are read once and kept; decode turns them into records, propose derives first
 * choices from those, listVariables fills the table of columns and recount makes a trial reading
 * with the current choices. A change by the user re-enters this chain at the step it affects:
 * encoding and sheet at decode, the identifier at listVariables, missing codes and check marks at
 * recount. Signals are blocked wherever the code refills a list itself, as each refill would
 * otherwise start the chain again.
 */
#include "ImportDialog.h"

#include <QFileInfo>
#include <QKeyEvent>
#include <QFormLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

#include "Settings.h"
#include "Wording.h"
#include "input/TableFile.h"

namespace Varnelt {

namespace {

// Rows of data; the header record is not counted among them.
constexpr int kPreviewRows = 20;

QString q(const std::string& s) { return QString::fromStdString(s); }

using polychoric::Trimmed;

// "1 = low": a code with its label, if it has one.
QString labelled(std::int32_t code, const std::vector<std::pair<std::int32_t, std::string>>& labels) {
    for (const auto& [value, label] : labels)
        if (value == code) return QString::number(code) + " = " + q(label);
    return QString::number(code);
}

// Nothing for any format that is not a statistics file. As FormatOf gives one format for a path,
// this and workbookOf never both return a value for the same file, and decode can test them in
// turn.
std::optional<polychoric::StatFormat> statFormatOf(const std::string& path) {
    using Format = polychoric::InputOptions::Format;
    switch (polychoric::FormatOf(path, polychoric::InputOptions{})) {
        case Format::Sav: return polychoric::StatFormat::Sav;
        case Format::Dta: return polychoric::StatFormat::Dta;
        case Format::Sas7bdat: return polychoric::StatFormat::Sas7bdat;
        case Format::Xpt: return polychoric::StatFormat::Xpt;
        case Format::Por: return polychoric::StatFormat::Por;
        default: return std::nullopt;
    }
}

const char* statName(polychoric::StatFormat f) { return polychoric::StatFormatName(f); }

std::optional<polychoric::WorkbookFormat> workbookOf(const std::string& path) {
    using Format = polychoric::InputOptions::Format;
    const Format f = polychoric::FormatOf(path, polychoric::InputOptions{});
    if (f == Format::Xlsx) return polychoric::WorkbookFormat::Xlsx;
    if (f == Format::Ods) return polychoric::WorkbookFormat::Ods;
    return std::nullopt;
}

}  // namespace

bool NeedsImport(const QString& path) {
    const std::string local = LocalPath(path);
    const polychoric::InputOptions input;
    if (polychoric::FormatOf(local, input) != polychoric::InputOptions::Format::Marker) return true;
    const std::string ext = polychoric::LowerExtension(local);
    if (ext != ".txt" && ext != ".dat") return false;
    try {
        const std::string text = polychoric::DecodeText(polychoric::ReadFileBytes(local, local)).text;
        return polychoric::TextTableDelimiter(local, text, input).separator != 0;
    } catch (const std::exception&) {
        return false;  // the run's reading says what is wrong
    }
}

// Nothing when the text cannot be read as codes. recount takes that as an error to show, Choice as
// an empty list.
std::optional<std::vector<std::int32_t>> ParseCodes(const QString& text) {
    return polychoric::ParseCodes(text.toStdString());
}

// The order matters. The widgets must exist before decode fills them, and propose needs the
// records decode leaves behind. The signals are connected after the proposals are set, so that
// filling in the first choices does not trigger the handlers. The last listVariables then shows
// the proposed identifier and the columns left out, which the listing inside decode came too early
// for.
ImportDialog::ImportDialog(const QString& path, QWidget* parent) : QDialog(parent), path_(LocalPath(path)) {
    setObjectName("importDialog");
    setWindowTitle("Import " + QFileInfo(path).fileName());
    polychoric::InputOptions auto_;
    // The separator readText falls back on when none is found in the text: a tab for Tsv,
    // otherwise a comma.
    usual_ = polychoric::FormatOf(path_, auto_) == polychoric::InputOptions::Format::Tsv ? '\t' : ',';
    stat_ = statFormatOf(path_);
    book_ = workbookOf(path_);
    // The parts in the order Tab walks them.
    buildReading();
    buildChoices();
    buildCategories();
    buildFeedback();
    buildLayout(QFileInfo(path).fileName());
    readBytes();
    decode();
    propose();
    connectChoices();
    listVariables();
}

// The sheet box is created for workbooks only, so all other code has to test sheet before using
// it. Each encoding entry carries its enum value as item data, which chosenEncoding casts back.
void ImportDialog::buildReading() {
    encoding = new QComboBox(this);
    for (const polychoric::EncodingChoice& c : polychoric::EncodingChoices())
        encoding->addItem(c.label, static_cast<int>(c.encoding));
    encoding->setObjectName("encoding");
    encoding->setAccessibleName("Encoding");
    encoding->setAccessibleDescription("How the file's bytes are read as text");
    if (book_) {
        sheet = new QComboBox(this);
        sheet->setObjectName("sheet");
        sheet->setAccessibleName("Sheet");
        sheet->setAccessibleDescription("Which sheet of the workbook is read");
    }
    detected = new QLabel(this);
    preview = new QTableWidget(this);
    preview->setObjectName("preview");
    preview->setAccessibleName("The first rows of the file");
    preview->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab leaves the grid (the arrow keys walk its cells).
    preview->setTabKeyNavigation(false);
}

void ImportDialog::buildChoices() {
    idColumn = new QComboBox(this);
    idColumn->setObjectName("idColumn");
    idColumn->setAccessibleName("Identifier column");
    idColumn->setAccessibleDescription("The column of case identifiers, which is not analysed");
    missing = new QLineEdit(this);
    missing->setObjectName("missing");
    missing->setAccessibleName("Missing codes");
    missing->setPlaceholderText("none (empty fields, NA and . are always missing)");
    proposals = new QLabel(this);
    proposals->setObjectName("proposals");
    // One proposal a line, unwrapped: wrapped lines in a form overlap when the dialog is small.
    proposals->setWordWrap(false);
}

void ImportDialog::buildCategories() {
    // Column 0 holds the check box and the variable's name, column 1 the text recount writes.
    categories = new QTableWidget(0, 2, this);
    categories->setObjectName("categories");
    categories->setAccessibleName("Columns to analyse");
    categories->setAccessibleDescription("Checked columns are analysed; Space checks or unchecks the current row's column");
    categories->setHorizontalHeaderLabels({"Variable (checked: analysed)", "Categories found"});
    categories->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    categories->horizontalHeader()->setStretchLastSection(true);
    categories->setSelectionBehavior(QAbstractItemView::SelectRows);
    categories->setSelectionMode(QAbstractItemView::SingleSelection);
    categories->setTabKeyNavigation(false);
    // Key presses for the table pass through eventFilter first, which handles Space.
    categories->installEventFilter(this);
    categories->verticalHeader()->setVisible(false);
    categories->setEditTriggers(QAbstractItemView::NoEditTriggers);
}

void ImportDialog::buildFeedback() {
    notes = new QLabel(this);
    notes->setObjectName("notes");
    notes->setWordWrap(true);
    // Lets the user select and copy the notes with the mouse.
    notes->setTextInteractionFlags(Qt::TextSelectableByMouse);
    problem = new QLabel(this);
    problem->setObjectName("problem");
    problem->setWordWrap(true);
    problem->setStyleSheet("color: #b2182b");
    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// Runs after all the parts are built, since it only arranges them.
void ImportDialog::buildLayout(const QString& fileName) {
    auto* form = new QFormLayout;
    form->addRow("&Encoding:", encoding);
    form->addRow("", detected);
    if (sheet) form->addRow("&Sheet:", sheet);
    form->addRow("&Identifier column:", idColumn);
    form->addRow("&Missing codes:", missing);
    form->addRow("", proposals);
    auto* layout = new QVBoxLayout(this);
    auto* previewLabel = new QLabel(QString("The &first rows of %1:").arg(fileName), this);
    // A buddy gives the label's Alt shortcut a target: Alt+F moves to the grid, Alt+C to the table
    // of columns. The form's rows get theirs from addRow.
    previewLabel->setBuddy(preview);
    layout->addWidget(previewLabel);
    // Spare height is shared 2 to 1 between the grid and the table of columns.
    layout->addWidget(preview, 2);
    layout->addLayout(form);
    auto* categoriesLabel = new QLabel("Per &column, the categories found (with the choices above); uncheck a "
                                       "column to leave it out:", this);
    categoriesLabel->setBuddy(categories);
    layout->addWidget(categoriesLabel);
    layout->addWidget(categories, 1);
    layout->addWidget(notes);
    layout->addWidget(problem);
    layout->addWidget(buttons);
    // Room for a dozen rows of the grid and of the columns, in the font's own measure.
    const QFontMetrics fm(font());
    // With a font 16 pixels high the grid keeps at least 112 pixels and the table of columns 96,
    // and the dialog opens 736 pixels high.
    preview->setMinimumHeight(fm.height() * 7);
    categories->setMinimumHeight(fm.height() * 6);
    resize(fm.averageCharWidth() * 110, fm.height() * 46);
}

// A failure leaves bytes_ empty and its message in problem; the dialog still opens.
void ImportDialog::readBytes() {
    try {
        bytes_ = polychoric::ReadFileBytes(path_, path_);
    } catch (const std::exception& e) {
        problem->setText(q(e.what()));
    }
    if (stat_ || book_) {
        encoding->setEnabled(false);  // the file says its own
        encoding->setToolTip("The file declares its own encoding.");
    }
}

void ImportDialog::connectChoices() {
    // A new encoding does not propose again: the missing codes and the unchecked names stay, and
    // the identifier keeps its position in the list.
    connect(encoding, &QComboBox::currentIndexChanged, this, &ImportDialog::decode);
    if (sheet)
        connect(sheet, &QComboBox::currentIndexChanged, this, [this] {
            // decode already lists the columns, but with the old sheet's choices. propose then
            // changes the identifier and the missing codes, whose signals refresh the table before
            // dropped_ is filled, so a final listing is needed for the check marks to match.
            decode();
            propose();  // another sheet, other columns
            listVariables();
        });
    connect(idColumn, &QComboBox::currentIndexChanged, this, &ImportDialog::listVariables);
    connect(missing, &QLineEdit::textChanged, this, &ImportDialog::recount);
    connect(categories, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        // Only the check box column changes a choice; column 1 is output.
        if (item->column() != 0) return;
        const std::string name = item->data(Qt::UserRole).toString().toStdString();
        // dropped_ remembers the unchecked columns by name, because the table's rows are thrown
        // away and rebuilt with every listing.
        if (item->checkState() == Qt::Checked) dropped_.erase(name);
        else dropped_.insert(name);
        recount();
    });
}

void ImportDialog::propose() {
    // The proposals, from the file as detected.
    dropped_.clear();
    const int id = ProposeIdColumn(records_, delimiter_);
    // Entry 0 is "(none)", so column 2 is entry 3 and -1 selects "(none)".
    idColumn->setCurrentIndex(id + 1);
    const std::vector<std::int32_t> codes = ProposeMissingCodes(records_, id, delimiter_);
    QStringList written, left;
    for (std::int32_t c : codes) written << QString::number(c);
    // Written in the form the field expects from the user, such as "-99, 9", so that ParseCodes
    // reads it back.
    missing->setText(written.join(", "));
    for (int c : ProposeDropColumns(records_, id, delimiter_)) {
        // Trimmed as in listVariables, which looks the name up in dropped_; an untrimmed name
        // would not be found there.
        const std::string name = Trimmed(records_[0][static_cast<std::size_t>(c)]);
        dropped_.insert(name);
        left << q(name);
    }
    QStringList why;
    // Uses the list's own text, so that a column without a name is still described.
    if (id >= 0) why << "Proposed: " + idColumn->currentText() + " as the identifier column (it is no variable).";
    if (!codes.empty())
        why << "Proposed: " + written.join(", ") + " as missing, standing apart from the other codes of a variable.";
    if (!left.isEmpty()) why << "Proposed: leave out " + left.join(", ") + " (not whole-number codes).";
    proposals->setText(why.isEmpty() ? QString("Nothing proposed: no identifier column and no code standing apart.")
                                     : why.join("\n"));
}

// Changing the check state emits itemChanged, so a key press takes the same path as a mouse click.
// Returning true keeps the table from handling Space as well, which could flip the box a second
// time.
bool ImportDialog::eventFilter(QObject* watched, QEvent* event) {
    // Space checks or unchecks the current row's column, whichever cell has the focus.
    if (watched == categories && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space && categories->currentRow() >= 0) {
        QTableWidgetItem* item = categories->item(categories->currentRow(), 0);
        item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

polychoric::TextEncoding ImportDialog::chosenEncoding() const {
    return static_cast<polychoric::TextEncoding>(encoding->currentData().toInt());
}

// Everything read before is cleared first, so a failed reading leaves no records and the lists
// below come out empty instead of showing the previous content. The identifier list is rebuilt
// before listVariables, which reads its current entry.
void ImportDialog::decode() {
    records_.clear();
    text_.clear();
    labels_.clear();
    if (stat_)
        readStatFile();
    else if (book_)
        readSheet();
    else
        readText();
    // The first record is the header and sets the number of columns for the lists and the grid.
    const std::size_t columns = records_.empty() ? 0 : records_[0].size();
    listIdColumns(columns);
    showPreview(columns);
    listVariables();
}

// The statistics file's records and value labels, through its library.
void ImportDialog::readStatFile() {
    try {
        // Both members are filled only once the reading has succeeded, so records and labels
        // always belong together.
        polychoric::StatText t = polychoric::ReadStatText(path_, bytes_, *stat_);
        records_ = std::move(t.records);
        labels_ = std::move(t.labels);
        detected->setText(QString("Read as %1 file, in the encoding it declares; what it declares missing is "
                                  "empty in the grid and missing in the run.").arg(statName(*stat_)));
    } catch (const std::exception& e) {
        problem->setText(q(e.what()));
    }
}

// The chosen sheet's records, padded to the widest row; the sheet choice lists the workbook's sheets.
void ImportDialog::readSheet() {
    try {
        // While the sheet list is still empty the name passed is empty; read.name says which sheet
        // was in fact read.
        polychoric::Sheet read = polychoric::ReadWorkbookSheet(path_, bytes_, *book_, chosenSheet());
        std::size_t width = 0;
        for (const auto& r : read.records) width = std::max(width, r.size());
        // Rows of 3, 5 and 4 fields all become 5 long, the added fields empty. The header is
        // padded too, so no column of a longer row is lost from the lists.
        for (auto& r : read.records) r.resize(width);
        records_ = std::move(read.records);
        // Clearing and refilling the list changes its current entry, which would call decode again
        // from within itself.
        sheet->blockSignals(true);
        sheet->clear();
        for (const std::string& n : read.names) sheet->addItem(q(n));
        sheet->setCurrentIndex(
            static_cast<int>(std::find(read.names.begin(), read.names.end(), read.name) - read.names.begin()));
        sheet->setEnabled(read.names.size() > 1);
        sheet->blockSignals(false);
        detected->setText(read.names.size() > 1
                              ? QString("Read as %1, its sheet '%2' (%3 of %4).")
                                    .arg(polychoric::WorkbookFormatName(*book_), q(read.name),
                                         QString::number(sheet->currentIndex() + 1),
                                         QString::number(read.names.size()))
                              : QString("Read as %1, its sheet '%2'.").arg(polychoric::WorkbookFormatName(*book_), q(read.name)));
    } catch (const std::exception& e) {
        problem->setText(q(e.what()));
    }
}

// The text in the chosen encoding and its records.
void ImportDialog::readText() {
    try {
        const polychoric::DecodedText d = polychoric::DecodeText(bytes_, chosenEncoding());
        text_ = d.text;
        // The cast matters where char is signed: a byte such as 0xE3 would be negative there and
        // pass as ASCII.
        const bool ascii =
            std::all_of(bytes_.begin(), bytes_.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        detected->setText(ascii ? QString("Detected: plain ASCII (the same in UTF-8 and Shift-JIS)")
                                : "Detected: " + q(d.encoding) + (d.assumed ? " (assumed; no byte-order mark)" : ""));
        // The fields' separator as the reader finds it.
        delimiter_ = polychoric::SniffDelimiter(text_);
        // A file with a single column may hold no separator to find, yet it still has to be split
        // into records.
        if (!delimiter_.separator) delimiter_ = {usual_, false};
        records_ = polychoric::TableRecords(path_, text_, delimiter_.separator);
        polychoric::PutBackRowNamesField(records_);
    } catch (const polychoric::DecodeError& e) {
        // Shown directly below the encoding choice, the one to change in this case.
        detected->setText(QString("Not valid %1 text (line %2)").arg(q(e.encoding())).arg(e.line()));
    } catch (const std::exception& e) {
        problem->setText(q(e.what()));
    }
}

// The identifier's choices: the first record's fields, the choice kept where it can be.
void ImportDialog::listIdColumns(std::size_t columns) {
    // The choice is kept by position, not by name, since another encoding can change how the names
    // read.
    const int keepId = idColumn->currentIndex();
    idColumn->blockSignals(true);
    idColumn->clear();
    idColumn->addItem("(none)");
    for (std::size_t c = 0; c < columns; ++c) {
        const QString name = q(Trimmed(records_[0][c]));
        // The item's data holds the real name, so the placeholder shown for an unnamed column
        // never reaches Choice.
        idColumn->addItem(name.isEmpty() ? QString("(unnamed: row names)") : name, name);
    }
    // With entry 5 kept and only 3 columns now, the list has 4 entries and the last, 3, is chosen.
    // At first the list is empty and its entry -1, which becomes 0, "(none)".
    idColumn->setCurrentIndex(std::clamp(keepId, 0, idColumn->count() - 1));
    idColumn->blockSignals(false);
}

// The first rows, with the value labels as tooltips.
void ImportDialog::showPreview(std::size_t columns) {
    // The size is made signed before the header is subtracted, so that no records give 0 rows and
    // not a huge number. 8 records give 7 rows, 500 give 20.
    const int rows = std::min<int>(kPreviewRows, std::max<int>(0, static_cast<int>(records_.size()) - 1));
    preview->clear();
    preview->setColumnCount(static_cast<int>(columns));
    preview->setRowCount(rows);
    QStringList header;
    for (std::size_t c = 0; c < columns; ++c) header << q(records_[0][c]);
    preview->setHorizontalHeaderLabels(header);
    for (int r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < columns && c < records_[static_cast<std::size_t>(r) + 1].size(); ++c) {
            // Record r + 1, as record 0 is the header. Fields beyond the header's width are not
            // shown, and a shorter record leaves its last cells empty.
            const std::string& field = records_[static_cast<std::size_t>(r) + 1][c];
            auto* item = new QTableWidgetItem(q(field));
            // Set by TableNumber, and read only when that call has returned true.
            std::int32_t v;
            if (c < labels_.size() && !labels_[c].empty() && polychoric::TableNumber(field, v))
                item->setToolTip(labelled(v, labels_[c]));
            // The table takes ownership of the item.
            preview->setItem(r, static_cast<int>(c), item);
        }
    // The header's tooltip lists all labels of the column, including those of codes that the rows
    // shown do not contain. labels_ can be shorter than the header, and is empty for text files
    // and workbooks.
    for (std::size_t c = 0; c < columns && c < labels_.size(); ++c) {
        QStringList all;
        for (const auto& [value, label] : labels_[c]) all << QString::number(value) + " = " + q(label);
        if (!all.isEmpty() && preview->horizontalHeaderItem(static_cast<int>(c)))
            preview->horizontalHeaderItem(static_cast<int>(c))->setToolTip(all.join("\n"));
    }
    preview->resizeColumnsToContents();
}

// Empty without a workbook, or before its sheets have been listed.
std::string ImportDialog::chosenSheet() const {
    return sheet && sheet->currentIndex() >= 0 ? sheet->currentText().toStdString() : std::string();
}

// Empty for "(none)", entry 0, and for a list without a current entry.
std::string ImportDialog::chosenId() const {
    return idColumn->currentIndex() > 0 ? idColumn->currentData().toString().toStdString() : std::string();
}

// Rebuilds one row for each column that can be analysed, then has recount fill in the categories.
// The identifier and the row names get no row.
void ImportDialog::listVariables() {
    if (!categories) return;
    // Undoes the shift by the "(none)" entry: entry 3 is column 2, and "(none)" gives -1, which
    // matches no column.
    const int id = idColumn->currentIndex() - 1;
    const std::size_t columns = records_.empty() ? 0 : records_[0].size();
    // A text table's row names, which the reader leaves out beside another identifier column.
    const bool rowNames = !stat_ && polychoric::HoldsRowNames(records_);
    // Each cell set below would otherwise emit itemChanged and start a trial reading halfway
    // through the listing.
    categories->blockSignals(true);
    categories->setRowCount(0);
    for (std::size_t c = 0; c < columns; ++c) {
        if (static_cast<int>(c) == id || (c == 0 && rowNames)) continue;
        const std::string name = Trimmed(records_[0][c]);
        const int row = categories->rowCount();
        categories->insertRow(row);
        auto* item = new QTableWidgetItem(q(name));
        item->setData(Qt::UserRole, q(name));
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        // The mark comes from dropped_, so a column the user unchecked stays unchecked when the
        // table is rebuilt.
        item->setCheckState(dropped_.count(name) ? Qt::Unchecked : Qt::Checked);
        categories->setItem(row, 0, item);
        // recount writes to this cell without testing for null, so every row needs one.
        categories->setItem(row, 1, new QTableWidgetItem());
    }
    categories->blockSignals(false);
    recount();
}

// Collects the state of the widgets. recount uses it for the trial reading and the caller after
// acceptance, so both work from the same options.
polychoric::InputOptions ImportDialog::Choice() const {
    polychoric::InputOptions input;
    // Statistics files and workbooks declare their own encoding, so the default stays in place for
    // them.
    if (!stat_ && !book_) input.encoding = chosenEncoding();
    input.sheet = chosenSheet();
    input.idColumn = chosenId();
    // The empty list is only a fallback: recount returns before calling Choice when the codes do
    // not parse, and OK is disabled then.
    input.missingCodes = ParseCodes(missing->text()).value_or(std::vector<std::int32_t>{});
    // Only columns with a row can be dropped here; the identifier is passed by idColumn alone.
    for (int row = 0; row < categories->rowCount(); ++row)
        if (categories->item(row, 0)->checkState() != Qt::Checked)
            input.drop.push_back(categories->item(row, 0)->data(Qt::UserRole).toString().toStdString());
    return input;
}

// Checks the missing codes, then reads the kept bytes with a fresh reader and shows the result.
// Codes that do not parse disable OK and leave the table as it was; a failed trial reading only
// shows its message.
void ImportDialog::recount() {
    if (!categories) return;
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    const auto codes = ParseCodes(missing->text());
    if (!codes) {
        problem->setText("Missing codes: whole numbers separated by commas, such as -99, 9.");
        ok->setEnabled(false);
        return;
    }
    ok->setEnabled(true);
    // Without bytes there is nothing to try, and the message from the failed reading stays in
    // place.
    if (bytes_.empty()) return;
    // Read as the run will read it, so that what is shown is what is analysed.
    polychoric::DataFileReader reader;
    reader.input = Choice();
    QString wrong;
    try {
        reader.ScanBytes(path_, bytes_);
    } catch (const std::exception& e) {
        // The run will say the same; the user may still change the choices.
        wrong = q(e.what());
    }
    problem->setText(InOwnWords(wrong, Where::ImportDialog));
    QStringList said;
    for (const std::string& n : reader.notes) said << q(n);
    // After a failure the notes would describe a reading that was not completed, so they are
    // emptied.
    notes->setText(wrong.isEmpty() ? InOwnWords(said, Where::ImportDialog).join("\n") : QString());
    const polychoric::DataSet& data = reader.data;
    // Writing the results into the cells must not count as a change by the user.
    categories->blockSignals(true);
    for (int row = 0; row < categories->rowCount(); ++row) {
        QTableWidgetItem* item = categories->item(row, 0);
        const std::string name = item->data(Qt::UserRole).toString().toStdString();
        QStringList values;
        if (item->checkState() != Qt::Checked) values << "(left out)";
        // Looked up by name because positions differ: columns left out have a row in the table but
        // take no part in the reading.
        const auto at = std::find(data.VarName.begin(), data.VarName.end(), name);
        if (wrong.isEmpty() && at != data.VarName.end() && item->checkState() == Qt::Checked) {
            const auto j = static_cast<std::size_t>(at - data.VarName.begin());
            static const std::vector<std::pair<std::int32_t, std::string>> none;
            // A variable beyond the end of ValueLabels is treated as having no labels.
            const auto& labels = j < data.ValueLabels.size() ? data.ValueLabels[j] : none;
            for (std::int32_t v : data.CodeValues[j]) values << labelled(v, labels);
        }
        // Labelled codes apart by commas, as "1 = low" holds spaces.
        const bool anyLabel = std::any_of(values.begin(), values.end(), [](const QString& v) { return v.contains('='); });
        // Codes 1, 2 and 3 without labels read "1 2 3"; if 1 is labelled low they read "1 = low,
        // 2, 3".
        categories->item(row, 1)->setText(values.join(anyLabel ? ", " : " "));
    }
    categories->blockSignals(false);
}

}  // namespace Varnelt
