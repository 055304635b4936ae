#pragma once
// The results of a finished run on screen: the matrix of posterior means as a
// heatmap, the pairs in a sortable table, every warning and note the command
// line prints, and ways to take them elsewhere (Copy, Open report, Show folder).

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QTabWidget>
#include <QTableWidget>
#include <QWidget>
#include <set>
#include <string>
#include <vector>

#include "input/DataSet.h"
#include "run/RunSequence.h"

namespace Varnelt {

struct PairRow {
    int i = 0, j = 0, cases = 0;
    double mean = 0, sd = 0, lower = 0, upper = 0, rhat = 0, ess = 0;
    QStringList warnings;
};

struct RunResults {
    QString reportPath;
    QStringList names;  // as in the data file ("" where it has none)
    polychoric::Matrix mean;
    std::vector<PairRow> pairs;  // in the report's order
    QStringList warnings, notes;
    // The --matrix and --csv files of the run, byte for byte.
    std::string matrixCsv, pairsCsv;
};

// The results of a finished run; warnings and notes (besides the reader's) as
// the command line prints them. maximumLikelihood: whether the run searched
// for each pair's MLE (else the pairs' CSV goes without its columns).
RunResults ResultsOf(const polychoric::RunSequence& run, const std::vector<std::string>& warnings,
                     const std::vector<std::string>& notes, bool maximumLikelihood);

// A CSV text (header first) without the columns of these names.
std::string WithoutCsvColumns(const std::string& csv, const std::set<std::string>& names);

// The matrix of means as tab-separated text for a spreadsheet: the names as
// the first row and column, the values as the matrix CSV writes them.
QString MatrixText(const RunResults& results);

// A value in the shortest form that reads back as the same double; NA when not finite.
QString Shortest(double v);

// Names in the order a person expects: item2 before item10; ties as text.
bool NaturalLess(const QString& a, const QString& b);

// The matrix of means in colours from blue (-1) through white (0) to red (1),
// its cells as large as the room allows, the values written in them when they fit.
class Heatmap : public QWidget {
    Q_OBJECT
public:
    explicit Heatmap(const RunResults& results, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    static QColor ColourOf(double r);
    void SetNumbers(bool on);
    bool Numbers() const { return numbers_; }
    // The side of a cell at the present size, and whether values fit in it.
    int CellSize() const;
    bool NumbersFit() const;
    // The width given to a name beside the matrix (longer ones are elided).
    int LabelWidth() const { return label_; }
    // The name as drawn (elided past the label width) and in full.
    QString ShownName(int k) const;
    QString Name(int k) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;  // tooltips: the pair and its mean, a name in full

private:
    QRect cell(int i, int j) const;
    QFont valueFont() const;  // the values in the cells: a little smaller than the names
    int n() const { return static_cast<int>(results_.mean.size()); }
    const RunResults& results_;
    void MeasureLabels();
    int label_ = 0, fullLabel_ = 0, minLabel_ = 0;
    bool numbers_ = true;
};

class ResultsWindow : public QDialog {
    Q_OBJECT
public:
    explicit ResultsWindow(const RunResults& results, QWidget* parent = nullptr);

    QTabWidget* tabs = nullptr;
    Heatmap* heatmap = nullptr;
    QCheckBox* numbers = nullptr;
    QTableWidget* pairs = nullptr;
    QComboBox* sortBy = nullptr;
    QCheckBox* descending = nullptr;
    QPlainTextEdit* messages = nullptr;
    QPushButton *copy = nullptr, *saveMatrix = nullptr, *savePairs = nullptr, *openReport = nullptr,
                *showFolder = nullptr, *closeButton = nullptr;
    QLabel* status = nullptr;  // what the last button did

    // What Copy puts on the clipboard: what the tab on show holds, tab-separated
    // (the pairs in the order they are sorted in).
    QString CopyText() const;
    // Writes the --matrix or --csv file's text to path (replaced only once
    // complete); false with the reason in error.
    bool SaveMatrix(const QString& path, QString& error) const;
    bool SavePairs(const QString& path, QString& error) const;

protected:
    // What was copied goes with the program (unless a clipboard manager keeps
    // it): closing asks first.
    void done(int result) override;

private:
    // The constructor's parts, in the order the widgets are made (the tab order).
    QWidget* makeMatrixTab();
    void makePairsTable();
    QWidget* makePairsTab();
    void makeMessages();
    QGridLayout* makeButtons();
    void openTheReport();
    void showTheFolder();
    void save(const std::string& text, const QString& what, const QString& suffix);
    void sortChosen();
    const RunResults& results_;
    bool copied_ = false;
};

}  // namespace Varnelt
