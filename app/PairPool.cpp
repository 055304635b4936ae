// Pairs in parallel on exactly --jobs threads, with the adaptive stages,
// the main chains and the summaries as tasks.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <numeric>
#include <vector>

#include "Estimation.h"
#include "MCMCPolyChoric.h"

namespace polychoric {

std::vector<std::size_t> LargestFirst(const std::vector<std::pair<std::int32_t, std::int32_t>>& pairs,
                                      const DataSet& data) {
    std::vector<std::size_t> order(pairs.size());
    std::iota(order.begin(), order.end(), 0);
    auto cells = [&](std::size_t k) {
        return static_cast<std::int64_t>(data.NCat[static_cast<std::size_t>(pairs[k].first)]) *
               data.NCat[static_cast<std::size_t>(pairs[k].second)];
    };
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return cells(a) > cells(b); });
    return order;
}

std::vector<PairEstimate> EstimatePairsInParallel(
    const std::vector<std::pair<std::int32_t, std::int32_t>>& pairs, const DataSet& data,
    const Summary& summary, const EstimationOptions& options) {
    std::vector<PairEstimate> estimates(pairs.size());
    const auto pairCount = static_cast<std::int32_t>(pairs.size());
    const std::vector<std::size_t> order = LargestFirst(pairs, data);

    // Tasks: a pair's adaptive stage, then each of its four main chains, then
    // its summaries. Chains of pairs already started go before new pairs, so
    // pairs finish in about the order they start and few are open at once.
    struct Open {
        std::size_t k;
        std::unique_ptr<PairRun> run;
        std::int32_t chainsLeft = 0;
        std::exception_ptr failure[PairRun::kChains];  // per chain; the lowest is reported
    };
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::pair<std::shared_ptr<Open>, std::int32_t>> chainTasks;
    std::size_t nextPair = 0;
    std::int32_t busy = 0;
    bool failed = false;
    std::atomic<std::int32_t> done{0};
    std::vector<std::exception_ptr> failures(pairs.size());

    auto finishPair = [&](const std::shared_ptr<Open>& open) {
        // Called by the worker that ran the pair's last chain, without the lock.
        try {
            for (const std::exception_ptr& f : open->failure)
                if (f) std::rethrow_exception(f);
            estimates[open->k] = open->run->Finish();
            if (options.observer) options.observer->OnPairDone(++done, pairCount);
        } catch (...) {
            const std::lock_guard<std::mutex> hold(lock);
            failures[open->k] = std::current_exception();
            failed = true;
        }
        open->run.reset();
    };
    auto work = [&] {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            wake.wait(hold, [&] {
                return !chainTasks.empty() || (!failed && nextPair < order.size()) || busy == 0;
            });
            if (!chainTasks.empty()) {
                auto [open, c] = chainTasks.front();
                chainTasks.pop_front();
                ++busy;
                hold.unlock();
                try {
                    open->run->RunChain(c);
                } catch (...) {
                    open->failure[c] = std::current_exception();  // this task's own slot
                }
                hold.lock();
                const bool last = --open->chainsLeft == 0;
                if (last) {
                    hold.unlock();
                    finishPair(open);
                    hold.lock();
                }
                --busy;
                wake.notify_all();
                continue;
            }
            if (options.stop && options.stop->load() && !failed) {
                failed = true;  // no new pair; the open ones stop at their chains' next progress point
                failures[order[std::min(nextPair, order.size() - 1)]] = std::make_exception_ptr(MyMCMC::Cancelled());
            }
            if (!failed && nextPair < order.size()) {
                auto open = std::make_shared<Open>();
                open->k = order[nextPair++];
                ++busy;
                hold.unlock();
                const auto [i, j] = pairs[open->k];
                bool adapted = false;
                try {
                    if (options.observer)
                        options.observer->OnPairStart(i, j, static_cast<std::int32_t>(open->k) + 1, pairCount);
                    open->run = std::make_unique<PairRun>(i, j, data, summary, options);
                    open->run->Adapt();
                    adapted = true;
                } catch (...) {
                    const std::lock_guard<std::mutex> h(lock);
                    failures[open->k] = std::current_exception();
                    failed = true;
                }
                hold.lock();
                if (adapted) {
                    open->chainsLeft = PairRun::kChains;
                    for (std::int32_t c = 0; c < PairRun::kChains; ++c) chainTasks.emplace_back(open, c);
                }
                --busy;
                wake.notify_all();
                continue;
            }
            if (busy == 0) return;  // nothing queued, nothing running that could queue more
        }
    };
    const auto workers = static_cast<std::size_t>(options.jobs > 1 ? options.jobs : 1);
    {
        ThreadGroup threads;
        try {
            for (std::size_t t = 0; t < std::min(workers, pairs.size()); ++t) threads.Start(work);
        } catch (...) {
            // The running workers finish the tasks they hold and start no more.
            {
                const std::lock_guard<std::mutex> hold(lock);
                failed = true;
            }
            wake.notify_all();
            threads.JoinAll();
            throw;
        }
        threads.JoinAll();
    }
    // The first failing pair in pair order, as a run one pair at a time would meet it.
    for (const std::exception_ptr& f : failures)
        if (f) std::rethrow_exception(f);
    return estimates;
}

}  // namespace polychoric
