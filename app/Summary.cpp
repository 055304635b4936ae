/*
 * Checks that coded data can be estimated and derives the starting statistics from them.
 * CheckUsable has to pass first, since it rules out the columns that would give infinite
 * thresholds or undefined correlations. SummariseData then turns the rows into columns and works
 * from those: correlations, counts, cumulative proportions and thresholds, each built from the one
 * before where needed. Every block is written to the report as soon as it is complete, so the
 * order of the code is also the order of the report.
 */
#include "Summary.h"

#include <cmath>
#include <string>

#include "NormalFunctions.h"
#include "ResultReport.h"

namespace cmmn {

// The means are found first and the deviations summed in a second pass. For 1,2,3 against 1,3,2
// both means are 2, Sxx and Syy are 2, Sxy is 1, and the result is 0.5.
double CalcCor(const std::int32_t* iX, const std::int32_t* iY, std::int32_t n) {
    double* x = new double[n];
    double* y = new double[n];
    double Sx = 0.0, Sy = 0.0;
    for (std::int32_t k = 0; k < n; ++k) {
        x[k] = static_cast<double>(iX[k]);
        y[k] = static_cast<double>(iY[k]);
        Sx += x[k];
        Sy += y[k];
    }
    const double mx = Sx / static_cast<double>(n);
    const double my = Sy / static_cast<double>(n);
    double Sxx = 0.0, Syy = 0.0, Sxy = 0.0;
    for (std::int32_t k = 0; k < n; ++k) {
        const double dx = x[k] - mx;
        const double dy = y[k] - my;
        Sxx += dx * dx;
        Syy += dy * dy;
        Sxy += dx * dy;
    }
    delete[] x;
    delete[] y;
    return Sxy / std::sqrt(Syy * Sxx);
}

}  // namespace cmmn

namespace polychoric {

namespace {
// The number counts from 0, so the first variable is Var-0.
std::string variable(const DataSet& data, std::int32_t j) {
    const std::string& name = data.VarName[static_cast<std::size_t>(j)];
    return "variable Var-" + std::to_string(j) + (name.empty() ? "" : " (" + name + ")");
}
}  // namespace

void CheckUsable(const DataSet& data) {
    for (std::int32_t j = 0; j < data.NVar; ++j) {
        const std::int32_t K = data.NCat[static_cast<std::size_t>(j)];
        if (K < 2)
            throw UnusableDataError(variable(data, j) + " has " + std::to_string(K) +
                                    " categor" + (K == 1 ? "y" : "ies") +
                                    "; at least two are needed");
        // Only the two end categories matter. With K = 4, codes 1, 2 and 4 pass although 3 is
        // empty; its cumulative proportion just repeats the one before. Data without rows fail at
        // the first variable.
        bool lowest = false, highest = false;
        for (const auto& row : data.Dat) {
            lowest = lowest || row[static_cast<std::size_t>(j)] == 1;
            highest = highest || row[static_cast<std::size_t>(j)] == K;
        }
        if (!lowest)
            throw UnusableDataError(variable(data, j) +
                                    ": no case has its lowest category (1), so its lowest "
                                    "threshold would be minus infinity");
        if (!highest)
            throw UnusableDataError(variable(data, j) + ": no case has its highest category (" +
                                    std::to_string(K) +
                                    "), so its highest threshold would be plus infinity");
    }
}

Summary SummariseData(const DataSet& data, ResultReport& report) {
    const std::size_t nv = static_cast<std::size_t>(data.NVar);
    const std::size_t n = static_cast<std::size_t>(data.N);
    Summary s;
    // One contiguous column per variable, as CalcCor takes plain arrays.
    s.Xcol.assign(nv, std::vector<std::int32_t>(n));
    for (std::size_t k = 0; k < n; ++k)
        for (std::size_t i = 0; i < nv; ++i) s.Xcol[i][k] = data.Dat[k][i];

    s.r.assign(nv, std::vector<double>(nv, 0.0));
    // Only the upper triangle is computed and then mirrored, which keeps the matrix exactly
    // symmetric: three variables need three correlations.
    for (std::size_t i = 0; i < nv; ++i)
        for (std::size_t j = i; j < nv; ++j) {
            if (j == i) {
                s.r[i][i] = 1.0;
                continue;
            }
            const double c = cmmn::CalcCor(s.Xcol[i].data(), s.Xcol[j].data(), data.N);
            s.r[i][j] = c;
            s.r[j][i] = c;
        }
    report.WriteCorrelations(s.r);

    s.Nk.resize(nv);
    s.Cumx.resize(nv);
    for (std::size_t i = 0; i < nv; ++i) {
        s.Nk[i].assign(static_cast<std::size_t>(data.NCat[i]), 0);
        // Code c is counted at index c - 1, so codes must already lie in 1..NCat; another value
        // would index outside the vector.
        for (std::size_t k = 0; k < n; ++k) s.Nk[i][static_cast<std::size_t>(s.Xcol[i][k] - 1)] += 1;
        double sum = 0.0;
        // Stops before the last category, whose proportion would be 1. Counts 2, 3, 5 of 10 cases
        // give 0.2 and 0.5.
        for (std::int32_t k = 0; k <= data.NCat[i] - 2; ++k) {
            sum += s.Nk[i][static_cast<std::size_t>(k)];
            s.Cumx[i].push_back(sum / static_cast<double>(data.N));
        }
    }
    report.WriteCumulative(data.NCat, s.Cumx);

    s.Cx.resize(nv);
    // Each p lies strictly between 0 and 1 because CheckUsable found both end categories occupied.
    for (std::size_t i = 0; i < nv; ++i)
        for (double p : s.Cumx[i]) s.Cx[i].push_back(calcC::calc_z_normal(p));
    report.WriteThresholds(data.NCat, s.Cx);
    return s;
}

}  // namespace polychoric
