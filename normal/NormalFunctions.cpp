#include "NormalFunctions.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace cmmn {

double phi(double x) { return std::exp(x * (-0.5) * x) / kSqrtTwoPi; }

// Above kSeriesLimit a closed tail form replaces the series: the two agree to
// within 1e-16 there (tested), and the series needs at most 35 passes below it.
// The series is D. F. Kerridge and G. W. Cook's ("Yet another series for the
// normal integral", Biometrika 63(2), 1976, 401-403); the tail multiplies
// phi(z)/z by 1 - 1/d with d = z^2 + 3 - 1/(0.22 z^2 + 0.704), a rational
// correction of the Mills ratio, whose two constants are the algorithm's own.
constexpr double kTailSlope = 0.22, kTailIntercept = 0.704;

double normal_0_to_z(double z) {
    z = std::fabs(z);
    if (z > kSeriesLimit) {
        const double w = z * z;
        const double e = std::exp(w * (-0.5));
        const double d = (w + 3.0) - 1.0 / (w * kTailSlope + kTailIntercept);
        const double q = e * (1.0 - 1.0 / d);
        return 0.5 - q / (kSqrtTwoPi * z);
    }
    if (z > 0.0) {
        // u carries the odd and v the even terms of the recurrence; k is the next index.
        const double y = (z * 0.25) * z;
        double u = y;
        double v = (y - 1.0) * y * 0.5;
        double k = 3.0;
        double S = v / 3.0 + 1.0;
        double prev;
        do {
            u = (v - u) * y / k;
            k = k + 1.0;
            prev = S;
            v = (u - v) * y / k;
            k = k + 1.0;
            S = v / k + S;
        } while (S != prev);
        return std::exp(y * (-0.5)) * z * S / kSqrtTwoPi;
    }
    return 0.0;
}

double Cum_NormalKC(double z) {
    if (z < 0.0 || std::isnan(z)) {
        const double r = 0.5 - normal_0_to_z(std::fabs(z));
        if (r >= 0.0 || std::isnan(r)) return r;
        return 0.0;
    }
    if (z == 0.0) return 0.5;
    const double r = normal_0_to_z(z) + 0.5;
    if (r > 1.0) return 1.0;
    return r;
}

double sqr(double x) { return x * x; }

}  // namespace cmmn

namespace calcC {

double calc_p_normal(double z) { return cmmn::Cum_NormalKC(z); }

double dcalc_p_normal(double z) { return std::exp(z * (-0.5) * z) / cmmn::kSqrtTwoPi; }

double calc_z_normal(double p) {
    if (p <= 0.0 || p >= 1.0) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.17g", p);
        throw std::domain_error(std::string("calc_z_normal: p = ") + buf +
                                " has no finite normal quantile (0 < p < 1 is required)");
    }
    double x = 0.0;
    Newton(x, p, calc_p_normal, dcalc_p_normal, 1e-12);
    return x;
}

void Newton(double& x, double c, RealFunction f, RealFunction df, double acc) {
    for (int n = 1; n <= 20; ++n) {
        const double x_old = x;
        const double x_new = (c - f(x_old)) / df(x_old) + x_old;
        x = x_new;
        const double step = std::fabs(x_new - x_old);
        const double size = std::fabs(x_new) + std::fabs(x_old);
        const double bound = size * acc;
        if (step < bound || std::isnan(step) || std::isnan(bound)) return;
        if (size < 1e-14 || std::isnan(size)) return;
    }
    double lower = x - 1.0;
    while (f(lower) >= c) lower = lower - 1.0;
    double upper = x + 1.0;
    while (f(upper) <= c) upper = upper + 1.0;
    Bisection(f, 1.0, c, lower, upper, x, acc);
}

void Bisection(RealFunction f, double s, double c, double L_b, double U_b, double& Root,
               double acc) {
    if ((f(U_b) - c) * (f(L_b) - c) > 0.0)
        throw std::invalid_argument("上限と下限の組み合わせが不適切です。");
    for (;;) {
        const double mid = (L_b + U_b) * 0.5;
        if ((f(mid) - c) * s > 0.0)
            U_b = mid;
        else
            L_b = mid;
        const double width = std::fabs(U_b - L_b);
        const double bound = std::fabs(U_b) * acc;
        if (width < bound || std::isnan(width) || std::isnan(bound)) break;
        if (std::fabs(L_b) + std::fabs(U_b) < 1e-14) break;
    }
    Root = (L_b + U_b) * 0.5;
}

}  // namespace calcC
