#include "CheckedCells.h"

#include <cmath>
#include <limits>

#include "TailCells.h"

namespace cmmn {

CheckedCells::CheckedCells(std::int32_t Kx, std::int32_t Ky, const double* Cx, const double* Cy,
                           BoundedCellTable& bounded)
    : Kx_(Kx), Ky_(Ky), Cx_(Cx, Cx + (Kx - 1)), Cy_(Cy, Cy + (Ky - 1)), bounded_(bounded) {}

double CheckedCells::lowX(std::int32_t k0) const {
    return k0 == 0 ? -std::numeric_limits<double>::infinity() : Cx_[static_cast<std::size_t>(k0 - 1)];
}
double CheckedCells::highX(std::int32_t k0) const {
    return k0 == Kx_ - 1 ? std::numeric_limits<double>::infinity() : Cx_[static_cast<std::size_t>(k0)];
}
double CheckedCells::lowY(std::int32_t h0) const {
    return h0 == 0 ? -std::numeric_limits<double>::infinity() : Cy_[static_cast<std::size_t>(h0 - 1)];
}
double CheckedCells::highY(std::int32_t h0) const {
    return h0 == Ky_ - 1 ? std::numeric_limits<double>::infinity() : Cy_[static_cast<std::size_t>(h0)];
}

void CheckedCells::Begin(double rho) {
    rho_ = rho;
    bounded_.Compute(rho);
}

double CheckedCells::Accurate(std::int32_t k0, std::int32_t h0) {
    const double p = bounded_.Cell(k0, h0), e = bounded_.Error(k0, h0);
    if (Narrow(p, e)) return p;
    return std::exp(LogRectangleProbability(lowX(k0), highX(k0), lowY(h0), highY(h0), rho_));
}

double CheckedCells::RelativeError(double p, double e, double rho) {
    // Checked gives q = c, or q with |q - c| <= w + t c, about its interval
    // c +- w. Narrow: c = p, w = e and |p - P| <= e (proven), so
    // |q - P| <= 2e + t p, with P >= p - e > 0; divided by p - e, that is
    // 2r + t (p / (p - e)) = 2r + t (1 + r).
    if (Narrow(p, e)) {
        const double r = e / (p - e);
        return 2.0 * r + Tolerance(rho) * (1.0 + r);
    }
    return WideError(rho);
}

double CheckedCells::WideError(double rho) {
    // c is TailCells' value, |c - P| <= k P with k = kTailCellError, and w = k c:
    // |q - P| <= k P + (k + t) c <= (k + (k + t)(1 + k)) P.
    const double k = kTailCellError;
    return k + (k + Tolerance(rho)) * (1.0 + k);
}

double CheckedCells::Checked(std::int32_t k0, std::int32_t h0, double specified) {
    return CheckedAt(k0, h0, specified, bounded_.Cell(k0, h0), bounded_.Error(k0, h0), rho_);
}

double CheckedCells::CheckedAt(std::int32_t k0, std::int32_t h0, double specified, double p, double e, double rho) {
    double centre = p, halfWidth = e;
    if (!Narrow(p, e)) {
        centre = std::exp(LogRectangleProbability(lowX(k0), highX(k0), lowY(h0), highY(h0), rho));
        halfWidth = kTailCellError * centre;
    }
    // Also replaces a NaN.
    if (std::fabs(specified - centre) <= halfWidth + Tolerance(rho) * centre) return specified;
    ++corrected_;
    return centre;
}

}  // namespace cmmn
