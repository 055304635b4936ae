/*
 * Copies a finished run into plain display data and shows it in a dialog with three tabs: a
 * heatmap, a sortable table of pairs, and the messages. ResultsOf fills a RunResults; the dialog
 * and its heatmap keep a reference to that object, so it must outlive both. The constructor builds
 * the table before the sort controls, which read its headings, and the buttons before the layout,
 * which needs the status label made with them. Sort choices go to the table, and its header
 * reports back to the controls. Copy renders text from what is on show, while the saves write the
 * stored CSV texts unchanged.
 */
#include "ResultsWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QSaveFile>
#include <QSignalBlocker>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QPainter>
#include <QScrollArea>
#include <QToolTip>
#include <QUrl>
#include <QVBoxLayout>
#include <charconv>
#include <cmath>

#include "Dialogs.h"
#include "input/TextCodec.h"
#include "output/Outputs.h"

namespace Varnelt {

namespace {

// Reads the strings as UTF-8, which is what QString::fromStdString expects.
QStringList toQt(const std::vector<std::string>& v) {
    QStringList out;
    for (const std::string& s : v) out << QString::fromStdString(s);
    return out;
}

// Sorts by the number behind the text.
class NumberItem : public QTableWidgetItem {
public:
    // An infinite or NaN value reads "NA" in the cell, yet the value itself is still stored for
    // sorting.
    NumberItem(double v, int decimals) : QTableWidgetItem(std::isfinite(v) ? QString::number(v, 'f', decimals) : "NA") {
        // The unrounded value is kept, so two rows that both read 0.12346 still sort by the digits
        // that are not shown.
        setData(Qt::UserRole, v);
        setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    bool operator<(const QTableWidgetItem& other) const override {
        const double a = data(Qt::UserRole).toDouble(), b = other.data(Qt::UserRole).toDouble();
        // NaN counts as larger than any number and equal to another NaN. With a plain a < b it
        // would look equal to everything, and the sort would lose the consistent order it relies
        // on.
        if (std::isnan(a) || std::isnan(b)) return !std::isnan(a) && std::isnan(b);
        return a < b;
    }
};

// Sorts names in natural order.
class NameItem : public QTableWidgetItem {
public:
    using QTableWidgetItem::QTableWidgetItem;
    bool operator<(const QTableWidgetItem& other) const override { return NaturalLess(text(), other.text()); }
};

// A tab or line end inside a name would split it over cells or rows when pasted, so each becomes a
// space.
QString tsvField(QString s) { return s.replace('\t', ' ').replace('\n', ' '); }

// The hidden column that holds each pair's place in the report.
constexpr int kOrderColumn = 10;

// k counts from 0, so an unnamed first variable reads "Var-0". value() gives an empty string for
// an index past the list, which leads to the same fallback.
QString displayName(const RunResults& r, int k) {
    const QString n = r.names.value(k);
    return n.isEmpty() ? QString("Var-%1").arg(k) : n;
}

}  // namespace

// Walks both names together, taking a run of digits as one number and anything else one character
// at a time without regard to case. For "item2" and "item10" the four letters match, then "2" is
// shorter than "10", so item2 comes first.
bool NaturalLess(const QString& a, const QString& b) {
    int i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        // Digits are taken as a run only when both names have one here; a digit against a letter
        // falls through to the character comparison.
        if (a[i].isDigit() && b[j].isDigit()) {
            int ei = i, ej = j;
            while (ei < a.size() && a[ei].isDigit()) ++ei;
            while (ej < b.size() && b[ej].isDigit()) ++ej;
            // Compared as numbers of any length: leading zeros aside, the longer is the larger.
            QStringView x = QStringView(a).mid(i, ei - i), y = QStringView(b).mid(j, ej - j);
            while (x.size() > 1 && x[0] == '0') x = x.mid(1);
            while (y.size() > 1 && y[0] == '0') y = y.mid(1);
            // Without leading zeros, runs of equal length compare as text just as they would as
            // numbers, so nothing is converted and long digit runs cannot overflow.
            if (x.size() != y.size()) return x.size() < y.size();
            if (const int c = x.compare(y); c != 0) return c < 0;
            // Equal numbers may differ in written length, as "007" and "7" do, so each index moves
            // to the end of its own run.
            i = ei;
            j = ej;
            continue;
        }
        const int c = QString::compare(a.mid(i, 1), b.mid(j, 1), Qt::CaseInsensitive);
        if (c != 0) return c < 0;
        ++i;
        ++j;
    }
    // At least one name is used up here, so the one with nothing left comes first: "item" before
    // "item2".
    if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j;
    // Names equal so far, such as "item02" and "item2" or "A" and "a", are ordered by their exact
    // text. Two different names therefore never count as equal.
    return a < b;
}

// Splits the text into rows of raw fields, marks the columns to keep from the header, and joins
// the rest again. Without "mle", the rows "a,mle,b" and "1,2,3" become "a,b" and "1,3". Fields and
// line ends are copied as they were written, so the remaining columns keep their exact bytes.
std::string WithoutCsvColumns(const std::string& csv, const std::set<std::string>& names) {
    // The fields as written, quotes and all; a quoted field may hold commas and line ends.
    std::vector<std::vector<std::string>> rows;
    // Runs parallel to rows: ends[r] is the line end that followed rows[r], so a file with mixed
    // line ends keeps them.
    std::vector<std::string> ends;
    std::vector<std::string> row;
    std::string field;
    bool quoted = false;
    for (std::size_t k = 0; k < csv.size(); ++k) {
        const char c = csv[k];
        // A doubled quote inside a quoted field flips this twice and leaves it as it was, so
        // escaped quotes need no case of their own. The quote itself is still added to the field
        // below.
        if (c == '"') quoted = !quoted;
        if (!quoted && c == ',') {
            row.push_back(std::move(field));
            // A moved-from string has unspecified contents, so it is cleared before it collects
            // the next field.
            field.clear();
        } else if (!quoted && (c == '\n' || (c == '\r' && k + 1 < csv.size() && csv[k + 1] == '\n'))) {
            row.push_back(std::move(field));
            field.clear();
            rows.push_back(std::move(row));
            row.clear();
            // A carriage return counts as a line end only with a line feed right after it; alone
            // it stays part of the field.
            ends.push_back(c == '\r' ? "\r\n" : "\n");
            // Steps over the line feed of the pair, which would otherwise end a second, empty row.
            if (c == '\r') ++k;
        } else {
            field += c;
        }
    }
    // A last row without a line end is still pending here. After a final line end both are empty,
    // and no extra row is added.
    if (!field.empty() || !row.empty()) {
        row.push_back(std::move(field));
        rows.push_back(std::move(row));
        // An empty line end, so that ends stays as long as rows and the output gains no line end
        // the input lacked.
        ends.emplace_back();
    }
    if (rows.empty()) return csv;
    std::vector<bool> keep;
    // Headings are compared as written, so one in quotes matches only a name given with the same
    // quotes.
    for (const std::string& h : rows[0]) keep.push_back(!names.count(h));
    std::string out;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        bool first = true;
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            // A row longer than the header keeps its extra fields, since no heading says to drop
            // them.
            if (c < keep.size() && !keep[c]) continue;
            // The comma goes before each kept field but the first, so dropping the first or last
            // column leaves no stray comma.
            if (!first) out += ',';
            out += rows[r][c];
            first = false;
        }
        out += ends[r];
    }
    return out;
}

