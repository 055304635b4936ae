#pragma once
// Probabilities of rectangles under a standard bivariate normal (X, Y) with
// correlation rho. Letter code: n = lowest category (open below), c = interior
// (two cuts), p = highest (open above); first letter X, second Y. Each reduces
// to one adaptive quadrature (acc 1e-10, depth 5) of the conditional
// probability of one range given the other variable.
//
// Preconditions (unchecked): finite ordered cuts, |a| below ~710, rho in [-1, 1].
// Equal cuts give exactly 0.

#include <cmath>

#include "NormalFunctions.h"

namespace cmmn {

namespace detail {
// L(u, v) = Phi((u - rho*v) / sqrt(1 - rho*rho)): the conditional probability
// of lying at or below u given the other variable at v.
inline double L(double rho, double u, double v) {
    return Cum_NormalKC((u - rho * v) / std::sqrt(1.0 - rho * rho));
}
}  // namespace detail

// X open above, integrated in t = -exp(-x) over [-exp(-a), 0].
struct Funcfpp {
    double rho, b;
    Funcfpp(double vrho, double vb) : rho(vrho), b(vb) {}
    double Fx(double x) const { return 1.0 - detail::L(rho, b, x); }
    double Fxfx(double x) const { return phi(x) * Fx(x); }
    double operator()(double t) const { return Fxfx(-std::log(-t)) * (-1.0 / t); }
};
struct Funcfpn {
    double rho, b;
    Funcfpn(double vrho, double vb) : rho(vrho), b(vb) {}
    double Fx(double x) const { return detail::L(rho, b, x); }
    double Fxfx(double x) const { return phi(x) * Fx(x); }
    double operator()(double t) const { return Fxfx(-std::log(-t)) * (-1.0 / t); }
};
// X open below, integrated in t = exp(x) over [0, exp(a)].
struct Funcfnp {
    double rho, b;
    Funcfnp(double vrho, double vb) : rho(vrho), b(vb) {}
    double Fx(double x) const { return 1.0 - detail::L(rho, b, x); }
    double Fxfx(double x) const { return phi(x) * Fx(x); }
    double operator()(double t) const { return Fxfx(std::log(t)) / t; }
};
struct Funcfnn {
    double rho, b;
    Funcfnn(double vrho, double vb) : rho(vrho), b(vb) {}
    double Fx(double x) const { return detail::L(rho, b, x); }
    double Fxfx(double x) const { return phi(x) * Fx(x); }
    double operator()(double t) const { return Fxfx(std::log(t)) / t; }
};
// X interior, integrated in x itself.
struct Funcfcp {
    double rho, b;
    Funcfcp(double vrho, double vb) : rho(vrho), b(vb) {}
    double Fx(double x) const { return 1.0 - detail::L(rho, b, x); }
    double operator()(double x) const { return phi(x) * Fx(x); }
};
struct Funcfcn {
    double rho, b;
    Funcfcn(double vrho, double vb) : rho(vrho), b(vb) {}
    double Fx(double x) const { return detail::L(rho, b, x); }
    double operator()(double x) const { return phi(x) * Fx(x); }
};
struct Funcfcc {
    double rho, b1, b2;
    Funcfcc(double vrho, double vb1, double vb2) : rho(vrho), b1(vb1), b2(vb2) {}
    double Fx(double x) const { return detail::L(rho, b2, x) - detail::L(rho, b1, x); }
    double operator()(double x) const { return Fx(x) * phi(x); }
};
// X open, Y interior: integrated in y, with the conditional probability of the X range.
struct Funcfpc {
    double rho, a;
    Funcfpc(double vrho, double va) : rho(vrho), a(va) {}
    double Gy(double y) const { return 1.0 - detail::L(rho, a, y); }
    double operator()(double y) const { return phi(y) * Gy(y); }
};
struct Funcfnc {
    double rho, a;
    Funcfnc(double vrho, double va) : rho(vrho), a(va) {}
    double Gy(double y) const { return detail::L(rho, a, y); }
    double operator()(double y) const { return phi(y) * Gy(y); }
};

double CalcPnn(double vrho, double va, double vb);
double CalcPnc(double vrho, double va, double vb1, double vb2);
double CalcPnp(double vrho, double va, double vb);
double CalcPcn(double vrho, double va1, double va2, double vb);
double CalcPcc(double vrho, double va1, double va2, double vb1, double vb2);
double CalcPcp(double vrho, double va1, double va2, double vb);
double CalcPpn(double vrho, double va, double vb);
double CalcPpc(double vrho, double va, double vb1, double vb2);
double CalcPpp(double vrho, double va, double vb);

}  // namespace cmmn
