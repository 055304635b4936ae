#pragma once
// The bivariate normal distribution function at a fixed set of corners as a
// power series in the correlation (the tetrachoric series), for deciding
// chain steps: once the coefficients of the thresholds are known, a table at
// any rho costs one Horner sum per corner instead of a quadrature with an
// exp per node and corner. Its error bound is proven term by term from
// Cramer's bound on Hermite polynomials (docs/bounds.md, section 3), so it
// can be added to the step's bracket like the quadrature's.
//
//   P(X <= a, Y <= b) = Phi(a) Phi(b) + phi(a) phi(b) sum_{n >= 0} He_n(a) He_n(b) rho^(n+1) / (n+1)!
//
// (He_n the probabilists' Hermite polynomials; M. G. Kendall, "Proof of
// relations connected with the tetrachoric series and its generalization",
// Biometrika 32, 1941, 196-198.)

#include <cstdint>
#include <vector>

namespace cmmn {

class TetrachoricSeries {
public:
    // Corner c is P(X <= x[cx[c]], Y <= y[cy[c]]); phiPhi[c] is the product
    // of the two margins as the caller computes it (its error is the caller's).
    TetrachoricSeries(std::vector<double> x, std::vector<double> y, std::vector<std::int32_t> cx,
                      std::vector<std::int32_t> cy, std::vector<double> phiPhi);

    // The series applies for |rho| below this; beyond it the terms grow too many.
    static constexpr double kRhoLimit = 0.925;
    // Thresholds beyond this, where the coefficients' scale would leave double's range, are refused.
    static constexpr double kThresholdLimit = 30.0;
    // Whether every threshold is finite and within kThresholdLimit.
    static bool Applies(const std::vector<double>& x, const std::vector<double>& y);

    // out[c] for every corner at rho, and a bound on each value's absolute
    // error besides phiPhi's own. False (and nothing written) where |rho| is
    // too large or the terms would exceed the memory allowed.
    bool Lower(double rho, double* out, double& error);

    // The terms summed and the bound on the error for |rho| up to the top of
    // rho's band: what Lower uses (exposed for the tests).
    struct Band {
        std::int32_t terms = 0;
        double error = 0.0;
    };
    static bool BandOf(double rho, Band& band);

private:
    void grow(std::int32_t terms);

    std::vector<double> x_, y_, phiPhi_;
    std::vector<std::int32_t> cx_, cy_;
    std::size_t corners_;
    std::size_t stride_;  // corners rounded up to whole lanes
    // Per threshold: He_n / sqrt(n!) for n below terms_, in extended precision.
    std::vector<std::vector<long double>> hx_, hy_;
    std::vector<long double> densityX_, densityY_;
    // Row m - 1 holds every corner's coefficient of rho^m, m = 1..terms_.
    std::vector<double> coefficients_;
    std::int32_t terms_ = 0;
};

// For every corner c < n: out[c] = the sum of b_m rho^m over m = 1..terms,
// b_m = coef[(m - 1) * stride + c], terms a multiple of 4, by Horner's rule
// in four chains of rho^4 (each term's share of the roundings is at most
// gamma_{2 terms + 16} of it), plus constant[c] (one more rounding). stride
// is a multiple of 8 and at least n, and coef and constant hold whole groups
// of stride (every lane reads whole groups). In SIMD lanes (VectorExp.cpp).
void SeriesLanes(const double* coef, int stride, int terms, double rho, int n, const double* constant, double* out);

}  // namespace cmmn