// Gathers what the window shows, with both CSV texts made here, once, so that a later save only
// has to write them.
RunResults ResultsOf(const polychoric::RunSequence& run, const std::vector<std::string>& warnings,
                     const std::vector<std::string>& notes, bool maximumLikelihood) {
    const polychoric::DataSet& d = run.Reader().data;
    RunResults r;
    r.reportPath = QString::fromStdString(run.ReportPath());
    for (const std::string& n : d.VarName) r.names << QString::fromStdString(n);
    r.mean = run.Result().RMean;
    const polychoric::FinishedRun f{run.DataPath(), run.ReportPath(), d, run.SummaryOfData(), run.Result()};
    r.matrixCsv = polychoric::MatrixCsv(f);
    r.pairsCsv = polychoric::ResultsCsv(f);
    // Left out, as the search for them was (it costs as much as half the chains).
    if (!maximumLikelihood) r.pairsCsv = WithoutCsvColumns(r.pairsCsv, {"mle", "mle_se", "mle_at_boundary"});
    r.warnings = toQt(warnings);
    // The reader's own notes come before those passed in.
    r.notes = toQt(run.Reader().notes) + toQt(notes);
    // The run keeps its pairs in one flat list, row by row above the diagonal. For three
    // variables, k = 0, 1, 2 stands for (0,1), (0,2), (1,2); this order must match the run's, or
    // estimates land on the wrong names.
    std::size_t k = 0;
    for (int i = 0; i < d.NVar; ++i)
        for (int j = i + 1; j < d.NVar; ++j, ++k) {
            // With fewer estimates than pairs, the remaining pairs get no row. The break leaves
            // the inner loop only, but k no longer grows, so each later round stops here at once.
            if (k >= run.Result().pairs.size()) break;
            const polychoric::PairEstimate& e = run.Result().pairs[k];
            PairRow p;
            p.i = i;
            p.j = j;
            p.cases = e.n;
            p.mean = e.mean;
            p.sd = e.diagnostics.sd;
            p.lower = e.lower;
            p.upper = e.upper;
            p.rhat = e.diagnostics.rhat;
            p.ess = e.diagnostics.essBulk;
            p.warnings = toQt(polychoric::PairWarnings(d, static_cast<std::size_t>(i), static_cast<std::size_t>(j), e));
            r.pairs.push_back(std::move(p));
        }
    return r;
}

