#include "WindowProgress.h"

#include "Placement.h"

namespace Varnelt {

namespace {

// Records a chain's events for the GUI thread to pick up.
class RecordingDisplay : public MyMCMC::ProgressDisplay {
public:
    explicit RecordingDisplay(std::shared_ptr<WindowProgress::Chain> chain) : chain_(std::move(chain)) {}
    ~RecordingDisplay() override {
        std::lock_guard lock(chain_->mutex);
        chain_->ended = true;
    }
    void Started(const MyMCMC::ChainLabel&, const std::string& hstr, std::int32_t total) override {
        const QString header = QString::fromStdString(hstr);
        std::lock_guard lock(chain_->mutex);
        chain_->header = header;
        chain_->total = total;
        chain_->started = true;
        ++chain_->version;
    }
    void Advanced(std::int32_t done, std::int32_t total) override {
        std::lock_guard lock(chain_->mutex);
        chain_->done = done;
        chain_->total = total;
        ++chain_->version;
    }

private:
    std::shared_ptr<WindowProgress::Chain> chain_;
};

// The window's message for a chain's latest state: "do_mcmc started." until
// the first count, then a line break and the count, as "\n200/3000".
QString messageOf(std::int32_t done, std::int32_t total) {
    return done < 0 ? QStringLiteral("do_mcmc started.") : QString("\n%1/%2").arg(done).arg(total);
}

}  // namespace

WindowProgress::WindowProgress(Policy policy, QObject* parent) : QObject(parent), policy_(policy) {
    timer_.setInterval(policy_.tick);
    connect(&timer_, &QTimer::timeout, this, &WindowProgress::Refresh);
    timer_.start();
}

WindowProgress::~WindowProgress() {
    for (auto& [id, window] : windows_) delete window;
}

std::unique_ptr<MyMCMC::ProgressDisplay> WindowProgress::Create() {
    auto chain = std::make_shared<Chain>();
    {
        std::lock_guard lock(mutex_);
        chains_.emplace(nextId_++, chain);
    }
    return std::make_unique<RecordingDisplay>(std::move(chain));
}

void WindowProgress::Refresh() {
    std::vector<std::pair<int, std::shared_ptr<Chain>>> chains;
    {
        std::lock_guard lock(mutex_);
        chains.assign(chains_.begin(), chains_.end());
    }
    const auto now = std::chrono::steady_clock::now();
    bool changed = false;
    for (const auto& [id, chain] : chains) {
        QString header;
        std::int32_t done, total;
        bool started, ended;
        std::uint64_t version;
        std::chrono::steady_clock::time_point start;
        {
            std::lock_guard lock(chain->mutex);
            header = chain->header;
            done = chain->done;
            total = chain->total;
            started = chain->started;
            ended = chain->ended;
            version = chain->version;
            start = chain->start;
        }
        auto window = windows_.find(id);
        if (ended) {
            if (window != windows_.end()) {
                DispMessage* w = window->second;
                windows_.erase(window);
                shownVersion_.erase(id);
                w->close();
                delete w;
                changed = true;
            }
            std::lock_guard lock(mutex_);
            chains_.erase(id);
            continue;
        }
        if (window == windows_.end()) {
            if (!started || now - start < policy_.showAfter || windows_.size() >= policy_.maxWindows) continue;
            // As the chain would: show the window, set the header, show the latest message.
            auto* w = new DispMessage();
            PlaceBeside(w, anchor_);
            w->show();
            w->SetMsg(header);
            w->ShowMessage(messageOf(done, total));
            windows_.emplace(id, w);
            shownVersion_[id] = version;
            mostAtOnce_ = std::max(mostAtOnce_, windows_.size());
            changed = true;
        } else if (shownVersion_[id] != version) {
            window->second->ShowMessage(messageOf(done, total));
            shownVersion_[id] = version;
            changed = true;
        }
    }
    if (changed) emit WindowsChanged();
}

}  // namespace Varnelt
