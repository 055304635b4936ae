/*
 * Reduces the coded data to what the chains are given: each variable's range of used categories,
 * its recoded column, the starting correlations and the normal thresholds. SummariseData builds
 * these in order, each step reading the ones before it, and passes pairs with missing values
 * through PairCases, which the pair runs use as well. CheckUsable refuses data for which these
 * quantities are undefined. SummariseData makes no such checks itself, so its divisions count on
 * data that would pass them.
 */
#include "estimation/Summary.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

#include "NormalFunctions.h"
#include "input/Naming.h"

namespace cmmn {

// Pearson's correlation in two passes, the means first and then the sums of squared deviations. X
// = 1, 2, 3 and Y = 1, 3, 2 have means 2 and 2, Sxx = Syy = 2 and Sxy = 1, so the result is 0.5.
// Both variables must vary over at least one pair of cases, or the quotient is 0/0 and the result
// NaN.
double CalcCor(const std::int32_t* iX, const std::int32_t* iY, std::int32_t n) {
    // Each code converted where it is used (exactly, so the same doubles as
    // from arrays of them, without two arrays of n doubles).
    double Sx = 0.0, Sy = 0.0;
    for (std::int32_t k = 0; k < n; ++k) {
        Sx += static_cast<double>(iX[k]);
        Sy += static_cast<double>(iY[k]);
    }
    const double mx = Sx / static_cast<double>(n);
    const double my = Sy / static_cast<double>(n);
    double Sxx = 0.0, Syy = 0.0, Sxy = 0.0;
    for (std::int32_t k = 0; k < n; ++k) {
        const double dx = static_cast<double>(iX[k]) - mx;
        const double dy = static_cast<double>(iY[k]) - my;
        Sxx += dx * dx;
        Syy += dy * dy;
        Sxy += dx * dy;
    }
    return Sxy / std::sqrt(Syy * Sxx);
}

}  // namespace cmmn

