/*
 * Runs pairs on worker threads that share one queue of chain tasks under lock_. A worker takes a
 * queued chain first. Otherwise it asks the feed for a pair, runs its adaptive stage and queues
 * its main chains, and whoever ends a pair's last chain summarises it and hands the estimate to
 * the feed. The long computations run with the lock released, while busy_ tells waiting workers
 * that more tasks may come. A recorded failure stops new pairs but lets queued chains drain, and
 * Wait rethrows it after the join.
 */
#include "estimation/PairPool.h"

#include <algorithm>
#include <atomic>
#include <numeric>

#include "MCMCPolyChoric.h"

namespace polychoric {

std::vector<std::size_t> LargestFirst(const PairList& pairs, const DataSet& data) {
    std::vector<std::size_t> order(pairs.size());
    std::iota(order.begin(), order.end(), 0);
    // The first factor is widened before multiplying, so the product is formed in 64 bits. Tables
    // of 3x4, 5x5 and 2x6 have 12, 25 and 12 cells and give the order 1, 0, 2.
    auto cells = [&](std::size_t k) {
        return static_cast<std::int64_t>(data.NCat[static_cast<std::size_t>(pairs[k].first)]) *
               data.NCat[static_cast<std::size_t>(pairs[k].second)];
    };
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return cells(a) > cells(b); });
    return order;
}

struct PairPool::Open {
    std::size_t k = 0;
    std::unique_ptr<PairRun> run;
    std::int32_t chainsLeft = 0;
    std::exception_ptr failure[PairRun::kChains];  // per chain, each written by its own task; the lowest is reported
};

PairPool::PairPool(const PairList& pairs, const DataSet& data, const Summary& summary,
                   const EstimationOptions& options)
    : pairs_(pairs), data_(data), summary_(summary), options_(options), failures_(pairs.size()) {}

PairPool::~PairPool() {
    {
        // Set under the lock, so that a worker between testing its wake condition and going to
        // sleep cannot miss the change.
        const std::lock_guard<std::mutex> hold(lock_);
        failed_ = true;
    }
    wake_.notify_all();
    threads_.JoinAll();
}

// The first failure in each place is kept; a later one for the same k changes nothing. k must be
// kNoPair or an index into the pairs.
void PairPool::record(std::size_t k, std::exception_ptr failure) {
    if (k == kNoPair) {
        if (!general_) general_ = failure;
    } else if (!failures_[k]) {
        failures_[k] = failure;
    }
    failed_ = true;
}

void PairPool::Fail(std::size_t k, std::exception_ptr failure) {
    {
        const std::lock_guard<std::mutex> hold(lock_);
        record(k, std::move(failure));
    }
    wake_.notify_all();
}

void PairPool::Start(PairFeed& feed, std::int32_t workers) {
    // Set before any thread exists, because workers read feed_ without the lock.
    feed_ = &feed;
    try {
        for (std::int32_t t = 0; t < std::max<std::int32_t>(1, workers); ++t) threads_.Start([this] { work(); });
    } catch (...) {
        // The running workers finish the tasks they hold and start no more.
        const std::exception_ptr failure = std::current_exception();
        Fail(kNoPair, failure);
        feed.Failed(kNoPair, failure);
    }
}

// The join makes the workers' writes visible, so the failures are read without the lock. general_
// also holds a cancellation seen by work(), which therefore comes before any pair's failure.
void PairPool::Wait() {
    threads_.JoinAll();
    if (general_) std::rethrow_exception(general_);
    for (const std::exception_ptr& f : failures_)
        if (f) std::rethrow_exception(f);
}

void PairPool::finishPair(const std::shared_ptr<Open>& open) {
    // By the worker that ran the pair's last chain, without the lock.
    try {
        for (const std::exception_ptr& f : open->failure)
            if (f) std::rethrow_exception(f);
        PairEstimate estimate = open->run->Finish();
        // Other workers may still hold a reference to open, so the run is released here
        // explicitly, before the feed is called.
        open->run.reset();
        feed_->Finished(open->k, std::move(estimate));
    } catch (...) {
        open->run.reset();
        const std::exception_ptr failure = std::current_exception();
        Fail(open->k, failure);
        feed_->Failed(open->k, failure);
    }
}

