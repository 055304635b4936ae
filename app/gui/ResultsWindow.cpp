/*
 * Turns a finished run into plain rows and shows them in a window with three tabs: a heatmap of
 * the matrix of means, a sortable table of pairs, and the warnings and notes. ResultsOf gathers
 * the data from the run, and the window fills its tabs once, in the constructor. Copy takes its
 * text from the tab in front, while the report is read from disk again each time it is opened.
 */
#include "ResultsWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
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

#include "input/TextCodec.h"
#include "output/Outputs.h"

namespace Varnelt {

namespace {

QStringList toQt(const std::vector<std::string>& v) {
    QStringList out;
    for (const std::string& s : v) out << QString::fromStdString(s);
    return out;
}

// Sorts by the number behind the text.
class NumberItem : public QTableWidgetItem {
public:
    // The cell shows a rounded number, or NA when it is not finite, but keeps the full value under
    // UserRole, so values that look equal still sort correctly. Sorting the text instead would put
    // 10 before 9.
    NumberItem(double v, int decimals) : QTableWidgetItem(std::isfinite(v) ? QString::number(v, 'f', decimals) : "NA") {
        setData(Qt::UserRole, v);
        setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    bool operator<(const QTableWidgetItem& other) const override {
        const double a = data(Qt::UserRole).toDouble(), b = other.data(Qt::UserRole).toDouble();
        // NaN counts as greater than every number and equal to another NaN. A plain a < b is false
        // both ways for NaN, which would make it tie with every number and leave the sort without
        // a consistent order.
        if (std::isnan(a) || std::isnan(b)) return !std::isnan(a) && std::isnan(b);
        return a < b;
    }
};

// A tab or line break inside a name would start a new cell or row when the text is pasted into a
// spreadsheet.
QString tsvField(QString s) { return s.replace('\t', ' ').replace('\n', ' '); }

}  // namespace

// Needs a run whose estimation has ended, since the means and pair estimates come from its result.
// The reader's notes come before those passed in.
RunResults ResultsOf(const polychoric::RunSequence& run, const std::vector<std::string>& warnings,
                     const std::vector<std::string>& notes) {
    const polychoric::DataSet& d = run.Reader().data;
    RunResults r;
    r.reportPath = QString::fromStdString(run.ReportPath());
    for (const std::string& n : d.VarName) r.names << QString::fromStdString(n);
    r.mean = run.Result().RMean;
    r.warnings = toQt(warnings);
    r.notes = toQt(run.Reader().notes) + toQt(notes);
    // The estimates are a flat list in the order of the upper triangle, and k walks it beside i
    // and j. With four variables, k = 0 to 5 stands for (0,1), (0,2), (0,3), (1,2), (1,3), (2,3);
    // changing either loop would attach estimates to the wrong names.
    std::size_t k = 0;
    for (int i = 0; i < d.NVar; ++i)
        for (int j = i + 1; j < d.NVar; ++j, ++k) {
            // Leaves only the inner loop, but k stays where it is, so each later row stops at its
            // first pair too.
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

// Without a precision, to_chars writes the fewest digits that read back as the same double, with a
// point as decimal sign whatever the locale. It adds no terminating zero, so the length is passed
// on.
QString Shortest(double v) {
    if (!std::isfinite(v)) return "NA";
    char buf[64];
    const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    return QString::fromLatin1(buf, static_cast<int>(end - buf));
}

// The header line starts with a tab, leaving the corner cell empty so that the names stand above
// their columns. The values are written in full precision, unlike the five decimals of the table.
QString MatrixText(const RunResults& results) {
    QString text;
    for (const QString& n : results.names) text += "\t" + tsvField(n);
    text += "\n";
    for (std::size_t i = 0; i < results.mean.size(); ++i) {
        // value() gives an empty string where a name is lacking, so the row still keeps its place.
        text += tsvField(results.names.value(static_cast<int>(i)));
        for (double v : results.mean[i]) text += "\t" + Shortest(v);
        text += "\n";
    }
    return text;
}

// Fixes the layout from the font and the number of variables; painting, the size hint and the
// tooltips all work from label_ and size_.
Heatmap::Heatmap(const RunResults& results, QWidget* parent) : QWidget(parent), results_(results) {
    setObjectName("heatmap");
    int widest = 0;
    for (int k = 0; k < static_cast<int>(results_.mean.size()); ++k)
        widest = std::max(widest, fontMetrics().horizontalAdvance(name(k)));
    // The margin fits the longest name, up to 24 average characters; longer names are elided when
    // painted. The same width serves as the height of the column names, which are drawn upright.
    label_ = std::min(widest, fontMetrics().averageCharWidth() * 24) + 8;
    const int n = std::max<int>(1, static_cast<int>(results_.mean.size()));
    // Cells share about 560 pixels but stay between a line of text and 48: 10 variables give 56,
    // cut to 48; 20 give 28; 100 give 5, raised to the font height plus 2, and the widget then
    // grows beyond 560. The minimum of 1 for n avoids dividing by zero for an empty matrix.
    size_ = std::clamp(560 / n, fontMetrics().height() + 2, 48);
    setMouseTracking(true);
}

// Unnamed variables are numbered from 0, as their index is; the table in ResultsWindow uses the
// same form.
QString Heatmap::name(int k) const {
    const QString n = results_.names.value(k);
    return n.isEmpty() ? QString("Var-%1").arg(k) : n;
}

// Blends from near white at 0 to blue at -1 or red at 1, channel by channel. For r = -0.5 red is
// 247 + (33 - 247) * 0.5 = 140, and green and blue round to 175 and 210. Values beyond the ends
// take the end colour, and non-finite ones are gray, which the blend never gives.
QColor Heatmap::ColourOf(double r) {
    if (!std::isfinite(r)) return Qt::gray;
    const double t = std::clamp(r, -1.0, 1.0);
    const QColor low(33, 102, 172), mid(247, 247, 247), high(178, 24, 43);
    const QColor& end = t < 0 ? low : high;
    const double a = std::abs(t);
    auto mix = [&](int m, int e) { return static_cast<int>(std::lround(m + (e - m) * a)); };
    return QColor(mix(mid.red(), end.red()), mix(mid.green(), end.green()), mix(mid.blue(), end.blue()));
}

QSize Heatmap::sizeHint() const {
    const int n = static_cast<int>(results_.mean.size());
    // The extra 60 pixels of width hold the scale and its numbers, which paintEvent draws from 16
    // pixels right of the matrix.
    return {label_ + n * size_ + 60, label_ + n * size_ + 8};
}

QRect Heatmap::cell(int i, int j) const { return {label_ + j * size_, label_ + i * size_, size_, size_}; }

void Heatmap::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int n = static_cast<int>(results_.mean.size());
    const QFontMetrics fm = fontMetrics();
    for (int i = 0; i < n; ++i) {
        const QString text = fm.elidedText(name(i), Qt::ElideRight, label_ - 8);
        p.drawText(QRect(0, label_ + i * size_, label_ - 4, size_), Qt::AlignRight | Qt::AlignVCenter, text);
        p.save();
        // Moves the origin to the column's centre just above the matrix, so that after the quarter
        // turn the name reads upwards from there. Half the ascent shifts the baseline so that the
        // letters, not their foot, are centred on the column.
        p.translate(label_ + i * size_ + size_ / 2 + fm.ascent() / 2, label_ - 4);
        p.rotate(-90);
        p.drawText(0, 0, text);
        p.restore();
        for (int j = 0; j < n; ++j) p.fillRect(cell(i, j), ColourOf(results_.mean[i][j]));
    }
    // The scale beside the matrix.
    const int x = label_ + n * size_ + 16, top = label_, h = std::max(n * size_, 100);
    // One line per pixel, from 1 at y = 0 to -1 at y = h - 1. The minimum height of 100 keeps h -
    // 1 above zero and the scale legible for a small matrix.
    for (int y = 0; y < h; ++y) p.fillRect(x, top + y, 14, 1, ColourOf(1.0 - 2.0 * y / (h - 1)));
    p.drawText(x + 18, top + fm.ascent(), "1");
    p.drawText(x + 18, top + h / 2 + fm.ascent() / 2, "0");
    p.drawText(x + 18, top + h, "-1");
}

bool Heatmap::event(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(e);
        const int n = static_cast<int>(results_.mean.size());
        // Reverses cell(): the row comes from y and the column from x. Integer division rounds
        // toward zero, so 5 pixels inside the label margin also gives index 0; the test against
        // label_ below keeps names from being taken for the first row or column.
        const int i = (help->pos().y() - label_) / std::max(1, size_), j = (help->pos().x() - label_) / std::max(1, size_);
        if (help->pos().x() >= label_ && help->pos().y() >= label_ && i < n && j < n)
            QToolTip::showText(help->globalPos(),
                               name(i) + " and " + name(j) + ": " + QString::number(results_.mean[i][j], 'f', 5), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(e);
}

ResultsWindow::ResultsWindow(const RunResults& results, QWidget* parent) : QDialog(parent), results_(results) {
    setObjectName("resultsWindow");
    setWindowTitle("polychoric results");
    setWindowFlag(Qt::WindowMaximizeButtonHint);

    auto* heatmap = new Heatmap(results_, this);
    auto* scroll = new QScrollArea(this);
    // The scroll area takes the heatmap over at its size hint and does not stretch it, so a large
    // matrix scrolls instead of shrinking.
    scroll->setWidget(heatmap);

    pairs = new QTableWidget(static_cast<int>(results_.pairs.size()), 10, this);
    pairs->setObjectName("pairs");
    pairs->setHorizontalHeaderLabels(
        {"Variable 1", "Variable 2", "Cases", "Mean", "SD", "2.5 %", "97.5 %", "R-hat", "Bulk ESS", "Warnings"});
    pairs->verticalHeader()->setVisible(false);
    pairs->setEditTriggers(QAbstractItemView::NoEditTriggers);
    pairs->setSelectionBehavior(QAbstractItemView::SelectRows);
    auto name = [&](int k) {
        const QString n = results_.names.value(k);
        return n.isEmpty() ? QString("Var-%1").arg(k) : n;
    };
    // Every cell gets an item, which CopyText relies on when it reads them back. The numeric
    // columns hold only NumberItem, as its comparison reads the stored number from both sides.
    for (int r = 0; r < static_cast<int>(results_.pairs.size()); ++r) {
        const PairRow& p = results_.pairs[static_cast<std::size_t>(r)];
        pairs->setItem(r, 0, new QTableWidgetItem(name(p.i)));
        pairs->setItem(r, 1, new QTableWidgetItem(name(p.j)));
        pairs->setItem(r, 2, new NumberItem(p.cases, 0));
        const double values[] = {p.mean, p.sd, p.lower, p.upper};
        for (int c = 0; c < 4; ++c) pairs->setItem(r, 3 + c, new NumberItem(values[c], 5));
        pairs->setItem(r, 7, new NumberItem(p.rhat, 3));
        pairs->setItem(r, 8, new NumberItem(p.ess, 0));
        pairs->setItem(r, 9, new QTableWidgetItem(p.warnings.join("; ")));
    }
    // Only after the rows are filled: with sorting on, setting an item can move its row at once,
    // and the next items for r would land in another pair's row.
    pairs->setSortingEnabled(true);
    pairs->resizeColumnsToContents();

    messages = new QPlainTextEdit(this);
    messages->setObjectName("messages");
    messages->setReadOnly(true);
    QStringList lines;
    for (const QString& w : results_.warnings) lines << "warning: " + w;
    for (const QString& n : results_.notes) lines << "note: " + n;
    messages->setPlainText(lines.isEmpty() ? QString("No warnings and no notes.") : lines.join("\n"));

    tabs = new QTabWidget(this);
    tabs->addTab(scroll, "&Matrix of means");
    tabs->addTab(pairs, QString("&Pairs (%1)").arg(results_.pairs.size()));
    tabs->addTab(messages, QString("&Warnings and notes (%1)").arg(results_.warnings.size() + results_.notes.size()));

    copy = new QPushButton("&Copy", this);
    openReport = new QPushButton("&Open report", this);
    showFolder = new QPushButton("Show &folder", this);
    closeButton = new QPushButton("Close", this);
    // Push buttons in a QDialog are auto-default, so Enter would otherwise press one of them.
    for (QPushButton* b : {copy, openReport, showFolder, closeButton}) b->setAutoDefault(false);
    // The text is made at the click, so it follows the tab and the sort order of that moment.
    connect(copy, &QPushButton::clicked, this, [this] { QApplication::clipboard()->setText(CopyText()); });
    connect(openReport, &QPushButton::clicked, this, &ResultsWindow::openTheReport);
    connect(showFolder, &QPushButton::clicked, this, [this] {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(results_.reportPath).absolutePath()));
    });
    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);

    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {copy, openReport, showFolder}) buttons->addWidget(b);
    buttons->addStretch();
    buttons->addWidget(closeButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs);
    layout->addLayout(buttons);
    resize(760, 560);
}

