// One pair's estimation in steps: the adaptive stage, the main chains
// created with the tuned scale, run as tasks or threads, and the summaries.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Estimation.h"
#include "Format.h"
#include "MCMCPolyChoric.h"

namespace polychoric {

namespace {

// Proposal scale of a pair's first adaptive chain; each later chain uses this value times all the
// factors scale_sgm has returned so far.
constexpr double kStartScale = 0.1;
constexpr std::int32_t kAdaptiveLength = 2000;
// Must agree with PairRun::kChains, which the pool uses to queue and count the RunChain tasks,
// while Adapt and Finish here go by this constant.
constexpr std::int32_t kMainChains = 4;
constexpr std::int32_t kMainLength = 3000;

// Holds only pointers, into the summary or into the filtered columns, so those must stay alive and
// unchanged while it is used.
struct PairData {
    std::int32_t Kx, Ky, N;
    const std::int32_t *X, *Y;
    const double *Cx, *Cy;
};

void initChain(MyMCMC::MCMCPolyChoric& chain, const std::string& header, std::int32_t jumps,
               std::int32_t length, const PairData& p, double init_rho, double sgm_rho) {
    chain.Init(header, jumps, length, p.Kx, p.Ky, p.N, p.X, p.Y, init_rho, p.Cx, p.Cy, sgm_rho);
}

}  // namespace

// Gives each seed its own block of 2^26 numbers: seed 1 with k 0 gives 67108865. Blocks stay apart
// as long as k + 1 is below 2^26, and the + 1 keeps seed 0 with k 0 from giving 0.
std::uint64_t StreamOf(std::uint32_t seed, std::uint64_t k) { return (std::uint64_t{seed} << 26) + k + 1; }

namespace {

// The chains' data: categories in use, and the cases where both variables
// are present (kept in x and y when some are missing).
PairData pairData(std::int32_t i, std::int32_t j, const DataSet& data, const Summary& summary,
                  std::vector<std::int32_t>& x, std::vector<std::int32_t>& y) {
    const auto ui = static_cast<std::size_t>(i), uj = static_cast<std::size_t>(j);
    const std::int32_t Kx = summary.K.empty() ? data.NCat[ui] : summary.K[ui];
    const std::int32_t Ky = summary.K.empty() ? data.NCat[uj] : summary.K[uj];
    const auto& xs = summary.Xcol[ui];
    const auto& ys = summary.Xcol[uj];
    const bool complete = std::none_of(xs.begin(), xs.end(), [](std::int32_t c) { return c == DataSet::kMissing; }) &&
                          std::none_of(ys.begin(), ys.end(), [](std::int32_t c) { return c == DataSet::kMissing; });
    // With nothing missing the summary's columns are used directly, and x and y stay untouched.
    if (complete) return PairData{Kx, Ky, data.N, xs.data(), ys.data(), summary.Cx[ui].data(), summary.Cx[uj].data()};
    x.clear();
    y.clear();
    // A case is dropped from both columns if either value is missing, which keeps x[k] and y[k]
    // from the same case. N becomes the number of cases left, possibly 0.
    for (std::size_t k = 0; k < xs.size(); ++k)
        if (xs[k] != DataSet::kMissing && ys[k] != DataSet::kMissing) {
            x.push_back(xs[k]);
            y.push_back(ys[k]);
        }
    return PairData{Kx, Ky, static_cast<std::int32_t>(x.size()), x.data(), y.data(), summary.Cx[ui].data(),
                    summary.Cx[uj].data()};
}

// The place of pair (i, j) in the report's order.
std::uint64_t pairNumber(std::int32_t i, std::int32_t j, std::int32_t nvar) {
    // Counts the pairs in the rows before i, then the offset within row i. With nvar 4, (0,1)
    // gives 0, (1,2) gives 4 - 1 + 0 = 3 and (2,3) gives 8 - 3 + 0 = 5. Needs i < j, since the
    // arithmetic is unsigned and would wrap.
    const auto I64 = static_cast<std::uint64_t>(i), N = static_cast<std::uint64_t>(nvar);
    return I64 * N - I64 * (I64 + 1) / 2 + static_cast<std::uint64_t>(j - i - 1);
}

std::string pairNameOf(std::int32_t i, std::int32_t j) { return "Var-" + I(i) + " and Var-" + I(j); }

}  // namespace

void PairRun::tally(const MyMCMC::MCMCPolyChoric& c) {
    counts.exactSteps += c.ExactSteps();
    counts.boundedSteps += c.BoundedSteps();
    // Setting exact as well makes every chain that Adapt creates afterwards use exact decisions
    // from its start.
    if (c.BoundsFailed()) counts.boundsFailed = exact = true;
}

PairRun::PairRun(std::int32_t vi, std::int32_t vj, const DataSet& data, const Summary& summary,
                 const EstimationOptions& options)
    : i(vi), j(vj), data_(data), summary_(summary), options_(options), exact(options.exact) {}

PairRun::~PairRun() = default;

// Runs short chains one after another, each starting from the previous one's mean and rescaled
// proposal, until scale_sgm leaves chk_adap at 0. It then creates the main chains without running
// them, so it must come before RunChain or RunChainsOnThreads.
void PairRun::Adapt() {
    // The filtered columns live in members because the main chains run after this function has
    // returned.
    const PairData p = pairData(i, j, data_, summary_, x_, y_);
    cases_ = p.N;
    init_rho = summary_.r[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
    sgm_rho = kStartScale;
    std::int32_t chk_adap = -1;
    cnt_adap = 0;
    do {
        // Checked before a chain is built, so a limit of 5 allows five chains and throws on the
        // sixth pass.
        if (cnt_adap >= options_.maxAdaptiveChains)
            throw EstimationError("the adaptive stage for Var-" + I(i) + " and Var-" + I(j) +
                                  " found no proposal scale with an acceptance rate in "
                                  "[0.3, 0.5] within " + I(options_.maxAdaptiveChains) +
                                  " chains");
        auto chain = std::make_unique<MyMCMC::MCMCPolyChoric>(options_.progress);
        // All chains of a pair share one stream number. The jumps argument sets them apart: 0 for
        // adaptive chains, c + 1 for main chain c.
        if (options_.seeded) chain->SetStream(StreamOf(options_.seed, pairNumber(i, j, data_.NVar)));
        cnt_adap += 1;
        MyMCMC::ChainLabel label{i, j, true, 0, chk_adap, cnt_adap};
        chain->SetLabel(label);
        initChain(*chain, MyMCMC::ChainHeader(label), 0, kAdaptiveLength, p, init_rho, sgm_rho);
        chain->SetExactDecisions(exact);
        chain->SetStop(options_.stop);
        chain->do_mcmc();
        tally(*chain);
        double sum = 0.0;
        // Draws are read from index 1, so slot 0 is left out of the mean. The divisor 2000.0 here
        // and below has to change along with kAdaptiveLength.
        for (std::int32_t t = 1; t <= kAdaptiveLength; ++t) sum += chain->rho[t];
        init_rho = sum / 2000.0;
        chk_adap = 0;
        // The share of accepted proposals: a cnt_rho of 800 gives 0.4.
        const double acpt_r = chain->cnt_rho / 2000.0;
        sgm_rho = scale_sgm(acpt_r, chk_adap) * sgm_rho;
    } while (chk_adap != 0);

    for (std::int32_t c = 0; c < kMainChains; ++c) {
        chains_[c] = std::make_unique<MyMCMC::MCMCPolyChoric>(options_.progress);
        if (options_.seeded) chains_[c]->SetStream(StreamOf(options_.seed, pairNumber(i, j, data_.NVar)));
        const MyMCMC::ChainLabel label{i, j, false, c, 0, 0};
        chains_[c]->SetLabel(label);
        initChain(*chains_[c], MyMCMC::ChainHeader(label), c + 1, kMainLength, p, init_rho, sgm_rho);
        chains_[c]->SetExactDecisions(exact);
        chains_[c]->SetStop(options_.stop);
    }
}

// Touches only chain c, so different chains may run at once. Counts are left to Finish, because
// tally writes members that all the chains share.
void PairRun::RunChain(std::int32_t c) {
    try {
        chains_[c]->do_mcmc();
    } catch (const MyMCMC::Cancelled&) {
        // Cancellation passes through unwrapped so that callers can tell it from a failed chain.
        throw;
    } catch (...) {
        throw EstimationError("main chain " + I(c) + " of " + pairNameOf(i, j) + " failed: " + WhatOf(std::current_exception()));
    }
}

void PairRun::RunChainsOnThreads() { RunMainChains(chains_, kMainChains, pairNameOf(i, j)); }

// Call once, after all main chains have ended: it reads their draws and then frees them, so a
// second call would dereference null pointers.
PairEstimate PairRun::Finish() {
    // Adds the main chains to totals that already include the adaptive ones.
    for (const auto& c : chains_) tally(*c);
    PairEstimate e = PoolAndSummarise(chains_, kMainChains);
    if (options_.diagnostics) e.diagnostics = Diagnose(chains_, kMainChains, options_.keepDraws);
    e.adaptiveChains = cnt_adap;
    e.sgm_rho = sgm_rho;
    e.n = cases_;
    e.exactSteps = counts.exactSteps;
    e.boundedSteps = counts.boundedSteps;
    e.boundsFailed = counts.boundsFailed;
    // Releases the chains now, so their memory does not wait for the PairRun itself to be
    // destroyed.
    for (auto& c : chains_) c.reset();
    return e;
}

PairEstimate EstimatePair(std::int32_t i, std::int32_t j, const DataSet& data,
                          const Summary& summary, const EstimationOptions& options) {
    PairRun run(i, j, data, summary, options);
    run.Adapt();
    run.RunChainsOnThreads();
    return run.Finish();
}

}  // namespace polychoric
