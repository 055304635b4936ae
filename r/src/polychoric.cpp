// The R front end: columns in, a list of results out. The engine runs on a
// thread of its own while R's thread shows progress and watches for Ctrl-C,
// which stops the chains at their next progress point.
#include <Rcpp.h>
#include <R_ext/Utils.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <thread>

#include "run/Columns.h"
#include "run/UsableCpus.h"
#include "MCMCPolyChoric.h"
#include "estimation/Summary.h"

namespace {

void checkInterrupt(void*) { R_CheckUserInterrupt(); }
// True when the user pressed Ctrl-C; never jumps out of C++.
bool interrupted() { return R_ToplevelExec(checkInterrupt, nullptr) == FALSE; }

Rcpp::NumericMatrix matrix(const polychoric::Matrix& m, const Rcpp::CharacterVector& names) {
    const auto n = static_cast<int>(m.size());
    Rcpp::NumericMatrix out(n, n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) out(i, j) = m[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
    Rcpp::rownames(out) = names;
    Rcpp::colnames(out) = names;
    return out;
}

double na(double v) { return std::isfinite(v) ? v : NA_REAL; }

}  // namespace

// The processors this process may use (affinity mask, cgroup CPU quota): the default jobs.
// [[Rcpp::export(.usable_cpus)]]
int usableCpus() { return polychoric::UsableCpus(); }

// [[Rcpp::export(.analyse)]]
Rcpp::List analyse(Rcpp::List columns, Rcpp::CharacterVector names, int jobs, Rcpp::Nullable<double> seed,
                   bool exact, bool progress, int stopAfter) {
    polychoric::ColumnsInput input;
    for (R_xlen_t j = 0; j < columns.size(); ++j) {
        const Rcpp::IntegerVector c = columns[j];  // NA_integer_ is the engine's missing value
        input.columns.emplace_back(c.begin(), c.end());
        input.names.push_back(Rcpp::as<std::string>(names[j]));
    }
    std::atomic<bool> stop{false};
    polychoric::ColumnsOptions options;
    options.jobs = jobs;
    if (seed.isNotNull()) options.seed = static_cast<std::uint32_t>(Rcpp::as<double>(seed));
    options.exact = exact;
    options.stop = &stop;
    std::int32_t shown = -1;
    bool cancelled = false;
    // Every 20 ms on R's thread: Ctrl-C, and progress.
    const auto watch = [&](std::int32_t done, std::int32_t total) {
        // stopAfter > 0 (tests only) acts as Ctrl-C once that many pairs are done.
        if (!cancelled && (interrupted() || (stopAfter > 0 && done >= stopAfter))) {
            cancelled = true;
            stop = true;
        }
        if (progress && done != shown && total > 0) {
            shown = done;
            Rprintf("\rpolychoric: %d of %d pairs", static_cast<int>(done), static_cast<int>(total));
            R_FlushConsole();
        }
    };
    polychoric::ColumnsResult r;
    std::string failure;
    try {
        r = polychoric::AnalyseColumnsWatched(input, options, watch);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (progress && shown >= 0) Rprintf("\n");
    if (cancelled) Rcpp::stop("interrupted: the run was stopped");
    if (!failure.empty()) Rcpp::stop(failure);
    Rcpp::CharacterVector varNames(r.data.VarName.begin(), r.data.VarName.end());
    const std::size_t np = r.pairs.size();
    Rcpp::CharacterVector nameX(np), nameY(np);
    Rcpp::IntegerVector n(np), adaptive(np);
    Rcpp::NumericVector mean(np), sd(np), q1(np), median(np), q3(np), lo(np), hi(np), mle(np), mleSe(np), rhat(np),
        essBulk(np), essTail(np), mcse(np), proposal(np), acc0(np), acc1(np), acc2(np), acc3(np);
    Rcpp::LogicalVector boundary(np);
    for (std::size_t k = 0; k < np; ++k) {
        const auto& p = r.pairs[k];
        const auto& e = p.estimate;
        const auto& g = e.diagnostics;
        nameX[k] = r.data.VarName[p.x];
        nameY[k] = r.data.VarName[p.y];
        n[k] = e.n;
        mean[k] = e.mean, sd[k] = na(g.sd), q1[k] = e.q1, median[k] = e.median, q3[k] = e.q3;
        lo[k] = e.lower, hi[k] = e.upper, mle[k] = na(g.mle), mleSe[k] = na(g.mleSe);
        boundary[k] = g.mleAtBoundary;
        rhat[k] = na(g.rhat), essBulk[k] = na(g.essBulk), essTail[k] = na(g.essTail), mcse[k] = na(g.mcseMean);
        adaptive[k] = e.adaptiveChains, proposal[k] = e.sgm_rho;
        Rcpp::NumericVector* acc[4] = {&acc0, &acc1, &acc2, &acc3};
        for (std::size_t c = 0; c < 4; ++c) (*acc[c])[k] = c < g.acceptance.size() ? g.acceptance[c] : NA_REAL;
    }
    // A list of columns; R makes it a data frame (create() takes at most 20 arguments).
    Rcpp::List pairs;
    pairs["name_x"] = nameX, pairs["name_y"] = nameY, pairs["n"] = n, pairs["mean"] = mean, pairs["sd"] = sd;
    pairs["q1"] = q1, pairs["median"] = median, pairs["q3"] = q3, pairs["ci95_lower"] = lo, pairs["ci95_upper"] = hi;
    pairs["mle"] = mle, pairs["mle_se"] = mleSe, pairs["mle_at_boundary"] = boundary, pairs["rhat"] = rhat;
    pairs["ess_bulk"] = essBulk, pairs["ess_tail"] = essTail, pairs["mcse_mean"] = mcse;
    pairs["adaptive_chains"] = adaptive, pairs["proposal_sd"] = proposal;
    pairs["acceptance_1"] = acc0, pairs["acceptance_2"] = acc1, pairs["acceptance_3"] = acc2, pairs["acceptance_4"] = acc3;
    Rcpp::List out;
    out["mean"] = matrix(r.mean, varNames);
    out["median"] = matrix(r.median, varNames);
    out["pairs"] = pairs;
    Rcpp::List thresholds;
    for (std::size_t j = 0; j < r.data.VarName.size(); ++j)
        thresholds.push_back(Rcpp::NumericVector(r.summary.Cx[j].begin(), r.summary.Cx[j].end()), r.data.VarName[j]);
    out["thresholds"] = thresholds;
    // Draws as --draws writes them: .chain, .iteration, .draw, one column per pair.
    const polychoric::DrawTable t = polychoric::DrawsOf(r);
    if (!t.names.empty()) {
        Rcpp::List cols = Rcpp::List::create(Rcpp::Named(".chain") = Rcpp::wrap(t.chain),
                                             Rcpp::Named(".iteration") = Rcpp::wrap(t.iteration),
                                             Rcpp::Named(".draw") = Rcpp::wrap(t.draw));
        for (std::size_t k = 0; k < t.names.size(); ++k) cols.push_back(Rcpp::wrap(t.columns[k]), t.names[k]);
        out["draws"] = cols;
    }
    out["smoothed"] = r.smoothed ? Rcpp::RObject(matrix(*r.smoothed, varNames)) : Rcpp::RObject(R_NilValue);
    out["warnings"] = Rcpp::CharacterVector(r.warnings.begin(), r.warnings.end());
    return out;
}