// Gives the tab in front as text. The matrix page is the scroll area around the heatmap, so
// whatever is neither messages nor pairs yields the matrix.
QString ResultsWindow::CopyText() const {
    if (tabs->currentWidget() == messages) return messages->toPlainText() + "\n";
    if (tabs->currentWidget() != pairs) return MatrixText(results_);
    QString text;
    for (int c = 0; c < pairs->columnCount(); ++c)
        text += (c ? "\t" : "") + tsvField(pairs->horizontalHeaderItem(c)->text());
    text += "\n";
    // Rows are read from the table, not from results_, so they come in the order the user sorted
    // them and with the rounding shown: a mean of 0.123456 is copied as 0.12346.
    for (int r = 0; r < pairs->rowCount(); ++r) {
        for (int c = 0; c < pairs->columnCount(); ++c) text += (c ? "\t" : "") + tsvField(pairs->item(r, c)->text());
        text += "\n";
    }
    return text;
}

// Shows the report in a window of its own; if it cannot be read, the reason appears there in place
// of the text.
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
    // Each click makes a new viewer, so it deletes itself on closing; otherwise they would pile up
    // until the results window goes.
    view->setAttribute(Qt::WA_DeleteOnClose);
    view->setWindowTitle(QFileInfo(results_.reportPath).fileName());
    auto* edit = new QPlainTextEdit(view);
    edit->setReadOnly(true);
    edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    // A fixed-width font without wrapping keeps columns aligned by spaces in line.
    edit->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    edit->setPlainText(text);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Close, view);
    connect(box, &QDialogButtonBox::rejected, view, &QDialog::reject);
    auto* layout = new QVBoxLayout(view);
    layout->addWidget(edit);
    layout->addWidget(box);
    view->resize(720, 560);
    // show() returns at once, so the results stay usable beside the report.
    view->show();
}

}  // namespace Varnelt
