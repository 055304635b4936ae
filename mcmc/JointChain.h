#pragma once
// Rho sampled together with both variables' thresholds: the pair's joint
// log likelihood with its score and information, its maximum (the joint
// maximum-likelihood estimate), and a Metropolis chain over all of them.
//
// The chain works in theta = (atanh(rho), thresholds of x, thresholds of y),
// where the flat prior on rho has the density 1 - tanh(z)^2 and the flat
// prior on each ordered threshold set stays flat. Each iteration makes a
// Metropolis step of the whole vector by an independence proposal from a
// multivariate t centred at the posterior's mode in z with the inverse
// curvature there as its scale (near normal posteriors accept most of these,
// and successive draws are nearly independent); and, every WalkEvery()
// iterations (if at all), a random walk with the same shape, scaled by 2.38 / sqrt(d),
// which keeps the chain moving where the normal approximation is poor (near
// |rho| = 1, sparse tables). How close that approximation is, measured at the
// mode before the chain starts, sets the t's degrees of freedom, how often
// the walk comes, and whether pilots first fit a wider t to mix with it
// (their draws discarded). Each step leaves the posterior invariant, so their sequence
// does.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "BoundedCellTable.h"
#include "CheckedCells.h"
#include "RNP2to191.h"

namespace MyMCMC {

// The pair's multinomial log likelihood as a function of rho and both
// threshold sets. Each populated cell is BoundedCellTable's (the bivariate
// normal distribution function, absolute error below 1e-14), checked by
// CheckedCells, with the table's counts, against a tail-accurate value where
// its bracket is not narrow enough, so the log likelihood is within
// CheckedCells::LogLikelihoodError of the truth at every state. The state layout is theta = (rho, cx[0..Kx-2],
// cy[0..Ky-2]).
class JointLikelihood {
public:
    // counts[k0 * Ky + h0]; every row and every column must hold a case.
    JointLikelihood(std::int32_t Kx, std::int32_t Ky, std::vector<double> counts);

    std::int32_t Kx() const { return Kx_; }
    std::int32_t Ky() const { return Ky_; }
    std::int32_t Dimension() const { return Kx_ + Ky_ - 1; }
    double Cases() const { return cases_; }
    double Count(std::int32_t k0, std::int32_t h0) const { return counts_[static_cast<std::size_t>(k0 * Ky_ + h0)]; }

    // The tables one evaluation works in, kept between evaluations (one per thread).
    struct Workspace {
        explicit Workspace(const JointLikelihood& l);
        std::vector<double> cx, cy;
        cmmn::BoundedCellTable bounded;
        cmmn::CheckedCells checked;
    };

    // -infinity unless |rho| < 1 and both threshold sets are finite and
    // strictly increasing. corrected, when given, counts the replaced cells.
    double LogLikelihood(const double* theta, std::int64_t* corrected = nullptr) const;
    double LogLikelihood(const double* theta, Workspace& w) const;
    // The score (d values) and, when info is given, the expected information
    // (d x d, row by row) at theta, which must be valid.
    void Score(const double* theta, std::vector<double>& score, std::vector<double>* info) const;
    bool Valid(const double* theta) const;

private:
    std::int32_t Kx_, Ky_;
    std::vector<double> counts_;
    double cases_ = 0.0;
};

// The maximum of a JointLikelihood and the curvature there.
struct JointMode {
    std::vector<double> theta;  // (rho, cx, cy) at the maximum (at a boundary: where the search stopped)
    double logLikelihood = 0.0;
    // The likelihood rises towards |rho| = 1: the search reached it, or
    // stopped within a standard error of it.
    bool atBoundary = false;
    double rhoSe = 0.0;         // from the inverse observed information; NaN at a boundary
    // The chain's proposal: centre and the Cholesky factor (lower, row by row)
    // of the scale in (atanh(rho), cx, cy).
    std::vector<double> centre, scale;
    // The largest gap between the log posterior and its normal approximation
    // two scales from the centre along each of the scale's columns, both ways.
    double departure = 0.0;
};

// The joint maximum likelihood from start (Fisher scoring, then Newton steps
// on the observed information, each step halved until the likelihood does
// not fall; rho to about 1e-10), its standard error from the inverse observed
// information; and the chain's proposal from the posterior's mode in
// atanh(rho), which is interior even where the likelihood's maximum is not.
JointMode FindJointMode(const JointLikelihood& likelihood, const std::vector<double>& start);

// Lower Cholesky factor of a symmetric d x d matrix, row by row; false
// unless positive definite.
bool Cholesky(const std::vector<double>& a, std::int32_t d, std::vector<double>& l);
// The inverse of a symmetric positive definite matrix from its factor.
std::vector<double> InverseFromCholesky(const std::vector<double>& l, std::int32_t d);

class JointChain {
public:
    // Where the normal approximation is close (JointMode::departure below
    // kCloseDeparture; 0.22 at most over psych's bfi pairs, 0.01-0.2 on
    // the reference tables of 2 x 2 to 7 x 7 but the floor-effect ones,
    // 1.2-5 on those), the t has kCloseDegrees: in 11 dimensions it accepts
    // more of its draws than with 5 (on bfi's pairs the bulk ESS is 0.69 of
    // the draws or more, against 0.41), and the independence steps carry
    // the chain alone (the posterior's tails are lighter than the t's, so
    // the weights are bounded; a walk every 16th iteration cost 8 % more for
    // no gain in the reference tables' accuracy). Elsewhere heavier tails
    // (kDegrees) and a random walk at every iteration keep it moving, with
    // pilots to fit the proposal (below): on the floor-effect 2 x 7 tables of
    // 52,000 cases with rho near -1 the mode's t alone left the bulk ESS at
    // 50-500, with a walk every iteration or every 4th.
    static constexpr double kCloseDeparture = 0.5;
    static constexpr std::int32_t kCloseDegrees = 20, kCloseWalkEvery = 0;  // 0: no walk
    static constexpr std::int32_t kDegrees = 5, kWalkEvery = 1;
    // Those floor-effect posteriors are skewed in atanh(rho): a sharp edge
    // on the side away from the boundary, the flat prior's exponential tail
    // towards it, far wider than the curvature at the mode says. So there
    // each chain first runs kPilots pilots of kPilotLength iterations (their
    // draws discarded), each fitting a wider t to its own draws (their mean,
    // their covariance plus kModeShare of the mode's scale) for the next: the
    // independence proposal becomes a mixture, the mode's t with weight
    // kModeWeight and the fitted one, and the walk takes the fitted shape. The
    // kept iterations use the last fit unchanged. Each chain fits from its
    // own stream only: deterministic. (On those tables, both signs, 9
    // stream sets each, the bulk ESS of rho rose to 1,700-4,400 and R-hat
    // stayed below 1.006; shorter or fewer pilots, a wider fit or other
    // weights left some stream sets below 1,500, one at 520. The 4 x 5
    // reference floor table's ESS stayed at 6,400-6,950.)
    static constexpr std::int32_t kPilots = 3, kPilotLength = 2000;
    static constexpr double kModeShare = 0.2, kModeWeight = 0.5;