QString Shortest(double v) {
    if (!std::isfinite(v)) return "NA";
    char buf[64];
    // to_chars without a precision gives the shortest text that reads back as the same double,
    // whatever the locale. It writes no terminating zero, so the length is passed on the next
    // line.
    const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    return QString::fromLatin1(buf, static_cast<int>(end - buf));
}

QString MatrixText(const RunResults& results) {
    QString text;
    // Each name follows a tab, which leaves the corner cell empty and puts the names above their
    // columns.
    for (const QString& n : results.names) text += "\t" + tsvField(n);
    text += "\n";
    for (std::size_t i = 0; i < results.mean.size(); ++i) {
        text += tsvField(results.names.value(static_cast<int>(i)));
        for (double v : results.mean[i]) text += "\t" + Shortest(v);
        text += "\n";
    }
    return text;
}

Heatmap::Heatmap(const RunResults& results, QWidget* parent) : QWidget(parent), results_(results) {
    setObjectName("heatmap");
    setAccessibleName("Matrix of posterior means");
    setAccessibleDescription("Each cell's colour is the mean correlation of its row's and its column's variable, "
                             "from blue (-1) through white (0) to red (1); Copy and Save matrix as CSV give the values");
    MeasureLabels();
    // Starts at the full width; resizeEvent then fits it to the size the widget really has.
    label_ = fullLabel_;
    // Without tracking, move events arrive only while a button is held.
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// Measured with the font the map is painted in, which the style may set
// only once the widget is shown.
void Heatmap::MeasureLabels() {
    // The 8 added to both widths below is the margin that ShownName takes off again, so a name
    // measured here as fitting is drawn whole.
    int widest = 0;
    for (int k = 0; k < n(); ++k) widest = std::max(widest, fontMetrics().horizontalAdvance(Name(k)));
    // Names in full up to a generous width; longer ones elided, in full as tooltips.
    fullLabel_ = std::min(widest, fontMetrics().averageCharWidth() * 40) + 8;
    // On a small screen the names give way first, down to a dozen characters.
    minLabel_ = std::min(fullLabel_, fontMetrics().averageCharWidth() * 12 + 8);
}

QString Heatmap::Name(int k) const { return displayName(results_, k); }

QString Heatmap::ShownName(int k) const {
    const QString name = Name(k);
    // elidedText may cut a name that fits to the pixel.
    if (fontMetrics().horizontalAdvance(name) <= label_ - 8) return name;
    return fontMetrics().elidedText(name, Qt::ElideRight, label_ - 8);
}

void Heatmap::SetNumbers(bool on) {
    numbers_ = on;
    update();
}

// Blends from near-white towards blue or red by the size of r. For r = 0.5 each channel lies
// halfway between mid and high, which gives (213, 136, 145). Values outside -1 to 1 take the end
// colours, and a value that is not finite is grey.
QColor Heatmap::ColourOf(double r) {
    if (!std::isfinite(r)) return Qt::gray;
    const double t = std::clamp(r, -1.0, 1.0);
    const QColor low(33, 102, 172), mid(247, 247, 247), high(178, 24, 43);
    const QColor& end = t < 0 ? low : high;
    const double a = std::abs(t);
    auto mix = [&](int m, int e) { return static_cast<int>(std::lround(m + (e - m) * a)); };
    return QColor(mix(mid.red(), end.red()), mix(mid.green(), end.green()), mix(mid.blue(), end.blue()));
}

namespace {
constexpr int kLegend = 60;  // the scale beside the matrix, with its numbers
}

// Divides the smaller of the free width and height by the number of variables. At 700 by 600 with
// labels of 100 and ten variables, that is min(540, 492) / 10 = 49. The floor of one text line
// keeps the row names from overlapping; when it applies, the matrix may need more room than the
// widget has.
int Heatmap::CellSize() const {
    // An empty matrix counts as one variable, to avoid dividing by zero.
    const int count = std::max(1, n());
    const int room = std::min(width() - label_ - kLegend, height() - label_ - 8) / count;
    return std::clamp(room, fontMetrics().height() + 2, 160);
}

namespace {
// A value as a cell shows it: two decimals, without the leading zero (-.25, .40, 1.00).
QString cellText(double r) {
    if (!std::isfinite(r)) return "NA";
    QString t = QString::number(r, 'f', 2);
    // Only a leading "0." or "-0." loses its zero, so 1.00 and -1.00 stay whole.
    if (t.startsWith("0.")) t.remove(0, 1);
    else if (t.startsWith("-0.")) t.remove(1, 1);
    return t;
}
}  // namespace

QFont Heatmap::valueFont() const {
    QFont f = font();
    f.setPointSizeF(f.pointSizeF() * 0.85);
    return f;
}

// Measures with the same smaller font that paintEvent uses for the values; the two must stay in
// step.
bool Heatmap::NumbersFit() const {
    const QFontMetrics fm(valueFont());
    return CellSize() >= fm.horizontalAdvance("-.00") + 4 && CellSize() >= fm.height();
}

void Heatmap::resizeEvent(QResizeEvent* event) {
    // Measured again because the font may have changed since the constructor ran.
    MeasureLabels();
    // A quarter of the shorter side, held between the two measured widths: a 600 by 400 map gives
    // names 100 pixels if the limits allow it. The clamp needs minLabel_ to be no larger than
    // fullLabel_, which MeasureLabels ensures.
    label_ = std::clamp(std::min(width(), height()) / 4, minLabel_, fullLabel_);
    QWidget::resizeEvent(event);
}

// Uses the smallest cell CellSize can return and the same allowances for scale and margin. The
// scroll area does not shrink the map below this size but shows scroll bars instead.
QSize Heatmap::minimumSizeHint() const {
    const int side = minLabel_ + std::max(1, n()) * (fontMetrics().height() + 2);
    return {side + kLegend, side + 8};
}

QSize Heatmap::sizeHint() const {
    // Room for the values in the cells when the screen allows.
    const int side = fullLabel_ + std::max(1, n()) * std::max(QFontMetrics(valueFont()).horizontalAdvance("-.00") + 8, 560 / std::max(1, n()));
    // The minimum is applied last so that it wins over the 760 by 680 cap when there are many
    // variables.
    return QSize(side + kLegend, side + 8).boundedTo(QSize(760, 680)).expandedTo(minimumSizeHint());
}

// Row i runs down and column j across, both starting where the labels end. The tooltip code in
// event() inverts this same arithmetic.
QRect Heatmap::cell(int i, int j) const {
    const int size = CellSize();
    return {label_ + j * size, label_ + i * size, size, size};
}

void Heatmap::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QFontMetrics fm = fontMetrics();
    const int size = CellSize();
    // Decided once per paint, since the cells share one size.
    const bool values = numbers_ && NumbersFit();
    for (int i = 0; i < n(); ++i) {
        const QString text = ShownName(i);
        p.setPen(palette().color(QPalette::WindowText));
        // Variable i names both row i and column i, so one pass of the loop draws both labels.
        p.drawText(QRect(0, label_ + i * size, label_ - 4, size), Qt::AlignRight | Qt::AlignVCenter, text);
        p.save();
        // The column's name read upwards, ending just above its column.
        p.translate(label_ + i * size + size / 2 + fm.ascent() / 2 - fm.descent() / 2, label_ - 4);
        p.rotate(-90);
        p.drawText(0, 0, text);
        p.restore();
        for (int j = 0; j < n(); ++j) {
            const double r = results_.mean[i][j];
            const QRect c = cell(i, j);
            p.fillRect(c, ColourOf(r));
            if (values) {
                // Dark cells take light text.
                p.save();
                p.setFont(valueFont());
                // Strong correlations of either sign have dark cells; the middle of the range is
                // pale.
                p.setPen(std::isfinite(r) && std::abs(r) > 0.6 ? Qt::white : Qt::black);
                p.drawText(c, Qt::AlignCenter, cellText(r));
                p.restore();
            }
        }
    }
    // The scale beside the matrix.
    p.setPen(palette().color(QPalette::WindowText));
    // The height is at least 100, so a tiny matrix still gets a readable scale and h - 1 below is
    // never zero.
    const int x = label_ + n() * size + 16, top = label_, h = std::max(n() * size, 100);
    // One line per pixel, from 1 at the top (y = 0) to -1 at the bottom (y = h - 1).
    for (int y = 0; y < h; ++y) p.fillRect(x, top + y, 14, 1, ColourOf(1.0 - 2.0 * y / (h - 1)));
    p.drawText(x + 18, top + fm.ascent(), "1");
    p.drawText(x + 18, top + h / 2 + fm.ascent() / 2, "0");
    p.drawText(x + 18, top + h, "-1");
}

