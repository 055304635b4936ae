#pragma once
// The chain's bounds on its log likelihood from a bounded table's cells
// (MCMCPolyChoric::LogLikelihoodBounds), in SIMD lanes (VectorExp.cpp);
// kBoundLogError is proven in docs/bounds.md, section 2.

namespace cmmn {

// The sums a chain's bounds on its log likelihood are made of, over the
// cells i < cells, with e_i = inexact[i] cornerError + fixedError and
// low_i = 1 / (p[i] - e_i):
//   spread = sum n[i] e_i low_i
//   excess = sum n[i] max(narrow[i] narrowFactor low_i, wideExcess)
//   centre = sum n[i] L(p[i]), magnitude = sum |n[i] L(p[i])|
// with a shorter logarithm L, |L(x) - log(x)| <= kBoundLogError |log(x)|,
// in some order, each operation rounded once; ok is false if some
// p[i] - e_i > 1e-300 fails (or is NaN), and then the sums mean nothing.
inline constexpr double kBoundLogError = 1e-10;
struct BoundInputs {
    const double *p, *inexact, *narrow, *n;
    int cells;
    double cornerError, fixedError, narrowFactor, wideExcess;
};
struct BoundOutputs {
    double spread = 0.0, excess = 0.0, centre = 0.0, magnitude = 0.0;
    bool ok = true;
};
BoundOutputs BoundSums(const BoundInputs& in);

}  // namespace cmmn
