#pragma once
// Cell probabilities with a bound on each one's error, for deciding
// Metropolis steps without the exact table: they only bracket the true
// cells, and the chain falls back to the exact table whenever the bracket is
// too wide to decide (docs/bounds.md).

#include <cstdint>
#include <memory>
#include <vector>

#include "BivariateNormal.h"
#include "TetrachoricSeries.h"

namespace cmmn {

// Cell probabilities of a Kx-by-Ky table, laid out as CalcPxy's, from the
// bivariate distribution function at the interior corners, each with a bound
// on its absolute error. Thresholds are copied and fixed.
class BoundedCellTable {
public:
    BoundedCellTable(std::int32_t Kx, std::int32_t Ky, const double* Cx, const double* Cy);

    // Other thresholds, the same cells wanted: as a new table given them,
    // without its allocations (with the series, every cell wanted).
    void SetThresholds(const double* Cx, const double* Cy);
    // Fills every cell for rho, |rho| < 1.
    void Compute(double rho);
    // From now on Compute fills only the cells whose wanted[k0 * Ky + h0] is
    // set, from only the corners they need (the others keep unspecified values).
    void SetWanted(const std::vector<bool>& wanted);
    double Cell(std::int32_t k0, std::int32_t h0) const { return cells_[index(k0, h0)]; }
    // |Cell - true probability| <= Error, for the latest Compute. Without
    // the series it is fixed by the cell's position.
    double Error(std::int32_t k0, std::int32_t h0) const { return inexact_[index(k0, h0)] * cornerError_ + kCellRounding; }
    // What a cell's three roundings add to its Error (numbers no larger than
    // 1, at most 2^-53 each, counted as 2^-52).
    static constexpr double kCellRounding = 3.0 * 0x1p-52;
    // The wanted cells in SetWanted's order (row by row), their counts of
    // computed corners, and the bound on each computed corner's error: a
    // cell's Error is its count times that plus kCellRounding.
    const double* WantedCells() const { return full_ ? cells_.data() : wantedCells_.data(); }
    const double* WantedInexact() const { return wantedInexact_.data(); }
    double CornerError() const { return cornerError_; }
    // From now on Compute takes the corners from the tetrachoric series where
    // it applies (cheaper, its own error bound; other doubles than the
    // quadrature's, so only for tables nothing but bounds is read from).
    void UseSeries();

private:
    // The thresholds, their margins and the grid's edges.
    void setMargins(const double* Cx, const double* Cy);
    std::size_t index(std::int32_t k0, std::int32_t h0) const {
        return static_cast<std::size_t>(k0 * Ky_ + h0);
    }
    std::int32_t Kx_, Ky_;
    std::vector<double> Cx_, Cy_, phiX_, phiY_;
    std::vector<double> grid_;  // (Kx+1) x (Ky+1) lower-orthant values, edges included
    std::vector<double> cells_;
    // Per cell: how many of its corners are computed (not an edge's 0 or 1);
    // and the bound on each computed corner's error in the latest table.
    std::vector<double> inexact_, wantedCells_, wantedInexact_;
    double cornerError_;
    bool useSeries_ = false;
    // Every cell wanted: the corners are the grid's interior row by row.
    bool full_ = false;
    std::unique_ptr<TetrachoricSeries> series_;
    // Per interior corner, row by row: h k, (h^2 + k^2) / 2 and the product
    // of the margins, which the arcsine form takes; and its values.
    std::vector<double> hk_, hs_, phiPhi_, corners_;
    // The interior corners computed, as (i, j) of the grid; the wanted cells.
    std::vector<std::int32_t> cornerI_, cornerJ_, wantedK_, wantedH_;
};

}  // namespace cmmn
