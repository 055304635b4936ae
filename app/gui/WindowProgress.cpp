#include "WindowProgress.h"

namespace Varnelt {

namespace {

// Turns a chain's events into the window's texts: the header, then
// "do_mcmc started.", then a line break and the count, as "\n200/3000".
class QueuedDisplay : public MyMCMC::ProgressDisplay {
public:
    QueuedDisplay(WindowProgress& owner, int id) : owner_(owner), id_(id) { emit owner_.Opened(id_); }
    ~QueuedDisplay() override { emit owner_.Closed(id_); }
    void Started(const MyMCMC::ChainLabel&, const std::string& header, std::int32_t) override {
        emit owner_.HeaderSet(id_, QString::fromStdString(header));
        emit owner_.MessageShown(id_, QStringLiteral("do_mcmc started."));
    }
    void Advanced(std::int32_t done, std::int32_t total) override {
        emit owner_.MessageShown(id_, QString("\n%1/%2").arg(done).arg(total));
    }

private:
    WindowProgress& owner_;
    int id_;
};

}  // namespace

WindowProgress::WindowProgress(QObject* parent) : QObject(parent) {
    // Queued even when emitted on the GUI thread, so every window sees its
    // events in the order its chain sent them.
    connect(this, &WindowProgress::Opened, this, &WindowProgress::open, Qt::QueuedConnection);
    connect(this, &WindowProgress::HeaderSet, this, &WindowProgress::setHeader, Qt::QueuedConnection);
    connect(this, &WindowProgress::MessageShown, this, &WindowProgress::show, Qt::QueuedConnection);
    connect(this, &WindowProgress::Closed, this, &WindowProgress::close, Qt::QueuedConnection);
}

WindowProgress::~WindowProgress() {
    for (auto& [id, window] : windows_) delete window;
}

std::unique_ptr<MyMCMC::ProgressDisplay> WindowProgress::Create() {
    return std::make_unique<QueuedDisplay>(*this, nextId_++);
}

void WindowProgress::open(int id) {
    auto* window = new DispMessage();
    windows_[id] = window;
    window->show();
    emit WindowsChanged();
}

void WindowProgress::setHeader(int id, const QString& header) {
    if (auto it = windows_.find(id); it != windows_.end()) it->second->SetMsg(header);
}

void WindowProgress::show(int id, const QString& message) {
    if (auto it = windows_.find(id); it != windows_.end()) {
        it->second->ShowMessage(message);
        emit WindowsChanged();
    }
}

void WindowProgress::close(int id) {
    if (auto it = windows_.find(id); it != windows_.end()) {
        DispMessage* window = it->second;
        windows_.erase(it);
        window->close();
        delete window;
        emit WindowsChanged();
    }
}

}  // namespace Varnelt
