/*
 * Fits and samples the joint posterior of a two-way table's correlation and its row and column
 * thresholds. A parameter vector holds rho first, then the Kx - 1 x thresholds, then the Ky - 1 y
 * thresholds; the mode search for the proposal and the chain replace rho by z = atanh(rho).
 * FindJointMode first maximises the likelihood, then the posterior in z, whose centre and
 * curvature shape the chain's t proposal. JointChain must be given Init before do_mcmc, which
 * places the random stream, runs pilots if the posterior is far from normal, and then records
 * Metropolis draws. The likelihood gives -infinity outside its domain, and the searches and steps
 * rely on that to turn such points down.
 */
#include "JointChain.h"

#include <algorithm>
#include <functional>
#include <cmath>
#include <limits>

#include "BivariateNormal.h"
#include "CheckedCells.h"
#include "MCMCPolyChoric.h"

namespace MyMCMC {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kTwoPi = 6.283185307179586;

double normalDensity(double x) { return std::isfinite(x) ? std::exp(-0.5 * x * x) / std::sqrt(kTwoPi) : 0.0; }

// Phi((b - rho a) / s) for the conditional mass below b given a; b may be infinite.
double conditional(double b, double rho, double a, double s) {
    // The infinite ends are settled here, so NormalLower gets a finite argument as long as a is
    // finite and s is positive.
    if (b == -kInf) return 0.0;
    if (b == kInf) return 1.0;
    return cmmn::NormalLower((b - rho * a) / s);
}

// log(1 - tanh(z)^2), stable for large |z|.
double logSech2(double z) {
    const double a = std::fabs(z);
    // This is log(4 e^(-2a) / (1 + e^(-2a))^2). At z = 20 tanh rounds to 1 and the direct form
    // would take log 0, while this gives about 1.386 - 40 = -38.61.
    return std::log(4.0) - 2.0 * a - 2.0 * std::log1p(std::exp(-2.0 * a));
}

}  // namespace

JointLikelihood::JointLikelihood(std::int32_t Kx, std::int32_t Ky, std::vector<double> counts)
    : Kx_(Kx), Ky_(Ky), counts_(std::move(counts)) {
    // The total serves as the sample size in Score's expected information and as the last-resort
    // curvature in FindJointMode.
    for (double n : counts_) cases_ += n;
}

bool JointLikelihood::Valid(const double* theta) const {
    // Written as a negated comparison so that a NaN rho is refused too.
    if (!(std::fabs(theta[0]) < 1.0)) return false;
    const auto increasing = [](const double* c, std::int32_t n) {
        for (std::int32_t k = 0; k < n; ++k) {
            // Beyond 38 a margin is 0 or 1 in doubles, and its cells with it.
            if (!std::isfinite(c[k]) || std::fabs(c[k]) > 38.0) return false;
            // Equal neighbours are refused as well as reversed ones, since they would leave a
            // category of zero width.
            if (k > 0 && !(c[k - 1] < c[k])) return false;
        }
        return true;
    };
    return increasing(theta + 1, Kx_ - 1) && increasing(theta + Kx_, Ky_ - 1);
}

// cx and cy are only storage of the right length here; LogLikelihood sets the real thresholds on
// each call. Members are initialised in the order the class declares them, so cx and cy have to
// come before the tables that take their pointers, and bounded before checked.
JointLikelihood::Workspace::Workspace(const JointLikelihood& l)
    : cx(static_cast<std::size_t>(l.Kx() - 1)), cy(static_cast<std::size_t>(l.Ky() - 1)),
      bounded(l.Kx(), l.Ky(), cx.data(), cy.data()), checked(l.Kx(), l.Ky(), cx.data(), cy.data(), bounded) {
    checked.SetCounts(l.counts_);
}

// Builds a workspace for this one call; repeated callers should keep their own and use the other
// overload. The count of corrections is added to *corrected, not stored over it, so it can run
// over several calls.
double JointLikelihood::LogLikelihood(const double* theta, std::int64_t* corrected) const {
    Workspace w(*this);
    const std::int64_t before = w.checked.Corrected();
    const double sum = LogLikelihood(theta, w);
    if (corrected) *corrected += w.checked.Corrected() - before;
    return sum;
}

double JointLikelihood::LogLikelihood(const double* theta, Workspace& w) const {
    // Returning here keeps disordered thresholds and |rho| >= 1 from reaching the tables.
    if (!Valid(theta)) return -kInf;
    const double* cx = theta + 1;
    const double* cy = theta + Kx_;
    // The whole table: choosing the wanted corners costs more than the rest.
    w.bounded.SetThresholds(cx, cy);
    // Both tables need the new thresholds before Begin sets rho, and Begin must come before the
    // first cell is read.
    w.checked.SetThresholds(cx, cy);
    w.checked.Begin(theta[0]);
    double sum = 0.0;
    for (std::int32_t k = 0; k < Kx_; ++k)
        for (std::int32_t h = 0; h < Ky_; ++h) {
            const double n = counts_[static_cast<std::size_t>(k * Ky_ + h)];
            // An empty cell is skipped because its term is 0 whatever its probability, which also
            // avoids 0 times log 0.
            if (n > 0.0) sum = n * MyLog(w.checked.Checked(k, h, w.bounded.Cell(k, h))) + sum;
        }
    return sum;
}

