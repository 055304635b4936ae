// The four main chains of a pair: started as threads, pooled and
// summarised, and their convergence diagnostics.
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

#include "estimation/Diagnostics.h"
#include "estimation/Estimation.h"
#include "output/Format.h"
#include "MCMCPolyChoric.h"

namespace polychoric {

namespace {

// Frees the pooled draws however the pair ends.
struct PooledDraws {
    explicit PooledDraws(std::int32_t n) {
        cmmn::n_smpls = n;
        cmmn::smpls_rho = new double[n];
    }
    ~PooledDraws() {
        delete[] cmmn::smpls_rho;
        cmmn::smpls_rho = nullptr;
    }
    PooledDraws(const PooledDraws&) = delete;
    PooledDraws& operator=(const PooledDraws&) = delete;
};

}  // namespace

std::string WhatOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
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
    throw EstimationError("main chain " + I(c) + " of " + pairName + " failed: " + WhatOf(failure));
}

namespace {
std::atomic<std::int32_t> gThreadStartsLeft{-1};
}  // namespace

void FailThreadStartsAfter(std::int32_t n) { gThreadStartsLeft = n; }

void ThreadGroup::Start(std::function<void()> body) {
    try {
        std::int32_t left = gThreadStartsLeft.load();
        while (left >= 0 && !gThreadStartsLeft.compare_exchange_weak(left, left - 1)) {
        }
        if (left == 0) {
            gThreadStartsLeft = -1;
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        threads_.emplace_back(std::move(body));
    } catch (const std::system_error& e) {
        throw EstimationError("cannot start a thread: " + e.code().message());
    }
}

void ThreadGroup::JoinAll() {
    for (std::thread& t : threads_)
        if (t.joinable()) t.join();
    threads_.clear();
}

void RunMainChains(std::unique_ptr<MyMCMC::MCMCPolyChoric>* chains, std::int32_t count,
                   const std::string& pairName) {
    std::vector<std::exception_ptr> failures(static_cast<std::size_t>(count));
    {
        // Chains already started run to their end (or their stop) and are joined.
        ThreadGroup threads;
        for (std::int32_t c = 0; c < count; ++c)
            threads.Start([&, c] {
                try {
                    chains[c]->do_mcmc();
                } catch (...) {
                    failures[static_cast<std::size_t>(c)] = std::current_exception();
                }
            });
        threads.JoinAll();
    }
    for (std::int32_t c = 0; c < count; ++c)
        if (failures[static_cast<std::size_t>(c)]) RethrowChainFailure(failures[static_cast<std::size_t>(c)], c, pairName);
}

PairEstimate PoolAndSummarise(const std::unique_ptr<MyMCMC::MCMCPolyChoric>* chains,
                              std::int32_t count) {
    const std::int32_t length = chains[0]->NSimu;
    PooledDraws pool(count * length);
    for (std::int32_t c = 0; c < count; ++c)
        for (std::int32_t t = 0; t < length; ++t)
            cmmn::smpls_rho[length * c + t] = chains[c]->rho[t + 1];
    cmmn::qSort(cmmn::smpls_rho, 0, cmmn::n_smpls - 1);
    double sum = 0.0;
    for (std::int32_t t = 0; t < cmmn::n_smpls; ++t) sum += cmmn::smpls_rho[t];
    PairEstimate e;
    e.mean = sum / static_cast<double>(cmmn::n_smpls);
    // The draw at trunc(n * level), no interpolation.
    auto at = [](double level) {
        return cmmn::smpls_rho[static_cast<std::int32_t>(cmmn::n_smpls * level)];
    };
    e.q1 = at(0.25);
    e.median = at(0.5);
    e.q3 = at(0.75);
    e.lower = at(0.025);
    e.upper = at(0.975);
    return e;
}

PairDiagnostics Diagnose(const std::unique_ptr<MyMCMC::MCMCPolyChoric>* chains, std::int32_t count,
                         bool keepDraws, bool maximumLikelihood) {
    PairDiagnostics d;
    Chains draws;
    for (std::int32_t c = 0; c < count; ++c) {
        draws.emplace_back(chains[c]->rho + 1, chains[c]->rho + 1 + chains[c]->NSimu);
        d.acceptance.push_back(chains[c]->cnt_rho / static_cast<double>(chains[c]->NSimu));
    }
    std::vector<double> all;
    for (const auto& c : draws) all.insert(all.end(), c.begin(), c.end());
    double mean = 0.0;
    for (double x : all) mean += x;
    mean /= static_cast<double>(all.size());
    double ss = 0.0;
    for (double x : all) ss += (x - mean) * (x - mean);
    d.sd = std::sqrt(ss / static_cast<double>(all.size() - 1));
    const ChainSummary summary = SummariseChains(draws);
    d.rhat = summary.rhat;
    d.essBulk = summary.essBulk;
    d.essTail = summary.essTail;
    d.mcseMean = summary.mcseMean;
    if (keepDraws) d.draws = std::move(draws);
    if (!maximumLikelihood) return d;
    const MyMCMC::MCMCPolyChoric& chain = *chains[0];
    const auto L = [&](double rho) { return chain.LProbAll(rho); };
    d.mle = MaximumLikelihood(L);
    // The search keeps clear of the ends, where the quadrature is least
    // accurate; the ends themselves have a closed form to compare with.
    const double best = L(d.mle);
    for (const int sign : {1, -1}) {
        const double end = BoundaryLogLikelihood(chain.Kx, chain.Ky, chain.Nkh, chain.Cx, chain.Cy, sign);
        if (end >= best - 1e-6 * (1.0 + std::fabs(best)) && sign * d.mle > 0.9) {
            d.mle = sign;
            d.mleAtBoundary = true;
        }
    }
    d.mleSe = d.mleAtBoundary ? std::numeric_limits<double>::quiet_NaN() : MaximumLikelihoodSe(L, d.mle);
    return d;
}

}  // namespace polychoric
