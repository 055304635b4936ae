#include "CheckedCells.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "TailCells.h"

namespace cmmn {

CheckedCells::CheckedCells(std::int32_t Kx, std::int32_t Ky, const double* Cx, const double* Cy,
                           BoundedCellTable& bounded)
    : Kx_(Kx), Ky_(Ky), Cx_(Cx, Cx + (Kx - 1)), Cy_(Cy, Cy + (Ky - 1)), bounded_(bounded),
      tight_(static_cast<std::size_t>(Kx * Ky), kTightTolerance),
      loose_(static_cast<std::size_t>(Kx * Ky), kCellTolerance),
      narrow_(static_cast<std::size_t>(Kx * Ky), kNarrowBracket) {}

void CheckedCells::SetCounts(const std::vector<double>& counts) {
    double cases = 0.0, cells = 0.0;
    for (double n : counts)
        if (n > 0.0) cases += n, cells += 1.0;
    countedTight_ = countedLoose_ = 0.0;
    for (std::size_t c = 0; c < counts.size(); ++c) {
        const double n = counts[c];
        if (!(n > 0.0)) continue;
        // Half of a budget split by the cases, half split evenly over the
        // populated cells: n share <= n / (2 cases) + 1 / (2 cells), which sums
        // to at most 1 over the table, and a small cell beside big ones gets
        // more than its cases' part.
        const double share = std::max(1.0 / (2.0 * cases), 1.0 / (2.0 * cells * n));
        tight_[c] = std::min(kTightTolerance, kToleranceBudget * share);
        loose_[c] = std::min(kCellTolerance, kToleranceBudget * share);
        narrow_[c] = std::min(kNarrowBracket, kBracketBudget * share / 2.0);
        countedTight_ += n * tight_[c];
        countedLoose_ += n * loose_[c];
    }
    // Rounded up past this sum's own roundings.
    countedTight_ *= 1.0 + 1e-12;
    countedLoose_ *= 1.0 + 1e-12;
}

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
    if (Narrow(k0, h0, p, e)) return p;
    return std::exp(LogRectangleProbability(lowX(k0), highX(k0), lowY(h0), highY(h0), rho_));
}

double CheckedCells::RelativeError(std::int32_t k0, std::int32_t h0, double p, double e, double rho) const {
    // Checked gives q = c, or q with |q - c| <= w + t c, about its interval
    // c +- w. Narrow: c = p, w = e and |p - P| <= e (proven), so
    // |q - P| <= 2e + t p, with P >= p - e > 0; divided by p - e, that is
    // 2r + t (p / (p - e)) = 2r + t (1 + r).
    const double t = Tolerance(k0, h0, rho);
    if (Narrow(k0, h0, p, e)) {
        const double r = e / (p - e);
        return 2.0 * r + t * (1.0 + r);
    }
    return WideError(t);
}

double CheckedCells::WideError(double t) {
    // c is TailCells' value, |c - P| <= k P with k = kTailCellError, and w = k c:
    // |q - P| <= k P + (k + t) c <= (k + (k + t)(1 + k)) P.
    const double k = kTailCellError;
    return k + (k + t) * (1.0 + k);
}

// The bound on the log likelihood. Let a populated cell hold n of the table's
// N cases and have the tolerance t and the narrow limit b; SetCounts makes
// sum n t <= T = kToleranceBudget and sum 2 n b <= B = kBracketBudget.
// RelativeError gives |q - P| <= d P with
//   d <= 2r + t (1 + r), r = e / (p - e) <= b / (1 - b)   (a narrow bracket)
//   d <= 2k + k^2 + t (1 + k), k = kTailCellError          (otherwise),
// so, as b <= 1e-7 and k = 2e-10, d <= 2b (1 + 1.1e-7) + (2k + k^2) + t (1 + 1.1e-7),
// and d <= 1.1e-5 throughout. Then with x = (q - P) / P, |x| <= d,
//   |log q - log P| = |log(1 + x)| <= -log(1 - d) = d + d^2/2 + d^3/3 + ...
//                   <= d / (1 - d) <= d (1 + 1.2e-5).
// Summed with the counts:
//   |sum n log q - sum n log P| <= (1 + 1.2e-5)(1 + 1.1e-7)(B + T) + (1 + 1.2e-5)(2k + k^2) N
//                               <= 0.009001 + 4.0001e-10 N.
// Two conditions: MyLog takes log q only above 1e-308, so the bound holds
// where every populated cell's P exceeds 1e-307 (log P above -700, where
// TailCells' own bound holds too); below, the cell costs at least 700 per
// case, far outside any posterior. And Checked's own test rounds, by a few
// 2^-53 of each side: far inside the 1e-6 of the bound left over.

double CheckedCells::Checked(std::int32_t k0, std::int32_t h0, double quadrature) {
    return CheckedAt(k0, h0, quadrature, bounded_.Cell(k0, h0), bounded_.Error(k0, h0), rho_);
}

double CheckedCells::CheckedAt(std::int32_t k0, std::int32_t h0, double quadrature, double p, double e, double rho) {
    double centre = p, halfWidth = e;
    if (!Narrow(k0, h0, p, e)) {
        centre = std::exp(LogRectangleProbability(lowX(k0), highX(k0), lowY(h0), highY(h0), rho));
        halfWidth = kTailCellError * centre;
    }
    // Also replaces a NaN.
    if (std::fabs(quadrature - centre) <= halfWidth + Tolerance(k0, h0, rho) * centre) return quadrature;
    ++corrected_;
    return centre;
}

}  // namespace cmmn
