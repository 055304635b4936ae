// The four main chains of a pair: started as threads, pooled and
// summarised, and their convergence diagnostics.
#include <sys/resource.h>

#include <system_error>
#include <thread>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "MCMCPolyChoric.h"
#include "estimation/Diagnostics.h"
#include "estimation/MainChains.h"
#include "estimation/MaximumLikelihood.h"

namespace cmmn {

// Runs one body per chain on threads that sleep between rounds, then turns the finished chains'
// draws into one estimate. RunMainChains hands do_mcmc to ChainThreads::Run, whose threads are
// started through ThreadGroup, and keeps each chain's exception until all have returned.
// SummariseMainChains reads the draws afterwards, so the chains must be finished by then. It
// leaves the pooling to SummariseDraws and adds what needs the chains themselves.
std::int32_t n_smpls = 0;
double* smpls_rho = nullptr;

void qSort(double* d, std::int32_t Lb, std::int32_t Ub) {
    if (Lb >= Ub) return;
    const double p = d[(Lb + Ub) / 2];
    std::int32_t a = Lb, b = Ub;
    // Both scans stop at an element equal to p, which keeps them inside the range. For 3 1 2 the
    // pivot is 1: 3 and 1 change places, a ends at 1 and b at 0, and only d[1] .. d[2] is left to
    // sort.
    do {
        while (d[a] < p) ++a;
        while (p < d[b]) --b;
        // Equality counts too: when both scans meet on one element, the swap with itself moves a
        // and b past each other, without which the loop would not end.
        if (a <= b) {
            const double t = d[a];
            d[a] = d[b];
            d[b] = t;
            ++a;
            --b;
        }
    } while (a <= b);
    qSort(d, Lb, b);
    qSort(d, a, Ub);
}

}  // namespace cmmn

namespace polychoric {


// Rethrowing is how the type is recovered; failure must hold an exception, since rethrowing a null
// pointer is undefined.
std::string WhatOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        return "out of memory";  // what() would say std::bad_alloc
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "unknown error";
}

void RethrowChainFailure(const std::exception_ptr& failure, std::int32_t c, const std::string& pairName) {
    try {
        std::rethrow_exception(failure);
    } catch (const MyMCMC::Cancelled&) {
        throw;
    } catch (...) {
    }
    throw EstimationError("main chain " + std::to_string(c) + " of " + pairName + " failed: " + WhatOf(failure));
}

namespace {
// Negative means no limit; 0 means the next start fails.
std::atomic<std::int32_t> gThreadStartsLeft{-1};
}  // namespace

void FailThreadStartsAfter(std::int32_t n) { gThreadStartsLeft = n; }

void ThreadGroup::Start(std::function<void()> body) {
    try {
        std::int32_t left = gThreadStartsLeft.load();
        // Takes one from the count unless it is negative; a failed exchange reloads left. After
        // FailThreadStartsAfter(2) two starts see 2 and 1 and go on, and the third sees 0 and
        // throws.
        while (left >= 0 && !gThreadStartsLeft.compare_exchange_weak(left, left - 1)) {
        }
        if (left == 0) {
            gThreadStartsLeft = -1;
            // The type std::thread itself throws, so that the handler below serves both.
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        threads_.emplace_back(std::move(body));
    } catch (const std::system_error& e) {
        // Under ulimit -v a thread's stack is what no longer fits.
        struct rlimit as {};
        const bool bounded = ::getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY;
        throw EstimationError("cannot start a thread: " + e.code().message() +
                              (bounded ? " (ulimit -v bounds the memory of the process, thread stacks included)" : ""));
    }
}

void ThreadGroup::JoinAll() {
    for (std::thread& t : threads_)
        if (t.joinable()) t.join();
    threads_.clear();
}

ChainThreads::~ChainThreads() {
    {
        const std::lock_guard<std::mutex> hold(lock_);
        ending_ = true;
    }
    wake_.notify_all();
    // Joined with the lock released, as each woken thread must take it to see ending_ and return.
    threads_.JoinAll();
}

// seen is the last round this thread has no part in; comparing it with round_ also keeps a
// spurious wake-up from running a body twice.
void ChainThreads::serve(std::int32_t c, std::uint64_t seen) {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        wake_.wait(hold, [&] { return ending_ || round_ != seen; });
        if (ending_) return;
        seen = round_;
        const std::function<void(std::int32_t)>& body = *body_;
        // The body runs unlocked, or the chains would run one after another.
        hold.unlock();
        body(c);
        hold.lock();
        if (--running_ == 0) done_.notify_all();
    }
}

