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
#include <variant>

#include "MCMCPolyChoric.h"
#include "estimation/Summary.h"
#include "output/PairFields.h"
#include "run/Columns.h"
#include "run/UsableCpus.h"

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
        // Integer codes (NA_integer_ missing) or whole doubles (NA missing),
        // which also carry -2147483648; the engine keeps missing apart.
        const SEXP c = columns[j];
        std::vector<std::int32_t> codes(static_cast<std::size_t>(Rf_xlength(c)));
        std::vector<bool> missing(codes.size(), false);
        for (std::size_t k = 0; k < codes.size(); ++k) {
            if (TYPEOF(c) == INTSXP) {
                const int v = INTEGER(c)[k];
                missing[k] = v == NA_INTEGER;
                codes[k] = missing[k] ? 0 : v;
            } else {
                const double v = REAL(c)[k];
                missing[k] = ISNAN(v);
                codes[k] = missing[k] ? 0 : static_cast<std::int32_t>(v);
            }
        }
        input.columns.push_back(std::move(codes));
        input.missing.push_back(std::move(missing));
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
    // A list of columns, one per flat column of the pair fields (as the CSV);
    // R makes it a data frame.
    const std::size_t np = r.pairs.size();
    Rcpp::List pairs;
    for (const polychoric::FlatColumn& c : polychoric::FlatColumns()) {
        const auto value = [&](std::size_t k) {
            const auto& p = r.pairs[k];
            return polychoric::FlatValue(c, {p.x, p.y, r.data, p.estimate});
        };
        switch (c.field->kind) {
            case polychoric::FieldKind::Integer: {
                Rcpp::IntegerVector v(np);
                for (std::size_t k = 0; k < np; ++k) v[k] = static_cast<int>(std::get<std::int64_t>(value(k)));
                pairs[c.name] = v;
                break;
            }
            case polychoric::FieldKind::Number:
            case polychoric::FieldKind::Numbers: {
                Rcpp::NumericVector v(np);
                for (std::size_t k = 0; k < np; ++k) v[k] = na(std::get<double>(value(k)));
                pairs[c.name] = v;
                break;
            }
            case polychoric::FieldKind::Flag: {
                Rcpp::LogicalVector v(np);
                for (std::size_t k = 0; k < np; ++k) v[k] = std::get<bool>(value(k));
                pairs[c.name] = v;
                break;
            }
            case polychoric::FieldKind::Text:
            case polychoric::FieldKind::Texts: {
                Rcpp::CharacterVector v(np);
                for (std::size_t k = 0; k < np; ++k) v[k] = std::get<std::string>(value(k));
                pairs[c.name] = v;
                break;
            }
        }
    }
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