void PairPool::runChain(std::unique_lock<std::mutex>& hold) {
    // A copy, not a reference: it keeps the pair alive once pop_front has destroyed the queue's
    // element.
    auto [open, c] = chainTasks_.front();
    chainTasks_.pop_front();
    ++busy_;
    hold.unlock();
    try {
        open->run->RunChain(c);
    } catch (...) {
        // No lock is needed for a slot that belongs to this chain alone. The pool learns of the
        // failure in finishPair, after the pair's other chains have ended too.
        open->failure[c] = std::current_exception();
    }
    hold.lock();
    // Counted down under the lock, so exactly one worker sees 0, and it sees what the other chains
    // wrote.
    if (--open->chainsLeft == 0) {
        hold.unlock();
        finishPair(open);
        hold.lock();
    }
    --busy_;
}

void PairPool::startPair(std::unique_lock<std::mutex>& hold) {
    // Keeps idle workers from leaving on an empty queue while this pair's chains are still to be
    // queued.
    ++busy_;
    hold.unlock();
    // Declared outside the try so that the handler can tell a failure of the feed (no index yet)
    // from one of the pair it named.
    std::optional<std::size_t> next;
    std::shared_ptr<Open> open;
    try {
        next = feed_->Next();
        if (next) {
            open = std::make_shared<Open>();
            open->k = *next;
            const auto [i, j] = pairs_[open->k];
            if (options_.observer)
                options_.observer->OnPairStart(i, j, static_cast<std::int32_t>(open->k) + 1,
                                               static_cast<std::int32_t>(pairs_.size()));
            open->run = std::make_unique<PairRun>(i, j, data_, summary_, options_);
            open->run->Adapt();
        }
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        const std::size_t k = next ? *next : kNoPair;
        Fail(k, failure);
        feed_->Failed(k, failure);
        open.reset();
    }
    hold.lock();
    if (!next) exhausted_ = true;
    if (open) {
        open->chainsLeft = PairRun::kChains;
        for (std::int32_t c = 0; c < PairRun::kChains; ++c) chainTasks_.emplace_back(open, c);
    }
    --busy_;
}

void PairPool::work() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        // Queued chains are taken even after a failure, since an open pair is only finished when
        // its last chain has run.
        wake_.wait(hold, [&] { return !chainTasks_.empty() || (!failed_ && !exhausted_) || busy_ == 0; });
        if (!chainTasks_.empty()) {
            runChain(hold);
        } else if (!failed_ && !exhausted_) {
            if (options_.stop && options_.stop->load())
                record(kNoPair, std::make_exception_ptr(MyMCMC::Cancelled()));  // the open pairs stop at their next progress point
            else
                startPair(hold);
        } else {
            return;  // nothing queued, and nothing running (busy_ is 0) that could queue more
        }
        // The task may have queued several chains or brought busy_ to 0, which lets all the others
        // leave.
        wake_.notify_all();
    }
}

LargestFirstFeed::LargestFirstFeed(const PairList& pairs, const DataSet& data, StageObserver* observer,
                                   std::function<void(std::size_t, PairEstimate&)> finished)
    : estimates(pairs.size()), order_(LargestFirst(pairs, data)), observer_(observer), finished_(std::move(finished)) {}

std::optional<std::size_t> LargestFirstFeed::Next() {
    // The atomic increment gives each position to one caller; it goes on counting past the end, so
    // later calls get nothing too.
    const std::size_t at = next_++;
    if (at >= order_.size()) return std::nullopt;
    return order_[at];
}

void LargestFirstFeed::Finished(std::size_t k, PairEstimate&& estimate) {
    if (finished_) finished_(k, estimate);
    estimates[k] = std::move(estimate);
    if (observer_) observer_->OnPairDone(++done_, static_cast<std::int32_t>(order_.size()));
}

std::vector<PairEstimate> EstimatePairsInParallel(const PairList& pairs, const DataSet& data, const Summary& summary,
                                                  const EstimationOptions& options) {
    LargestFirstFeed feed(pairs, data, options.observer, options.finishedPair);
    // Declared after the feed, hence destroyed first: the workers are joined before the feed they
    // use goes away.
    PairPool pool(pairs, data, summary, options);
    // 8 jobs for 3 pairs give 3 workers, and 0 jobs give 1.
    pool.Start(feed, static_cast<std::int32_t>(std::min<std::size_t>(
                         static_cast<std::size_t>(std::max(options.jobs, 1)), pairs.size())));
    pool.Wait();
    return std::move(feed.estimates);
}

EstimationOptions OnPool(EstimationOptions options) {
    if (!options.pairRunner && options.jobs > 1) options.pairRunner = EstimatePairsInParallel;
    return options;
}

}  // namespace polychoric