void ChainThreads::Run(const std::function<void(std::int32_t)>& body) {
    // A thread that cannot start leaves the started ones waiting for a round
    // that never comes; the destructor ends them.
    for (; started_ < count_; ++started_) {
        const std::int32_t c = started_;
        // Read before the round below is opened, so that a thread that first reaches its wait
        // after ++round_ still joins that round.
        const std::uint64_t seen = round_;
        threads_.Start([this, c, seen] { serve(c, seen); });
    }
    std::unique_lock<std::mutex> hold(lock_);
    body_ = &body;
    // Set under the same lock as round_, so that no thread can count down before the full count is
    // there.
    running_ = count_;
    ++round_;
    wake_.notify_all();
    done_.wait(hold, [&] { return running_ == 0; });
    body_ = nullptr;
}

void RunMainChains(std::unique_ptr<MyMCMC::MCMCPolyChoric>* chains, std::int32_t count,
                   const std::string& pairName) {
    ChainThreads threads(count);
    RunMainChains(chains, count, pairName, threads);
}

void RunMainChains(std::unique_ptr<MyMCMC::MCMCPolyChoric>* chains, std::int32_t count,
                   const std::string& pairName, ChainThreads& threads) {
    // One slot per chain, each written by its own thread alone and read only after Run has
    // returned, so they need no lock.
    std::vector<std::exception_ptr> failures(static_cast<std::size_t>(count));
    // Chains already started run to their end (or their stop).
    threads.Run([&](std::int32_t c) {
        // The threads may outnumber the chains; count must not exceed threads.Count(), or the last
        // chains would not run.
        if (c >= count) return;
        try {
            chains[c]->do_mcmc();
        } catch (...) {
            failures[static_cast<std::size_t>(c)] = std::current_exception();
        }
    });
    // First by chain number, not by time: if chain 1 was stopped and chain 2 failed, the stop is
    // what the caller gets.
    for (std::int32_t c = 0; c < count; ++c)
        if (failures[static_cast<std::size_t>(c)]) RethrowChainFailure(failures[static_cast<std::size_t>(c)], c, pairName);
}

PairEstimate SummariseDraws(const double* const* draws, std::int32_t count, std::int32_t length, bool diagnostics,
                            bool keepDraws) {
    const std::int32_t n = count * length;
    PooledDraws& pool = PooledDraws::OfThisThread();
    pool.Pool(draws, static_cast<std::size_t>(count), static_cast<std::size_t>(length));
    // Sorted, the draws are one sequence of doubles whatever the sort, as
    // draws that compare equal are the same double, unless both zeros occur:
    // then qSort's own order of them is kept.
    std::vector<double> qSorted;
    const std::vector<double>& whole = pool.Whole();
    // The comparison holds for -0.0 as well, so one zero of either sign is enough to choose qSort.
    if (std::any_of(whole.begin(), whole.end(), [](double x) { return x == 0.0; })) {
        qSorted = whole;
        cmmn::qSort(qSorted.data(), 0, n - 1);
    }
    const std::vector<double>& sorted = qSorted.empty() ? pool.Sorted() : qSorted;
    double sum = 0.0;
    for (std::int32_t t = 0; t < n; ++t) sum += sorted[static_cast<std::size_t>(t)];
    PairEstimate e;
    e.mean = sum / static_cast<double>(n);
    // The draw at trunc(n * level), no interpolation.
    auto at = [&](double level) { return sorted[static_cast<std::size_t>(static_cast<std::int32_t>(n * level))]; };
    e.q1 = at(0.25);
    e.median = at(0.5);
    e.q3 = at(0.75);
    e.lower = at(0.025);
    // With n = 10 this is sorted[9], as 9.75 is cut to 9; the median is sorted[5], the upper of
    // the two middle draws. n must be at least 1.
    e.upper = at(0.975);
    if (!diagnostics) return e;
    PairDiagnostics& d = e.diagnostics;
    d.sd = pool.Sd();
    const ChainSummary summary = pool.Summarise();
    d.rhat = summary.rhat;
    d.essBulk = summary.essBulk;
    d.essTail = summary.essTail;
    d.mcseMean = summary.mcseMean;
    // The tail ESS (the smaller of the 5 % and 95 % indicators') stands for
    // the 2.5 % and 97.5 % ones: no more lag sums, and no smaller error.
    d.mcseLower = pool.McseQuantile(0.025, summary.essTail);
    d.mcseUpper = pool.McseQuantile(0.975, summary.essTail);
    // Copies, so that the kept draws outlive the chains.
    if (keepDraws)
        for (std::int32_t c = 0; c < count; ++c) d.draws.emplace_back(draws[c], draws[c] + length);
    return e;
}

