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
#include <optional>
#include <variant>

#include "MCMCPolyChoric.h"
#include "estimation/Summary.h"
#include "input/InputFile.h"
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

namespace {

// As UTF-8 whatever R's encoding mark says (a name read as Latin-1 keeps its
// letters), as the engine takes text.
std::string utf8(SEXP e) { return Rf_translateCharUTF8(e); }

std::vector<std::string> strings(const Rcpp::CharacterVector& v) {
    std::vector<std::string> out;
    for (R_xlen_t k = 0; k < v.size(); ++k) out.push_back(utf8(STRING_ELT(v, k)));
    return out;
}

// A column as R holds it, unchecked (see held_column in R): its vector
// (NA where missing), labels and declared missing values, or what it is.
polychoric::HeldColumn heldColumn(const Rcpp::List& c) {
    using Kind = polychoric::HeldColumn::Kind;
    polychoric::HeldColumn h;
    if (c.containsElementNamed("what")) {
        h.kind = Kind::Other;
        h.other = Rcpp::as<std::string>(c["what"]);
        return h;
    }
    const SEXP v = c["values"];
    const auto n = static_cast<std::size_t>(Rf_xlength(v));
    h.missing.assign(n, false);
    if (TYPEOF(v) == STRSXP) {
        h.kind = Kind::Text;
        h.text.resize(n);
        for (std::size_t k = 0; k < n; ++k) {
            const SEXP e = STRING_ELT(v, static_cast<R_xlen_t>(k));
            if (e == NA_STRING) h.missing[k] = true;
            else h.text[k] = utf8(e);
        }
        return h;
    }
    h.kind = TYPEOF(v) == LGLSXP ? Kind::Logical : Kind::Numbers;
    h.numbers.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
        if (TYPEOF(v) == REALSXP) {
            h.numbers[k] = REAL(v)[k];
            h.missing[k] = ISNAN(h.numbers[k]);
        } else {
            const int x = TYPEOF(v) == LGLSXP ? LOGICAL(v)[k] : INTEGER(v)[k];
            h.missing[k] = x == NA_INTEGER;
            h.numbers[k] = h.missing[k] ? 0 : x;
        }
    }
    if (c.containsElementNamed("na_values") && !Rf_isNull(c["na_values"])) {
        const Rcpp::NumericVector m = c["na_values"];
        h.missingValues.assign(m.begin(), m.end());
    }
    if (c.containsElementNamed("na_range") && !Rf_isNull(c["na_range"])) {
        const Rcpp::NumericVector m = c["na_range"];
        if (m.size() == 2) h.missingRanges.emplace_back(m[0], m[1]);
    }
    if (c.containsElementNamed("labels") && !Rf_isNull(c["labels"])) {
        const Rcpp::NumericVector l = c["labels"];
        const Rcpp::CharacterVector names = l.names();
        for (R_xlen_t k = 0; k < l.size(); ++k) h.labels.emplace_back(l[k], utf8(STRING_ELT(names, k)));
    }
    return h;
}

// jobs and seed as the command line checks --jobs and --seed, in its words.
double checked(SEXP value, const polychoric::ValueRange& range) {
    if ((TYPEOF(value) == REALSXP || TYPEOF(value) == INTSXP) && Rf_xlength(value) == 1) {
        const double v = Rf_asReal(value);
        const std::string e = polychoric::RangeError(range, v);
        if (!e.empty()) Rcpp::stop(e);
        return v;
    }
    std::string shown;
    const Rcpp::CharacterVector text = Rf_coerceVector(value, STRSXP);
    for (R_xlen_t k = 0; k < text.size(); ++k)
        shown += (k ? " " : "") + (STRING_ELT(text, k) == NA_STRING ? std::string("NA") : Rcpp::as<std::string>(text[k]));
    Rcpp::stop(polychoric::RangeMessage(range, shown));
}

