#pragma once
// The window of a whole run: pairs done of all, the pair now running by its
// variables' names, the time gone and the time left, and Stop. The
// estimation tells a RunObserver from its threads; the window reads it at
// most ten times a second, so however fast pairs finish the GUI thread paints
// no more than that.

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "estimation/Estimation.h"

namespace Varnelt {

class RunObserver : public polychoric::StageObserver {
public:
    void OnAnalysisStart(const std::vector<std::string>& names, std::int32_t pairCount) override;
    void OnPairStart(std::int32_t i, std::int32_t j, std::int32_t pairIndex, std::int32_t pairCount) override;
    void OnPairDone(std::int32_t done, std::int32_t pairCount) override;

    struct State {
        std::int32_t done = 0, total = 0;
        QString pair;  // the pair started last, by its variables' names
        std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
        std::chrono::steady_clock::time_point lastDone = start;
    };
    State Now() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> names_;
    State state_;
};

// "42 s", "3 min 05 s", "1 h 02 min".
QString Duration(double seconds);

class RunWindow : public QWidget {
    Q_OBJECT
public:
    explicit RunWindow(const RunObserver& observer, QWidget* parent = nullptr);

    QProgressBar* progress = nullptr;
    QLabel* pair = nullptr;
    QLabel* times = nullptr;
    QPushButton* stop = nullptr;
    // Brings the window up to date (the timer does it ten times a second).
    void Refresh();

signals:
    void StopClicked();

protected:
    // The title bar's × asks as Stop does; the window goes with its run.
    void closeEvent(QCloseEvent* event) override;

private:
    void setPair(const QString& text);
    const RunObserver& observer_;
    QTimer timer_;
};

}  // namespace Varnelt
