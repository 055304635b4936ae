#include "FastCellTable.h"

#include <cmath>

#include "NormalFunctions.h"
#include "TAdaptiveGL.h"

namespace cmmn {

namespace {

constexpr double kAcc = 1e-10;
constexpr int kMaxDepth = 5;
using Rule = myLib::TAdaptiveGL<double (*)(double)>;

// Runs TAdaptiveGL's recursion for several integrands over one interval.
// eval(x, ids, m, values) gives values[j] = f_{ids[j]}(x) for j < m.
template <class Eval>
class Lockstep {
public:
    Lockstep(Eval& eval, std::deque<FastCellTable::Level>& levels, std::vector<double>& s0)
        : eval_(eval), levels_(levels), s0_(s0) {}

    // result[k] = integral of f_k over [a, b], k < n.
    void integrate(double a, double b, std::int32_t n, const std::int32_t* ids) {
        for (std::int32_t j = 0; j < n; ++j) s0_[static_cast<std::size_t>(ids[j])] = 0.0;
        calc(a, b, 0, ids, n);
    }

private:
    FastCellTable::Level& level(int depth, std::size_t n) {
        if (levels_.size() <= static_cast<std::size_t>(depth)) levels_.resize(static_cast<std::size_t>(depth) + 1);
        FastCellTable::Level& l = levels_[static_cast<std::size_t>(depth)];
        if (l.sl.size() < n) {
            l.sl.resize(n);
            l.sr.resize(n);
            l.leftRefined.resize(n);
            l.values.resize(n);
            l.child.resize(n);
            l.refine.resize(n);
        }
        return l;
    }