// The arguments as the engine takes them (the columns handed over as held).
polychoric::ColumnsInput columnsInput(const Rcpp::List& columns, const Rcpp::CharacterVector& names,
                                      const Rcpp::NumericVector& missing, const Rcpp::CharacterVector& choose,
                                      const Rcpp::CharacterVector& drop) {
    polychoric::ColumnsInput input;
    for (R_xlen_t j = 0; j < columns.size(); ++j) input.columns.push_back(heldColumn(columns[j]));
    input.names = strings(names);
    input.missingCodes.assign(missing.begin(), missing.end());
    input.choose = strings(choose);
    input.drop = strings(drop);
    input.words.style = polychoric::OptionWords::Style::R;
    return input;
}

// The run on a thread of its own; every 20 ms on R's thread Ctrl-C is looked
// for and progress shown. What went wrong, and an interrupt, as R's error.
polychoric::ColumnsResult run(const polychoric::ColumnsInput& input, polychoric::ColumnsOptions options,
                              bool progress, int stopAfter) {
    std::atomic<bool> stop{false};
    options.stop = &stop;
    std::int32_t shown = -1;
    bool cancelled = false;
    const auto watch = [&](std::int32_t done, std::int32_t total) {
        // stopAfter > 0 (tests only) acts as Ctrl-C once that many pairs are done.
        if (!cancelled && (interrupted() || (stopAfter > 0 && done >= stopAfter))) {
            cancelled = true;
            stop = true;
        }
        if (progress && done != shown && total > 0) {
            shown = done;
            Rprintf("\rpolychoric: %d of %d %s", static_cast<int>(done), static_cast<int>(total), total == 1 ? "pair" : "pairs");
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
    return r;
}

// A list of columns, one per flat column of the pair fields (as the CSV);
// R makes it a data frame.
Rcpp::List pairColumns(const polychoric::ColumnsResult& r) {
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
    return pairs;
}

// Value labels of labelled columns and ordered factors, by name, as haven keeps them: codes named by their labels.
Rcpp::List labelLists(const polychoric::ColumnsResult& r) {
    Rcpp::List labels;
    for (std::size_t j = 0; j < r.data.ValueLabels.size() && j < r.data.VarName.size(); ++j) {
        if (r.data.ValueLabels[j].empty()) continue;
        Rcpp::NumericVector codes;
        Rcpp::CharacterVector text;
        for (const auto& [code, label] : r.data.ValueLabels[j]) {
            codes.push_back(code);
            text.push_back(label);
        }
        codes.names() = text;
        labels[r.data.VarName[j]] = codes;
    }
    return labels;
}

// The results as the R side takes them apart.
Rcpp::List results(const polychoric::ColumnsResult& r) {
    Rcpp::CharacterVector varNames(r.data.VarName.begin(), r.data.VarName.end());
    Rcpp::List out;
    out["mean"] = matrix(r.mean, varNames);
    out["median"] = matrix(r.median, varNames);
    out["pairs"] = pairColumns(r);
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
    out["labels"] = labelLists(r);
    return out;
}

}  // namespace

// [[Rcpp::export(.analyse)]]
Rcpp::List analyse(Rcpp::List columns, Rcpp::CharacterVector names, Rcpp::NumericVector missing,
                   Rcpp::CharacterVector choose, Rcpp::CharacterVector drop, SEXP jobs, SEXP seed, bool exact,
                   bool joint, bool progress, int stopAfter, bool keepDraws, std::string drawsFile) {
    const polychoric::ColumnsInput input = columnsInput(columns, names, missing, choose, drop);
    const double jobsValue = checked(jobs, polychoric::kJobsRange);
    const std::optional<double> seedValue =
        Rf_isNull(seed) ? std::nullopt : std::optional<double>(checked(seed, polychoric::kSeedRange));
    polychoric::ColumnsOptions options;
    options.jobs = static_cast<std::int32_t>(jobsValue);
    if (seedValue) options.seed = static_cast<std::uint32_t>(*seedValue);
    options.exact = exact;
    options.keepDraws = keepDraws;
    options.drawsFile = drawsFile;
    options.jointThresholds = joint;
    return results(run(input, options, progress, stopAfter));
}