bool Heatmap::event(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(e);
        const int size = std::max(1, CellSize());
        const QPoint at = help->pos();
        // Integer division rounds towards zero, so a point just above or left of the matrix also
        // yields index 0. The comparisons with label_ on the next line tell the two apart.
        const int i = (at.y() - label_) / size, j = (at.x() - label_) / size;
        const bool inRows = at.y() >= label_ && i < n(), inColumns = at.x() >= label_ && j < n();
        if (inRows && inColumns)
            QToolTip::showText(help->globalPos(),
                               Name(i) + " and " + Name(j) + ": " + QString::number(results_.mean[i][j], 'f', 5), this);
        else if (inRows && at.x() < label_)
            QToolTip::showText(help->globalPos(), Name(i), this);  // a row's name in full
        else if (inColumns && at.y() < label_)
            QToolTip::showText(help->globalPos(), Name(j), this);
        else
            QToolTip::hideText();
        // Marks the event as handled, so QWidget does not go on to treat the tooltip itself.
        return true;
    }
    return QWidget::event(e);
}

// Stores a reference to results, not a copy, and hands the same one to the heatmap.
ResultsWindow::ResultsWindow(const RunResults& results, QWidget* parent) : QDialog(parent), results_(results) {
    setObjectName("resultsWindow");
    setWindowTitle("polychoric results");
    setWindowFlag(Qt::WindowMaximizeButtonHint);

    QWidget* matrixTab = makeMatrixTab();
    makePairsTable();
    QWidget* pairsTab = makePairsTab();
    makeMessages();
    tabs = new QTabWidget(this);
    tabs->addTab(matrixTab, "&Matrix of means");
    // CopyText recognises this tab by its index, 1, so moving it means changing that test too.
    tabs->addTab(pairsTab, QString("&Pairs (%1)").arg(results_.pairs.size()));
    tabs->addTab(messages, QString("&Warnings and notes (%1)").arg(results_.warnings.size() + results_.notes.size()));

    QGridLayout* buttons = makeButtons();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs, 1);
    // status exists only after makeButtons has run.
    layout->addWidget(status);
    layout->addLayout(buttons);
    tabs->setFocus();
    // Room for the map with the values in its cells, in the font's measure
    // (placing the window keeps it inside the screen).
    const QSize map = heatmap->sizeHint() + QSize(80, 160);
    resize(map.expandedTo(QSize(fontMetrics().averageCharWidth() * 110, fontMetrics().height() * 36)));
}

