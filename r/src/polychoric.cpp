// The R front end: columns in, a list of results out. The engine runs on a
// thread of its own while R's thread shows progress and watches for Ctrl-C,
// which stops the chains at their next progress point.
#include <Rcpp.h>
#include <R_ext/Utils.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <thread>
#include <variant>

#include "MCMCPolyChoric.h"
#include "estimation/Summary.h"
#include "input/TableFile.h"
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

// The cases where a variable has a value.
std::size_t presentCases(const polychoric::CodeColumn& c) {
    std::size_t n = 0;
    for (std::size_t k = 0; k < c.size(); ++k) n += c.Missing(k) ? 0 : 1;
    return n;
}

// A symmetric matrix of one value per pair, diagonal(j) on the diagonal, NA
// where no pair was estimated.
template <int RTYPE, class Diagonal, class OfPair>
Rcpp::Matrix<RTYPE> pairMatrix(const polychoric::ColumnsResult& r, const Rcpp::CharacterVector& names,
                               Diagonal diagonal, OfPair ofPair) {
    const auto n = static_cast<int>(names.size());
    Rcpp::Matrix<RTYPE> out(n, n);
    std::fill(out.begin(), out.end(), Rcpp::traits::get_na<RTYPE>());
    for (int j = 0; j < n; ++j) out(j, j) = diagonal(static_cast<std::size_t>(j));
    for (const auto& p : r.pairs) {
        const auto x = static_cast<int>(p.x), y = static_cast<int>(p.y);
        out(x, y) = out(y, x) = ofPair(p);
    }
    Rcpp::rownames(out) = names;
    Rcpp::colnames(out) = names;
    return out;
}

// psych's tau: a variable per row, its thresholds in order, NA past its last.
Rcpp::NumericMatrix thresholdMatrix(const polychoric::ColumnsResult& r, const Rcpp::CharacterVector& names) {
    std::size_t width = 0;
    for (const auto& c : r.summary.Cx) width = std::max(width, c.size());
    Rcpp::NumericMatrix out(names.size(), static_cast<int>(width));
    std::fill(out.begin(), out.end(), NA_REAL);
    for (std::size_t j = 0; j < r.summary.Cx.size(); ++j)
        for (std::size_t k = 0; k < r.summary.Cx[j].size(); ++k)
            out(static_cast<int>(j), static_cast<int>(k)) = r.summary.Cx[j][k];
    Rcpp::CharacterVector columns(static_cast<int>(width));
    for (std::size_t k = 0; k < width; ++k) columns[static_cast<int>(k)] = std::to_string(k + 1);
    Rcpp::rownames(out) = names;
    Rcpp::colnames(out) = columns;
    return out;
}

}  // namespace

// The processors this process may use (affinity mask, cgroup CPU quota): the default jobs.
// [[Rcpp::export(.usable_cpus)]]
int usableCpus() { return polychoric::UsableCpus(); }

// The variables columns = and drop = choose, from 1, by the command line's rule.
// [[Rcpp::export(.choose)]]
Rcpp::IntegerVector choose(Rcpp::CharacterVector names, Rcpp::CharacterVector columns, Rcpp::CharacterVector drop) {
    const auto strings = [](const Rcpp::CharacterVector& v) {
        std::vector<std::string> out;
        for (R_xlen_t k = 0; k < v.size(); ++k) out.push_back(Rcpp::as<std::string>(v[k]));
        return out;
    };
    std::string error;
    const std::vector<std::size_t> chosen =
        polychoric::ChooseVariables(strings(names), strings(columns), strings(drop), error, "columns", "drop");
    if (!error.empty()) Rcpp::stop(error);
    Rcpp::IntegerVector out;
    for (std::size_t j : chosen) out.push_back(static_cast<int>(j) + 1);
    return out;
}

// "q3 (3rd)": how every message names a variable (index from 1).
// [[Rcpp::export(.label)]]
std::string label(std::string name, int index) { return polychoric::VariableLabel(name, static_cast<std::size_t>(index - 1)); }

// [[Rcpp::export(.analyse)]]
Rcpp::List analyse(Rcpp::List columns, Rcpp::CharacterVector names, int jobs, Rcpp::Nullable<double> seed,
                   bool exact, bool joint, bool progress, int stopAfter) {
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
    options.jointThresholds = joint;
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
    for (const polychoric::FlatColumn& c : polychoric::FlatColumns(np > 0 && r.pairs[0].estimate.joint.sampled)) {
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
            case polychoric::FieldKind::Texts:
            case polychoric::FieldKind::Series: {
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
    out["tau"] = thresholdMatrix(r, varNames);
    // Pairwise cases (a variable's own cases on the diagonal) and posterior sd, as matrices.
    out["n"] = pairMatrix<INTSXP>(
        r, varNames,
        [&](std::size_t j) {
            return static_cast<int>(presentCases(r.data.Dat.Column(j)));
        },
        [](const polychoric::ColumnsPair& p) { return static_cast<int>(p.estimate.n); });
    out["sd"] = pairMatrix<REALSXP>(
        r, varNames, [](std::size_t) { return 0.0; },
        [](const polychoric::ColumnsPair& p) { return na(p.estimate.diagnostics.sd); });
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