// The gradient is the sum over cells of n / p times dp/dtheta. The optional info is the expected
// information, cases times the sum of g g^T / p, a d by d matrix in row order. Both outputs are
// resized and zeroed here. theta must satisfy |rho| < 1, since s divides throughout.
void JointLikelihood::Score(const double* theta, std::vector<double>& score, std::vector<double>* info) const {
    const std::int32_t d = Dimension();
    const double rho = theta[0];
    const double s = std::sqrt(1.0 - rho * rho);
    const double* cx = theta + 1;
    const double* cy = theta + Kx_;
    // Thresholds with the infinite ends: a[0] = -inf, a[Kx] = inf.
    std::vector<double> a(static_cast<std::size_t>(Kx_ + 1)), b(static_cast<std::size_t>(Ky_ + 1));
    // With these ends cell (k, h), counted from 1, always lies between a[k-1] and a[k] and between
    // b[h-1] and b[h], so the edge cells need no formula of their own.
    a[0] = b[0] = -kInf;
    a[static_cast<std::size_t>(Kx_)] = kInf;
    b[static_cast<std::size_t>(Ky_)] = kInf;
    for (std::int32_t k = 1; k < Kx_; ++k) a[static_cast<std::size_t>(k)] = cx[k - 1];
    for (std::int32_t h = 1; h < Ky_; ++h) b[static_cast<std::size_t>(h)] = cy[h - 1];
    // The cells, checked where they hold cases.
    cmmn::BoundedCellTable bounded(Kx_, Ky_, cx, cy);
    cmmn::CheckedCells checked(Kx_, Ky_, cx, cy, bounded);
    checked.SetCounts(counts_);
    checked.Begin(rho);
    // The bivariate density at each corner (0 on an infinite edge).
    const auto density = [&](std::int32_t i, std::int32_t j) {
        const double x = a[static_cast<std::size_t>(i)], y = b[static_cast<std::size_t>(j)];
        // Without this test two infinite coordinates could give infinity minus infinity in the
        // exponent, a NaN, instead of 0.
        if (!std::isfinite(x) || !std::isfinite(y)) return 0.0;
        return std::exp(-(x * x - 2.0 * rho * x * y + y * y) / (2.0 * s * s)) / (kTwoPi * s);
    };
    score.assign(static_cast<std::size_t>(d), 0.0);
    if (info) info->assign(static_cast<std::size_t>(d) * static_cast<std::size_t>(d), 0.0);
    for (std::int32_t k = 1; k <= Kx_; ++k)
        for (std::int32_t h = 1; h <= Ky_; ++h) {
            const double n = counts_[static_cast<std::size_t>((k - 1) * Ky_ + (h - 1))];
            // An empty cell adds nothing to the score, but its probability still counts in the
            // expected information.
            if (n == 0.0 && !info) continue;
            double p = n > 0.0 ? checked.Checked(k - 1, h - 1, bounded.Cell(k - 1, h - 1)) : bounded.Cell(k - 1, h - 1);
            // Dividing by such a tiny p could overflow, so the cell is left out; the negated form
            // drops a NaN as well.
            if (!(p > 1e-300)) continue;
            // The cell's derivatives: in rho, in its lower and upper x
            // thresholds (a[k-1], a[k]) and y thresholds (b[h-1], b[h]).
            std::int32_t at[5];
            // Five entries are enough: a cell depends on rho and on at most two x and two y
            // thresholds.
            double g[5];
            std::int32_t m = 0;
            at[m] = 0;
            // The derivative in rho of a bivariate normal distribution function is its density at
            // the corner, so the cell's derivative takes the four corners with the same signs as
            // its probability.
            g[m++] = density(k, h) - density(k - 1, h) - density(k, h - 1) + density(k - 1, h - 1);
            const auto xSide = [&](std::int32_t i, double sign) {
                const double x = a[static_cast<std::size_t>(i)];
                // Moving an x threshold sweeps a thin strip: its mass is the density of x there
                // times the conditional mass of y between the cell's two y thresholds.
                const double v = normalDensity(x) * (conditional(b[static_cast<std::size_t>(h)], rho, x, s) -
                                                     conditional(b[static_cast<std::size_t>(h - 1)], rho, x, s));
                at[m] = i;  // cx[i - 1] sits at theta[i]
                g[m++] = sign * v;
            };
            const auto ySide = [&](std::int32_t j, double sign) {
                const double y = b[static_cast<std::size_t>(j)];
                const double v = normalDensity(y) * (conditional(a[static_cast<std::size_t>(k)], rho, y, s) -
                                                     conditional(a[static_cast<std::size_t>(k - 1)], rho, y, s));
                at[m] = Kx_ - 1 + j;  // cy[j - 1] sits at theta[Kx - 1 + j]
                g[m++] = sign * v;
            };
            // Infinite edges are not parameters and get no entry. A lower threshold enters with a
            // minus sign because raising it shrinks the cell. In a table of at least 2 by 2, cell
            // (1, 1) has three entries: rho, a[1] and b[1].
            if (k < Kx_) xSide(k, 1.0);
            if (k > 1) xSide(k - 1, -1.0);
            if (h < Ky_) ySide(h, 1.0);
            if (h > 1) ySide(h - 1, -1.0);
            for (std::int32_t q = 0; q < m; ++q) score[static_cast<std::size_t>(at[q])] += n / p * g[q];
            if (info)
                for (std::int32_t q = 0; q < m; ++q)
                    for (std::int32_t r = 0; r < m; ++r)
                        (*info)[static_cast<std::size_t>(at[q] * d + at[r])] += cases_ * g[q] * g[r] / p;
        }
}

