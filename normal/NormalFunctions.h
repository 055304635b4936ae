#pragma once
// Standard normal density, distribution function and quantile.

namespace cmmn {

// 2*pi as a double and the square root of that double.
inline constexpr double kTwoPi = 6.283185307179586;
inline constexpr double kSqrtTwoPi = 2.5066282746310002;
// Where normal_0_to_z leaves its series for the closed tail form (see NormalFunctions.cpp).
inline constexpr double kSeriesLimit = 6.8;

// exp(x*(-0.5)*x) / sqrt(2*pi)
double phi(double x);
// Mass of the standard normal between 0 and |z|; 0 for z = 0 and for NaN.
// Kerridge-Cook series about z/2 up to 6.8, a closed tail form above.
double normal_0_to_z(double z);
// Phi(z), to an absolute accuracy, held within [0, 1]; Phi(NaN) = 0.5.
double Cum_NormalKC(double z);
double sqr(double x);

}  // namespace cmmn

namespace calcC {

using RealFunction = double (*)(double);

double calc_p_normal(double z);
double dcalc_p_normal(double z);
// Standard normal quantile. Requires 0 < p < 1: throws std::domain_error
// naming p for p <= 0 or p >= 1 (no finite quantile exists; the search would
// never end). NaN yields NaN.
double calc_z_normal(double p);
// Solves f(x) = c for increasing f, starting from x; falls back to bracketing
// and Bisection after 20 steps.
void Newton(double& x, double c, RealFunction f, RealFunction df, double acc);
// Root of f(x) = c in [L_b, U_b]; s > 0 for increasing f, s < 0 for decreasing.
// Throws std::invalid_argument when both ends lie strictly on one side of c.
void Bisection(RealFunction f, double s, double c, double L_b, double U_b, double& Root,
               double acc);

}  // namespace calcC
