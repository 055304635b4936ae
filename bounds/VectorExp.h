#pragma once
// exp and log in SIMD lanes for the bounded tables, where a result needs a
// proven error bound but not glibc's bits. Never used for anything a report shows.
// Lanes as Cum_NormalKC_n chooses them (POLYCHORIC_SIMD forces one path).

namespace cmmn {

// |ExpLanes(x) - exp(x)| <= kExpLanesError * exp(x) for -708 <= x <= 709;
// below -708 the result is 0, within exp(-708) < 4e-308 of the truth
// (docs/bounds.md, section 2).
inline constexpr double kExpLanesError = 1e-15;

// out[i] = ExpLanes(x[i]) for i < n; x and out may be the same array.
void ExpLanes_n(const double* x, double* out, int n);

// |LogLanes(x) - log(x)| <= kLogLanesError * |log(x)| for every normal
// x > 0 (x >= 2^-1022); LogLanes(1) = 0 (docs/bounds.md, section 2).
inline constexpr double kLogLanesError = 2e-15;

// out[i] = LogLanes(x[i]) for i < n; x and out may be the same array.
void LogLanes_n(const double* x, double* out, int n);

}  // namespace cmmn
