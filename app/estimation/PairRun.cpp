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

#include "input/Naming.h"
#include "MCMCPolyChoric.h"
#include "estimation/Diagnostics.h"
#include "estimation/MainChains.h"
#include "estimation/MaximumLikelihood.h"
#include "estimation/PairRun.h"

namespace polychoric {

namespace {

constexpr double kStartScale = 0.1;
// How far below its value at the posterior median the likelihood at an end
// of (-1, 1) may lie and still count as flat up to it.
constexpr double kFlatLikelihood = 0.1;

// The chains' data: categories in use, and the cases where both variables
// are present: the summary's columns themselves, shared by every chain, or
// when some are missing the pair's complete cases, kept in x and y.
PairRun::Data pairData(std::int32_t i, std::int32_t j, const DataSet& data, const Summary& summary,
                  std::vector<std::int32_t>& x, std::vector<std::int32_t>& y) {
    const auto ui = static_cast<std::size_t>(i), uj = static_cast<std::size_t>(j);
    const std::int32_t Kx = summary.K.empty() ? data.NCat[ui] : summary.K[ui];
    const std::int32_t Ky = summary.K.empty() ? data.NCat[uj] : summary.K[uj];
    const auto& xs = summary.Xcol[ui];
    const auto& ys = summary.Xcol[uj];
    const bool complete = !xs.HasMissing() && !ys.HasMissing();
    if (complete) return PairRun::Data{Kx, Ky, data.N, xs.data(), ys.data(), summary.Cx[ui].data(), summary.Cx[uj].data()};
    const std::int32_t common = PairCases(summary, ui, uj, &x, &y);
    return PairRun::Data{Kx, Ky, common, x.data(), y.data(), summary.Cx[ui].data(), summary.Cx[uj].data()};
}

// A chain's hstr, the header its progress window shows: "For Var-i and
// Var-j" and then "\nAdaptive stage...chk_adap = C\ncnt_adap = N" or
// "\nMain MCMC-c". A fixed text, whatever the messages call the pair.
std::string chainHeader(const MyMCMC::ChainLabel& label) {
    const std::string pair = "For Var-" + std::to_string(label.i) + " and Var-" + std::to_string(label.j);
    if (label.adaptive)
        return pair + "\nAdaptive stage...chk_adap = " + std::to_string(label.chk_adap) +
               "\ncnt_adap = " + std::to_string(label.cnt_adap);
    return pair + "\nMain MCMC-" + std::to_string(label.chain);
}

}  // namespace

// The sampler's own tuning rule: the factor grows linearly with the distance
// from the band [0.3, 0.5], from 1 at its edge to 10 at an acceptance of 1
// (1 + 18 * 0.5) and to 1/10 at an acceptance of 0 (1 / (1 + 30 * 0.3)); the
// constants 9, 2 and 0.3 are written as the rule gives them, for its doubles.
double scale_sgm(double acpt_r, std::int32_t& ck) {
    if (acpt_r > 0.5) {
        ck += 1;
        return ((acpt_r - 0.5) * 9.0) * 2.0 + 1.0;
    }
    if (acpt_r < 0.3) {
        ck += 1;
        return 1.0 / (((0.3 - acpt_r) * 9.0) / 0.3 + 1.0);
    }
    return 1.0;
}

std::uint64_t StreamOf(std::uint32_t seed, std::uint64_t k) { return (std::uint64_t{seed} << 26) + k + 1; }

std::unique_ptr<MyMCMC::MCMCPolyChoric> PairRun::makeChain(const MyMCMC::ChainLabel& label, std::int32_t jumps,
                                                           std::int32_t length) const {
    auto chain = std::make_unique<MyMCMC::MCMCPolyChoric>(options_.progress);
    if (options_.seeded) chain->SetStream(StreamOf(options_.seed, PairNumber(i, j, data_.NVar)));
    chain->SetLabel(label);
    chain->InitFromCounts(chainHeader(label), jumps, length, p_.Kx, p_.Ky, p_.N, table_.data(), init_rho, p_.Cx,
                          p_.Cy, sgm_rho);
    chain->SetExactDecisions(exact);
    chain->SetStop(options_.stop);
    return chain;
}

void PairRun::tally(const MyMCMC::MCMCPolyChoric& c) {
    counts.exactSteps += c.ExactSteps();
    counts.boundedSteps += c.BoundedSteps();
    counts.exactTables += c.ExactTables();
    counts.boundedTables += c.BoundedTables();
    if (c.BoundsFailed()) counts.boundsFailed = exact = true;
}

PairRun::PairRun(std::int32_t vi, std::int32_t vj, const DataSet& data, const Summary& summary,
                 const EstimationOptions& options)
    : i(vi), j(vj), data_(data), summary_(summary), options_(options), exact(options.exact) {}

PairRun::~PairRun() = default;

void PairRun::Adapt() {
    p_ = pairData(i, j, data_, summary_, x_, y_);
    cases_ = p_.N;
    // Counted once for all the pair's chains (a pass over every case each
    // would be most of a chain's cost at a million cases).
    table_.assign(static_cast<std::size_t>(p_.Kx * p_.Ky), 0);
    for (std::int32_t c = 0; c < p_.N; ++c)
        table_[static_cast<std::size_t>((p_.X[c] - 1) * p_.Ky + (p_.Y[c] - 1))] += 1;
    std::vector<std::int32_t>().swap(x_);
    std::vector<std::int32_t>().swap(y_);
    p_.X = p_.Y = nullptr;
    init_rho = summary_.r[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
    sgm_rho = kStartScale;
    std::int32_t chk_adap = -1;
    cnt_adap = 0;
    do {
        if (cnt_adap >= options_.maxAdaptiveChains)
            throw EstimationError("the adaptive stage for " + pairName() +
                                  " found no proposal scale with an acceptance rate in "
                                  "[0.3, 0.5] within " + std::to_string(options_.maxAdaptiveChains) +
                                  " chains");
        cnt_adap += 1;
        const auto chain = makeChain({i, j, true, 0, chk_adap, cnt_adap}, 0, kAdaptiveLength);
        chain->do_mcmc();
        tally(*chain);
        double sum = 0.0;
        for (std::int32_t t = 1; t <= kAdaptiveLength; ++t) sum += chain->rho[t];
        init_rho = sum / static_cast<double>(kAdaptiveLength);
        double late = 0.0;
        for (std::int32_t t = kAdaptiveLength / 2 + 1; t <= kAdaptiveLength; ++t) late += chain->rho[t];
        adaptiveMean_ = late / static_cast<double>(kAdaptiveLength - kAdaptiveLength / 2);
        chk_adap = 0;
        const double acpt_r = chain->cnt_rho / static_cast<double>(kAdaptiveLength);
        sgm_rho = scale_sgm(acpt_r, chk_adap) * sgm_rho;
    } while (chk_adap != 0);

    for (std::int32_t c = 0; c < kChains; ++c) chains_[c] = makeChain({i, j, false, c, 0, 0}, c + 1, kMainLength);
}

void PairRun::RunChain(std::int32_t c) {
    try {
        chains_[c]->do_mcmc();
    } catch (...) {
        RethrowChainFailure(std::current_exception(), c, pairName());
    }
}

void PairRun::RunChainsOnThreads(ChainThreads& threads) { RunMainChains(chains_, kChains, pairName(), threads); }

std::string PairRun::pairName() const {
    return VariablePairLabel(data_.VarName, static_cast<std::size_t>(i), static_cast<std::size_t>(j));
}

PairEstimate PairRun::Finish() {
    for (const auto& c : chains_) tally(*c);
    PairEstimate e =
        SummariseMainChains(chains_, kChains, options_.diagnostics, options_.keepDraws, options_.maximumLikelihood);
    e.adaptiveChains = cnt_adap;
    e.sgm_rho = sgm_rho;
    e.n = cases_;
    e.exactSteps = counts.exactSteps;
    e.boundedSteps = counts.boundedSteps;
    e.exactTables = counts.exactTables;
    e.boundedTables = counts.boundedTables;
    e.boundsFailed = counts.boundsFailed;
    // Whether the quadrature's cells had to be corrected where the posterior
    // lies, judged from its draws, which both ways of deciding steps share.
    const MyMCMC::MCMCPolyChoric& first = *chains_[0];
    const std::int64_t before = first.CorrectedCells();
    double atMedian = 0.0;
    for (const double r : {e.lower, e.median, e.upper}) {
        const double l = first.LProbAll(r);
        if (r == e.median) atMedian = l;
    }
    e.correctedCells = first.CorrectedCells() - before;
    // The likelihood no lower at the median's end of (-1, 1) than at the
    // median (to within a tenth, a density ratio of 0.9): the data do not
    // pull the posterior away from that end, the flat prior shapes it.
    const std::int32_t side = e.median < 0.0 ? -1 : 1;
    if (BoundaryLogLikelihood(first.Kx, first.Ky, first.Nkh, first.Cx, first.Cy, side) >= atMedian - kFlatLikelihood)
        e.flatToBoundary = side;
    // Where the main chains went: their central 99 % and their whole range,
    // from the pool this thread sorted for the summaries just now.
    const std::vector<double>& sorted = PooledDraws::OfThisThread().Sorted();
    const double lowest = sorted.front(), highest = sorted.back();
    auto quantile = [&sorted](double p) {
        return sorted[static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1))];
    };
    e.adaptiveMean = adaptiveMean_;
    e.stagesDisagree = !(adaptiveMean_ >= quantile(0.005) && adaptiveMean_ <= quantile(0.995));
    e.mleOutsideDraws = options_.diagnostics && options_.maximumLikelihood && !e.diagnostics.mleAtBoundary &&
                        !(e.diagnostics.mle >= lowest && e.diagnostics.mle <= highest);
    for (auto& c : chains_) c.reset();
    return e;
}

PairEstimate EstimatePair(std::int32_t i, std::int32_t j, const DataSet& data, const Summary& summary,
                          const EstimationOptions& options, ChainThreads& threads) {
    PairRun run(i, j, data, summary, options);
    run.Adapt();
    run.RunChainsOnThreads(threads);
    return run.Finish();
}

PairEstimate EstimatePair(std::int32_t i, std::int32_t j, const DataSet& data,
                          const Summary& summary, const EstimationOptions& options) {
    ChainThreads threads(PairRun::kChains);
    return EstimatePair(i, j, data, summary, options, threads);
}

}  // namespace polychoric
