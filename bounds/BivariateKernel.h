#pragma once
// The arithmetic of BivariateNormalLower (bivariate::Kernel), for one correlation and many
// corners: BivariateNormal.cpp's single values and BoundedCellTable's
// tables share it, so both have its bound.

#include <cmath>

#include "BivariateNormal.h"
#include "NormalFunctions.h"

namespace cmmn {

namespace bivariate {

inline constexpr double kSqrtTwoPi = 2.5066282746310005024157652848110;

// Negative halves of the 6-, 12- and 20-point Gauss-Legendre rules on [-1, 1]
// (nodes and weights from tools/reference/gauss_legendre_nodes.py).
inline constexpr double kX6[3] = {-0.93246951420315203, -0.66120938646626451, -0.23861918608319691};
inline constexpr double kW6[3] = {0.17132449237917035, 0.36076157304813861, 0.46791393457269105};
inline constexpr double kX12[6] = {-0.98156063424671925, -0.90411725637047486, -0.76990267419430469,
                            -0.58731795428661745, -0.36783149899818019, -0.12523340851146892};
inline constexpr double kW12[6] = {0.047175336386511827, 0.10693932599531843, 0.16007832854334623,
                            0.20316742672306592,  0.23349253653835481, 0.24914704581340279};
inline constexpr double kX20[10] = {-0.99312859918509492, -0.96397192727791379, -0.91223442825132591,
                             -0.83911697182221882, -0.74633190646015079, -0.63605368072651503,
                             -0.51086700195082710, -0.37370608871541956, -0.22778585114164508,
                             -0.076526521133497334};
inline constexpr double kW20[10] = {0.017614007139152118, 0.040601429800386941, 0.062672048334109064,
                             0.083276741576704749, 0.10193011981724044,  0.11819453196151842,
                             0.13168863844917663,  0.14209610931838205,  0.14917298647260375,
                             0.15275338713072585};

// What depends on r alone, shared by every corner of a table.
class Kernel {
public:
    explicit Kernel(double r) : r_(r) {
        // Fewer nodes where the integrand over the arcsine is flatter.
        const double ar = std::fabs(r);
        if (ar < 0.3) {
            n_ = 3, x_ = kX6, w_ = kW6;
        } else if (ar < 0.75) {
            n_ = 6, x_ = kX12, w_ = kW12;
        } else {
            n_ = 10, x_ = kX20, w_ = kW20;
        }
        high_ = ar >= 0.925;
        if (!high_) {
            asr_ = std::asin(r);
            for (int i = 0; i < n_; ++i) {
                const double s1 = std::sin(asr_ * (x_[i] + 1.0) / 2.0);
                const double s2 = std::sin(asr_ * (-x_[i] + 1.0) / 2.0);
                sn_[2 * i] = s1;
                sn_[2 * i + 1] = s2;
                inv_[2 * i] = 1.0 / (1.0 - s1 * s1);
                inv_[2 * i + 1] = 1.0 / (1.0 - s2 * s2);
            }
        } else {
            as_ = (1.0 - r) * (1.0 + r);
            a_ = std::sqrt(as_);
            const double half = a_ / 2.0;
            for (int i = 0; i < n_; ++i) {
                const double t1 = half * (x_[i] + 1.0);
                const double t2 = half * (-x_[i] + 1.0);
                xs_[2 * i] = t1 * t1;
                xs_[2 * i + 1] = t2 * t2;
                rs_[2 * i] = std::sqrt(1.0 - xs_[2 * i]);
                rs_[2 * i + 1] = std::sqrt(1.0 - xs_[2 * i + 1]);
            }
        }
    }

    // P(X > h, Y > k); tailH and tailK are NormalLower(-h) and NormalLower(-k).
    double Upper(double h, double k, double tailH, double tailK) const {
        double hk = h * k;
        if (!high_) {
            const double hs = (h * h + k * k) / 2.0;
            double sum = 0.0;
            for (int i = 0; i < n_; ++i)
                sum += w_[i] * (std::exp((sn_[2 * i] * hk - hs) * inv_[2 * i]) +
                                std::exp((sn_[2 * i + 1] * hk - hs) * inv_[2 * i + 1]));
            return sum * asr_ / (2.0 * kTwoPi) + tailH * tailK;
        }
        // Near |r| = 1: P = Phi(-max(h, k)) minus the integral of the density
        // from r to 1, whose singular part is integrated in closed form.
        if (r_ < 0.0) {
            k = -k;
            hk = -hk;
        }
        const double bs = (h - k) * (h - k);
        const double c = (4.0 - hk) / 8.0;
        const double d = (12.0 - hk) / 16.0;
        double bvn = 0.0;
        const double e0 = -(bs / as_ + hk) / 2.0;
        if (e0 > -100.0)
            bvn = a_ * std::exp(e0) * (1.0 - c * (bs - as_) * (1.0 - d * bs / 5.0) / 3.0 + c * d * as_ * as_ / 5.0);
        if (hk > -160.0) {
            const double b = std::sqrt(bs);
            bvn -= std::exp(-hk / 2.0) * kSqrtTwoPi * NormalLower(-b / a_) * b *
                   (1.0 - c * bs * (1.0 - d * bs / 5.0) / 3.0);
        }
        const double half = a_ / 2.0;
        for (int i = 0; i < n_; ++i)
            for (int s = 0; s < 2; ++s) {
                const double xs = xs_[2 * i + s];
                const double e = -(bs / xs + hk) / 2.0;
                if (e > -100.0) {
                    const double rs = rs_[2 * i + s];
                    const double sp = 1.0 + c * xs * (1.0 + d * xs);
                    const double ep = std::exp(-hk * (1.0 - rs) / (2.0 * (1.0 + rs))) / rs;
                    bvn += half * w_[i] * std::exp(e) * (ep - sp);
                }
            }
        bvn = -bvn / kTwoPi;
        if (r_ > 0.0) return bvn + (h >= k ? tailH : tailK);
        // Here k holds -k, so NormalLower(k) is tailK and NormalLower(-k) is 1 - tailK.
        bvn = -bvn;
        if (k > h) bvn += h < 0.0 ? tailK - (1.0 - tailH) : tailH - NormalLower(-k);
        return bvn;
    }

    // P(X <= h, Y <= k); phiH and phiK are NormalLower(h) and NormalLower(k).
    double Lower(double h, double k, double phiH, double phiK) const { return Upper(-h, -k, phiH, phiK); }

    // Whether the arcsine form applies, and then Lower at n corners at once
    // from what does not depend on r: hk = h k, hs = (h^2 + k^2) / 2 and
    // phiPhi = NormalLower(h) NormalLower(k). Upper's operations in Upper's
    // order, the exps by ExpLanes: each value is within
    // kBivariateNormalError + kExpLanesError / 2 of the truth (docs/bounds.md, section 1).
    bool Arcsine() const { return !high_; }
    void LowerArcsine(const double* hk, const double* hs, const double* phiPhi, int n, double* out) const {
        ArcsineSums(hk, hs, n, sn_, inv_, w_, n_, out);
        for (int c = 0; c < n; ++c) out[c] = out[c] * asr_ / (2.0 * kTwoPi) + phiPhi[c];
    }

private:
    double r_;
    int n_ = 0;
    const double* x_ = nullptr;
    const double* w_ = nullptr;
    bool high_ = false;
    double asr_ = 0.0, as_ = 0.0, a_ = 0.0;
    double sn_[20] = {}, inv_[20] = {}, xs_[20] = {}, rs_[20] = {};
};

}  // namespace bivariate

}  // namespace cmmn
