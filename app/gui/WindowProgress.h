#pragma once
// Progress windows for chains that run on other threads. Only the GUI thread
// may touch widgets, so each chain's display sends its header, messages and
// its end as queued signals to this object, which lives on the GUI thread and
// keeps one DispMessage window per chain.

#include <QObject>
#include <QString>
#include <atomic>
#include <map>
#include <memory>

#include "DispMessage.h"
#include "Progress.h"

namespace Varnelt {

class WindowProgress : public QObject, public MyMCMC::ProgressFactory {
    Q_OBJECT
public:
    explicit WindowProgress(QObject* parent = nullptr);
    ~WindowProgress() override;

    // Any thread.
    std::unique_ptr<MyMCMC::ProgressDisplay> Create() override;

    // GUI thread: the windows open now.
    const std::map<int, DispMessage*>& Windows() const { return windows_; }

signals:
    void Opened(int id);
    void HeaderSet(int id, const QString& header);
    void MessageShown(int id, const QString& message);
    void Closed(int id);
    // After a window changed; for observers such as tests.
    void WindowsChanged();

private slots:
    void open(int id);
    void setHeader(int id, const QString& header);
    void show(int id, const QString& message);
    void close(int id);

private:
    std::atomic<int> nextId_{0};
    std::map<int, DispMessage*> windows_;
};

}  // namespace Varnelt
