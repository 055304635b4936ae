#pragma once
// The four main chains of a pair: run on threads of their own, pooled,
// sorted and summarised, and their convergence diagnostics; the threads
// every part of the estimation starts.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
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

// Runs do_mcmc of each chain on a thread of its own, started and joined in
// order. A chain that throws stops nothing else; once all are joined the
// first failure is raised as EstimationError naming the chain and the pair.
void RunMainChains(std::unique_ptr<MyMCMC::MCMCPolyChoric>* chains, std::int32_t count,
                   const std::string& pairName);

// Pools rho[1..NSimu] of the chains in chain order, sorts the pool and takes
// its mean and the draws at trunc(n * level) for the quartiles and the 95% interval.
PairEstimate PoolAndSummarise(const std::unique_ptr<MyMCMC::MCMCPolyChoric>* chains,
                              std::int32_t count);

// The same from the pooled draws themselves (moved in).
PairEstimate SummarisePool(std::vector<double> pool);

// sd, R-hat, bulk and tail ESS and the MCSE of the mean of draws, into d;
// with ends also the MCSE of the 95% interval's ends.
void DiagnoseDraws(const std::vector<std::vector<double>>& draws, PairDiagnostics& d, bool ends = true);

// Diagnostics of finished main chains (which must stay alive meanwhile).
PairDiagnostics Diagnose(const std::unique_ptr<MyMCMC::MCMCPolyChoric>* chains, std::int32_t count,
                         bool keepDraws, bool maximumLikelihood);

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

// For tests: after n more threads have been created, creating one fails as
// it does when a process limit is reached; a negative n ends that.
void FailThreadStartsAfter(std::int32_t n);

}  // namespace polychoric