    JointChain(const JointLikelihood& likelihood, const JointMode& mode);
    // As MCMCPolyChoric's: stream * 2^105 steps, then jumps of 2^100.
    void SetStream(std::uint64_t stream) { stream_ = stream; }
    void SetStop(const std::atomic<bool>* stop) { stop_ = stop; }
    // start in (rho, cx, cy); it must be valid.
    void Init(std::int32_t jumps, std::int32_t length, const std::vector<double>& start);
    // Throws Cancelled (MCMCPolyChoric.h) when stopped.
    void do_mcmc();

    std::int32_t NSimu = 0;
    std::vector<double> rho;         // rho[0] the start, rho[t] after iteration t
    std::vector<double> thresholds;  // iteration t (from 1) at (t - 1) * (d - 1): cx then cy
    std::int32_t accepted = 0;       // of Proposals()
    std::int32_t Proposals() const { return NSimu + (WalkEvery() > 0 ? NSimu / WalkEvery() : 0); }
    // The kernel's settings for this pair.
    std::int32_t Degrees() const;
    std::int32_t WalkEvery() const { return close_ ? kCloseWalkEvery : kWalkEvery; }

private:
    // The stream's uniforms in order, drawn in blocks.
    double uniform();
    void normalPair(double& n1, double& n2);
    static constexpr std::int32_t kUniforms = 64;
    double uniforms_[kUniforms];
    std::int32_t nextUniform_ = kUniforms;
    double logTarget(const std::vector<double>& z);  // z-space; -infinity outside
    // A t's centre and the Cholesky factor of its scale, with log |L|.
    struct Shape {
        std::vector<double> centre, scale;
        double logDeterminant = 0.0;
    };
    double distance(const Shape& s, const std::vector<double>& z) const;  // |L^-1 (z - centre)|^2
    const JointLikelihood& likelihood_;
    const JointMode& mode_;
    Shape modeShape_, wide_;
    bool fitted_ = false;  // the mixture in use
    std::int32_t d_;
    bool close_;
    std::unique_ptr<rnp2to191::RNP2to191> rn_;
    std::uint64_t stream_ = 0;
    std::int32_t jumps_ = 0;
    const std::atomic<bool>* stop_ = nullptr;
    std::vector<double> start_, theta_;
    std::unique_ptr<JointLikelihood::Workspace> work_;

    // do_mcmc's parts: the t's constants, where the chain is, its two steps.
    struct Kernel {
        double nu, power, walk, shape, spread;
    };
    struct Position {
        std::vector<double> z, proposal, normals;
        double target = 0.0, logQ = 0.0;
    };
    void placeStream();
    Kernel kernel() const;
    // The proposal's log density, but a constant: the mode's t, or the mixture once fitted.
    double logProposal(const Kernel& k, const std::vector<double>& z) const;
    void fillNormals(Position& p, std::size_t m);
    void correlate(Position& p, const std::vector<double>& scale) const;
    double chiSquare(const Kernel& k, double x);
    void independenceStep(const Kernel& k, Position& p);
    void mixtureStep(const Kernel& k, Position& p);
    void walkStep(const Kernel& k, Position& p);
    void iterate(const Kernel& k, Position& p, std::int32_t t);
    void pilot(const Kernel& k, Position& p);
    void record(std::int32_t t, const Position& p);
};

}  // namespace MyMCMC
