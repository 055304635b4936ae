#pragma once
// A cheap bivariate normal distribution function with an error bound, for
// deciding Metropolis steps without the adaptive quadrature (its tables are
// BoundedCellTable's). It is not the rectangle arithmetic of CalcPxy and
// never replaces it in a result: it only brackets the true cell probabilities.

namespace cmmn {

// P(X <= h, Y <= k) for a standard bivariate normal pair with correlation r,
// |r| < 1, h and k finite. Gauss-Legendre on the arcsine form of the
// integral over r for |r| < 0.925, the Drezner-Wesolowsky expansion near
// |r| = 1 (A. Genz, "Numerical computation of rectangular bivariate and
// trivariate normal and t probabilities", Statistics and Computing 14, 2004,
// 251-260). Absolute error below kBivariateNormalError.
double BivariateNormalLower(double h, double k, double r);

// Standard normal distribution function from erfc, absolute error below
// kBivariateNormalError as well.
double NormalLower(double z);

// A bound on the absolute error of the two functions above for |r| < 1 and
// finite arguments: 40 times the largest error measured (docs/bounds.md, section 1).
inline constexpr double kBivariateNormalError = 1e-14;

// For every corner c < n: sums[c] = the sum over i < nodes of
// w[i] * (exp((sn[2i] hk[c] - hs[c]) inv[2i]) + exp((sn[2i+1] hk[c] - hs[c]) inv[2i+1])),
// added in order of i from 0 as one chain, every exp by ExpLanes. The
// arguments are formed as written (no contraction), so only the exps differ
// from the scalar sum. (The lanes of the arcsine form, in VectorExp.cpp.)
void ArcsineSums(const double* hk, const double* hs, int n, const double* sn, const double* inv,
                 const double* w, int nodes, double* sums);

}  // namespace cmmn
