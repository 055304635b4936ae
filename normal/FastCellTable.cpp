#include "FastCellTable.h"

#include <cmath>

#include "NormalBatch.h"
#include "NormalFunctions.h"
#include "TAdaptiveGL.h"

namespace cmmn {

namespace {

// Serves in calc both as a relative tolerance and as the absolute level below which an integral
// needs no refinement.
constexpr double kAcc = 1e-10;
// Past this depth the error test counts as passed, but the width test in calc still applies. An
// interval 40 wide is therefore halved down to 0.625, at depth 7.
constexpr int kMaxDepth = 5;
using Rule = myLib::TAdaptiveGL<double (*)(double)>;

// Runs TAdaptiveGL's recursion for several integrands over one interval.
// eval(xs, ids, m, values) gives values[i*m + j] = f_{ids[j]}(xs[i]) for the
// nine nodes xs of one rule and j < m.
template <class Eval>
class Lockstep {
public:
    Lockstep(Eval& eval, std::deque<FastCellTable::Level>& levels, std::vector<double>& s0)
        : eval_(eval), levels_(levels), s0_(s0) {}

    // result[k] = integral of f_k over [a, b], k < n.
    void integrate(double a, double b, std::int32_t n, const std::int32_t* ids) {
        // With a zero estimate the relative test fails on the first pass, so an integral of 1e-10
        // or more in magnitude is split at least once.
        for (std::int32_t j = 0; j < n; ++j) s0_[static_cast<std::size_t>(ids[j])] = 0.0;
        calc(a, b, 0, ids, n);
    }

private:
    FastCellTable::Level& level(int depth, std::size_t n) {
        // calc holds a reference to its level while deeper calls add more. Growing a deque at its
        // end leaves references to its elements valid, which a vector would not. Buffers only
        // grow, so later integrations reuse them.
        if (levels_.size() <= static_cast<std::size_t>(depth)) levels_.resize(static_cast<std::size_t>(depth) + 1);
        FastCellTable::Level& l = levels_[static_cast<std::size_t>(depth)];
        if (l.sl.size() < n) {
            l.sl.resize(n);
            l.sr.resize(n);
            l.leftRefined.resize(n);
            l.values.resize(9 * n);
            l.child.resize(n);
            l.refine.resize(n);
        }
        return l;
    }

    // Gauss_Legendre(a, b) of every listed integrand into out; values holds 9*m.
    void rule(double a, double b, const std::int32_t* ids, std::int32_t m, double* out, double* values) {
        const double half = (b - a) * 0.5;
        const double mid = (a + b) * 0.5;
        double xs[9];
        // Maps the nodes from [-1, 1] to [a, b]; half is also the factor that scales the weighted
        // sum back.
        for (int i = 0; i < 9; ++i) xs[i] = Rule::kNodes[i] * half + mid;
        eval_(xs, ids, m, values);
        for (std::int32_t j = 0; j < m; ++j) out[j] = 0.0;
        // Each integrand adds its nine terms in node order whatever m is, so the rounding of its
        // sum does not depend on how many others share the pass.
        for (int i = 0; i < 9; ++i)
            for (std::int32_t j = 0; j < m; ++j) out[j] = values[i * m + j] * Rule::kWeights[i] + out[j];
        for (std::int32_t j = 0; j < m; ++j) out[j] = half * out[j];
    }

