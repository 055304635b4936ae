#pragma once
// Progress windows for chains that run on other threads. A chain's display
// only records its latest state (cheap, from any thread); the GUI thread
// looks at every running chain at a steady pace and brings the windows up to
// date. A window appears only for a chain still running half a second after
// it started, and no more than four are open at once, so that a run of
// thousands of quick chains stays readable and the GUI thread never falls
// behind the chains.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "DispMessage.h"
#include "Progress.h"

namespace Varnelt {

class WindowProgress : public QObject, public MyMCMC::ProgressFactory {
    Q_OBJECT
public:
    struct Policy {
        std::chrono::milliseconds showAfter{500};  // a chain's window appears once it has run this long
        std::size_t maxWindows = 4;                // windows open at once
        std::chrono::milliseconds tick{100};       // how often the windows are brought up to date
    };
    explicit WindowProgress(QObject* parent = nullptr) : WindowProgress(Policy{}, parent) {}
    explicit WindowProgress(Policy policy, QObject* parent = nullptr);
    ~WindowProgress() override;

    // Any thread.
    std::unique_ptr<MyMCMC::ProgressDisplay> Create() override;

    // GUI thread. New windows are placed beside anchor (by the system without one).
    void SetAnchor(QWidget* anchor) { anchor_ = anchor; }
    // The windows open now, by chain.
    const std::map<int, DispMessage*>& Windows() const { return windows_; }
    // The most windows that were open at once.
    std::size_t MostAtOnce() const { return mostAtOnce_; }
    // Brings the windows up to date at once (the timer does it every tick).
    void Refresh();

    // What a chain's display records, written by the chain, read by Refresh.
    struct Chain {
        std::mutex mutex;
        QString header;
        std::int32_t done = -1, total = 0;  // done -1: no count yet
        bool started = false, ended = false;
        std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
        std::uint64_t version = 0;  // counts the changes
    };

signals:
    // After a window opened, changed or closed; for observers such as tests.
    void WindowsChanged();

private:
    const Policy policy_;
    QTimer timer_;
    QPointer<QWidget> anchor_;
    std::mutex mutex_;  // guards chains_ and nextId_
    std::map<int, std::shared_ptr<Chain>> chains_;
    int nextId_ = 0;
    std::map<int, DispMessage*> windows_;
    std::map<int, std::uint64_t> shownVersion_;
    std::size_t mostAtOnce_ = 0;
};

}  // namespace Varnelt
