#include "BivariateNormal.h"

#include <algorithm>
#include <cmath>

#include "NormalFunctions.h"
#include "VectorExp.h"

namespace cmmn {

namespace {

constexpr double kSqrtTwoPi = 2.5066282746310005024157652848110;
constexpr double kSqrtHalf = 0.70710678118654752440084436210485;
// A grid value's bound: the function's, and the vector exps' share (Kernel::LowerArcsine).
constexpr double kCornerError = kBivariateNormalError + kExpLanesError / 2.0;

// Negative halves of the 6-, 12- and 20-point Gauss-Legendre rules on [-1, 1]
// (nodes and weights from tools/reference/gauss_legendre_nodes.py).
constexpr double kX6[3] = {-0.93246951420315203, -0.66120938646626451, -0.23861918608319691};
constexpr double kW6[3] = {0.17132449237917035, 0.36076157304813861, 0.46791393457269105};
constexpr double kX12[6] = {-0.98156063424671925, -0.90411725637047486, -0.76990267419430469,
                            -0.58731795428661745, -0.36783149899818019, -0.12523340851146892};
constexpr double kW12[6] = {0.047175336386511827, 0.10693932599531843, 0.16007832854334623,
                            0.20316742672306592,  0.23349253653835481, 0.24914704581340279};
constexpr double kX20[10] = {-0.99312859918509492, -0.96397192727791379, -0.91223442825132591,
                             -0.83911697182221882, -0.74633190646015079, -0.63605368072651503,
                             -0.51086700195082710, -0.37370608871541956, -0.22778585114164508,
                             -0.076526521133497334};
constexpr double kW20[10] = {0.017614007139152118, 0.040601429800386941, 0.062672048334109064,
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
    // kBivariateNormalError + kExpLanesError / 2 of the truth (the exps' part
    // of the error is at most kExpLanesError times the sum, which the weights
    // (summing to 1) and exps of arguments <= 0 keep below 2, times
    // |asin r| / (4 pi) <= 1/8).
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

}  // namespace

double NormalLower(double z) { return 0.5 * std::erfc(-z * kSqrtHalf); }

double BivariateNormalLower(double h, double k, double r) {
    return Kernel(r).Lower(h, k, NormalLower(h), NormalLower(k));
}

BoundedCellTable::BoundedCellTable(std::int32_t Kx, std::int32_t Ky, const double* Cx, const double* Cy)
    : Kx_(Kx), Ky_(Ky), grid_(static_cast<std::size_t>((Kx + 1) * (Ky + 1)), 0.0),
      cells_(static_cast<std::size_t>(Kx * Ky)), inexact_(static_cast<std::size_t>(Kx * Ky), 0.0),
      cornerError_(kCornerError) {
    setMargins(Cx, Cy);
    SetWanted(std::vector<bool>(cells_.size(), true));
}

void BoundedCellTable::SetThresholds(const double* Cx, const double* Cy) {
    setMargins(Cx, Cy);
    if (useSeries_) return SetWanted(std::vector<bool>(cells_.size(), true));
    // The same corners; what the arcsine form needs of each, as SetWanted computes it.
    for (std::size_t c = 0; c < cornerI_.size(); ++c) {
        const auto i = static_cast<std::size_t>(cornerI_[c] - 1), j = static_cast<std::size_t>(cornerJ_[c] - 1);
        const double h = -Cx_[i], k = -Cy_[j];
        hk_[c] = h * k;
        hs_[c] = (h * h + k * k) / 2.0;
        phiPhi_[c] = phiX_[i] * phiY_[j];
    }
}

void BoundedCellTable::setMargins(const double* Cx, const double* Cy) {
    Cx_.assign(Cx, Cx + (Kx_ - 1));
    Cy_.assign(Cy, Cy + (Ky_ - 1));
    phiX_.clear();
    phiY_.clear();
    for (double c : Cx_) phiX_.push_back(NormalLower(c));
    for (double c : Cy_) phiY_.push_back(NormalLower(c));
    // The edges of the grid do not depend on rho: 0 at minus infinity, the
    // margins at plus infinity.
    const auto at = [&](std::int32_t i, std::int32_t j) -> double& {
        return grid_[static_cast<std::size_t>(i * (Ky_ + 1) + j)];
    };
    for (std::int32_t i = 1; i < Kx_; ++i) at(i, Ky_) = phiX_[static_cast<std::size_t>(i - 1)];
    for (std::int32_t j = 1; j < Ky_; ++j) at(Kx_, j) = phiY_[static_cast<std::size_t>(j - 1)];
    at(Kx_, Ky_) = 1.0;
}

void BoundedCellTable::SetWanted(const std::vector<bool>& wanted) {
    // The interior corners of the wanted cells, row by row, and what the
    // arcsine form needs of each, fixed with the thresholds.
    std::vector<bool> corner(static_cast<std::size_t>((Kx_ + 1) * (Ky_ + 1)), false);
    wantedK_.clear(), wantedH_.clear(), wantedInexact_.clear();
    for (std::int32_t k = 0; k < Kx_; ++k)
        for (std::int32_t h = 0; h < Ky_; ++h) {
            if (!wanted[index(k, h)]) continue;
            wantedK_.push_back(k);
            wantedH_.push_back(h);
            // Up to four grid values, each within kCornerError unless it is
            // an exact 0 or 1 of the edges, and three roundings of numbers
            // no larger than 1 (at most 2^-53 each, counted as 2^-52).
            const int inexact = (k > 0 && h > 0) + (k > 0) + (h > 0) + !(k + 1 == Kx_ && h + 1 == Ky_);
            inexact_[index(k, h)] = inexact;
            wantedInexact_.push_back(inexact);
            for (std::int32_t i = k; i <= k + 1; ++i)
                for (std::int32_t j = h; j <= h + 1; ++j) corner[static_cast<std::size_t>(i * (Ky_ + 1) + j)] = true;
        }
    hk_.clear(), hs_.clear(), phiPhi_.clear(), cornerI_.clear(), cornerJ_.clear();
    for (std::int32_t i = 1; i < Kx_; ++i)
        for (std::int32_t j = 1; j < Ky_; ++j) {
            if (!corner[static_cast<std::size_t>(i * (Ky_ + 1) + j)]) continue;
            const double h = -Cx_[static_cast<std::size_t>(i - 1)], k = -Cy_[static_cast<std::size_t>(j - 1)];
            cornerI_.push_back(i);
            cornerJ_.push_back(j);
            hk_.push_back(h * k);
            hs_.push_back((h * h + k * k) / 2.0);
            phiPhi_.push_back(phiX_[static_cast<std::size_t>(i - 1)] * phiY_[static_cast<std::size_t>(j - 1)]);
        }
    corners_.resize(hk_.size());
    full_ = wantedK_.size() == cells_.size();
    wantedCells_.resize(full_ ? 0 : wantedK_.size());
    series_.reset();
    if (useSeries_ && TetrachoricSeries::Applies(Cx_, Cy_)) {
        std::vector<std::int32_t> cx, cy;
        for (std::size_t c = 0; c < cornerI_.size(); ++c) {
            cx.push_back(cornerI_[c] - 1);
            cy.push_back(cornerJ_[c] - 1);
        }
        series_ = std::make_unique<TetrachoricSeries>(Cx_, Cy_, std::move(cx), std::move(cy), phiPhi_);
    }
}

void BoundedCellTable::UseSeries() {
    useSeries_ = true;
    std::vector<bool> wanted(cells_.size(), false);
    for (std::size_t c = 0; c < wantedK_.size(); ++c) wanted[index(wantedK_[c], wantedH_[c])] = true;
    SetWanted(wanted);
}

void BoundedCellTable::Compute(double rho) {
    const std::int32_t stride = Ky_ + 1;
    const std::size_t n = corners_.size();
    double seriesError = 0.0;
    if (series_ && series_->Lower(rho, corners_.data(), seriesError)) {
        // The margins' product adds both margins' errors.
        cornerError_ = 2.0 * kBivariateNormalError + seriesError;
    } else {
        cornerError_ = kCornerError;
        const Kernel kernel(rho);
        if (kernel.Arcsine()) {
            kernel.LowerArcsine(hk_.data(), hs_.data(), phiPhi_.data(), static_cast<int>(n), corners_.data());
        } else {
            for (std::size_t c = 0; c < n; ++c) {
                const auto i = static_cast<std::size_t>(cornerI_[c] - 1), j = static_cast<std::size_t>(cornerJ_[c] - 1);
                corners_[c] = kernel.Lower(Cx_[i], Cy_[j], phiX_[i], phiY_[j]);
            }
        }
    }
    if (full_) {
        // Row by row, in one pass over contiguous rows.
        const auto interior = static_cast<std::size_t>(Ky_ - 1);
        for (std::int32_t i = 1; i < Kx_; ++i)
            std::copy_n(&corners_[static_cast<std::size_t>(i - 1) * interior], interior,
                        &grid_[static_cast<std::size_t>(i * stride + 1)]);
        for (std::int32_t k = 0; k < Kx_; ++k) {
            const double* __restrict lo = &grid_[static_cast<std::size_t>(k * stride)];
            const double* __restrict hi = lo + stride;
            double* __restrict out = &cells_[index(k, 0)];
            for (std::int32_t h = 0; h < Ky_; ++h) out[h] = hi[h + 1] - lo[h + 1] - hi[h] + lo[h];
        }
        return;
    }
    for (std::size_t c = 0; c < n; ++c) grid_[static_cast<std::size_t>(cornerI_[c] * stride + cornerJ_[c])] = corners_[c];
    // The wanted cells from the grid.
    for (std::size_t c = 0; c < wantedK_.size(); ++c) {
        const std::int32_t k = wantedK_[c], h = wantedH_[c];
        const double* lo = &grid_[static_cast<std::size_t>(k * stride + h)];
        const double* hi = lo + stride;
        cells_[index(k, h)] = wantedCells_[c] = hi[1] - lo[1] - hi[0] + lo[0];
    }
}

}  // namespace cmmn
