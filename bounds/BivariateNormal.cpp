/*
 * Evaluates the normal distribution functions one value at a time; each bivariate call builds its
 * own Kernel for r.
 */
#include "BivariateNormal.h"

#include <cmath>

#include "BivariateKernel.h"

namespace cmmn {

namespace {

constexpr double kSqrtHalf = 0.70710678118654752440084436210485;

}  // namespace

double NormalLower(double z) { return 0.5 * std::erfc(-z * kSqrtHalf); }

double BivariateNormalLower(double h, double k, double r) {
    return bivariate::Kernel(r).Lower(h, k, NormalLower(h), NormalLower(k));
}

}  // namespace cmmn