// Fills l with the lower triangular factor of a = l l^T, row by row, reading only the lower
// triangle of a. For the rows (4, 2) and (2, 5) it gives (2, 0) and (1, 2). l must be a different
// vector from a, as it is cleared first, and it is only partly filled when the result is false.
bool Cholesky(const std::vector<double>& a, std::int32_t d, std::vector<double>& l) {
    const auto ud = static_cast<std::size_t>(d);
    l.assign(ud * ud, 0.0);
    for (std::size_t i = 0; i < ud; ++i)
        for (std::size_t j = 0; j <= i; ++j) {
            double sum = a[i * ud + j];
            for (std::size_t k = 0; k < j; ++k) sum -= l[i * ud + k] * l[j * ud + k];
            if (i == j) {
                // A zero, negative or NaN pivot means a is not positive definite to working
                // precision, which callers use as their test for a usable curvature.
                if (!(sum > 0.0)) return false;
                l[i * ud + i] = std::sqrt(sum);
            } else {
                l[i * ud + j] = sum / l[j * ud + j];
            }
        }
    return true;
}

std::vector<double> InverseFromCholesky(const std::vector<double>& l, std::int32_t d) {
    const auto ud = static_cast<std::size_t>(d);
    std::vector<double> inv(ud * ud, 0.0), col(ud);
    for (std::size_t c = 0; c < ud; ++c) {
        // L y = e_c, then L^T x = y.
        for (std::size_t i = 0; i < ud; ++i) {
            double sum = i == c ? 1.0 : 0.0;
            for (std::size_t k = 0; k < i; ++k) sum -= l[i * ud + k] * col[k];
            col[i] = sum / l[i * ud + i];
        }
        // Runs backwards in place: entries above i already hold x while col[i] still holds y. The
        // decrement inside the test lets the unsigned index reach 0 and stop.
        for (std::size_t i = ud; i-- > 0;) {
            double sum = col[i];
            for (std::size_t k = i + 1; k < ud; ++k) sum -= l[k * ud + i] * col[k];
            col[i] = sum / l[i * ud + i];
        }
        for (std::size_t i = 0; i < ud; ++i) inv[i * ud + c] = col[i];
    }
    return inv;
}

