/*
 * Hands a test displays that either record what happens to them or break a run on purpose. In the
 * recording factory, Create appends a shared log and the display writes into it, so the record
 * outlives the display. In the faulty one, Started asks the predicate whether this chain is the
 * target, and Advanced then calls the fault when the count matches. Displays of both kinds lower
 * their factory's open count on destruction through a reference, so the factory has to outlive
 * them.
 */
#pragma once
// Progress helpers for tests: a factory that records every display's events,
// and one that throws inside a chosen chain at a chosen count.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "Progress.h"

struct DisplayLog {
    MyMCMC::ChainLabel label;
    std::string header;           // the chain's hstr, as the window shows it
    int started = 0;
    // Stays -1 until Started reports a total, which keeps a reported 0 distinguishable.
    std::int32_t total = -1;
    std::vector<std::int32_t> counts;  // of every Advanced
    int eventRounds = 0;
    // Turns false for good if an Advanced arrives while started is still 0; a log without any
    // Advanced keeps true.
    bool startedFirst = true;
};

class RecordingProgress : public MyMCMC::ProgressFactory {
public:
    std::unique_ptr<MyMCMC::ProgressDisplay> Create() override {
        std::lock_guard<std::mutex> lock(mutex_);
        logs_.push_back(std::make_shared<DisplayLog>());
        // The count rises only here, under the lock, so two Creates cannot overwrite each other's
        // maximum. Destructors lower it without the lock, hence the atomic.
        const int now = ++open_;
        if (now > maxOpen_) maxOpen_ = now;
        return std::make_unique<Display>(*this, logs_.back());
    }
    // Copies the pointers, not the logs. Displays write their logs without the lock, so read the
    // entries once the displays are done.
    std::vector<std::shared_ptr<DisplayLog>> logs() {
        std::lock_guard<std::mutex> lock(mutex_);
        return logs_;
    }
    int maxOpen() const { return maxOpen_; }
    int open() const { return open_; }

private:
    class Display : public MyMCMC::ProgressDisplay {
    public:
        Display(RecordingProgress& owner, std::shared_ptr<DisplayLog> log) : owner_(owner), log_(std::move(log)) {}
        ~Display() override { --owner_.open_; }
        void Started(const MyMCMC::ChainLabel& label, const std::string& header, std::int32_t total) override {
            log_->label = label;
            log_->header = header;
            log_->total = total;
            ++log_->started;
        }
        void Advanced(std::int32_t done, std::int32_t) override {
            if (log_->started == 0) log_->startedFirst = false;
            log_->counts.push_back(done);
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

// Throws what fault() makes (a std::bad_alloc, say) in the chain for which
// chosen(label) holds, when it reaches count `at`; counts open displays.
class FaultyProgress : public MyMCMC::ProgressFactory {
public:
    FaultyProgress(std::function<bool(const MyMCMC::ChainLabel&)> chosen, std::int32_t at,
                   std::function<void()> fault)
        : chosen_(std::move(chosen)), at_(at), fault_(std::move(fault)) {}
    std::atomic<int> open{0};
    std::unique_ptr<MyMCMC::ProgressDisplay> Create() override { return std::make_unique<Display>(*this); }

private:
    struct Display : MyMCMC::ProgressDisplay {
        explicit Display(FaultyProgress& o) : owner(o) { ++owner.open; }
        ~Display() override { --owner.open; }
        void Started(const MyMCMC::ChainLabel& label, const std::string&, std::int32_t) override {
            armed = owner.chosen_(label);
        }
        void Advanced(std::int32_t done, std::int32_t) override {
            // Tests equality, so a count that steps over at_ does not trigger the fault. If fault_
            // returns without throwing, the chain simply goes on.
            if (armed && done == owner.at_) owner.fault_();
        }
        FaultyProgress& owner;
        bool armed = false;
    };
    std::function<bool(const MyMCMC::ChainLabel&)> chosen_;
    std::int32_t at_;
    std::function<void()> fault_;
};
