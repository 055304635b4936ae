#pragma once
// One status line on a terminal: the pair being estimated and the latest
// count of every running chain, redrawn in place.

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Estimation.h"
#include "Progress.h"

namespace polychoric {

class TerminalProgress : public MyMCMC::ProgressFactory, public StageObserver {
public:
    explicit TerminalProgress(std::FILE* out) : out_(out) {}
    ~TerminalProgress() override;

    std::unique_ptr<MyMCMC::ProgressDisplay> Create() override;
    void OnPairStart(std::int32_t i, std::int32_t j, std::int32_t pairIndex,
                     std::int32_t pairCount) override;
    void OnPairDone(std::int32_t done, std::int32_t pairCount) override;

    // Called by the displays, from any chain thread.
    void Update(int id, const std::string& header, const std::string& message);
    void Remove(int id);

private:
    void draw();  // with mutex_ held

    std::FILE* out_;
    std::mutex mutex_;
    std::string pair_;
    std::string done_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    struct Line {
        std::string stage, count;
    };
    std::map<int, Line> chains_;
    int nextId_ = 0;
    bool drawn_ = false;
};

}  // namespace polychoric