namespace {

// x solving a x = g for symmetric positive definite a; false otherwise.
bool solve(const std::vector<double>& a, std::int32_t d, const std::vector<double>& g, std::vector<double>& x) {
    std::vector<double> l;
    // On failure x is left as it was, so maximise can go on to another matrix.
    if (!Cholesky(a, d, l)) return false;
    const auto ud = static_cast<std::size_t>(d);
    x.assign(ud, 0.0);
    for (std::size_t i = 0; i < ud; ++i) {
        double sum = g[i];
        for (std::size_t k = 0; k < i; ++k) sum -= l[i * ud + k] * x[k];
        x[i] = sum / l[i * ud + i];
    }
    for (std::size_t i = ud; i-- > 0;) {
        double sum = x[i];
        for (std::size_t k = i + 1; k < ud; ++k) sum -= l[k * ud + i] * x[k];
        x[i] = sum / l[i * ud + i];
    }
    return true;
}

// |rho| beyond which the search counts as having reached the boundary.
constexpr double kBoundaryRho = 1.0 - 1e-7;

// A smooth function to maximise: its value (-infinity outside its domain),
// its gradient and, when asked, a positive definite curvature to fall back on.
struct Objective {
    std::function<double(const std::vector<double>&)> value;
    // A null third argument asks for the gradient alone, as curvature does.
    std::function<void(const std::vector<double>&, std::vector<double>&, std::vector<double>*)> score;
    // The step of the central differences in coordinate i at x.
    std::function<double(const std::vector<double>&, std::size_t)> step;
};

// -(d2 value) by central differences of the score, symmetrised.
std::vector<double> curvature(const Objective& f, const std::vector<double>& x) {
    const std::size_t d = x.size();
    std::vector<double> h(d * d, 0.0), plus, minus, t = x;
    // Each coordinate costs two score evaluations and yields a whole row. t[i] is put back from x
    // and not by undoing the step, so roundings don't build up.
    for (std::size_t i = 0; i < d; ++i) {
        const double step = f.step(x, i);
        t[i] = x[i] + step;
        f.score(t, plus, nullptr);
        t[i] = x[i] - step;
        f.score(t, minus, nullptr);
        t[i] = x[i];
        for (std::size_t j = 0; j < d; ++j) h[i * d + j] = -(plus[j] - minus[j]) / (2.0 * step);
    }
    // The two differenced values of a mixed derivative agree only approximately; averaging makes h
    // exactly symmetric, so Cholesky's reading of one triangle loses nothing.
    for (std::size_t i = 0; i < d; ++i)
        for (std::size_t j = 0; j < i; ++j) h[i * d + j] = h[j * d + i] = 0.5 * (h[i * d + j] + h[j * d + i]);
    return h;
}

// Fisher scoring, then Newton on the differenced curvature once it is
// positive definite, each step halved until the value does not fall. True
// when the last step was below tolerance in every coordinate.
bool maximise(const Objective& f, std::vector<double>& x, double& value,
              const std::function<bool(const std::vector<double>&)>& stop, double tolerance = 1e-12) {
    const auto d = static_cast<std::int32_t>(x.size());
    // From here on x and value describe the last accepted point, also when the search returns
    // false.
    value = f.value(x);
    std::vector<double> score, info, step, next;
    for (std::int32_t iteration = 0; iteration < 200; ++iteration) {
        f.score(x, score, &info);
        bool newton = false;
        // The first three iterations rely on the expected information alone, as the true curvature
        // may be indefinite far from the maximum. Later a failed Newton solve falls through to the
        // scoring step below.
        if (iteration >= 3) newton = solve(curvature(f, x), d, score, step);
        if (!newton && !solve(info, d, score, step)) return false;
        double t = 1.0, size = 0.0;
        bool moved = false;
        // size is measured anew for each trial, so the convergence test sees the step actually
        // taken, after halving.
        for (std::int32_t halvings = 0; halvings < 60; ++halvings, t *= 0.5) {
            next = x;
            size = 0.0;
            for (std::size_t i = 0; i < x.size(); ++i) {
                next[i] = x[i] + t * step[i];
                size = std::max(size, std::fabs(t * step[i]));
            }
            // From a finite start a trial outside the domain gives -infinity, fails the test below
            // and is halved.
            const double nextValue = f.value(next);
            // A step too small to matter is taken whatever the roundings say.
            if (nextValue >= value || (size < 1e-11 && nextValue > -kInf)) {
                x = next;
                value = nextValue;
                moved = true;
                break;
            }
        }
        if (!moved) return false;
        // Tested before stop, so a search can report convergence from a point beyond the boundary;
        // FindJointMode therefore checks |rho| again.
        if (size < tolerance) return true;
        if (stop(x)) return false;
    }
    return false;
}

}  // namespace