    // Gauss_Legendre(a, b) of every listed integrand into out.
    void rule(double a, double b, const std::int32_t* ids, std::int32_t m, double* out, double* values) {
        const double half = (b - a) * 0.5;
        const double mid = (a + b) * 0.5;
        for (std::int32_t j = 0; j < m; ++j) out[j] = 0.0;
        for (int i = 0; i < 9; ++i) {
            eval_(Rule::kNodes[i] * half + mid, ids, m, values);
            for (std::int32_t j = 0; j < m; ++j) out[j] = values[j] * Rule::kWeights[i] + out[j];
        }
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
        rule(c, b, ids, m, sr, l.values.data());
        const bool narrow = std::fabs(b - a) < 1.0;
        std::int32_t r = 0;
        for (std::int32_t j = 0; j < m; ++j) {
            double& s0 = s0_[static_cast<std::size_t>(ids[j])];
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
        for (std::int32_t q = 0; q < r; ++q) {
            const std::int32_t j = l.refine[static_cast<std::size_t>(q)];
            child[q] = ids[j];
            s0_[static_cast<std::size_t>(ids[j])] = sl[j];
        }
        calc(a, c, ckdepth, child, r);
        // The deeper call reused no storage of this level, so sl, sr and child still hold.
        for (std::int32_t q = 0; q < r; ++q) {
            const std::int32_t j = l.refine[static_cast<std::size_t>(q)];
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

// Phi((u - rho*v) / sigma), as the rectangle functors compute it.
inline double conditional(double rho, double sigma, double u, double v) {
    return Cum_NormalKC((u - rho * v) / sigma);
}

}  // namespace

FastCellTable::FastCellTable(std::int32_t Kx, std::int32_t Ky, const double* Cx, const double* Cy)
    : Kx_(Kx), Ky_(Ky), Cx_(Cx, Cx + (Kx - 1)), Cy_(Cy, Cy + (Ky - 1)),
      cells_(static_cast<std::size_t>(Kx) * static_cast<std::size_t>(Ky)),
      s0_(static_cast<std::size_t>(Kx > Ky ? Kx : Ky)),
      conditional_(static_cast<std::size_t>(Ky - 1)), stamp_(static_cast<std::size_t>(Ky - 1), 0),
      ids_(static_cast<std::size_t>(Kx > Ky ? Kx : Ky)) {
    for (std::size_t i = 0; i < ids_.size(); ++i) ids_[i] = static_cast<std::int32_t>(i);
}

void FastCellTable::Compute(double rho) {
    const double sigma = std::sqrt(1.0 - rho * rho);
    const std::int32_t Kx = Kx_, Ky = Ky_;
    const double* Cx = Cx_.data();
    const double* Cy = Cy_.data();
    auto cell = [&](std::int32_t k, std::int32_t h) -> double& {
        return cells_[static_cast<std::size_t>((k - 1) * Ky + (h - 1))];
    };
    const std::int32_t* pair = ids_.data();

    // Interior x rows: integrand h-1 is cell (k, h); the conditionals at a
    // node are shared by neighbouring cells.
    if (Kx > 2) {
        std::uint32_t node = 0;
        for (std::size_t m = 0; m < stamp_.size(); ++m) stamp_[m] = 0;
        auto L = [&](std::int32_t m, double x) {
            if (stamp_[static_cast<std::size_t>(m)] != node) {
                stamp_[static_cast<std::size_t>(m)] = node;
                conditional_[static_cast<std::size_t>(m)] = conditional(rho, sigma, Cy[m], x);
            }
            return conditional_[static_cast<std::size_t>(m)];
        };
        auto eval = [&](double x, const std::int32_t* act, std::int32_t m, double* values) {
            if (++node == 0) {  // wrapped: forget every stamp
                for (std::size_t q = 0; q < stamp_.size(); ++q) stamp_[q] = 0;
                node = 1;
            }
            const double ph = phi(x);
            for (std::int32_t j = 0; j < m; ++j) {
                const std::int32_t h = act[j] + 1;
                if (h <= 1)
                    values[j] = ph * L(0, x);
                else if (h >= Ky)
                    values[j] = ph * (1.0 - L(Ky - 2, x));
                else
                    values[j] = (L(h - 1, x) - L(h - 2, x)) * ph;
            }
        };
        Lockstep<decltype(eval)> lock(eval, levels_, s0_);
        for (std::int32_t k = 2; k <= Kx - 1; ++k) {
            lock.integrate(Cx[k - 2], Cx[k - 1], Ky, ids_.data());
            for (std::int32_t h = 1; h <= Ky; ++h) cell(k, h) = s0_[static_cast<std::size_t>(h - 1)];
        }
    }

    // Corner cells of the lowest x row, in t = e^x over [0, e^a].
    {
        const double bLow = Cy[0], bHigh = Cy[Ky - 2];
        auto eval = [&](double t, const std::int32_t* act, std::int32_t m, double* values) {
            const double x = std::log(t);
            const double ph = phi(x);
            for (std::int32_t j = 0; j < m; ++j)
                values[j] = act[j] == 0 ? ph * conditional(rho, sigma, bLow, x) / t
                                        : ph * (1.0 - conditional(rho, sigma, bHigh, x)) / t;
        };
        Lockstep<decltype(eval)> lock(eval, levels_, s0_);
        lock.integrate(0.0, std::exp(Cx[0]), 2, pair);
        cell(1, 1) = s0_[0];
        cell(1, Ky) = s0_[1];
    }
    // Corner cells of the highest x row, in t = -e^(-x) over [-e^(-a), 0].
    {
        const double bLow = Cy[0], bHigh = Cy[Ky - 2];
        auto eval = [&](double t, const std::int32_t* act, std::int32_t m, double* values) {
            const double x = -std::log(-t);
            const double ph = phi(x);
            const double jac = -1.0 / t;
            for (std::int32_t j = 0; j < m; ++j)
                values[j] = act[j] == 0 ? ph * conditional(rho, sigma, bLow, x) * jac
                                        : ph * (1.0 - conditional(rho, sigma, bHigh, x)) * jac;
        };
        Lockstep<decltype(eval)> lock(eval, levels_, s0_);
        lock.integrate(-std::exp(-Cx[Kx - 2]), 0.0, 2, pair);
        cell(Kx, 1) = s0_[0];
        cell(Kx, Ky) = s0_[1];
    }
    // Interior y columns of the two open x rows, in y over the category's range.
    {
        const double aLow = Cx[0], aHigh = Cx[Kx - 2];
        auto eval = [&](double y, const std::int32_t* act, std::int32_t m, double* values) {
            const double ph = phi(y);
            for (std::int32_t j = 0; j < m; ++j)
                values[j] = act[j] == 0 ? ph * conditional(rho, sigma, aLow, y)
                                        : ph * (1.0 - conditional(rho, sigma, aHigh, y));
        };
        Lockstep<decltype(eval)> lock(eval, levels_, s0_);
        for (std::int32_t h = 2; h <= Ky - 1; ++h) {
            lock.integrate(Cy[h - 2], Cy[h - 1], 2, pair);
            cell(1, h) = s0_[0];
            cell(Kx, h) = s0_[1];
        }
    }
}

}  // namespace cmmn