// The matrix tab: the heat map and the switch for its values.
QWidget* ResultsWindow::makeMatrixTab() {
    heatmap = new Heatmap(results_, this);
    auto* scroll = new QScrollArea(this);
    // The map fills the room it has; with many variables it scrolls.
    scroll->setWidgetResizable(true);
    // The scroll area takes ownership of the map here.
    scroll->setWidget(heatmap);
    scroll->setFrameShape(QFrame::NoFrame);
    numbers = new QCheckBox("Show &values in the cells (where they fit)", this);
    // Set before the connection, so no signal reaches the map; it already starts with its values
    // switched on.
    numbers->setChecked(true);
    connect(numbers, &QCheckBox::toggled, heatmap, &Heatmap::SetNumbers);
    auto* matrixTab = new QWidget(this);
    auto* matrixLayout = new QVBoxLayout(matrixTab);
    matrixLayout->addWidget(scroll, 1);
    matrixLayout->addWidget(numbers);
    return matrixTab;
}

// The pairs' table, a row per pair.
void ResultsWindow::makePairsTable() {
    pairs = new QTableWidget(static_cast<int>(results_.pairs.size()), kOrderColumn + 1, this);
    pairs->setObjectName("pairs");
    pairs->setAccessibleName("Pairs");
    pairs->setAccessibleDescription("One row per pair of variables: cases, posterior mean, SD, 95% interval, "
                                    "R-hat, bulk ESS and warnings; click a heading or use Sort by to sort");
    pairs->setHorizontalHeaderLabels({"Variable 1", "Variable 2", "Cases", "Mean", "SD", "2.5 %", "97.5 %", "R-hat",
                                      "Bulk ESS", "Warnings", "Order"});
    pairs->verticalHeader()->setVisible(false);
    pairs->setEditTriggers(QAbstractItemView::NoEditTriggers);
    pairs->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Tab then leaves the table for the next control instead of stepping through its cells.
    pairs->setTabKeyNavigation(false);
    for (int r = 0; r < static_cast<int>(results_.pairs.size()); ++r) {
        const PairRow& p = results_.pairs[static_cast<std::size_t>(r)];
        for (const auto& [column, k] : {std::pair{0, p.i}, std::pair{1, p.j}}) {
            // The cell holds the shown name, so unnamed variables sort by their "Var-" text as
            // well.
            auto* item = new NameItem(displayName(results_, k));
            item->setToolTip(item->text());
            pairs->setItem(r, column, item);
        }
        pairs->setItem(r, 2, new NumberItem(p.cases, 0));
        const double values[] = {p.mean, p.sd, p.lower, p.upper};
        // Columns 3 to 6 in the order of the headings: mean, SD, lower and upper bound.
        for (int c = 0; c < 4; ++c) pairs->setItem(r, 3 + c, new NumberItem(values[c], 5));
        pairs->setItem(r, 7, new NumberItem(p.rhat, 3));
        pairs->setItem(r, 8, new NumberItem(p.ess, 0));
        // A plain item, so this column sorts as ordinary text.
        pairs->setItem(r, 9, new QTableWidgetItem(p.warnings.join("; ")));
        pairs->setItem(r, kOrderColumn, new NumberItem(r, 0));
    }
    pairs->setColumnHidden(kOrderColumn, true);
    // In the report's order at first (sorted by the hidden column).
    pairs->horizontalHeader()->setSortIndicator(kOrderColumn, Qt::AscendingOrder);
    // Switched on only after the cells are filled: a sorting table may move a row as soon as an
    // item is set, and the rest of that row's values would land elsewhere. Switching it on sorts
    // at once by the indicator set above.
    pairs->setSortingEnabled(true);
    pairs->resizeColumnsToContents();
    // Long names elided in the table (in full as tooltips), so that the numbers stay in view.
    for (int c : {0, 1}) pairs->setColumnWidth(c, std::min(pairs->columnWidth(c), fontMetrics().averageCharWidth() * 26));
}