// Runs two maximisations that share one workspace. The first, in rho, supplies the estimate, its
// standard error and the boundary flag; the second, in z, supplies the centre and scale of the
// chain's proposal and is carried out even when the first ends at the boundary.
JointMode FindJointMode(const JointLikelihood& likelihood, const std::vector<double>& start) {
    const std::int32_t d = likelihood.Dimension();
    const auto ud = static_cast<std::size_t>(d);
    JointMode mode;
    JointLikelihood::Workspace w(likelihood);
    // The maximum likelihood over rho and both threshold sets.
    Objective ml;
    ml.value = [&](const std::vector<double>& t) { return likelihood.LogLikelihood(t.data(), w); };
    ml.score = [&](const std::vector<double>& t, std::vector<double>& g, std::vector<double>* info) {
        likelihood.Score(t.data(), g, info);
    };
    // The step in rho shrinks with the distance to 1 so that both differences stay inside the
    // domain: at rho = 0.9 it is 1e-6.
    ml.step = [](const std::vector<double>& t, std::size_t i) { return i == 0 ? 1e-5 * (1.0 - std::fabs(t[0])) : 1e-5; };
    std::vector<double> theta = start;
    const bool converged =
        maximise(ml, theta, mode.logLikelihood, [](const std::vector<double>& t) { return std::fabs(t[0]) > kBoundaryRho; });
    mode.theta = theta;
    std::vector<double> l;
    // The curvature is computed only if the earlier conditions hold, and l is a valid factor only
    // when all of them do.
    bool interior = converged && std::fabs(theta[0]) <= kBoundaryRho && Cholesky(curvature(ml, theta), d, l);
    // Entry 0 of the inverse is the variance of rho with the thresholds estimated too, not held
    // fixed.
    mode.rhoSe = interior ? std::sqrt(InverseFromCholesky(l, d)[0]) : std::numeric_limits<double>::quiet_NaN();
    // A maximum within a standard error of |rho| = 1 is where the
    // likelihood still rises towards it: the boundary.
    if (interior && !(mode.rhoSe < 1.0 - std::fabs(theta[0]))) interior = false;
    // For example rho = 0.95 with a standard error of 0.06 counts as boundary, since 0.06 is not
    // below 1 - 0.95.
    mode.atBoundary = !interior;
    if (!interior) mode.rhoSe = std::numeric_limits<double>::quiet_NaN();

    // The proposal: the posterior's mode in z = atanh(rho), where the flat
    // prior on rho has the density 1 - tanh(z)^2 (always interior), and the
    // inverse curvature there.
    Objective post;
    const auto toRho = [](std::vector<double> z) {
        z[0] = std::tanh(z[0]);
        return z;
    };
    post.value = [&](const std::vector<double>& z) {
        const double ll = likelihood.LogLikelihood(toRho(z).data(), w);
        // logSech2 is the log of d rho / dz, which turns the flat prior on rho into a density in
        // z.
        return ll == -kInf ? -kInf : ll + logSech2(z[0]);
    };
    post.score = [&](const std::vector<double>& z, std::vector<double>& g, std::vector<double>* info) {
        const std::vector<double> t = toRho(z);
        likelihood.Score(t.data(), g, info);
        const double j = 1.0 - t[0] * t[0];
        // The chain rule multiplies the slope in rho by j = d rho / dz, and -2 tanh(z) is the
        // slope of the log prior density.
        g[0] = g[0] * j - 2.0 * t[0];
        if (info) {
            // Row 0 and column 0 are each scaled by j, so the corner entry gets j twice. The 2 j
            // added to it afterwards is minus the second derivative of the log prior density.
            for (std::size_t i = 0; i < ud; ++i) {
                (*info)[i] *= j;
                (*info)[i * ud] *= j;
            }
            (*info)[0] += 2.0 * j;
        }
    };
    post.step = [](const std::vector<double>&, std::size_t) { return 1e-5; };
    std::vector<double> z = theta;
    // The clamp keeps the start finite when the first search ended near |rho| = 1; 0.99 becomes
    // about 2.65.
    z[0] = std::atanh(std::max(-0.99, std::min(0.99, theta[0])));
    double value = 0.0;
    // The proposal's centre need not be the mode to the last digits.
    maximise(post, z, value, [](const std::vector<double>& v) { return std::fabs(v[0]) > 15.0; }, 1e-7);
    std::vector<double> c = curvature(post, z);
    if (!Cholesky(c, d, l)) {
        // The scoring curvature, positive definite wherever the cells are.
        std::vector<double> g;
        post.score(z, g, &c);
        if (!Cholesky(c, d, l)) {
            // As a last resort the curvature is the number of cases on the diagonal, which makes
            // each proposal scale 1 / sqrt(cases).
            c.assign(ud * ud, 0.0);
            for (std::size_t i = 0; i < ud; ++i) c[i * ud + i] = likelihood.Cases();
            Cholesky(c, d, l);
        }
    }
    // The scale is the factor of the covariance, not of the curvature, so that centre + scale n
    // has that covariance for standard normals n.
    Cholesky(InverseFromCholesky(l, d), d, mode.scale);
    mode.centre = z;
    // If the log posterior were exactly quadratic, two units along any column of the scale would
    // lower it by 2^2 / 2 = 2 and each gap would be 0. The largest gap measures how far from
    // normal the posterior is, and JointChain uses it to decide on pilots.
    const double top = post.value(z);
    for (std::size_t i = 0; i < ud; ++i)
        for (const double side : {-2.0, 2.0}) {
            std::vector<double> probe = z;
            // Starts at j = i because the scale is lower triangular and column i is zero above the
            // diagonal.
            for (std::size_t j = i; j < ud; ++j) probe[j] += side * mode.scale[j * ud + i];
            const double gap = std::fabs(post.value(probe) - top + 2.0);
            mode.departure = std::max(mode.departure, std::isnan(gap) ? kInf : gap);
        }
    return mode;
}

JointChain::JointChain(const JointLikelihood& likelihood, const JointMode& mode)
    : likelihood_(likelihood), mode_(mode), d_(likelihood.Dimension()), close_(mode.departure < kCloseDeparture) {
    modeShape_.centre = mode.centre;
    modeShape_.scale = mode.scale;
    const auto ud = static_cast<std::size_t>(d_);
    // The log determinant of a triangular factor is the sum of the logs of its diagonal; the
    // mixture density needs it to weigh its two shapes against each other.
    for (std::size_t i = 0; i < ud; ++i) modeShape_.logDeterminant += std::log(mode.scale[i * ud + i]);
}

