/*
 * Computes the cell probabilities of a Kx by Ky table from a grid of bivariate distribution
 * values, each cell being a signed sum of its four corners. Work that does not depend on rho is
 * done ahead: setMargins fills the edges of the grid, and SetWanted lists the interior corners
 * that the wanted cells need. Compute then evaluates just those corners, by the series or the
 * kernel, and takes the differences. SetWanted reads the margins, so setMargins must run before
 * it.
 */
#include "BoundedCellTable.h"

#include <algorithm>

#include "BivariateKernel.h"
#include "VectorExp.h"

namespace cmmn {

namespace {

// A grid value's bound: the function's, and the vector exps' share (Kernel::LowerArcsine).
constexpr double kCornerError = kBivariateNormalError + kExpLanesError / 2.0;

}  // namespace

// Row 0 and column 0 of the grid stand for minus infinity: they keep the zeros set here, and
// nothing writes to them later.
BoundedCellTable::BoundedCellTable(std::int32_t Kx, std::int32_t Ky, const double* Cx, const double* Cy)
    : Kx_(Kx), Ky_(Ky), grid_(static_cast<std::size_t>((Kx + 1) * (Ky + 1)), 0.0),
      cells_(static_cast<std::size_t>(Kx * Ky)), inexact_(static_cast<std::size_t>(Kx * Ky), 0.0),
      cornerError_(kCornerError) {
    setMargins(Cx, Cy);
    SetWanted(std::vector<bool>(cells_.size(), true));
}

void BoundedCellTable::SetThresholds(const double* Cx, const double* Cy) {
    setMargins(Cx, Cy);
    // The series is built from the thresholds, so new ones need a new series; SetWanted builds it,
    // here with every cell wanted.
    if (useSeries_) return SetWanted(std::vector<bool>(cells_.size(), true));
    // The same corners; what the arcsine form needs of each, as SetWanted computes it.
    for (std::size_t c = 0; c < cornerI_.size(); ++c) {
        const auto i = static_cast<std::size_t>(cornerI_[c] - 1), j = static_cast<std::size_t>(cornerJ_[c] - 1);
        // Negated as Kernel::Lower does before it calls Upper; hk and hs come out the same with
        // either sign.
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
            // an exact 0 or 1 of the edges, and three roundings (docs/bounds.md, section 1).
            const int inexact = (k > 0 && h > 0) + (k > 0) + (h > 0) + !(k + 1 == Kx_ && h + 1 == Ky_);
            // In a 3 by 3 table, cell (0, 0) has 1 inexact corner, the middle cell 4, and cell (2,
            // 2) 3, since its outer corner is exactly 1.
            inexact_[index(k, h)] = inexact;
            wantedInexact_.push_back(inexact);
            for (std::int32_t i = k; i <= k + 1; ++i)
                for (std::int32_t j = h; j <= h + 1; ++j) corner[static_cast<std::size_t>(i * (Ky_ + 1) + j)] = true;
        }
    // Neighbouring cells share corners, and the flags list each one once. Edge corners may be
    // flagged too, but these loops pass over them. Compute relies on the row by row order when
    // every cell is wanted.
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
    // An old series belongs to former thresholds or corners. Where the new thresholds do not suit
    // a series, the pointer stays null and Compute uses the kernel.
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
    // The flags are rebuilt from the lists of wanted cells, so the selection survives the switch
    // to the series.
    std::vector<bool> wanted(cells_.size(), false);
    for (std::size_t c = 0; c < wantedK_.size(); ++c) wanted[index(wantedK_[c], wantedH_[c])] = true;
    SetWanted(wanted);
}

void BoundedCellTable::Compute(double rho) {
    const std::int32_t stride = Ky_ + 1;
    const std::size_t n = corners_.size();
    double seriesError = 0.0;
    // The series may decline this rho, and the kernel then does the work. cornerError_ follows the
    // choice, so it holds for the latest rho only.
    if (series_ && series_->Lower(rho, corners_.data(), seriesError)) {
        // The margins' product adds both margins' errors.
        cornerError_ = 2.0 * kBivariateNormalError + seriesError;
    } else {
        cornerError_ = kCornerError;
        const bivariate::Kernel kernel(rho);
        if (kernel.Arcsine()) {
            kernel.LowerArcsine(hk_.data(), hs_.data(), phiPhi_.data(), static_cast<int>(n), corners_.data());
        } else {
            // For |rho| of 0.925 and above the arcsine form does not apply, and each corner is
            // evaluated on its own.
            for (std::size_t c = 0; c < n; ++c) {
                const auto i = static_cast<std::size_t>(cornerI_[c] - 1), j = static_cast<std::size_t>(cornerJ_[c] - 1);
                corners_[c] = kernel.Lower(Cx_[i], Cy_[j], phiX_[i], phiY_[j]);
            }
        }
    }
    if (full_) {
        // Row by row, in one pass over contiguous rows.
        const auto interior = static_cast<std::size_t>(Ky_ - 1);
        // With Ky = 5 each row has 4 interior corners: row 2 starts at corners_[4] and goes to
        // grid_[13], just after its zero in column 0.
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
    // Corners that are not listed keep older values; no wanted cell reads them.
    for (std::size_t c = 0; c < n; ++c) grid_[static_cast<std::size_t>(cornerI_[c] * stride + cornerJ_[c])] = corners_[c];
    // The wanted cells from the grid.
    for (std::size_t c = 0; c < wantedK_.size(); ++c) {
        const std::int32_t k = wantedK_[c], h = wantedH_[c];
        const double* lo = &grid_[static_cast<std::size_t>(k * stride + h)];
        const double* hi = lo + stride;
        // The terms are taken in the same order as in the full pass, so both round alike. Cells
        // that are not wanted are left as they were.
        cells_[index(k, h)] = wantedCells_[c] = hi[1] - lo[1] - hi[0] + lo[0];
    }
}

}  // namespace cmmn