// The table under its sort choice, which follows a heading clicked.
QWidget* ResultsWindow::makePairsTab() {
    sortBy = new QComboBox(this);
    sortBy->setObjectName("sortBy");
    // Each entry carries its table column as data, because the positions differ: "Report order"
    // comes first but stands for column 10, and column 0 is the second entry.
    sortBy->addItem("Report order", kOrderColumn);
    for (int c = 0; c < kOrderColumn; ++c) sortBy->addItem(pairs->horizontalHeaderItem(c)->text(), c);
    sortBy->setAccessibleName("Sort the pairs by");
    descending = new QCheckBox("&Descending", this);
    descending->setAccessibleName("Sort descending");
    // Connected after the entries are added, since adding the first one changes the current index
    // and would already call sortChosen.
    connect(sortBy, &QComboBox::currentIndexChanged, this, &ResultsWindow::sortChosen);
    connect(descending, &QCheckBox::toggled, this, &ResultsWindow::sortChosen);
    // A heading clicked shows in the choice.
    connect(pairs->horizontalHeader(), &QHeaderView::sortIndicatorChanged, this, [this](int column, Qt::SortOrder order) {
        // Sorting through sortChosen also moves the header's indicator and so ends up here.
        // Without the blockers, setting the first control would sort again while the other still
        // held its old state.
        const QSignalBlocker a(sortBy), b(descending);
        // findData gives -1 for a column without an entry, which falls back to the report order.
        sortBy->setCurrentIndex(std::max(0, sortBy->findData(column)));
        descending->setChecked(order == Qt::DescendingOrder);
    });
    auto* pairsTab = new QWidget(this);
    auto* pairsLayout = new QVBoxLayout(pairsTab);
    auto* sortRow = new QHBoxLayout;
    auto* sortLabel = new QLabel("Sort &by:", this);
    // The label's shortcut, Alt+B, moves the focus to the list.
    sortLabel->setBuddy(sortBy);
    sortRow->addWidget(sortLabel);
    sortRow->addWidget(sortBy);
    sortRow->addWidget(descending);
    sortRow->addStretch();
    pairsLayout->addLayout(sortRow);
    pairsLayout->addWidget(pairs, 1);
    return pairsTab;
}

