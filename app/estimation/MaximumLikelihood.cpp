#include "estimation/MaximumLikelihood.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "BivariateNormal.h"
#include "MCMCPolyChoric.h"

namespace polychoric {

double MaximumLikelihood(const std::function<double(double)>& logLikelihood) {
    // Golden-section search; the log likelihood of a contingency table is
    // unimodal in rho, and the search keeps clear of the ends of (-1, 1).
    const double invPhi = (std::sqrt(5.0) - 1.0) / 2.0;
    double a = -1.0 + 1e-9, b = 1.0 - 1e-9;
    double c = b - invPhi * (b - a), d = a + invPhi * (b - a);
    double fc = logLikelihood(c), fd = logLikelihood(d);
    while (b - a > 1e-10) {
        if (fc > fd) {
            b = d;
            d = c;
            fd = fc;
            c = b - invPhi * (b - a);
            fc = logLikelihood(c);
        } else {
            a = c;
            c = d;
            fc = fd;
            d = a + invPhi * (b - a);
            fd = logLikelihood(d);
        }
    }
    return (a + b) / 2.0;
}

double MaximumLikelihoodSe(const std::function<double(double)>& logLikelihood, double mle) {
    // A step wide enough that the quadrature's noise (about 1e-10 of the
    // value) stays far below the second difference, and inside (-1, 1).
    const double h = std::min(1e-3, (1.0 - std::fabs(mle)) / 2.0);
    if (!(h > 0.0)) return std::numeric_limits<double>::quiet_NaN();
    const double curvature = (logLikelihood(mle + h) - 2.0 * logLikelihood(mle) + logLikelihood(mle - h)) / (h * h);
    return curvature < 0.0 ? 1.0 / std::sqrt(-curvature) : std::numeric_limits<double>::quiet_NaN();
}

double BoundaryLogLikelihood(std::int32_t Kx, std::int32_t Ky, const std::int32_t* const* Nkh, const double* Cx,
                             const double* Cy, int sign) {
    const double inf = std::numeric_limits<double>::infinity();
    double sum = 0.0;
    for (std::int32_t k = 0; k < Kx; ++k)
        for (std::int32_t h = 0; h < Ky; ++h) {
            if (Nkh[k][h] == 0) continue;
            const double xlo = k == 0 ? -inf : Cx[k - 1], xhi = k == Kx - 1 ? inf : Cx[k];
            double ylo = h == 0 ? -inf : Cy[h - 1], yhi = h == Ky - 1 ? inf : Cy[h];
            if (sign < 0) {  // X = -Y: X lies in (-yhi, -ylo)
                const double t = -ylo;
                ylo = -yhi;
                yhi = t;
            }
            const double lo = std::max(xlo, ylo), hi = std::min(xhi, yhi);
            const double p = hi > lo ? cmmn::NormalLower(hi) - cmmn::NormalLower(lo) : 0.0;
            if (!(p > 0.0)) return -inf;
            sum += Nkh[k][h] * std::log(p);
        }
    return sum;
}

PairMle PairMaximumLikelihood(const MyMCMC::MCMCPolyChoric& chain) {
    PairMle m;
    const auto L = [&](double rho) { return chain.LProbAll(rho); };
    m.mle = MaximumLikelihood(L);
    // The search keeps clear of the ends, where the quadrature is least
    // accurate; the ends themselves have a closed form to compare with.
    const double best = L(m.mle);
    for (const int sign : {1, -1}) {
        const double end = BoundaryLogLikelihood(chain.Kx, chain.Ky, chain.Nkh, chain.Cx, chain.Cy, sign);
        if (end >= best - 1e-6 * (1.0 + std::fabs(best)) && sign * m.mle > 0.9) {
            m.mle = sign;
            m.atBoundary = true;
        }
    }
    m.se = m.atBoundary ? std::numeric_limits<double>::quiet_NaN() : MaximumLikelihoodSe(L, m.mle);
    return m;
}

}  // namespace polychoric