namespace polychoric {

namespace {
std::string variable(const DataSet& data, std::int32_t j) {
    // VarName may be shorter than the list of variables; the bounds test keeps a message from
    // reading past its end.
    const auto k = static_cast<std::size_t>(j);
    return "variable " + VariableLabel(k < data.VarName.size() ? data.VarName[k] : "", k);
}
}  // namespace

void CategoriesInUse(const DataSet& data, std::vector<std::int32_t>& low, std::vector<std::int32_t>& K) {
    low.assign(static_cast<std::size_t>(data.NVar), 0);
    K.assign(static_cast<std::size_t>(data.NVar), 0);
    for (std::size_t j = 0; j < static_cast<std::size_t>(data.NVar); ++j) {
        // Starting values outside the codes 1 to NCat: a column with no value leaves hi below lo,
        // which is how the empty case is recognised below.
        std::int32_t lo = data.NCat[j] + 1, hi = 0;
        const CodeColumn& column = data.Dat.Column(j);
        for (std::size_t k = 0; k < column.size(); ++k) {
            if (column.Missing(k)) continue;
            lo = std::min(lo, column[k]);
            hi = std::max(hi, column[k]);
        }
        low[j] = hi >= lo ? lo : 1;
        // The span from lowest to highest code, so an unused category in between still counts.
        // Codes 2, 4, 2 give low 2 and K 3. A column without values gets low 1 and K 0.
        K[j] = hi >= lo ? hi - lo + 1 : 0;
    }
}

// Throws at the first problem found: the variables in order, then the pairs. Each variable's
// declared categories are tested before the used ones, so the message names the more basic cause.
void CheckUsable(const DataSet& data) {
    std::vector<std::int32_t> low, K;
    CategoriesInUse(data, low, K);
    for (std::int32_t j = 0; j < data.NVar; ++j) {
        const std::int32_t declared = data.NCat[static_cast<std::size_t>(j)];
        if (declared < 2)
            throw UnusableDataError(variable(data, j) + " has " + std::to_string(declared) +
                                    " categor" + (declared == 1 ? "y" : "ies") +
                                    "; at least two are needed");
        const std::int32_t used = K[static_cast<std::size_t>(j)];
        if (used == 0) throw UnusableDataError(variable(data, j) + ": no case has a value");
        if (used < 2)
            throw UnusableDataError(variable(data, j) + ": every case with a value has category " +
                                    std::to_string(data.Written(static_cast<std::size_t>(j), low[static_cast<std::size_t>(j)])) +
                                    "; at least two categories are needed");
    }
    if (!data.HasMissing()) return;  // then every pair has all cases and both variables' categories
    // A variable that varies over all its cases can be constant within a pair. With x = 1, 2, 1
    // and y missing in the second case, the common cases leave x only category 1.
    for (std::int32_t i = 0; i < data.NVar; ++i)
        for (std::int32_t j = i + 1; j < data.NVar; ++j) {
            // The extremes start inverted, so the first common case sets all four. With no common
            // case they stay unequal and would pass the range test, which is why n is tested
            // first.
            std::int32_t n = 0, xLo = INT32_MAX, xHi = INT32_MIN, yLo = INT32_MAX, yHi = INT32_MIN;
            const CodeColumn& xs = data.Dat.Column(static_cast<std::size_t>(i));
            const CodeColumn& ys = data.Dat.Column(static_cast<std::size_t>(j));
            for (std::size_t k = 0; k < xs.size(); ++k) {
                if (xs.Missing(k) || ys.Missing(k)) continue;
                const std::int32_t x = xs[k], y = ys[k];
                ++n;
                xLo = std::min(xLo, x), xHi = std::max(xHi, x), yLo = std::min(yLo, y), yHi = std::max(yHi, y);
            }
            const std::string pair =
                "the pair " + VariablePairLabel(data.VarName, static_cast<std::size_t>(i), static_cast<std::size_t>(j));
            if (n == 0) throw UnusableDataError(pair + " has no case where both are present");
            if (xLo == xHi || yLo == yHi)
                throw UnusableDataError(pair + ": among the " + std::to_string(n) +
                                        " cases where both are present, " + (xLo == xHi ? variable(data, i) : variable(data, j)) +
                                        " has a single category; at least two are needed");
        }
}

// x and y are filled in step, in case order, so equal positions belong to the same case. Either
// may be null when its values are not wanted; what a vector held before is dropped.
std::int32_t PairCases(const Summary& summary, std::size_t i, std::size_t j, std::vector<std::int32_t>* x,
                       std::vector<std::int32_t>* y) {
    std::int32_t n = 0;
    const auto& xs = summary.Xcol[i];
    const auto& ys = summary.Xcol[j];
    if (x) x->clear();
    if (y) y->clear();
    for (std::size_t k = 0; k < xs.size(); ++k) {
        if (xs.Missing(k) || ys.Missing(k)) continue;
        ++n;
        if (x) x->push_back(xs[k]);
        if (y) y->push_back(ys[k]);
    }
    return n;
}

Summary SummariseData(const DataSet& data) {
    const std::size_t nv = static_cast<std::size_t>(data.NVar);
    const std::size_t n = static_cast<std::size_t>(data.N);
    Summary s;
    // Comes first, because the recoded columns, the cumulative proportions and the notes are all
    // built from Low and K.
    CategoriesInUse(data, s.Low, s.K);
    for (std::size_t i = 0; i < nv; ++i) s.Xcol.push_back(data.Dat.Column(i).From(s.Low[i]));
    s.Present.assign(nv, 0);
    for (std::size_t i = 0; i < nv; ++i)
        for (std::size_t k = 0; k < n; ++k) s.Present[i] += !s.Xcol[i].Missing(k);
    const bool missing = data.HasMissing();

    s.r.assign(nv, std::vector<double>(nv, 0.0));
    for (std::size_t i = 0; i < nv; ++i)
        for (std::size_t j = i; j < nv; ++j) {
            if (j == i) {
                s.r[i][i] = 1.0;
                continue;
            }
            double c;
            // Complete data use the columns in place. One missing value anywhere sends every pair
            // through PairCases, which for a pair without gaps copies all its cases and so gives
            // the same correlation.
            if (!missing) {
                c = cmmn::CalcCor(s.Xcol[i].data(), s.Xcol[j].data(), data.N);
            } else {
                // The cases where both are present.
                std::vector<std::int32_t> x, y;
                const std::int32_t common = PairCases(s, i, j, &x, &y);
                c = cmmn::CalcCor(x.data(), y.data(), common);
            }
            s.r[i][j] = c;
            s.r[j][i] = c;
        }

    s.Nk.resize(nv);
    s.Cumx.resize(nv);
    for (std::size_t i = 0; i < nv; ++i) {
        // Counted by the data's own codes, code c at index c - 1, over all declared categories;
        // the unused ones keep 0.
        s.Nk[i].assign(static_cast<std::size_t>(data.NCat[i]), 0);
        const CodeColumn& column = data.Dat.Column(i);
        for (std::size_t k = 0; k < n; ++k)
            if (!column.Missing(k)) s.Nk[i][static_cast<std::size_t>(column[k] - 1)] += 1;
        double sum = 0.0;
        // K - 1 proportions, since the last would be 1, which has no finite normal threshold. With
        // Low 2, K 3 and counts 2, 3, 5 for codes 2 to 4, the sums 2 and 5 over 10 present cases
        // give 0.2 and 0.5. An unused category between used ones repeats the proportion before it.
        for (std::int32_t k = 0; k <= s.K[i] - 2; ++k) {
            sum += s.Nk[i][static_cast<std::size_t>(s.Low[i] - 1 + k)];
            s.Cumx[i].push_back(sum / static_cast<double>(s.Present[i]));
        }
        // The highest used code: Low 2 and K 3 give 4. With five declared categories, categories 1
        // and 5 then get a note each, while a gap inside the range gets none.
        const std::int32_t high = s.Low[i] + s.K[i] - 1;
        auto unused = [&](std::int32_t from, std::int32_t to) {
            std::string which = from == to ? "category " + std::to_string(from) + " is"
                                           : "categories " + std::to_string(from) + " to " + std::to_string(to) + " are";
            s.notes.push_back(variable(data, static_cast<std::int32_t>(i)) + ": " + which +
                              " used by no case; analysed with categories " + std::to_string(s.Low[i]) + " to " +
                              std::to_string(high) + " (as if the unused ones did not exist)");
        };
        if (s.Low[i] > 1) unused(1, s.Low[i] - 1);
        if (high < data.NCat[i]) unused(high + 1, data.NCat[i]);
    }

    // Thresholds in the same ascending order as Cumx, K - 1 for each variable; the chains receive
    // them as Cx and Cy.
    s.Cx.resize(nv);
    for (std::size_t i = 0; i < nv; ++i)
        for (double p : s.Cumx[i]) s.Cx[i].push_back(calcC::calc_z_normal(p));
    return s;
}

}  // namespace polychoric
