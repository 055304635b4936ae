#pragma once
// Progress on stderr. On a terminal: one status line that fits its width,
// redrawn in place: pairs done of all, the pair being estimated by name, an
// estimate of the time left and, with one job, the counts of the running
// chains, redrawn at most ten times a second; after the last pair, what is
// being written ("writing draws.csv (71 MB)..."). Otherwise (a batch log): a
// plain line a minute while pairs finish, even inside one long pair, a last
// line at the end, and one line per file written after it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "estimation/Estimation.h"
#include "Progress.h"

namespace polychoric {

class TerminalProgress : public MyMCMC::ProgressFactory, public StageObserver {
public:
    // terminal: out is a terminal, redrawn in place; interval: how often a
    // batch log hears of the run at least.
    TerminalProgress(std::FILE* out, bool terminal,
                     std::chrono::steady_clock::duration interval = std::chrono::minutes(1));
    ~TerminalProgress() override;

    std::unique_ptr<MyMCMC::ProgressDisplay> Create() override;
    void OnAnalysisStart(const std::vector<std::string>& names, std::int32_t pairCount) override;
    void OnPairStart(std::int32_t i, std::int32_t j, std::int32_t pairIndex,
                     std::int32_t pairCount) override;
    void OnPairDone(std::int32_t done, std::int32_t pairCount) override;

    // After the last pair: the file being written and the bytes so far.
    void Writing(const std::string& path, std::uint64_t bytes = 0);

    // Called by the displays, from any chain thread.
    void Update(int id, const std::string& stage, std::int32_t done);
    void Remove(int id);

    // "1h02m", "3m05s", "42s".
    static std::string Duration(double seconds);

private:
    void draw(bool always = false);  // with mutex_ held; at most ten times a second unless always
    void logLine();                  // a batch log's line, with mutex_ held
    void beat();                     // the batch log's own thread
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
    std::chrono::steady_clock::time_point lastDraw_{};
    std::string writing_;  // after the last pair: what is being written
    const std::chrono::steady_clock::duration interval_;
    bool ending_ = false;
    std::condition_variable wake_;
    std::thread beat_;
};

}  // namespace polychoric
