#pragma once
// Pairs estimated on a fixed number of worker threads, which take a pair's
// adaptive stage, each of its main chains and its summaries as separate
// tasks. Where the pairs come from and where their estimates go is the
// feed's business: this process's own list, or the ranks of an MPI job.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "estimation/MainChains.h"
#include "estimation/PairRun.h"

namespace polychoric {

// The order in which to start pairs: largest tables first (pair order among
// equals), so that the last pairs to start are the quickest and no core waits
// long at the end.
std::vector<std::size_t> LargestFirst(const PairList& pairs, const DataSet& data);

// Where a pool's pairs come from and where their estimates go.
class PairFeed {
public:
    virtual ~PairFeed() = default;
    // The next pair to start (an index into the pool's pairs), or nothing once
    // there are no more. Workers call it without the pool's lock, several at once.
    virtual std::optional<std::size_t> Next() = 0;
    // Pair k's estimate, from the worker that finished it.
    virtual void Finished(std::size_t k, PairEstimate&& estimate) = 0;
    // Pair k failed, or (k = PairPool::kNoPair) a worker could not be started;
    // the pool starts no pair after it.
    virtual void Failed(std::size_t /*k*/, const std::exception_ptr& /*failure*/) {}
};

// This process's list of pairs, largest tables first; the estimates are kept
// in pair order, each finished pair told to the observer.
class LargestFirstFeed : public PairFeed {
public:
    // finished, when set, sees each estimate first (EstimationHooks::finishedPair).
    LargestFirstFeed(const PairList& pairs, const DataSet& data, StageObserver* observer,
                     std::function<void(std::size_t, PairEstimate&)> finished = nullptr);
    std::optional<std::size_t> Next() override;
    void Finished(std::size_t k, PairEstimate&& estimate) override;

    std::vector<PairEstimate> estimates;  // each element written by whoever finished its pair

private:
    const std::vector<std::size_t> order_;
    StageObserver* const observer_;
    const std::function<void(std::size_t, PairEstimate&)> finished_;
    std::atomic<std::size_t> next_{0};
    std::atomic<std::int32_t> done_{0};
};

class PairPool {
public:
    static constexpr std::size_t kNoPair = static_cast<std::size_t>(-1);

    PairPool(const PairList& pairs, const DataSet& data, const Summary& summary, const EstimationOptions& options);
    PairPool(const PairPool&) = delete;
    PairPool& operator=(const PairPool&) = delete;
    ~PairPool();  // stops starting pairs and joins the workers

    // Starts `workers` threads, which take pairs from the feed until it has
    // none left, a pair fails or options.stop is set. A thread that cannot be
    // started is a failure like a pair's; the started ones finish their work.
    void Start(PairFeed& feed, std::int32_t workers);
    // A failure from elsewhere (another rank) in pair k's place.
    void Fail(std::size_t k, std::exception_ptr failure);
    // Joins the workers, then throws the first failure: a worker that could
    // not start, else the first failing pair in pair order, as a run one pair
    // at a time would meet it.
    void Wait();

private:
    struct Open;
    void work();
    void startPair(std::unique_lock<std::mutex>& hold);
    void runChain(std::unique_lock<std::mutex>& hold);
    void finishPair(const std::shared_ptr<Open>& open);
    void record(std::size_t k, std::exception_ptr failure);  // with the lock held

    const PairList& pairs_;
    const DataSet& data_;
    const Summary& summary_;
    const EstimationOptions& options_;
    PairFeed* feed_ = nullptr;

    std::mutex lock_;
    std::condition_variable wake_;
    // Chains of pairs already started go before new pairs, so that pairs
    // finish in about the order they start and few are open at once.
    std::deque<std::pair<std::shared_ptr<Open>, std::int32_t>> chainTasks_;
    std::int32_t busy_ = 0;       // workers holding a task or asking the feed
    bool exhausted_ = false;      // the feed has no more pairs
    bool failed_ = false;         // no pair is started after a failure
    std::exception_ptr general_;  // a worker that could not start
    std::vector<std::exception_ptr> failures_;  // per pair
    ThreadGroup threads_;
};

// Estimates the given pairs on options.jobs workers (largest tables first);
// results in the given order. A failing pair stops the workers from starting
// more; once all are joined the failure of the first failing pair is raised.
std::vector<PairEstimate> EstimatePairsInParallel(const PairList& pairs, const DataSet& data, const Summary& summary,
                                                  const EstimationOptions& options);

// options with the pool as their pair runner when they name none of their own
// and ask for more than one job.
EstimationOptions OnPool(EstimationOptions options);

}  // namespace polychoric
