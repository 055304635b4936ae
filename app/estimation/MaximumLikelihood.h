#pragma once
// The maximum-likelihood estimate of a pair's correlation with the thresholds
// held fixed (the two-step estimate), beside the posterior: a search of the
// chains' own log likelihood, its standard error, and the closed form at the
// ends rho = 1 and rho = -1, where the search does not reach.

#include <cstdint>
#include <functional>
#include <vector>

namespace MyMCMC {
class MCMCPolyChoric;
}

namespace polychoric {

// The rho in (-1, 1) that maximises logLikelihood, to about 1e-10.
double MaximumLikelihood(const std::function<double(double)>& logLikelihood);

// The standard error of the maximum-likelihood estimate with the thresholds
// held fixed (the two-step estimate's): 1 / sqrt(-L''(mle)), the curvature
// by central differences. NaN when the curvature is not negative.
double MaximumLikelihoodSe(const std::function<double(double)>& logLikelihood, double mle);

// The same from the analytic score and information: the derivative of a
// lower orthant's probability in rho is the bivariate normal density at its
// corner, and the density's own derivative in rho is in closed form, so
// -L'' = sum n (P'^2 / P^2 - P'' / P) over the populated cells. cells holds
// the cell probabilities at mle, (k-1)*Ky + (h-1). NaN unless positive.
double MaximumLikelihoodSeAnalytic(std::int32_t Kx, std::int32_t Ky, const std::int32_t* const* Nkh, const double* Cx,
                                   const double* Cy, const std::vector<double>& cells, double mle);

// The log likelihood at rho = 1 or rho = -1 (sign), where the latent pair is
// X = Y or X = -Y and each cell's probability is the normal mass of the
// overlap of its two intervals: -infinity when a populated cell has none.
double BoundaryLogLikelihood(std::int32_t Kx, std::int32_t Ky, const std::int32_t* const* Nkh, const double* Cx,
                             const double* Cy, int sign);

struct PairMle {
    double mle = 0.0;
    double se = 0.0;  // NaN at a boundary
    // The likelihood rises all the way to |rho| = 1 (for instance a 2x2 table
    // with an empty cell): mle is then 1 or -1.
    bool atBoundary = false;
};

// Newton's search of the chain's table from start with the analytic score
// and information: true, with the maximum (where the step falls below
// kNewtonTolerance) and the information there, when it converges inside
// (-1, 1); false when the steps head for an end or do not settle.
constexpr double kNewtonTolerance = 1e-12;
bool NewtonMaximumLikelihood(const MyMCMC::MCMCPolyChoric& chain, double start, double& mle, double& information);

// Of a chain's table and thresholds (any of the pair's chains: they share
// them): Newton's search from start (the posterior's median), else the
// golden-section search; then the ends and the standard error.
PairMle PairMaximumLikelihood(const MyMCMC::MCMCPolyChoric& chain, double start);

}  // namespace polychoric
