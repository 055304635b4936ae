#pragma once
// The results of a finished run on screen: the matrix of posterior means as a
// heatmap, the pairs in a sortable table, every warning and note the command
// line prints, and ways to take them elsewhere (Copy, Open report, Show folder).

#include <QDialog>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QTabWidget>
#include <QTableWidget>
#include <QWidget>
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
};

// The results of a finished run; warnings and notes (besides the reader's) as
// the command line prints them.
RunResults ResultsOf(const polychoric::RunSequence& run, const std::vector<std::string>& warnings,
                     const std::vector<std::string>& notes);

// The matrix of means as tab-separated text for a spreadsheet: the names as
// the first row and column, the values as the matrix CSV writes them.
QString MatrixText(const RunResults& results);

// A value in the shortest form that reads back as the same double; NA when not finite.
QString Shortest(double v);

// The matrix of means in colours from blue (-1) through white (0) to red (1).
class Heatmap : public QWidget {
    Q_OBJECT
public:
    explicit Heatmap(const RunResults& results, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    static QColor ColourOf(double r);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;  // tooltips: the pair and its mean

private:
    QString name(int k) const;
    QRect cell(int i, int j) const;
    const RunResults& results_;
    int label_ = 0, size_ = 0;
};

class ResultsWindow : public QDialog {
    Q_OBJECT
public:
    explicit ResultsWindow(const RunResults& results, QWidget* parent = nullptr);

    QTabWidget* tabs = nullptr;
    QTableWidget* pairs = nullptr;
    QPlainTextEdit* messages = nullptr;
    QPushButton *copy = nullptr, *openReport = nullptr, *showFolder = nullptr, *closeButton = nullptr;

    // What Copy puts on the clipboard: what the tab on show holds, tab-separated
    // (the pairs in the order they are sorted in).
    QString CopyText() const;

private:
    void openTheReport();
    const RunResults& results_;
};

}  // namespace Varnelt