    // calcIntegral for the listed integrands; s0_[id] is each one's estimate in and result out.
    void calc(double a, double b, int ckdepth, const std::int32_t* ids, std::int32_t m) {
        ckdepth = ckdepth + 1;
        FastCellTable::Level& l = level(ckdepth, static_cast<std::size_t>(m));
        double* sl = l.sl.data();
        double* sr = l.sr.data();
        const double c = (a + b) * 0.5;
        rule(a, c, ids, m, sl, l.values.data());
        // Overwrites the values of the left half, which are already summed into sl.
        rule(c, b, ids, m, sr, l.values.data());
        // The comparison is strict: [0, 2] is split, its halves of width 1 are split again, and
        // only the quarters of width 0.5 may be accepted.
        const bool narrow = std::fabs(b - a) < 1.0;
        std::int32_t r = 0;
        for (std::int32_t j = 0; j < m; ++j) {
            double& s0 = s0_[static_cast<std::size_t>(ids[j])];
            // Compares the estimate for the whole interval with the sum of its halves. The last
            // test ends the refinement of negligible integrals, for which a relative test could go
            // on failing.
            const bool converged = ckdepth > kMaxDepth ||
                                   std::fabs((s0 - sl[j]) - sr[j]) < std::fabs(sr[j] + sl[j]) * kAcc ||
                                   std::fabs(sr[j] + sl[j]) + std::fabs(s0) < kAcc;
            if (converged && narrow)
                s0 = sr[j] + sl[j];
            else
                l.refine[static_cast<std::size_t>(r++)] = j;
        }
        if (r == 0) return;
        std::int32_t* child = l.child.data();
        // refine holds positions in this call's list, which index sl and sr; child holds the ids,
        // which index s0_. Each id's slot is seeded with its left-half estimate, as the deeper
        // call expects to find there.
        for (std::int32_t q = 0; q < r; ++q) {
            const std::int32_t j = l.refine[static_cast<std::size_t>(q)];
            child[q] = ids[j];
            s0_[static_cast<std::size_t>(ids[j])] = sl[j];
        }
        calc(a, c, ckdepth, child, r);
        // The deeper call reused no storage of this level, so sl, sr and child still hold.
        for (std::int32_t q = 0; q < r; ++q) {
            const std::int32_t j = l.refine[static_cast<std::size_t>(q)];
            // The slot now holds the refined left integral. It must be saved before the slot is
            // seeded for the right half.
            l.leftRefined[static_cast<std::size_t>(q)] = s0_[static_cast<std::size_t>(ids[j])];
            s0_[static_cast<std::size_t>(ids[j])] = sr[j];
        }
        calc(c, b, ckdepth, child, r);
        for (std::int32_t q = 0; q < r; ++q) {
            double& s0 = s0_[static_cast<std::size_t>(child[q])];
            s0 = s0 + l.leftRefined[static_cast<std::size_t>(q)];
        }
    }

    Eval& eval_;
    std::deque<FastCellTable::Level>& levels_;
    std::vector<double>& s0_;
};

// out[i] = (u - rho*xs[i]) / sigma for the nine nodes: the argument of Phi in
// the rectangle functors' conditional probability (the caller applies Phi).
inline void conditionals(double rho, double sigma, double u, const double* xs, double* out) {
    // Needs sigma > 0. With rho = 0.6, sigma = 0.8, u = 1 and x = 0.5 the result is (1 - 0.3) /
    // 0.8 = 0.875.
    for (int i = 0; i < 9; ++i) out[i] = (u - rho * xs[i]) / sigma;
}

// The integrands of an interior x row: integrand h-1 is cell (k, h);
// neighbouring cells share the conditional probability of their common
// threshold. L holds 9 per threshold, slot each threshold's place in it.
struct RowIntegrands {
    double rho, sigma;
    const double* Cy;
    std::int32_t Ky;
    std::int32_t* slot;
    double* L;

    void operator()(const double* xs, const std::int32_t* act, std::int32_t m, double* values) const {
        for (std::int32_t t = 0; t < Ky - 1; ++t) slot[t] = -1;
        auto need = [&](std::int32_t t) { slot[t] = 0; };
        for (std::int32_t j = 0; j < m; ++j) {
            const std::int32_t h = act[j] + 1;
            if (h <= 1) {
                need(0);
            } else if (h >= Ky) {
                need(Ky - 2);
            } else {
                need(h - 2);
                need(h - 1);
            }
        }
        std::int32_t count = 0;
        for (std::int32_t t = 0; t < Ky - 1; ++t)
            if (slot[t] == 0) {
                slot[t] = count;
                conditionals(rho, sigma, Cy[t], xs, L + 9 * count);
                ++count;
            }
        Cum_NormalKC_n(L, L, 9 * count);
        auto at = [&](std::int32_t t, int i) { return L[9 * slot[t] + i]; };
        for (int i = 0; i < 9; ++i) {
            const double ph = phi(xs[i]);
            for (std::int32_t j = 0; j < m; ++j) {
                const std::int32_t h = act[j] + 1;
                double& v = values[i * m + j];
                if (h <= 1)
                    v = ph * at(0, i);
                else if (h >= Ky)
                    v = ph * (1.0 - at(Ky - 2, i));
                else
                    v = (at(h - 1, i) - at(h - 2, i)) * ph;
            }
        }
    }
};

// The other cells come in pairs sharing an interval and the node
// transformation: integrand 0 uses the conditional probability of lying at
// or below bound[0], integrand 1 that of lying above bound[1].
enum class Var { T, MinusT, Plain };  // x = ln t, x = -ln(-t), x itself
struct PairIntegrands {
    Var var;
    const double* bound;
    double rho, sigma;
    double* L;

