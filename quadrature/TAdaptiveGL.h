#pragma once
// Adaptive 9-point Gauss-Legendre quadrature with recursive halving.
//
// Contract: a and b finite; F callable as double(double). Pieces 1.0 wide or
// wider are always halved, and those halvings count toward the depth limit, so
// an interval of width >= 2^(maxdepth-1) is split to pieces below 1.0 and then
// accepted without comparing estimates. Each calcIntegral call evaluates f at
// exactly 18 points and never at an end of its interval.

#include <cmath>

namespace myLib {

template <class F>
class TAdaptiveGL {
public:
    int maxdepth;
    double acc;
    F& f;

    TAdaptiveGL(F& vf, double vacc, int vmaxdepth) : maxdepth(vmaxdepth), acc(vacc), f(vf) {}
    virtual ~TAdaptiveGL() = default;

    double integral(double a, double b) {
        double s = 0.0;
        calcIntegral(s, a, b, 0);
        return s;
    }

    // s0: the estimate over [a, b] from one level up on entry, the accepted value on return.
    void calcIntegral(double& s0, double a, double b, int ckdepth) {
        ckdepth = ckdepth + 1;
        const double c = (a + b) * 0.5;
        double sl = Gauss_Legendre(a, c);
        double sr = Gauss_Legendre(c, b);
        const bool converged = ckdepth > maxdepth ||
                               std::fabs((s0 - sl) - sr) < std::fabs(sr + sl) * acc ||
                               std::fabs(sr + sl) + std::fabs(s0) < acc;
        if (converged && std::fabs(b - a) < 1.0) {
            s0 = sr + sl;
            return;
        }
        calcIntegral(sl, a, c, ckdepth);
        calcIntegral(sr, c, b, ckdepth);
        s0 = sr + sl;
    }

    double Gauss_Legendre(double a, double b) {
        const double half = (b - a) * 0.5;
        const double mid = (a + b) * 0.5;
        double sum = 0.0;
        for (int i = 0; i < 9; ++i) sum = f(kNodes[i] * half + mid) * kWeights[i] + sum;
        return half * sum;
    }

    // Correctly rounded nodes and weights of the 9-point rule on [-1, 1].
    static constexpr double kNodes[9] = {
        -0.9681602395076261, -0.8360311073266358, -0.6133714327005904,
        -0.3242534234038089, 0.0,                 0.3242534234038089,
        0.6133714327005904,  0.8360311073266358,  0.9681602395076261};
    static constexpr double kWeights[9] = {
        0.08127438836157441, 0.1806481606948574, 0.26061069640293544,
        0.31234707704000286, 0.3302393550012598, 0.31234707704000286,
        0.26061069640293544, 0.1806481606948574, 0.08127438836157441};
};

}  // namespace myLib
