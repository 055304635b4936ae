#include "Estimation.h"

#include <algorithm>
#include <cmath>
#include <atomic>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include "Diagnostics.h"
#include "Format.h"
#include "MCMCPolyChoric.h"
#include "ResultReport.h"

namespace cmmn {

thread_local std::int32_t n_smpls = 0;
thread_local double* smpls_rho = nullptr;

void qSort(double* d, std::int32_t Lb, std::int32_t Ub) {
    if (Lb >= Ub) return;
    const double p = d[(Lb + Ub) / 2];
    std::int32_t a = Lb, b = Ub;
    do {
        while (d[a] < p) ++a;
        while (p < d[b]) --b;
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

namespace {

constexpr double kStartScale = 0.1;
constexpr std::int32_t kAdaptiveLength = 2000;
constexpr std::int32_t kMainChains = 4;
constexpr std::int32_t kMainLength = 3000;

struct PairData {
    std::int32_t Kx, Ky, N;
    const std::int32_t *X, *Y;
    const double *Cx, *Cy;
};

void initChain(MyMCMC::MCMCPolyChoric& chain, const std::string& header, std::int32_t jumps,
               std::int32_t length, const PairData& p, double init_rho, double sgm_rho) {
    chain.Init(header, jumps, length, p.Kx, p.Ky, p.N, p.X, p.Y, init_rho, p.Cx, p.Cy, sgm_rho);
}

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

void RunMainChains(std::unique_ptr<MyMCMC::MCMCPolyChoric>* chains, std::int32_t count,
                   const std::string& pairName) {
    std::vector<std::exception_ptr> failures(static_cast<std::size_t>(count));
    {
        std::vector<std::thread> threads;
        for (std::int32_t c = 0; c < count; ++c)
            threads.emplace_back([&, c] {
                try {
                    chains[c]->do_mcmc();
                } catch (...) {
                    failures[static_cast<std::size_t>(c)] = std::current_exception();
                }
            });
        for (std::thread& t : threads) t.join();
    }
    for (std::int32_t c = 0; c < count; ++c) {
        if (!failures[static_cast<std::size_t>(c)]) continue;
        std::string why = "unknown error";
        try {
            std::rethrow_exception(failures[static_cast<std::size_t>(c)]);
        } catch (const std::exception& e) {
            why = e.what();
        } catch (...) {
        }
        throw EstimationError("main chain " + I(c) + " of " + pairName + " failed: " + why);
    }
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
                         bool keepDraws) {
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
    d.rhat = Rhat(draws);
    d.essBulk = EssBulk(draws);
    d.essTail = EssTail(draws);
    d.mcseMean = McseMean(draws);
    const MyMCMC::MCMCPolyChoric& chain = *chains[0];
    d.mle = MaximumLikelihood([&](double rho) { return chain.LProbAll(rho); });
    if (keepDraws) d.draws = std::move(draws);
    return d;
}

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

PairEstimate EstimatePair(std::int32_t i, std::int32_t j, const DataSet& data,
                          const Summary& summary, const EstimationOptions& options) {
    const auto ui = static_cast<std::size_t>(i), uj = static_cast<std::size_t>(j);
    const PairData p{data.NCat[ui],          data.NCat[uj],          data.N,
                     summary.Xcol[ui].data(), summary.Xcol[uj].data(), summary.Cx[ui].data(),
                     summary.Cx[uj].data()};
    const std::string pairHeader = "For Var-" + I(i) + " and Var-" + I(j);

    double init_rho = summary.r[ui][uj];
    double sgm_rho = kStartScale;
    bool exact = options.exact;
    PairEstimate counts;
    auto tally = [&](const MyMCMC::MCMCPolyChoric& c) {
        counts.exactSteps += c.ExactSteps();
        counts.boundedSteps += c.BoundedSteps();
        if (c.BoundsFailed()) counts.boundsFailed = exact = true;
    };
    std::int32_t chk_adap = -1;
    std::int32_t cnt_adap = 0;
    do {
        if (cnt_adap >= options.maxAdaptiveChains)
            throw EstimationError("the adaptive stage for Var-" + I(i) + " and Var-" + I(j) +
                                  " found no proposal scale with an acceptance rate in "
                                  "[0.3, 0.5] within " + I(options.maxAdaptiveChains) +
                                  " chains");
        auto chain = std::make_unique<MyMCMC::MCMCPolyChoric>(options.progress);
        cnt_adap += 1;
        initChain(*chain,
                  pairHeader + "\nAdaptive stage...chk_adap = " + I(chk_adap) +
                      "\ncnt_adap = " + I(cnt_adap),
                  0, kAdaptiveLength, p, init_rho, sgm_rho);
        chain->SetExactDecisions(exact);
        chain->do_mcmc();
        tally(*chain);
        double sum = 0.0;
        for (std::int32_t t = 1; t <= kAdaptiveLength; ++t) sum += chain->rho[t];
        init_rho = sum / 2000.0;
        chk_adap = 0;
        const double acpt_r = chain->cnt_rho / 2000.0;
        sgm_rho = scale_sgm(acpt_r, chk_adap) * sgm_rho;
    } while (chk_adap != 0);

    std::unique_ptr<MyMCMC::MCMCPolyChoric> chains[kMainChains];
    for (std::int32_t c = 0; c < kMainChains; ++c) {
        chains[c] = std::make_unique<MyMCMC::MCMCPolyChoric>(options.progress);
        initChain(*chains[c], pairHeader + "\nMain MCMC-" + I(c), c + 1, kMainLength, p, init_rho,
                  sgm_rho);
        chains[c]->SetExactDecisions(exact);
    }
    RunMainChains(chains, kMainChains, "Var-" + I(i) + " and Var-" + I(j));
    for (const auto& c : chains) tally(*c);
    PairEstimate e = PoolAndSummarise(chains, kMainChains);
    e.exactSteps = counts.exactSteps;
    e.boundedSteps = counts.boundedSteps;
    e.boundsFailed = counts.boundsFailed;
    if (options.diagnostics) e.diagnostics = Diagnose(chains, kMainChains, options.keepDraws);
    e.adaptiveChains = cnt_adap;
    e.sgm_rho = sgm_rho;
    return e;
}

EstimationResult EstimateAllPairs(const DataSet& data, const Summary& summary,
                                  ResultReport& report, const EstimationOptions& options) {
    const auto nv = static_cast<std::size_t>(data.NVar);
    EstimationResult result;
    result.RMean.assign(nv, std::vector<double>(nv, 0.0));
    result.RMed.assign(nv, std::vector<double>(nv, 0.0));
    for (std::size_t i = 0; i < nv; ++i) result.RMean[i][i] = result.RMed[i][i] = 1.0;
    std::vector<std::pair<std::int32_t, std::int32_t>> pairs;
    for (std::int32_t i = 0; i < data.NVar - 1; ++i)
        for (std::int32_t j = i + 1; j < data.NVar; ++j) pairs.emplace_back(i, j);
    const auto pairCount = static_cast<std::int32_t>(pairs.size());
    auto startLine = [&](std::size_t k) {
        report.WritePairStart(data.VarName[static_cast<std::size_t>(pairs[k].first)],
                              data.VarName[static_cast<std::size_t>(pairs[k].second)]);
    };
    auto record = [&](std::size_t k, const PairEstimate& e) {
        const auto ui = static_cast<std::size_t>(pairs[k].first), uj = static_cast<std::size_t>(pairs[k].second);
        result.RMean[ui][uj] = result.RMean[uj][ui] = e.mean;
        result.RMed[ui][uj] = result.RMed[uj][ui] = e.median;
        report.WritePairSummary(e.mean, e.q1, e.median, e.q3, e.lower, e.upper);
    };
    if (options.jobs <= 1 && !options.pairRunner) {
        // One pair after another; each pair's start line is written before its estimation.
        for (std::size_t k = 0; k < pairs.size(); ++k) {
            const auto [i, j] = pairs[k];
            const auto index = static_cast<std::int32_t>(k) + 1;
            if (options.observer) options.observer->OnPairStart(i, j, index, pairCount);
            startLine(k);
            result.pairs.push_back(EstimatePair(i, j, data, summary, options));
            record(k, result.pairs.back());
            if (options.observer) options.observer->OnPairDone(index, pairCount);
        }
    } else {
        // Several pairs at once; the report is written in pair order afterwards.
        result.pairs = options.pairRunner ? options.pairRunner(pairs, data, summary)
                                          : EstimatePairsInParallel(pairs, data, summary, options);
        for (std::size_t k = 0; k < pairs.size(); ++k) {
            startLine(k);
            record(k, result.pairs[k]);
        }
    }
    report.WriteMatrix("r (means) ...", data.VarName, result.RMean);
    report.WriteMatrix("r (medians) ...", data.VarName, result.RMed);
    return result;
}

std::vector<PairEstimate> EstimatePairsInParallel(
    const std::vector<std::pair<std::int32_t, std::int32_t>>& pairs, const DataSet& data,
    const Summary& summary, const EstimationOptions& options) {
    // Every pair takes seconds, so workers that take the next pair from a
    // shared counter balance the load; nothing finer is needed.
    std::vector<PairEstimate> estimates(pairs.size());
    const auto pairCount = static_cast<std::int32_t>(pairs.size());
    std::atomic<std::size_t> next{0};
    std::atomic<std::int32_t> done{0};
    std::atomic<bool> failed{false};
    std::vector<std::exception_ptr> failures(pairs.size());
    auto work = [&] {
        for (std::size_t k = next++; k < pairs.size() && !failed; k = next++) {
            const auto [i, j] = pairs[k];
            try {
                if (options.observer)
                    options.observer->OnPairStart(i, j, static_cast<std::int32_t>(k) + 1, pairCount);
                estimates[k] = EstimatePair(i, j, data, summary, options);
                if (options.observer) options.observer->OnPairDone(++done, pairCount);
            } catch (...) {
                failures[k] = std::current_exception();
                failed = true;
            }
        }
    };
    const auto workers = static_cast<std::size_t>(options.jobs > 1 ? options.jobs : 1);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < std::min(workers, pairs.size()); ++t) threads.emplace_back(work);
    for (std::thread& t : threads) t.join();
    // The first failing pair in pair order, as a run one pair at a time would meet it.
    for (const std::exception_ptr& f : failures)
        if (f) std::rethrow_exception(f);
    return estimates;
}

}  // namespace polychoric
