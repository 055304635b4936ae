#pragma once
// The exact table's cells checked against a bivariate normal with a proven
// error. The adaptive quadrature of the rectangle functions, capped in depth,
// cannot resolve the narrow step of the conditional normal near |rho| = 1,
// and a far-corner cell far below its absolute accuracy cancels to 0. Each
// cell that holds cases is compared with an interval known to hold the true
// probability: BoundedCellTable's bracket where it is narrow relative to the
// cell, else a tail-accurate value of the cell itself. Only a cell outside
// its interval by more than kCellTolerance of the cell is replaced, by the
// accurate value, so tables the quadrature computes well keep every bit.

#include <cmath>
#include <cstdint>
#include <vector>

#include "BivariateNormal.h"

namespace cmmn {

class CheckedCells {
public:
    // Thresholds as for CalcPxy; copied. bounded, of the same table, is
    // computed afresh by Begin (a chain shares its own, which holds no state
    // between its uses), and must outlive this.
    CheckedCells(std::int32_t Kx, std::int32_t Ky, const double* Cx, const double* Cy, BoundedCellTable& bounded);

    // Computes the bracket of every cell for rho, |rho| < 1; call before Checked.
    void Begin(double rho);
    // The probability of cell (k0, h0), 0-based, given the exact table's value:
    // that value, or an accurate one where it lies outside the cell's proven
    // interval by more than the tolerance (counted in Corrected).
    double Checked(std::int32_t k0, std::int32_t h0, double specified);
    // Checked at rho with the cell's bracket (p, e) given, as Begin(rho)
    // would have computed it (so that a caller can keep the brackets of
    // several rhos).
    double CheckedAt(std::int32_t k0, std::int32_t h0, double specified, double p, double e, double rho);
    // An accurate probability of the cell, whatever the exact table says.
    double Accurate(std::int32_t k0, std::int32_t h0);
    // Cells replaced since construction.
    std::int64_t Corrected() const { return corrected_; }

    // The quadrature's own departure that a cell may show without being
    // replaced, relative to the cell: far above what it shows on ordinary
    // tables (below 1e-7), far below the errors near |rho| = 1 (1e-3 and more).
    static constexpr double kCellTolerance = 1e-5;
    // Within |rho| <= kTightRhoLimit the tolerance is kTightTolerance: the
    // bounded decisions' margin grows with it (see RelativeError), and there
    // the quadrature departs by at most 3.7e-7 of a cell (a cut beyond
    // |2.77|; 1.2e-8 otherwise) in the golden, sample and 300-pair files.
    static constexpr double kTightTolerance = 1e-6;
    static constexpr double kTightRhoLimit = 0.8;
    static double Tolerance(double rho) { return std::fabs(rho) <= kTightRhoLimit ? kTightTolerance : kCellTolerance; }
    // BoundedCellTable's bracket serves where its half-width is at most this
    // part of the cell; smaller cells get their own tail-accurate value.
    static constexpr double kNarrowBracket = 1e-7;
    // Where a cell's bracket (p, e) is narrow (as Checked decides), its
    // half-width is the interval Checked holds it against.
    static bool Narrow(double p, double e) { return e <= kNarrowBracket * p; }
    // A bound on |q - P| / P, P a cell's true probability and q what Checked
    // gives for it at rho, from the cell's bracket (p, e) at that rho: for a
    // narrow bracket 2r + t (1 + r) with r = e / (p - e) and t the tolerance,
    // else WideError(rho). Short of Checked's own roundings (a few 2^-53 of it).
    static double RelativeError(double p, double e, double rho);
    static double WideError(double rho);

private:
    double lowX(std::int32_t k0) const;
    double highX(std::int32_t k0) const;
    double lowY(std::int32_t h0) const;
    double highY(std::int32_t h0) const;

    std::int32_t Kx_, Ky_;
    std::vector<double> Cx_, Cy_;
    BoundedCellTable& bounded_;
    double rho_ = 0.0;
    std::int64_t corrected_ = 0;
};

}  // namespace cmmn