PairEstimate SummariseMainChains(const std::unique_ptr<MyMCMC::MCMCPolyChoric>* chains, std::int32_t count,
                                 bool diagnostics, bool keepDraws, bool maximumLikelihood) {
    std::vector<const double*> draws;
    // Slot 0 of rho is not among the draws; they start at rho[1].
    for (std::int32_t c = 0; c < count; ++c) draws.push_back(chains[c]->rho + 1);
    // The first chain's length is used for all, so count must be at least 1 and the chains equally
    // long.
    PairEstimate e = SummariseDraws(draws.data(), count, chains[0]->NSimu, diagnostics, keepDraws);
    if (!diagnostics) return e;
    PairDiagnostics& d = e.diagnostics;
    for (std::int32_t c = 0; c < count; ++c)
        d.acceptance.push_back(chains[c]->cnt_rho / static_cast<double>(chains[c]->NSimu));
    if (!maximumLikelihood) return e;
    const PairMle m = PairMaximumLikelihood(*chains[0], e.median);
    d.mle = m.mle;
    d.mleSe = m.se;
    d.mleAtBoundary = m.atBoundary;
    return e;
}

void DiagnoseDraws(const Chains& draws, PairDiagnostics& d, bool ends) {
    std::vector<double> all;
    for (const auto& c : draws) all.insert(all.end(), c.begin(), c.end());
    double mean = 0.0;
    for (double x : all) mean += x;
    mean /= static_cast<double>(all.size());
    double ss = 0.0;
    for (double x : all) ss += (x - mean) * (x - mean);
    // Divides by n - 1, so it takes two draws or more: 1, 2, 3, 4 give ss = 5 and sd = sqrt(5 /
    // 3), about 1.29.
    d.sd = std::sqrt(ss / static_cast<double>(all.size() - 1));
    const ChainSummary summary = SummariseChains(draws);
    d.rhat = summary.rhat;
    d.essBulk = summary.essBulk;
    d.essTail = summary.essTail;
    d.mcseMean = summary.mcseMean;
    if (!ends) return;
    d.mcseLower = McseQuantile(draws, 0.025, summary.essTail);
    d.mcseUpper = McseQuantile(draws, 0.975, summary.essTail);
}

PairEstimate PoolAndSummarise(const std::unique_ptr<MyMCMC::MCMCPolyChoric>* chains,
                              std::int32_t count) {
    return SummariseMainChains(chains, count, false, false, false);
}

// Pools and sorts anew and drops the estimate; a caller that wants both saves a pass with
// SummariseMainChains.
PairDiagnostics Diagnose(const std::unique_ptr<MyMCMC::MCMCPolyChoric>* chains, std::int32_t count,
                         bool keepDraws, bool maximumLikelihood) {
    return SummariseMainChains(chains, count, true, keepDraws, maximumLikelihood).diagnostics;
}

}  // namespace polychoric
