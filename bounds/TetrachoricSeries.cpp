#include "TetrachoricSeries.h"

#include <array>
#include <cmath>
#include <limits>
#include <utility>

namespace cmmn {

namespace {

// |b_m| <= kEnvelope / m, from Cramer's inequality (docs/bounds.md, section 3).
constexpr double kEnvelope = 0.18788;  // 1.086435^2 / (2 pi) = 0.187857...
constexpr double kUnit = 0x1p-53;
// The truncated tail a band allows: far below the proven departure of the
// exact tables the bounds are widened by (1e-6 of a cell and more).
constexpr double kTail = 1e-11;
constexpr std::int32_t kMaxTerms = 512;
// Coefficients one table may keep (1 MB): more corners than this allows at
// the terms rho needs go to the quadrature instead.
constexpr std::size_t kMaxCoefficients = std::size_t{1} << 17;
constexpr double kBandsPerUnit = 1024.0;
constexpr int kBands = 948;  // the last band's top, 948/1024, is above kRhoLimit

// The error of a stored coefficient relative to its envelope kEnvelope / m
// (docs/bounds.md, section 3; tools/reference/tetrachoric_series_reference.py).
constexpr double kCoefficientError = 0x1p-52;

const std::array<TetrachoricSeries::Band, kBands + 1>& bands() {
    static const std::array<TetrachoricSeries::Band, kBands + 1> table = [] {
        std::array<TetrachoricSeries::Band, kBands + 1> t{};
        for (int g = 1; g <= kBands; ++g) {
            // Everything below is increasing in |rho|, so the band's top bounds the band.
            const double r = g / kBandsPerUnit;
            // Tail after m = J: sum_{m > J} kEnvelope r^m / m <= kEnvelope r^(J+1) / ((J+1)(1-r)).
            double power = r * r;  // r^(J+1) for J = 1
            std::int32_t terms = 1;
            while (kEnvelope * power / ((terms + 1) * (1.0 - r)) > kTail && terms < kMaxTerms) {
                power *= r;
                ++terms;
            }
            // Whole groups of four for the lanes' chains (more terms, a smaller tail).
            while (terms % 4 != 0) {
                power *= r;
                ++terms;
            }
            const double tail = kEnvelope * power / ((terms + 1) * (1.0 - r));
            if (tail > kTail) break;  // this band and those above need too many terms
            // The roundings of the sum in SeriesLanes' four chains, of the
            // stored coefficients and of adding phiPhi (docs/bounds.md, section 3).
            const double gamma = (2.0 * terms + 16.0) * kUnit / (1.0 - (2.0 * terms + 16.0) * kUnit);
            const double sum = kEnvelope * -std::log1p(-r);
            const double error = tail + (gamma * (1.0 + kCoefficientError) + kCoefficientError) * sum + kUnit * 1.01;
            // And the roundings of this bound itself.
            t[static_cast<std::size_t>(g)] = {terms, error * (1.0 + 1e-6)};
        }
        return t;
    }();
    return table;
}

}  // namespace

bool TetrachoricSeries::BandOf(double rho, Band& band) {
    const double a = std::fabs(rho);
    if (!(a < kRhoLimit)) return false;
    const auto g = static_cast<std::size_t>(a * kBandsPerUnit) + 1;  // g / 1024 > |rho|
    band = bands()[g];
    return band.terms > 0;
}

bool TetrachoricSeries::Applies(const std::vector<double>& x, const std::vector<double>& y) {
    // The coefficients' error rests on extended precision.
    if (std::numeric_limits<long double>::digits < 64) return false;
    for (const std::vector<double>* v : {&x, &y})
        for (double c : *v)
            if (!(std::fabs(c) <= kThresholdLimit)) return false;
    return true;
}

TetrachoricSeries::TetrachoricSeries(std::vector<double> x, std::vector<double> y, std::vector<std::int32_t> cx,
                                     std::vector<std::int32_t> cy, std::vector<double> phiPhi)
    : x_(std::move(x)), y_(std::move(y)), phiPhi_(std::move(phiPhi)), cx_(std::move(cx)), cy_(std::move(cy)),
      corners_(phiPhi_.size()), stride_((corners_ + 7) / 8 * 8), hx_(x_.size()), hy_(y_.size()) {
    phiPhi_.resize(stride_, 0.0);  // whole groups for the lanes
    const long double rootTwoPi = std::sqrt(2.0L * 3.14159265358979323846264338327950288L);
    for (double c : x_) densityX_.push_back(std::exp(-0.5L * c * c) / rootTwoPi);
    for (double c : y_) densityY_.push_back(std::exp(-0.5L * c * c) / rootTwoPi);
}

void TetrachoricSeries::grow(std::int32_t terms) {
    // g_0 = 1, g_1 = x, g_{n+1} = (x g_n - sqrt(n) g_{n-1}) / sqrt(n+1): the
    // recurrence of He_n scaled, so no value leaves the envelope's range.
    const auto extend = [terms](std::vector<long double>& g, double x) {
        std::size_t n = g.size();
        if (static_cast<std::int32_t>(n) >= terms) return;
        g.resize(static_cast<std::size_t>(terms));
        for (; n < g.size(); ++n) {
            if (n == 0)
                g[n] = 1.0L;
            else if (n == 1)
                g[n] = x;
            else
                g[n] = (x * g[n - 1] - std::sqrt(static_cast<long double>(n - 1)) * g[n - 2]) /
                       std::sqrt(static_cast<long double>(n));
        }
    };
    for (std::size_t i = 0; i < x_.size(); ++i) extend(hx_[i], x_[i]);
    for (std::size_t j = 0; j < y_.size(); ++j) extend(hy_[j], y_[j]);
    coefficients_.resize(static_cast<std::size_t>(terms) * stride_, 0.0);
    for (std::int32_t m = terms_ + 1; m <= terms; ++m) {
        double* row = &coefficients_[static_cast<std::size_t>(m - 1) * stride_];
        const auto n = static_cast<std::size_t>(m - 1);
        for (std::size_t c = 0; c < corners_; ++c) {
            const auto i = static_cast<std::size_t>(cx_[c]), j = static_cast<std::size_t>(cy_[c]);
            row[c] = static_cast<double>(densityX_[i] * densityY_[j] * hx_[i][n] * hy_[j][n] / m);
        }
    }
    terms_ = terms;
}

bool TetrachoricSeries::Lower(double rho, double* out, double& error) {
    Band band;
    if (!BandOf(rho, band)) return false;
    if (band.terms > terms_) {
        if (static_cast<std::size_t>(band.terms) * stride_ > kMaxCoefficients) return false;
        grow(band.terms);
    }
    SeriesLanes(coefficients_.data(), static_cast<int>(stride_), band.terms, rho, static_cast<int>(corners_),
                phiPhi_.data(), out);
    error = band.error;
    return true;
}

}  // namespace cmmn
