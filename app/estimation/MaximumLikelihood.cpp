#include "estimation/MaximumLikelihood.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <vector>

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

namespace {

struct ScoreAndInformation {
    double score = 0.0, information = 0.0;
    double squares = 0.0;  // sum n (P' / P)^2, positive wherever the score is not 0
};

// L'(rho) and -L''(rho) of the table, from the cell probabilities at rho.
ScoreAndInformation scoreAndInformation(std::int32_t Kx, std::int32_t Ky, const std::int32_t* const* Nkh,
                                        const double* Cx, const double* Cy, const std::vector<double>& cells,
                                        double rho) {
    const double r = rho, q = (1.0 - r) * (1.0 + r);
    // The density at a corner and its derivative in rho; 0 at an infinite corner.
    auto corner = [&](std::int32_t i, std::int32_t j, double& density, double& slope) {
        density = slope = 0.0;
        if (i <= 0 || i >= Kx || j <= 0 || j >= Ky) return;
        const double x = Cx[i - 1], y = Cy[j - 1];
        const double Q = x * x - 2.0 * r * x * y + y * y;
        density = std::exp(-Q / (2.0 * q)) / (2.0 * M_PI * std::sqrt(q));
        slope = density * (r / q + x * y / q - r * Q / (q * q));
    };
    ScoreAndInformation s;
    for (std::int32_t k = 0; k < Kx; ++k)
        for (std::int32_t h = 0; h < Ky; ++h) {
            if (Nkh[k][h] == 0) continue;
            double d1 = 0.0, d2 = 0.0;
            for (const auto& [i, j, sign] : {std::tuple{k + 1, h + 1, 1.0}, std::tuple{k, h + 1, -1.0},
                                             std::tuple{k + 1, h, -1.0}, std::tuple{k, h, 1.0}}) {
                double density, slope;
                corner(i, j, density, slope);
                d1 += sign * density;
                d2 += sign * slope;
            }
            const double p = cells[static_cast<std::size_t>(k * Ky + h)];
            s.score += Nkh[k][h] * (d1 / p);
            s.squares += Nkh[k][h] * ((d1 / p) * (d1 / p));
            s.information += Nkh[k][h] * ((d1 / p) * (d1 / p) - d2 / p);
        }
    return s;
}

double seOf(double information) {
    return information > 0.0 ? 1.0 / std::sqrt(information) : std::numeric_limits<double>::quiet_NaN();
}

}  // namespace

double MaximumLikelihoodSeAnalytic(std::int32_t Kx, std::int32_t Ky, const std::int32_t* const* Nkh, const double* Cx,
                                   const double* Cy, const std::vector<double>& cells, double mle) {
    return seOf(scoreAndInformation(Kx, Ky, Nkh, Cx, Cy, cells, mle).information);
}

bool NewtonMaximumLikelihood(const MyMCMC::MCMCPolyChoric& chain, double start, double& mle, double& information) {
    // Steps of -L'/L'' from the start; the posterior's median lies within a
    // few standard errors of the maximum, where the log likelihood is close
    // to a parabola, so that a handful of steps reach it. Where L'' is not
    // negative (far from the maximum) the step is L' / sum n (P'/P)^2, uphill
    // all the same; the search ends only on a Newton step.
    constexpr double kEdge = 1.0 - 1e-9;  // as far out as the golden-section search goes
    constexpr int kMaxSteps = 30;
    double r = start;
    if (!(std::fabs(r) < kEdge)) return false;
    for (int step = 0; step < kMaxSteps; ++step) {
        const ScoreAndInformation s =
            scoreAndInformation(chain.Kx, chain.Ky, chain.Nkh, chain.Cx, chain.Cy, chain.CellProbabilities(r), r);
        const bool concave = s.information > 0.0;
        if (!std::isfinite(s.score) || !(concave || s.squares > 0.0)) return false;
        const double move = s.score / (concave ? s.information : s.squares);
        if (concave && std::fabs(move) <= kNewtonTolerance) {
            mle = r;
            information = s.information;
            return true;
        }
        // A step past an end goes half way to it instead; steps that keep
        // heading there (the likelihood may rise up to it) run out.
        const double end = move > 0.0 ? kEdge : -kEdge;
        r = std::fabs(r + move) < kEdge ? r + move : r + (end - r) / 2.0;
    }
    return false;
}

PairMle PairMaximumLikelihood(const MyMCMC::MCMCPolyChoric& chain, double start) {
    PairMle m;
    const auto L = [&](double rho) { return chain.LProbAll(rho); };
    double information = 0.0;
    const bool newton = NewtonMaximumLikelihood(chain, start, m.mle, information);
    if (!newton) m.mle = MaximumLikelihood(L);
    // The search keeps clear of the ends; the ends themselves have a closed
    // form to compare with. A likelihood that rises, or stays flat, up to an
    // end on the search's side has its maximum there. The chain's log
    // likelihood lies within cmmn::CheckedCells::LogLikelihoodError of the
    // true one at every rho, far inside the comparison's allowance, so a
    // big cell's quadrature cannot raise a spurious interior maximum.
    const double best = L(m.mle);
    for (const int sign : {1, -1}) {
        const double end = BoundaryLogLikelihood(chain.Kx, chain.Ky, chain.Nkh, chain.Cx, chain.Cy, sign);
        if (end >= best - 1e-6 * (1.0 + std::fabs(best)) && sign * m.mle > 0.0) {
            m.mle = sign;
            m.atBoundary = true;
        }
    }
    m.se = m.atBoundary ? std::numeric_limits<double>::quiet_NaN()
           : newton     ? seOf(information)
                        : MaximumLikelihoodSeAnalytic(chain.Kx, chain.Ky, chain.Nkh, chain.Cx, chain.Cy,
                                                      chain.CellProbabilities(m.mle), m.mle);
    return m;
}

}  // namespace polychoric
