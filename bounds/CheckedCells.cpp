/*
 * Holds each quadrature cell value to an interval around a reference value and replaces it only
 * when it falls outside by more than the cell's tolerance. Counts, if given, first shrink the
 * tolerances; Begin then fills the shared bracket table for one rho, and the checks read from it.
 * A bracket too wide for its cell gives way to a directly integrated tail value. Begin must run
 * again after any change of rho, thresholds or use of the shared table elsewhere.
 */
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
        // Cells without cases keep the tolerances they already have, and the divisions by n are
        // never reached for them.
        if (!(n > 0.0)) continue;
        // Half of a budget split by the cases, half split evenly over the
        // populated cells: n share <= n / (2 cases) + 1 / (2 cells), which sums
        // to at most 1 over the table, and a small cell beside big ones gets
        // more than its cases' part.
        const double share = std::max(1.0 / (2.0 * cases), 1.0 / (2.0 * cells * n));
        // With counts 999000 and 1000, the shares are 5e-7 and 2.5e-4: the large cell gets 4e-9,
        // the small one 1e-6 here and 2e-6 in loose_.
        tight_[c] = std::min(kTightTolerance, kToleranceBudget * share);
        loose_[c] = std::min(kCellTolerance, kToleranceBudget * share);
        // Halved because a bracket's relative half-width enters RelativeError twice.
        narrow_[c] = std::min(kNarrowBracket, kBracketBudget * share / 2.0);
        countedTight_ += n * tight_[c];
        countedLoose_ += n * loose_[c];
    }
    // Rounded up past this sum's own roundings.
    countedTight_ *= 1.0 + 1e-12;
    countedLoose_ *= 1.0 + 1e-12;
}

// Cell k0 runs from Cx_[k0 - 1] to Cx_[k0], with the outermost cells open to infinity.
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
    // The error is above 0, so a zero or negative p is never narrow and goes to the tail value.
    if (Narrow(k0, h0, p, e)) return p;
    return std::exp(LogRectangleProbability(lowX(k0), highX(k0), lowY(h0), highY(h0), rho_));
}

double CheckedCells::RelativeError(std::int32_t k0, std::int32_t h0, double p, double e, double rho) const {
    // docs/bounds.md, section 5.
    const double t = Tolerance(k0, h0, rho);
    if (Narrow(k0, h0, p, e)) {
        // The true cell is at least p - e, which narrowness keeps positive, so r bounds e relative
        // to the truth.
        const double r = e / (p - e);
        return 2.0 * r + t * (1.0 + r);
    }
    return WideError(t);
}

double CheckedCells::WideError(double t) {
    // docs/bounds.md, section 5.
    const double k = kTailCellError;
    // The first k is the tail value's distance from the truth; the product is the accepted
    // departure from that value, which may itself exceed the truth by a factor 1 + k.
    return k + (k + t) * (1.0 + k);
}

// LogLikelihoodError's bound is proven in docs/bounds.md, section 5.

double CheckedCells::Checked(std::int32_t k0, std::int32_t h0, double quadrature) {
    return CheckedAt(k0, h0, quadrature, bounded_.Cell(k0, h0), bounded_.Error(k0, h0), rho_);
}

// Reads neither rho_ nor the shared table, so kept brackets stay usable after a later Begin.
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
