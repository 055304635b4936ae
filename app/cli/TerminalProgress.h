#pragma once
// Progress on stderr. On a terminal: one status line that fits its width,
// redrawn in place: pairs done of all, the pair being estimated by name, an
// estimate of the time left and, with one job, the counts of the running
// chains. Otherwise (a batch log): one plain line per finished pair, or one a
// minute when pairs finish faster, and a last line at the end.

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "estimation/Estimation.h"
#include "Progress.h"

namespace polychoric {

class TerminalProgress : public MyMCMC::ProgressFactory, public StageObserver {
public:
    // terminal: out is a terminal, redrawn in place.
    TerminalProgress(std::FILE* out, bool terminal);
    ~TerminalProgress() override;

    std::unique_ptr<MyMCMC::ProgressDisplay> Create() override;
    void OnAnalysisStart(const std::vector<std::string>& names, std::int32_t pairCount) override;
    void OnPairStart(std::int32_t i, std::int32_t j, std::int32_t pairIndex,
                     std::int32_t pairCount) override;
    void OnPairDone(std::int32_t done, std::int32_t pairCount) override;

    // Called by the displays, from any chain thread.
    void Update(int id, const std::string& stage, std::int32_t done);
    void Remove(int id);

    // "1h02m", "3m05s", "42s".
    static std::string Duration(double seconds);

private:
    void draw();  // with mutex_ held
    std::string name(std::int32_t i) const;

    std::FILE* out_;
    const bool terminal_;
    std::mutex mutex_;
    std::vector<std::string> names_;
    std::string pair_;
    std::int32_t done_ = 0, total_ = 0;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastLine_ = start_;
    struct Line {
        std::string stage;
        std::int32_t done;
    };
    std::map<int, Line> chains_;
    int nextId_ = 0;
    bool drawn_ = false;
};

}  // namespace polychoric