std::int32_t JointChain::Degrees() const { return close_ ? kCloseDegrees : kDegrees; }

// start holds rho itself in entry 0, not z; do_mcmc applies atanh, so |rho| must be below 1.
void JointChain::Init(std::int32_t jumps, std::int32_t length, const std::vector<double>& start) {
    jumps_ = jumps;
    NSimu = length;
    start_ = start;
}

// The log posterior in z up to a constant, the same function whose mode FindJointMode sought. It
// needs the workspace that placeStream creates.
double JointChain::logTarget(const std::vector<double>& z) {
    theta_ = z;
    theta_[0] = std::tanh(z[0]);
    const double ll = likelihood_.LogLikelihood(theta_.data(), *work_);
    if (ll == -kInf) return -kInf;
    return ll + logSech2(z[0]);
}

// The squared length of L^-1 (z - centre), found by forward substitution without forming an
// inverse.
double JointChain::distance(const Shape& s, const std::vector<double>& z) const {
    const auto ud = static_cast<std::size_t>(d_);
    std::vector<double> y(ud);
    double sum = 0.0;
    for (std::size_t i = 0; i < ud; ++i) {
        double v = z[i] - s.centre[i];
        for (std::size_t k = 0; k < i; ++k) v -= s.scale[i * ud + k] * y[k];
        y[i] = v / s.scale[i * ud + i];
        sum += y[i] * y[i];
    }
    return sum;
}

double JointChain::uniform() {
    if (nextUniform_ == kUniforms) {
        rn_->uniFill(uniforms_, kUniforms);
        nextUniform_ = 0;
    }
    return uniforms_[nextUniform_++];
}

void JointChain::normalPair(double& n1, double& n2) {
    // RNP2to191::normalPair's polar method.
    for (;;) {
        const double x = uniform() * 2.0 - 1.0;
        const double y = uniform() * 2.0 - 1.0;
        const double s = y * y + x * x;
        // Points outside the unit disc are redrawn, and so is the origin, where log(s) / s has no
        // value. The number of uniforms used therefore varies from call to call.
        if (s >= 1.0 || s <= 0.0) continue;
        const double f = std::sqrt((std::log(s) * (-2.0)) / s);
        n1 = f * x;
        n2 = f * y;
        return;
    }
}

// The stream's place (as MCMCPolyChoric's) and a fresh workspace.
void JointChain::placeStream() {
    // A new generator each time makes the place depend only on stream_ and jumps_. Each set bit of
    // stream_ adds a jump: stream 5 has bits 0 and 2 set and calls Jump2toj with 105 and 107.
    rn_ = std::make_unique<rnp2to191::RNP2to191>();
    work_ = std::make_unique<JointLikelihood::Workspace>(likelihood_);
    for (std::int32_t b = 0; b < 64; ++b)
        if ((stream_ >> b) & 1u) rn_->Jump2toj(105 + b);
    for (std::int32_t n = 0; n < jumps_; ++n) rn_->Jump2toj(100);
    // Marks the buffer as used up, so the first draw refills it from the newly placed generator.
    nextUniform_ = kUniforms;
}

JointChain::Kernel JointChain::kernel() const {
    Kernel k;
    // These constants stay fixed for the whole run. power is the exponent of a d-dimensional t
    // density, walk the usual random walk factor (1.19 for d = 4), and shape and spread are the
    // two constants of the gamma method in chiSquare.
    k.nu = Degrees();
    k.power = -(k.nu + d_) / 2.0;
    k.walk = 2.38 / std::sqrt(static_cast<double>(d_));
    k.shape = k.nu / 2.0 - 1.0 / 3.0;
    k.spread = 1.0 / std::sqrt(9.0 * k.shape);
    return k;
}

double JointChain::logProposal(const Kernel& k, const std::vector<double>& z) const {
    // Before a fit there is one shape only, so its determinant cancels in every acceptance ratio
    // and is left out. Values from before and after a fit are thus not comparable, and pilot
    // recomputes p.logQ.
    if (!fitted_) return k.power * std::log1p(distance(modeShape_, z) / k.nu);
    // log(w q_mode + (1 - w) q_wide), each t with its normalising determinant.
    const double a = k.power * std::log1p(distance(modeShape_, z) / k.nu) - modeShape_.logDeterminant;
    const double b = k.power * std::log1p(distance(wide_, z) / k.nu) - wide_.logDeterminant;
    // Taking out the larger term keeps both exponentials from underflowing: with a = -1000 and b =
    // -1002 they become exp(0) and exp(-2).
    const double top = std::max(a, b);
    return top + std::log(kModeWeight * std::exp(a - top) + (1.0 - kModeWeight) * std::exp(b - top));
}

// m standard normals, two from each polar pair.
void JointChain::fillNormals(Position& p, std::size_t m) {
    // An odd m writes one entry past m, so normals has d + 2 places for the largest request, d +
    // 1.
    for (std::size_t i = 0; i < m; i += 2) normalPair(p.normals[i], p.normals[i + 1]);
}

