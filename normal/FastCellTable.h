#pragma once
// The cell probabilities of CalcPxy, double for double, for the chain's hot
// path. Cells that integrate over the same interval are integrated in
// lockstep: every cell keeps its own adaptive tree, acceptance tests and sums
// exactly as TAdaptiveGL does, but at a node shared by several cells phi and
// each conditional probability are computed once. The cells of an interior x
// row share their x interval; the two corner cells of an open x row share
// their t interval; the two open-x cells of an interior y column share their
// y interval. Working memory is kept between tables, so a table allocates
// nothing once the first one has been built.

#include <cstdint>
#include <deque>
#include <vector>

namespace cmmn {

class FastCellTable {
public:
    // Thresholds as for CalcPxy; Kx, Ky >= 2. Copies them.
    FastCellTable(std::int32_t Kx, std::int32_t Ky, const double* Cx, const double* Cy);

    // Fills the table for rho; cell (k, h), 1-based, is at (k-1)*Ky + (h-1).
    void Compute(double rho);
    // From now on Compute fills only the cells whose wanted[(k-1)*Ky + (h-1)]
    // is set (the others keep unspecified values). Each cell's integral runs
    // on its own, so a wanted cell gets the same double as in a full table.
    void SetWanted(const std::vector<bool>& wanted);
    double Cell(std::int32_t k0, std::int32_t h0) const { return cells_[static_cast<std::size_t>(k0 * Ky_ + h0)]; }

    // Compute in parts: the table's cells fall into Units() groups that are
    // integrated together (an interior x row; the two corner cells of the
    // lowest x row, of the highest; an interior y column's two open-x
    // cells). ComputeUnit fills the wanted cells of one, the same doubles as
    // Compute gives them, in any order of units; UnitCells lists them, as
    // (k-1)*Ky + (h-1).
    std::int32_t Units() const { return Kx_ + Ky_ - 2; }
    void ComputeUnit(double rho, std::int32_t unit);
    const std::vector<std::int32_t>& UnitCells(std::int32_t unit) const {
        return unitCells_[static_cast<std::size_t>(unit)];
    }

    // Working storage of one level of the lockstep recursion.
    struct Level {
        std::vector<double> sl, sr, leftRefined, values;
        std::vector<std::int32_t> child;
        std::vector<std::int32_t> refine;
    };

private:
    // ComputeUnit's three kinds of unit: interior x row k, the corner pair of
    // the lowest or the highest x row, the open-x pair of interior column h.
    void computeRow(double rho, double sigma, std::int32_t k);
    void computeCorners(double rho, double sigma, bool highest);
    void computeColumn(double rho, double sigma, std::int32_t h);
    template <class Eval>
    void integratePair(Eval& eval, std::size_t which, double a, double b, double& first, double& second);
    double& cell(std::int32_t k, std::int32_t h);  // 1-based
    std::int32_t Kx_, Ky_;
    std::vector<double> Cx_, Cy_;
    std::vector<double> cells_;
    std::deque<Level> levels_;  // by depth; a deque keeps references while it grows
    std::vector<double> s0_, conditional_;
    std::vector<std::int32_t> slot_;  // per y threshold: its place in conditional_, or -1
    std::vector<std::int32_t> ids_;  // 0, 1, 2, ...
    // Per interior x row k (2..Kx-1): the wanted h-1; per open-x column pair
    // (the lowest row's two corners, the highest row's, then each interior
    // column h): which of the pair's integrands 0 and 1 are wanted.
    std::vector<std::vector<std::int32_t>> rowIds_;
    std::vector<std::vector<std::int32_t>> pairIds_;
    std::vector<std::vector<std::int32_t>> unitCells_;
};

}  // namespace cmmn
