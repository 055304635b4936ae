#pragma once
// exp and log in SIMD lanes for the bounded tables, where a result needs a
// proven error bound but not glibc's bits. Never used for anything a report shows.
// Lanes as Cum_NormalKC_n chooses them (POLYCHORIC_SIMD forces one path).

namespace cmmn {

// |ExpLanes(x) - exp(x)| <= kExpLanesError * exp(x) for -708 <= x <= 709;
// below -708 the result is 0, within exp(-708) < 4e-308 of the truth. The
// proof is at the function.
inline constexpr double kExpLanesError = 1e-15;

// out[i] = ExpLanes(x[i]) for i < n; x and out may be the same array.
void ExpLanes_n(const double* x, double* out, int n);

// |LogLanes(x) - log(x)| <= kLogLanesError * |log(x)| for every normal
// x > 0 (x >= 2^-1022); LogLanes(1) = 0. The proof is at the function.
inline constexpr double kLogLanesError = 2e-15;

// out[i] = LogLanes(x[i]) for i < n; x and out may be the same array.
void LogLanes_n(const double* x, double* out, int n);

// For every corner c < n: sums[c] = the sum over i < nodes of
// w[i] * (exp((sn[2i] hk[c] - hs[c]) inv[2i]) + exp((sn[2i+1] hk[c] - hs[c]) inv[2i+1])),
// added in order of i from 0 as one chain, every exp by ExpLanes. The
// arguments are formed as written (no contraction), so only the exps differ
// from the scalar sum.
void ArcsineSums(const double* hk, const double* hs, int n, const double* sn, const double* inv,
                 const double* w, int nodes, double* sums);

// For every corner c < n: out[c] = the sum of b_m rho^m over m = 1..terms,
// b_m = coef[(m - 1) * stride + c], terms a multiple of 4, by Horner's rule
// in four chains of rho^4 (each term's share of the roundings is at most
// gamma_{2 terms + 16} of it), plus constant[c] (one more rounding). stride
// is a multiple of 8 and at least n, and coef and constant hold whole groups
// of stride (every lane reads whole groups).
void SeriesLanes(const double* coef, int stride, int terms, double rho, int n, const double* constant, double* out);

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
