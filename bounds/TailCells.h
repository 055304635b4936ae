#pragma once
// Rectangle probabilities of a standard bivariate normal pair accurate in
// relative terms, however small: far-corner cells near |rho| = 1 are far
// below the absolute error of any difference of distribution functions, and
// only their logarithm computed directly keeps them apart from 0.

#include <cstdint>

namespace cmmn {

// log P(x1 < X <= x2, y1 < Y <= y2) for correlation r, |r| < 1; the ends may
// be infinite, x1 < x2 and y1 < y2. The integrand over x, the density times
// the conditional mass of the y range (both log-concave), is integrated from
// its mode outwards in logarithms, with tail-accurate normal masses. Relative
// error of the probability below kTailCellError for log P above -700
// (measured: docs/bounds.md, section 4).
double LogRectangleProbability(double x1, double x2, double y1, double y2, double r);

inline constexpr double kTailCellError = 2e-10;

// log of the upper normal tail, log P(Z > u), accurate in relative terms for
// every u (an asymptotic series where erfc underflows).
double LogNormalUpper(double u);

}  // namespace cmmn
