#pragma once
// The four main chains of a pair: run on threads of their own, pooled,
// sorted and summarised, and their convergence diagnostics; the threads
// every part of the estimation starts.

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "estimation/PairEstimate.h"

namespace MyMCMC {
class MCMCPolyChoric;
}

namespace cmmn {
// The pooled draws under the names the sampler's interface gives them. The
// program keeps each pair's pool in a vector of its own, so that pairs on
// different threads never share one, and leaves these unset.
extern std::int32_t n_smpls;
extern double* smpls_rho;

// Sorts d[Lb] .. d[Ub] ascending in place (Hoare quicksort, middle pivot).
void qSort(double* d, std::int32_t Lb, std::int32_t Ub);
}  // namespace cmmn

namespace polychoric {

class ChainThreads;

// Runs do_mcmc of each chain on a thread of its own (chain c on thread c of
// threads, or of threads started for this call alone). A chain that throws
// stops nothing else; once all are done the first failure is raised as
// EstimationError naming the chain and the pair.
void RunMainChains(std::unique_ptr<MyMCMC::MCMCPolyChoric>* chains, std::int32_t count,
                   const std::string& pairName);
void RunMainChains(std::unique_ptr<MyMCMC::MCMCPolyChoric>* chains, std::int32_t count,
                   const std::string& pairName, ChainThreads& threads);

// Pools rho[1..NSimu] of the chains in chain order, sorts the pool and takes
// its mean and the draws at trunc(n * level) for the quartiles and the 95% interval.
PairEstimate PoolAndSummarise(const std::unique_ptr<MyMCMC::MCMCPolyChoric>* chains,
                              std::int32_t count);

// sd, R-hat, bulk and tail ESS and the MCSE of the mean of draws, into d;
// with ends also the MCSE of the 95% interval's ends.
void DiagnoseDraws(const std::vector<std::vector<double>>& draws, PairDiagnostics& d, bool ends = true);

// Diagnostics of finished main chains (which must stay alive meanwhile).
PairDiagnostics Diagnose(const std::unique_ptr<MyMCMC::MCMCPolyChoric>* chains, std::int32_t count,
                         bool keepDraws, bool maximumLikelihood);

// The same summaries of count chains of length draws (chain c from draws[c]),
// with the diagnostics but the acceptance rates and the MLE when asked.
PairEstimate SummariseDraws(const double* const* draws, std::int32_t count, std::int32_t length, bool diagnostics,
                            bool keepDraws);

// Both from one pool and one sort, in buffers the thread keeps from pair to
// pair: PoolAndSummarise's estimate, with Diagnose's diagnostics when asked.
PairEstimate SummariseMainChains(const std::unique_ptr<MyMCMC::MCMCPolyChoric>* chains, std::int32_t count,
                                 bool diagnostics, bool keepDraws, bool maximumLikelihood);

// The message of a captured exception.
std::string WhatOf(const std::exception_ptr& failure);

// A main chain's failure as the stage reports it: a stop passes through as
// it is, anything else becomes "main chain c of <pair> failed: <why>".
[[noreturn]] void RethrowChainFailure(const std::exception_ptr& failure, std::int32_t c, const std::string& pairName);

// Threads started together and joined together. When a thread cannot be
// created Start throws EstimationError ("cannot start a thread: ...") and the
// caller tells the running ones to stop; they are joined by JoinAll or the
// destructor, never left running or detached.
class ThreadGroup {
public:
    ThreadGroup() = default;
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;
    ~ThreadGroup() { JoinAll(); }
    void Start(std::function<void()> body);
    void JoinAll();

private:
    std::vector<std::thread> threads_;
};

// A thread for each main chain of a pair, started at the first pair and kept
// for every pair after it, so that a run starts them once, not once a pair.
class ChainThreads {
public:
    explicit ChainThreads(std::int32_t count) : count_(count) {}
    ChainThreads(const ChainThreads&) = delete;
    ChainThreads& operator=(const ChainThreads&) = delete;
    ~ChainThreads();  // ends and joins the threads
    std::int32_t Count() const { return count_; }
    // Calls body(c) on thread c for every c at once and returns when all have
    // returned; body must not throw. Starts the threads first when they are
    // not yet running (EstimationError when one cannot start; then body runs nowhere).
    void Run(const std::function<void(std::int32_t)>& body);

private:
    void serve(std::int32_t c, std::uint64_t seen);
    const std::int32_t count_;
    std::int32_t started_ = 0;
    std::mutex lock_;
    std::condition_variable wake_, done_;
    const std::function<void(std::int32_t)>* body_ = nullptr;
    std::uint64_t round_ = 0;   // one more for every Run
    std::int32_t running_ = 0;  // threads still in this round's body
    bool ending_ = false;
    ThreadGroup threads_;
};

// For tests: after n more threads have been created, creating one fails as
// it does when a process limit is reached; a negative n ends that.
void FailThreadStartsAfter(std::int32_t n);

}  // namespace polychoric