    void operator()(const double* ts, const std::int32_t* act, std::int32_t m, double* values) const {
        double xs[9], ph[9], jac[9];
        for (int i = 0; i < 9; ++i) {
            xs[i] = var == Var::T ? std::log(ts[i]) : var == Var::MinusT ? -std::log(-ts[i]) : ts[i];
            ph[i] = phi(xs[i]);
            if (var == Var::MinusT) jac[i] = -1.0 / ts[i];  // only this substitution has it
        }
        for (std::int32_t j = 0; j < m; ++j) conditionals(rho, sigma, bound[act[j]], xs, L + 9 * j);
        Cum_NormalKC_n(L, L, 9 * m);
        for (int i = 0; i < 9; ++i)
            for (std::int32_t j = 0; j < m; ++j) {
                const double Fx = act[j] == 0 ? L[9 * j + i] : 1.0 - L[9 * j + i];
                double& v = values[i * m + j];
                if (var == Var::T)
                    v = ph[i] * Fx / ts[i];
                else if (var == Var::MinusT)
                    v = ph[i] * Fx * jac[i];
                else
                    v = ph[i] * Fx;
            }
    }
};

}  // namespace

// The scratch for conditional probabilities has nine places per y threshold, but at least two
// blocks, because a pair of cells needs two even when Ky = 2 leaves a single threshold.
FastCellTable::FastCellTable(std::int32_t Kx, std::int32_t Ky, const double* Cx, const double* Cy)
    : Kx_(Kx), Ky_(Ky), Cx_(Cx, Cx + (Kx - 1)), Cy_(Cy, Cy + (Ky - 1)),
      cells_(static_cast<std::size_t>(Kx) * static_cast<std::size_t>(Ky)),
      s0_(static_cast<std::size_t>(Kx > Ky ? Kx : Ky)),
      conditional_(9 * static_cast<std::size_t>(Ky > 2 ? Ky - 1 : 2)), slot_(static_cast<std::size_t>(Ky - 1)),
      ids_(static_cast<std::size_t>(Kx > Ky ? Kx : Ky)) {
    for (std::size_t i = 0; i < ids_.size(); ++i) ids_[i] = static_cast<std::int32_t>(i);
    SetWanted(std::vector<bool>(cells_.size(), true));
}

// wanted holds Kx * Ky flags, row by row. Cells left out are not written by later computations and
// keep the values they had.
void FastCellTable::SetWanted(const std::vector<bool>& wanted) {
    const auto want = [&](std::int32_t k, std::int32_t h) {
        return wanted[static_cast<std::size_t>((k - 1) * Ky_ + (h - 1))];
    };
    // Entry k - 1 lists row k's integrands as h - 1; the entries of the two open rows stay empty.
    rowIds_.assign(static_cast<std::size_t>(Kx_), {});
    for (std::int32_t k = 2; k <= Kx_ - 1; ++k)
        for (std::int32_t h = 1; h <= Ky_; ++h)
            if (want(k, h)) rowIds_[static_cast<std::size_t>(k - 1)].push_back(h - 1);
    pairIds_.clear();
    const auto pair = [&](bool first, bool second) {
        std::vector<std::int32_t> ids;
        if (first) ids.push_back(0);
        if (second) ids.push_back(1);
        pairIds_.push_back(ids);
    };
    // Entries 0 and 1 are the corner pairs of the lowest and highest row. The columns start at h =
    // 2, so column h lands at entry h. A pair with nothing wanted still gets an empty list, which
    // keeps that numbering.
    pair(want(1, 1), want(1, Ky_));
    pair(want(Kx_, 1), want(Kx_, Ky_));
    for (std::int32_t h = 2; h <= Ky_ - 1; ++h) pair(want(1, h), want(Kx_, h));
    // Units: interior rows 2..Kx-1, the two corner pairs, columns 2..Ky-1.
    unitCells_.assign(static_cast<std::size_t>(Units()), {});
    const auto flat = [&](std::int32_t k, std::int32_t h) { return (k - 1) * Ky_ + (h - 1); };
    for (std::int32_t k = 2; k <= Kx_ - 1; ++k)
        for (std::int32_t id : rowIds_[static_cast<std::size_t>(k - 1)])
            unitCells_[static_cast<std::size_t>(k - 2)].push_back(flat(k, id + 1));
    const auto pairCells = [&](std::size_t which, std::int32_t unit, std::int32_t first, std::int32_t second) {
        for (std::int32_t id : pairIds_[which]) unitCells_[static_cast<std::size_t>(unit)].push_back(id == 0 ? first : second);
    };
    pairCells(0, Kx_ - 2, flat(1, 1), flat(1, Ky_));
    pairCells(1, Kx_ - 1, flat(Kx_, 1), flat(Kx_, Ky_));
    // Inverse of h = unit - Kx + 2 in ComputeUnit. With Kx = 3 and Ky = 4, unit 0 is row 2, units
    // 1 and 2 are the corner pairs, and units 3 and 4 are columns 2 and 3.
    for (std::int32_t h = 2; h <= Ky_ - 1; ++h) pairCells(static_cast<std::size_t>(h), Kx_ + h - 2, flat(1, h), flat(Kx_, h));
}

void FastCellTable::Compute(double rho) {
    for (std::int32_t u = 0; u < Units(); ++u) ComputeUnit(rho, u);
}

void FastCellTable::ComputeUnit(double rho, std::int32_t unit) {
    const double sigma = std::sqrt(1.0 - rho * rho);
    if (unit < Kx_ - 2)
        computeRow(rho, sigma, unit + 2);
    else if (unit < Kx_)
        computeCorners(rho, sigma, unit == Kx_ - 1);
    else
        computeColumn(rho, sigma, unit - Kx_ + 2);
}

double& FastCellTable::cell(std::int32_t k, std::int32_t h) {
    return cells_[static_cast<std::size_t>((k - 1) * Ky_ + (h - 1))];
}

void FastCellTable::computeRow(double rho, double sigma, std::int32_t k) {
    RowIntegrands eval{rho, sigma, Cy_.data(), Ky_, slot_.data(), conditional_.data()};
    Lockstep<RowIntegrands> lock(eval, levels_, s0_);
    const std::vector<std::int32_t>& ids = rowIds_[static_cast<std::size_t>(k - 1)];
    if (ids.empty()) return;
    lock.integrate(Cx_[k - 2], Cx_[k - 1], static_cast<std::int32_t>(ids.size()), ids.data());
    for (std::int32_t id : ids) cell(k, id + 1) = s0_[static_cast<std::size_t>(id)];
}

// A pair's wanted integrands into its two cells.
template <class Eval>
void FastCellTable::integratePair(Eval& eval, std::size_t which, double a, double b, double& first, double& second) {
    Lockstep<Eval> lock(eval, levels_, s0_);
    const std::vector<std::int32_t>& ids = pairIds_[which];
    if (ids.empty()) return;
    lock.integrate(a, b, static_cast<std::int32_t>(ids.size()), ids.data());
    for (std::int32_t id : ids) (id == 0 ? first : second) = s0_[static_cast<std::size_t>(id)];
}

void FastCellTable::computeCorners(double rho, double sigma, bool highest) {
    const double yBounds[2] = {Cy_[0], Cy_[Ky_ - 2]};
    if (!highest) {
        // Corner cells of the lowest x row, in t = e^x over [0, e^a].
        PairIntegrands eval{Var::T, yBounds, rho, sigma, conditional_.data()};
        integratePair(eval, 0, 0.0, std::exp(Cx_[0]), cell(1, 1), cell(1, Ky_));
    } else {
        // Corner cells of the highest x row, in t = -e^(-x) over [-e^(-a), 0].
        PairIntegrands eval{Var::MinusT, yBounds, rho, sigma, conditional_.data()};
        integratePair(eval, 1, -std::exp(-Cx_[Kx_ - 2]), 0.0, cell(Kx_, 1), cell(Kx_, Ky_));
    }
}

void FastCellTable::computeColumn(double rho, double sigma, std::int32_t h) {
    // Interior y columns of the two open x rows, in y over the category's range.
    const double xBounds[2] = {Cx_[0], Cx_[Kx_ - 2]};
    PairIntegrands eval{Var::Plain, xBounds, rho, sigma, conditional_.data()};
    integratePair(eval, static_cast<std::size_t>(h), Cy_[h - 2], Cy_[h - 1], cell(1, h), cell(Kx_, h));
}

}  // namespace cmmn
