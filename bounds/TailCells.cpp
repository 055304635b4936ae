#include "TailCells.h"

#include <cmath>
#include <initializer_list>
#include <limits>

namespace cmmn {

namespace {

constexpr double kLogSqrtTwoPi = 0.91893853320467274178032973640562;
constexpr double kSqrtHalf = 0.70710678118654752440084436210485;
// Beyond this |x| the density is below 1e-322: nothing representable lies there.
constexpr double kReach = 38.5;
// The integrand is dropped where it lies this far (in log) below its mode:
// by log-concavity the part dropped is below e^-40 of the whole.
constexpr double kDrop = 40.0;
// What the Gauss-Kronrod error estimates of a side may sum to, relative to
// the side's least value; the estimates are far above the true error.
constexpr double kTolerance = 1e-11;

// 15-point Kronrod nodes and weights with the embedded 7-point Gauss weights.
constexpr double kXk[8] = {0.991455371120812639206854697526329, 0.949107912342758524526189684047851,
                           0.864864423359769072789712788640926, 0.741531185599394439863864773280788,
                           0.586087235467691130294144845693013, 0.405845151377397166906606412076961,
                           0.207784955007898467600689403773245, 0.0};
constexpr double kWk[8] = {0.022935322010529224963732008058970, 0.063092092629978553290700663189204,
                           0.104790010322250183839876322541518, 0.140653259715525918745189590510238,
                           0.169004726639267902826583426598550, 0.190350578064785409913256402421014,
                           0.204432940075298892414161999234649, 0.209482141084727828012999174891714};
constexpr double kWg[4] = {0.129484966168869693270611432679082, 0.279705391489276667901467771423780,
                           0.381830050505118944950369775488975, 0.417959183673469387755102040816327};

// log(exp(a) - exp(b)) for a >= b.
double logDiff(double a, double b) {
    if (b == -std::numeric_limits<double>::infinity()) return a;
    return a + std::log(-std::expm1(b - a));
}

// log P(u1 < Z <= u2), u1 < u2, either end possibly infinite.
double logMass(double u1, double u2) {
    if (u1 >= 0.0) return logDiff(LogNormalUpper(u1), LogNormalUpper(u2));
    if (u2 <= 0.0) return logDiff(LogNormalUpper(-u2), LogNormalUpper(-u1));
    // Both tails outside the range are at most 1/2: no cancellation.
    return std::log1p(-(std::exp(LogNormalUpper(-u1)) + std::exp(LogNormalUpper(u2))));
}

struct Integrand {
    double y1, y2, r, s;
    double operator()(double x) const {
        // Infinite y ends give infinite arguments, as the conditional mass needs.
        const double u1 = (y1 - r * x) / s, u2 = (y2 - r * x) / s;
        if (!(u1 < u2)) return -std::numeric_limits<double>::infinity();
        return -0.5 * x * x - kLogSqrtTwoPi + logMass(u1, u2);
    }
};

// Gauss-Kronrod (7, 15) of exp(f(x) - top) over [a, b]: the 15-point value and
// its distance from the 7-point one.
struct Panel {
    double a, b, value, error;
};
Panel kronrod(const Integrand& f, double top, double a, double b) {
    const double half = (b - a) / 2.0, mid = (a + b) / 2.0;
    const double centre = std::exp(f(mid) - top);
    double k = kWk[7] * centre, g = kWg[3] * centre;
    for (int i = 0; i < 7; ++i) {
        const double v = std::exp(f(mid - half * kXk[i]) - top) + std::exp(f(mid + half * kXk[i]) - top);
        k += kWk[i] * v;
        if (i % 2 == 1) g += kWg[i / 2] * v;
    }
    return {a, b, k * half, std::fabs(k - g) * half};
}

// Globally adaptive: the panel with the largest error estimate is halved
// until the estimates sum to tol, within a fixed number of panels (the
// integrand is smooth but for one steep shoulder, so few are needed).
double integrate(const Integrand& f, double top, double a, double b, double tol) {
    constexpr int kPanels = 400;
    Panel panels[kPanels];
    int n = 1;
    panels[0] = kronrod(f, top, a, b);
    for (;;) {
        double error = 0.0;
        int worst = 0;
        for (int i = 0; i < n; ++i) {
            error += panels[i].error;
            if (panels[i].error > panels[worst].error) worst = i;
        }
        if (error <= tol || n + 1 > kPanels) break;
        const Panel p = panels[worst];
        const double mid = (p.a + p.b) / 2.0;
        panels[worst] = kronrod(f, top, p.a, mid);
        panels[n++] = kronrod(f, top, mid, p.b);
    }
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += panels[i].value;
    return sum;
}

// Where f falls to level between from (f above level) and to.
double crossing(const Integrand& f, double from, double to, double level) {
    if (f(to) >= level) return to;
    // The ends need not be sharp: they only bound the range integrated.
    for (int i = 0; i < 24 && from != to; ++i) {
        const double m = (from + to) / 2.0;
        if (m == from || m == to) break;
        (f(m) >= level ? from : to) = m;
    }
    return to;
}

}  // namespace

double LogNormalUpper(double u) {
    if (u < 35.0) return std::log(0.5 * std::erfc(u * kSqrtHalf));
    // log(phi(u)/u) + log(1 - 1/u^2 + 3/u^4 - ...), the terms of (2n-1)!!.
    const double w = 1.0 / (u * u);
    double series = 0.0, term = 1.0;
    for (int n = 1; n <= 7; ++n) {
        term *= -(2.0 * n - 1.0) * w;
        series += term;
    }
    return -0.5 * u * u - kLogSqrtTwoPi - std::log(u) + std::log1p(series);
}

double LogRectangleProbability(double x1, double x2, double y1, double y2, double r) {
    const double s = std::sqrt((1.0 - r) * (1.0 + r));
    const Integrand f{y1, y2, r, s};
    const double lo = std::fmax(x1, -kReach), hi = std::fmin(x2, kReach);
    if (!(lo < hi)) return -std::numeric_limits<double>::infinity();
    // The mode of a log-concave function by golden sections.
    const double g = 0.6180339887498949;
    double a = lo, b = hi, c = b - g * (b - a), d = a + g * (b - a);
    double fc = f(c), fd = f(d);
    // Only a split point: to a small part of the narrowest scale, s.
    for (int i = 0; i < 90 && b - a > 1e-4 * s; ++i) {
        if (fc >= fd) {
            b = d, d = c, fd = fc;
            c = b - g * (b - a), fc = f(c);
        } else {
            a = c, c = d, fc = fd;
            d = a + g * (b - a), fd = f(d);
        }
    }
    double m = (a + b) / 2.0, top = f(m);
    for (double e : {lo, hi})
        if (f(e) > top) m = e, top = f(e);
    if (top == -std::numeric_limits<double>::infinity()) return top;
    const double left = crossing(f, m, lo, top - kDrop), right = crossing(f, m, hi, top - kDrop);
    // Each side is at least its width / kDrop (the chord below a concave log):
    // the tolerance is relative to that.
    double sum = 0.0;
    if (left < m) sum += integrate(f, top, left, m, kTolerance * (m - left) / kDrop);
    if (m < right) sum += integrate(f, top, m, right, kTolerance * (right - m) / kDrop);
    return top + std::log(sum);
}

}  // namespace cmmn