// L times the first d of them.
void JointChain::correlate(Position& p, const std::vector<double>& scale) const {
    const auto ud = static_cast<std::size_t>(d_);
    for (std::size_t i = 0; i < ud; ++i) {
        double v = 0.0;
        for (std::size_t k = 0; k <= i; ++k) v += scale[i * ud + k] * p.normals[k];
        p.proposal[i] = v;
    }
}

// A chi-square on nu, twice a gamma(nu / 2) by Marsaglia and Tsang's method
// ("A simple method for generating gamma variables", ACM TOMS 26(3), 2000,
// 363-372), whose first normal is x.
double JointChain::chiSquare(const Kernel& k, double x) {
    double spare = 0.0;
    for (bool spareLeft = false;;) {
        double v = 1.0 + k.spread * x;
        // A value at or below 0 is rejected before its log is needed, and without using up a
        // uniform.
        if (v > 0.0) {
            v = v * v * v;
            const double u = uniform();
            // The first, polynomial test accepts most draws without a logarithm; the exact test
            // runs only when it fails.
            if (u < 1.0 - 0.0331 * (x * x) * (x * x) || std::log(u) < 0.5 * x * x + k.shape * (1.0 - v + std::log(v)))
                return 2.0 * k.shape * v;
        }
        // After the first rejection a new pair is drawn and its x tried; after the second the
        // pair's spare is tried, and so on in turn.
        if (spareLeft) {
            x = spare;
        } else {
            normalPair(x, spare);
        }
        spareLeft = !spareLeft;
    }
}

// The independence step: a t draw about the mode, L n sqrt(nu / chi), with
// chi's first normal the pair's spare n[d] (d odd) or n[d] of one more pair.
// Its distance |L^-1 (proposal - centre)|^2 / nu is |n|^2 / chi.
void JointChain::independenceStep(const Kernel& k, Position& p) {
    const auto ud = static_cast<std::size_t>(d_);
    fillNormals(p, ud + 1);
    correlate(p, mode_.scale);
    const double chi = chiSquare(k, p.normals[ud]);
    double squares = 0.0;
    for (std::size_t i = 0; i < ud; ++i) squares += p.normals[i] * p.normals[i];
    const double w = std::sqrt(k.nu / chi);
    for (std::size_t i = 0; i < ud; ++i) p.proposal[i] = mode_.centre[i] + p.proposal[i] * w;
    // Drawn before the target is known, so a proposal outside the domain uses as many uniforms as
    // one inside it.
    const double u = uniform();
    const double next = logTarget(p.proposal);
    if (next > -kInf) {
        // The distance follows from the normals already drawn, which saves a triangular solve. It
        // leaves out the determinant, as logProposal does before a fit, and so can be compared
        // with p.logQ.
        const double nextQ = k.power * std::log1p(squares / chi);
        if (std::log(u) < (next - p.target) - (nextQ - p.logQ)) {
            p.z = p.proposal;
            p.target = next;
            p.logQ = nextQ;
            ++accepted;
        }
    }
}

// An independence step from the mixture: either t, chosen by a uniform,
// weighed by the mixture's density.
void JointChain::mixtureStep(const Kernel& k, Position& p) {
    const auto ud = static_cast<std::size_t>(d_);
    const Shape& s = uniform() < kModeWeight ? modeShape_ : wide_;
    fillNormals(p, ud + 1);
    correlate(p, s.scale);
    const double w = std::sqrt(k.nu / chiSquare(k, p.normals[ud]));
    for (std::size_t i = 0; i < ud; ++i) p.proposal[i] = s.centre[i] + p.proposal[i] * w;
    const double u = uniform();
    const double next = logTarget(p.proposal);
    if (next > -kInf) {
        // The whole mixture's density is needed, not that of the shape drawn from, because either
        // shape could have produced the point.
        const double nextQ = logProposal(k, p.proposal);
        if (std::log(u) < (next - p.target) - (nextQ - p.logQ)) {
            p.z = p.proposal;
            p.target = next;
            p.logQ = nextQ;
            ++accepted;
        }
    }
}

// The random walk with the proposal's shape (the wider one once fitted).
void JointChain::walkStep(const Kernel& k, Position& p) {
    const auto ud = static_cast<std::size_t>(d_);
    fillNormals(p, ud);
    correlate(p, fitted_ ? wide_.scale : mode_.scale);
    for (std::size_t i = 0; i < ud; ++i) p.proposal[i] = p.z[i] + k.walk * p.proposal[i];
    const double u = uniform();
    const double next = logTarget(p.proposal);
    // The walk is symmetric, so no proposal density enters the ratio.
    if (next > -kInf && std::log(u) < next - p.target) {
        p.z = p.proposal;
        p.target = next;
        // The walk itself does not use logQ, but the next independence step compares against it at
        // the current point.
        p.logQ = logProposal(k, p.z);
        ++accepted;
    }
}

