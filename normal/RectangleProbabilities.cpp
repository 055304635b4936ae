/*
 * Turns each kind of rectangle into one adaptive integral by pairing an integrand with limits in
 * that integrand's own variable, so the two must change together.
 */
#include "RectangleProbabilities.h"

#include "TAdaptiveGL.h"

namespace cmmn {

namespace {
constexpr double kAcc = 1e-10;
constexpr int kMaxDepth = 5;

template <class F>
double integrate(F f, double lo, double hi) {
    myLib::TAdaptiveGL<F> gl(f, kAcc, kMaxDepth);
    return gl.integral(lo, hi);
}
}  // namespace

// With t = exp(x), minus infinity maps to 0; va = 0 gives [0, 1].
double CalcPnn(double vrho, double va, double vb) {
    return integrate(Funcfnn(vrho, vb), 0.0, std::exp(va));
}
// Y has two finite cuts, so integrating over y needs no substitution; X's open range enters
// through the conditional probability.
double CalcPnc(double vrho, double va, double vb1, double vb2) {
    return integrate(Funcfnc(vrho, va), vb1, vb2);
}
double CalcPnp(double vrho, double va, double vb) {
    return integrate(Funcfnp(vrho, vb), 0.0, std::exp(va));
}
double CalcPcn(double vrho, double va1, double va2, double vb) {
    return integrate(Funcfcn(vrho, vb), va1, va2);
}
double CalcPcc(double vrho, double va1, double va2, double vb1, double vb2) {
    return integrate(Funcfcc(vrho, vb1, vb2), va1, va2);
}
double CalcPcp(double vrho, double va1, double va2, double vb) {
    return integrate(Funcfcp(vrho, vb), va1, va2);
}
// -exp(-x) rises with x, so va gives the lower limit: va = 0 gives [-1, 0].
double CalcPpn(double vrho, double va, double vb) {
    return integrate(Funcfpn(vrho, vb), -std::exp(-va), 0.0);
}
double CalcPpc(double vrho, double va, double vb1, double vb2) {
    return integrate(Funcfpc(vrho, va), vb1, vb2);
}
double CalcPpp(double vrho, double va, double vb) {
    return integrate(Funcfpp(vrho, vb), -std::exp(-va), 0.0);
}

}  // namespace cmmn