void ResultsWindow::makeMessages() {
    messages = new QPlainTextEdit(this);
    messages->setObjectName("messages");
    messages->setReadOnly(true);
    messages->setAccessibleName("Warnings and notes");
    QStringList lines;
    for (const QString& w : results_.warnings) lines << "warning: " + w;
    for (const QString& n : results_.notes) lines << "note: " + n;
    messages->setPlainText(lines.isEmpty() ? QString("No warnings and no notes.") : lines.join("\n"));
}

// The buttons, in two rows, and the status line that says what the last one did.
QGridLayout* ResultsWindow::makeButtons() {
    copy = new QPushButton("&Copy", this);
    copy->setAccessibleDescription("Copy the tab on show as tab-separated text");
    saveMatrix = new QPushButton("Save matri&x as CSV…", this);
    savePairs = new QPushButton("Save p&airs as CSV…", this);
    openReport = new QPushButton("&Open report", this);
    showFolder = new QPushButton("Show &folder", this);
    closeButton = new QPushButton("C&lose", this);
    status = new QLabel(this);
    status->setObjectName("status");
    status->setWordWrap(true);
    status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    for (QPushButton* b : {copy, saveMatrix, savePairs, openReport, showFolder, closeButton}) b->setAutoDefault(true);
    connect(copy, &QPushButton::clicked, this, [this] {
        QApplication::clipboard()->setText(CopyText());
        // From now on done() asks before closing.
        copied_ = true;
        // The ampersand only marks the tab's shortcut key, so it is taken out of the message.
        status->setText("Copied, tab-separated: " + tabs->tabText(tabs->currentIndex()).remove('&') +
                        ". It stays on the clipboard while the program runs.");
    });
    connect(saveMatrix, &QPushButton::clicked, this, [this] { save(results_.matrixCsv, "matrix", "-matrix.csv"); });
    connect(savePairs, &QPushButton::clicked, this, [this] { save(results_.pairsCsv, "pairs", "-pairs.csv"); });
    connect(openReport, &QPushButton::clicked, this, &ResultsWindow::openTheReport);
    connect(showFolder, &QPushButton::clicked, this, &ResultsWindow::showTheFolder);
    // accept() ends in done(), so this button meets the clipboard question too.
    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);

    // Two rows, so that the window fits beside the main window on a small or scaled screen.
    auto* buttons = new QGridLayout;
    buttons->addWidget(copy, 0, 0);
    buttons->addWidget(saveMatrix, 0, 1);
    buttons->addWidget(savePairs, 0, 2);
    buttons->addWidget(openReport, 1, 0);
    buttons->addWidget(showFolder, 1, 1);
    // The empty fourth column takes the spare width and pushes Close to the right edge.
    buttons->setColumnStretch(3, 1);
    buttons->addWidget(closeButton, 1, 4);
    return buttons;
}

void ResultsWindow::sortChosen() {
    pairs->sortByColumn(sortBy->currentData().toInt(), descending->isChecked() ? Qt::DescendingOrder : Qt::AscendingOrder);
}

// Pairs are copied as the table shows them, with its rounded numbers, while the matrix is written
// from the stored means at full precision. The messages go out as plain lines.
QString ResultsWindow::CopyText() const {
    if (tabs->currentWidget() == messages) return messages->toPlainText() + "\n";
    if (tabs->currentIndex() != 1) return MatrixText(results_);
    QString text;
    // Stops before the hidden order column, which is no part of the copied text.
    for (int c = 0; c < kOrderColumn; ++c) text += (c ? "\t" : "") + tsvField(pairs->horizontalHeaderItem(c)->text());
    text += "\n";
    // Sorting moves the items themselves, so going through the rows in turn gives the order on
    // screen. Each cell has an item because makePairsTable sets them all.
    for (int r = 0; r < pairs->rowCount(); ++r) {
        for (int c = 0; c < kOrderColumn; ++c) text += (c ? "\t" : "") + tsvField(pairs->item(r, c)->text());
        text += "\n";
    }
    return text;
}

