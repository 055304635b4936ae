#pragma once
// The exact table's cells checked against a bivariate normal with a proven
// error. The adaptive quadrature of the rectangle functions, capped in depth,
// cannot resolve the narrow step of the conditional normal near |rho| = 1,
// and a far-corner cell far below its absolute accuracy cancels to 0. Each
// cell that holds cases is compared with an interval known to hold the true
// probability: BoundedCellTable's bracket where it is narrow relative to the
// cell, else a tail-accurate value of the cell itself. Only a cell outside
// its interval by more than its tolerance is replaced, by the accurate value,
// so tables the quadrature computes well keep every bit.
//
// The tolerances are set from the counts so that the log likelihood, not
// each cell, is within a fixed distance of the truth: a cell of n cases
// whose value is off by a share d moves the log likelihood by about n d, so
// a tolerance of 1e-5 of a cell could move it by 10 at a million cases.
// With the counts given (SetCounts), at every |rho| < 1
//   |sum n log q - sum n log P| <= kLogLikelihoodError + kCaseError * cases
// over the populated cells (q as Checked gives them, P the true cells),
// proven in docs/bounds.md, section 5.

#include <cmath>
#include <cstdint>
#include <vector>

#include "BoundedCellTable.h"

namespace cmmn {

class CheckedCells {
public:
    // Thresholds as for CalcPxy; copied. bounded, of the same table, is
    // computed afresh by Begin (a chain shares its own, which holds no state
    // between its uses), and must outlive this.
    CheckedCells(std::int32_t Kx, std::int32_t Ky, const double* Cx, const double* Cy, BoundedCellTable& bounded);

    // The cases in each cell, k0 * Ky + h0, from which every cell's share
    // of the log likelihood's error is set. Without them each cell has
    // the largest tolerance, whatever its count.
    void SetCounts(const std::vector<double>& counts);
    // Other thresholds (bounded's as well, which the caller sets).
    void SetThresholds(const double* Cx, const double* Cy) {
        Cx_.assign(Cx, Cx + (Kx_ - 1));
        Cy_.assign(Cy, Cy + (Ky_ - 1));
    }

    // Computes the bracket of every cell for rho, |rho| < 1; call before Checked.
    void Begin(double rho);
    // The probability of cell (k0, h0), 0-based, given the exact table's value:
    // that value, or an accurate one where it lies outside the cell's proven
    // interval by more than the tolerance (counted in Corrected).
    double Checked(std::int32_t k0, std::int32_t h0, double quadrature);
    // Checked at rho with the cell's bracket (p, e) given, as Begin(rho)
    // would have computed it (so that a caller can keep the brackets of
    // several rhos).
    double CheckedAt(std::int32_t k0, std::int32_t h0, double quadrature, double p, double e, double rho);
    // An accurate probability of the cell, whatever the exact table says.
    double Accurate(std::int32_t k0, std::int32_t h0);
    // Cells replaced since construction.
    std::int64_t Corrected() const { return corrected_; }

    // The largest departure of the quadrature from a cell's interval that
    // the cell may show without being replaced, relative to the cell: far
    // above what it shows on ordinary tables (below 1e-7), far below the
    // errors near |rho| = 1 (1e-3 and more).
    static constexpr double kCellTolerance = 1e-5;
    // Within |rho| <= kTightRhoLimit the largest tolerance is kTightTolerance:
    // there the quadrature departs by at most 3.7e-7 of a cell (a cut beyond
    // |2.77|; 1.2e-8 otherwise) in the golden, sample and 300-pair files.
    static constexpr double kTightTolerance = 1e-6;
    static constexpr double kTightRhoLimit = 0.8;
    static double Tolerance(double rho) { return std::fabs(rho) <= kTightRhoLimit ? kTightTolerance : kCellTolerance; }
    // BoundedCellTable's bracket serves where its half-width is at most this
    // part of the cell (or less, as the counts ask); other cells get their
    // own tail-accurate value.
    static constexpr double kNarrowBracket = 1e-7;

    // What the cells' tolerances may add to the log likelihood's error over
    // the whole table (sum of count times tolerance), and what the
    // brackets' widths may (sum of twice the count times the relative
    // half-width): small beside the differences of log likelihood that
    // decide a step. The golden, sample and 300-pair files, every cell
    // checked (--exact), would keep their bits down to 0.0035 and 1.2e-4.
    static constexpr double kToleranceBudget = 0.008;
    static constexpr double kBracketBudget = 0.001;
    // The tail-accurate values' own error, per case (2 kTailCellError, its
    // square and the logarithm's share).
    static constexpr double kCaseError = 4.0001e-10;
    // The bound above short of its cases' share; see LogLikelihoodError.
    static constexpr double kLogLikelihoodError = 0.009001;

    // Cell (k0, h0)'s tolerance at rho: Tolerance(rho), or less for a cell
    // whose count asks for it.
    double Tolerance(std::int32_t k0, std::int32_t h0, double rho) const {
        return std::fabs(rho) <= kTightRhoLimit ? tight_[index(k0, h0)] : loose_[index(k0, h0)];
    }
    // Whether cell (k0, h0)'s bracket (p, e) is narrow enough to check it
    // against; its half-width is then the interval Checked holds it to.
    bool Narrow(std::int32_t k0, std::int32_t h0, double p, double e) const { return e <= narrow_[index(k0, h0)] * p; }
    // The sum of count times tolerance over the cells at rho (at most
    // kToleranceBudget; 0 before SetCounts, with no counts to weigh).
    double CountedTolerance(double rho) const {
        return std::fabs(rho) <= kTightRhoLimit ? countedTight_ : countedLoose_;
    }

    // A bound on |q - P| / P, P cell (k0, h0)'s true probability and q what
    // Checked gives for it at rho, from its bracket (p, e) at that rho: for a
    // narrow bracket 2r + t (1 + r) with r = e / (p - e) and t the cell's
    // tolerance, else WideError(t). Short of Checked's own roundings (a few
    // 2^-53 of it).
    double RelativeError(std::int32_t k0, std::int32_t h0, double p, double e, double rho) const;
    static double WideError(double t);
    // The bound on the log likelihood's error stated above, for a table of
    // that many cases (with the counts set).
    static double LogLikelihoodError(double cases) { return kLogLikelihoodError + kCaseError * cases; }

private:
    std::size_t index(std::int32_t k0, std::int32_t h0) const { return static_cast<std::size_t>(k0 * Ky_ + h0); }
    double lowX(std::int32_t k0) const;
    double highX(std::int32_t k0) const;
    double lowY(std::int32_t h0) const;
    double highY(std::int32_t h0) const;

    std::int32_t Kx_, Ky_;
    std::vector<double> Cx_, Cy_;
    BoundedCellTable& bounded_;
    // Per cell: its tolerance within and beyond kTightRhoLimit, and the
    // widest bracket it is checked against, relative to the cell.
    std::vector<double> tight_, loose_, narrow_;
    double countedTight_ = 0.0, countedLoose_ = 0.0;
    double rho_ = 0.0;
    std::int64_t corrected_ = 0;
};

}  // namespace cmmn
