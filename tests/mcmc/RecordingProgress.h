#pragma once
// A progress factory that records what every display was told.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Progress.h"

struct DisplayLog {
    std::string header;
    std::vector<std::string> messages;
    int headerCalls = 0;
    int eventRounds = 0;
    bool headerBeforeMessages = true;
};

class RecordingProgress : public MyMCMC::ProgressFactory {
public:
    std::unique_ptr<MyMCMC::ProgressDisplay> Create() override {
        std::lock_guard<std::mutex> lock(mutex_);
        logs_.push_back(std::make_shared<DisplayLog>());
        const int now = ++open_;
        if (now > maxOpen_) maxOpen_ = now;
        return std::make_unique<Display>(*this, logs_.back());
    }
    std::vector<std::shared_ptr<DisplayLog>> logs() {
        std::lock_guard<std::mutex> lock(mutex_);
        return logs_;
    }
    int maxOpen() const { return maxOpen_; }
    int open() const { return open_; }

private:
    class Display : public MyMCMC::ProgressDisplay {
    public:
        Display(RecordingProgress& owner, std::shared_ptr<DisplayLog> log)
            : owner_(owner), log_(std::move(log)) {}
        ~Display() override { --owner_.open_; }
        void SetMsg(const std::string& h) override {
            log_->header = h;
            ++log_->headerCalls;
        }
        void ShowMessage(const std::string& m) override {
            if (log_->headerCalls == 0) log_->headerBeforeMessages = false;
            log_->messages.push_back(m);
        }
        void ProcessEvents() override { ++log_->eventRounds; }

    private:
        RecordingProgress& owner_;
        std::shared_ptr<DisplayLog> log_;
    };

    std::mutex mutex_;
    std::vector<std::shared_ptr<DisplayLog>> logs_;
    std::atomic<int> open_{0};
    std::atomic<int> maxOpen_{0};
};