namespace {
bool writeWhole(const std::string& text, const QString& path, QString& error) {
    QSaveFile file(path);  // an earlier file stays as it was unless the new one is complete
    // The tests run left to right and stop at the first failure, so commit(), which puts the new
    // file in place, is reached only after a complete write. Opening without the Text flag leaves
    // the line ends untouched.
    if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) ||
        !file.commit()) {
        error = "Cannot write " + path + ": " + file.errorString();
        return false;
    }
    return true;
}
}  // namespace

bool ResultsWindow::SaveMatrix(const QString& path, QString& error) const { return writeWhole(results_.matrixCsv, path, error); }

bool ResultsWindow::SavePairs(const QString& path, QString& error) const { return writeWhole(results_.pairsCsv, path, error); }

// Suggests a name beside the report: "run.txt" with the suffix "-matrix.csv" becomes
// "run-matrix.csv". It then asks until the text is written or the user cancels.
void ResultsWindow::save(const std::string& text, const QString& what, const QString& suffix) {
    QString base = results_.reportPath;
    if (base.endsWith(".txt", Qt::CaseInsensitive)) base.chop(4);
    QFileDialog dialog(this, "Save " + what + " as CSV", QFileInfo(base).absolutePath(), "CSV files (*.csv);;All files (*)");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // Added when the name typed has no extension.
    dialog.setDefaultSuffix("csv");
    dialog.selectFile(QFileInfo(base + suffix).fileName());
    for (;;) {
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
        const QString path = dialog.selectedFiles().first();
        QString error;
        if (path == results_.reportPath) {
            error = path + " is the report; choose another name.";
        } else if (writeWhole(text, path, error)) {
            status->setText("Saved the " + what + " as " + path + ".");
            return;
        }
        // Refused: the chooser again, with the reason.
        QMessageBox::warning(this, kProgramName, error);
    }
}

void ResultsWindow::done(int result) {
    // If another program has copied something since, the clipboard is no longer ours and there is
    // nothing left to lose, so no question is asked.
    if (copied_ && QApplication::clipboard()->ownsClipboard()) {
        QMessageBox box(QMessageBox::Question, kProgramName,
                        "What you copied goes when the program ends, unless a clipboard manager keeps it.\n"
                        "Close now?",
                        QMessageBox::Yes | QMessageBox::No, this);
        box.setInformativeText("Paste it first, or use Save matrix as CSV or Save pairs as CSV.");
        // No is both the default and the Escape answer, so a stray key press keeps the window
        // open.
        box.setDefaultButton(QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
        // Returning without calling QDialog::done leaves the window open; copied_ stays set, so
        // the next attempt asks again.
        if (box.exec() != QMessageBox::Yes) return;
    }
    QDialog::done(result);
}

void ResultsWindow::showTheFolder() {
    const QString folder = QFileInfo(results_.reportPath).absolutePath();
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        status->setText("No file manager opened the folder. The report is in " + folder + ".");
    else
        status->setText("Opened " + folder + ".");
}

// Reads the file anew at each click and shows it in a window of its own. If it cannot be opened,
// the reason appears there in place of the text.
void ResultsWindow::openTheReport() {
    QFile file(results_.reportPath);
    QString text;
    if (!file.open(QIODevice::ReadOnly)) {
        text = "Cannot open " + results_.reportPath + ": " + file.errorString();
    } else {
        // The report is Shift-JIS text; shown decoded.
        text = QString::fromStdString(polychoric::DecodeText(file.readAll().toStdString(), polychoric::TextEncoding::Cp932).text);
    }
    auto* view = new QDialog(this);
    // The view frees itself when closed; otherwise each one opened would stay in memory until this
    // window goes.
    view->setAttribute(Qt::WA_DeleteOnClose);
    view->setWindowTitle(QFileInfo(results_.reportPath).fileName());
    auto* edit = new QPlainTextEdit(view);
    edit->setReadOnly(true);
    // Unwrapped lines in a fixed-width font keep text aligned with spaces in its columns.
    edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    edit->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    edit->setPlainText(text);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Close, view);
    // The Close button has the reject role, so the box reports it as rejected.
    connect(box, &QDialogButtonBox::rejected, view, &QDialog::reject);
    auto* layout = new QVBoxLayout(view);
    layout->addWidget(edit);
    layout->addWidget(box);
    view->resize(720, 560);
    // show() returns at once, so this function ends while the view stays open.
    view->show();
}

}  // namespace Varnelt