void JointChain::record(std::int32_t t, const Position& p) {
    const auto ud = static_cast<std::size_t>(d_);
    // The draws of rho sit one place later than t because rho[0] holds the starting state; the
    // thresholds have no such row, only d - 1 values per iteration.
    rho[static_cast<std::size_t>(t) + 1] = std::tanh(p.z[0]);
    for (std::size_t i = 1; i < ud; ++i) thresholds[static_cast<std::size_t>(t) * (ud - 1) + (i - 1)] = p.z[i];
}

void JointChain::do_mcmc() {
    // Must come first: it creates the generator and the workspace that the first logTarget and all
    // draws use.
    placeStream();
    const auto ud = static_cast<std::size_t>(d_);
    const Kernel k = kernel();
    rho.assign(static_cast<std::size_t>(NSimu) + 1, 0.0);
    thresholds.assign(static_cast<std::size_t>(NSimu) * (ud - 1), 0.0);
    accepted = 0;
    Position p{start_, std::vector<double>(ud), std::vector<double>(ud + 2)};
    p.z[0] = std::atanh(start_[0]);
    p.target = logTarget(p.z);
    p.logQ = logProposal(k, p.z);
    if (!close_)
        for (std::int32_t i = 0; i < kPilots; ++i) pilot(k, p);
    // The pilots' acceptances are dropped, so the count covers recorded iterations only; p itself
    // carries on from where they ended.
    accepted = 0;
    rho[0] = std::tanh(p.z[0]);
    for (std::int32_t t = 0; t < NSimu; ++t) {
        iterate(k, p, t);
        record(t, p);
    }
}

void JointChain::iterate(const Kernel& k, Position& p, std::int32_t t) {
    // The flag is polled at t = 0 and every 200 iterations after that, in pilots too. The
    // exception leaves the outputs partly filled.
    if (t % 200 == 0 && stop_ && stop_->load()) throw Cancelled();
    if (fitted_)
        mixtureStep(k, p);
    else
        independenceStep(k, p);
    // The walk comes on top of the independence step, so one iteration can accept twice. With
    // walkEvery = 5 it runs at t = 4, 9, 14; zero or less turns it off.
    const std::int32_t walkEvery = WalkEvery();
    if (walkEvery > 0 && t % walkEvery == walkEvery - 1) walkStep(k, p);
}

// kPilotLength iterations whose draws fit the wider t: their mean, and their
// covariance plus kModeShare of the mode's scale (positive definite whatever
// the draws).
void JointChain::pilot(const Kernel& k, Position& p) {
    const auto ud = static_cast<std::size_t>(d_);
    std::vector<double> draws(static_cast<std::size_t>(kPilotLength) * ud);
    for (std::int32_t t = 0; t < kPilotLength; ++t) {
        iterate(k, p, t);
        std::copy(p.z.begin(), p.z.end(), draws.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(t) * ud));
    }
    const auto n = static_cast<std::size_t>(kPilotLength);
    std::vector<double> mean(ud, 0.0), cov(ud * ud, 0.0), l;
    for (std::size_t t = 0; t < n; ++t)
        for (std::size_t i = 0; i < ud; ++i) mean[i] += draws[t * ud + i];
    for (std::size_t i = 0; i < ud; ++i) mean[i] /= static_cast<double>(n);
    for (std::size_t t = 0; t < n; ++t)
        for (std::size_t i = 0; i < ud; ++i)
            for (std::size_t j = 0; j <= i; ++j)
                cov[i * ud + j] += (draws[t * ud + i] - mean[i]) * (draws[t * ud + j] - mean[j]);
    for (std::size_t i = 0; i < ud; ++i)
        for (std::size_t j = 0; j <= i; ++j) {
            double modeCov = 0.0;
            // The sum stops at j, the smaller index, because row j of the lower triangular scale
            // is zero beyond it.
            for (std::size_t m = 0; m <= j; ++m) modeCov += mode_.scale[i * ud + m] * mode_.scale[j * ud + m];
            cov[i * ud + j] = cov[j * ud + i] = cov[i * ud + j] / static_cast<double>(n - 1) + kModeShare * modeCov;
        }
    // If the factorisation fails, the shape in use before this pilot stays in force.
    if (!Cholesky(cov, d_, l)) return;
    wide_.centre = mean;
    wide_.scale = l;
    wide_.logDeterminant = 0.0;
    for (std::size_t i = 0; i < ud; ++i) wide_.logDeterminant += std::log(l[i * ud + i]);
    // From here iterate draws from the mixture, so a later pilot samples with this fit and then
    // replaces it.
    fitted_ = true;
    // The proposal density has just changed, and the next acceptance ratio would mix two densities
    // if the stored value were kept.
    p.logQ = logProposal(k, p.z);
}

}  // namespace MyMCMC
