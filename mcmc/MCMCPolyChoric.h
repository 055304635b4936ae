#pragma once
// One random-walk Metropolis chain for the polychoric correlation rho of one
// pair of ordinal variables, with a flat prior on (-1, 1). Thresholds are held
// fixed. Calling order: construct, Init, do_mcmc, read rho and cnt_rho, destroy.

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <memory>
#include <string>
#include <vector>

#include "BoundedCellTable.h"
#include "CheckedCells.h"
#include "FastCellTable.h"
#include "Progress.h"
#include "RNP2to191.h"

namespace MyMCMC {

// Thrown by do_mcmc at a progress point when the run was asked to stop.
class Cancelled : public std::runtime_error {
public:
    Cancelled() : std::runtime_error("the run was stopped") {}
};

// log(x) for x > 1e-308, else (also for NaN) log(1e-308) = -709.1962086421661.
double MyLog(double x);
// exp(x) for x < 709, else (also for NaN) exp(709) = 8.218407461554972e+307.
double MyExp(double x);

class MCMCPolyChoric {
public:
    std::string hstr;
    rnp2to191::RNP2to191* rn = nullptr;
    std::int32_t Kx = 0;
    std::int32_t Ky = 0;
    double* Cx = nullptr;
    double* Cy = nullptr;
    // The caller's code columns, shared by the pair's chains (never copied:
    // a million cases would cost 8 MB a chain); read only by Init (null
    // after InitFromCounts).
    const std::int32_t* X = nullptr;
    const std::int32_t* Y = nullptr;
    double* rho = nullptr;  // rho[0] the start, rho[i] the state after iteration i
    std::int32_t** Nkh = nullptr;  // Nkh[k-1][h-1]: cases with x = k and y = h
    std::int32_t N = 0;
    std::int32_t NSimu = 0;
    double sgm_rho = 0.0;
    std::int32_t cnt_rho = 0;  // accepted proposals

    // progress may be null (no display); it must outlive do_mcmc.
    explicit MCMCPolyChoric(ProgressFactory* progress = nullptr) : progress_(progress) {}
    MCMCPolyChoric(const MCMCPolyChoric&) = delete;
    MCMCPolyChoric& operator=(const MCMCPolyChoric&) = delete;
    ~MCMCPolyChoric();

    // Copies the thresholds; vX and vY it keeps as X and Y, and they must
    // outlive the chain. Codes must lie in 1..vKx and 1..vKy; vKx, vKy >= 2.
    void Init(const std::string& vhstr, std::int32_t vnjump, std::int32_t vNSimu, std::int32_t vKx,
              std::int32_t vKy, std::int32_t vN, const std::int32_t* vX, const std::int32_t* vY,
              double init_rho, const double* vCx, const double* vCy, double vsgm_rho);
    // The same from the table rather than the cases (X and Y stay null):
    // counts[(k-1) * vKy + (h-1)] cases with x = k and y = h, vN in all, so
    // that the chains of one pair share a table counted once.
    void InitFromCounts(const std::string& vhstr, std::int32_t vnjump, std::int32_t vNSimu, std::int32_t vKx,
                        std::int32_t vKy, std::int32_t vN, const std::int32_t* counts, double init_rho,
                        const double* vCx, const double* vCy, double vsgm_rho);
    // Log likelihood of the contingency table at vrho (no constant, no prior).
    double LProbAll(double vrho) const;
    void do_mcmc();
    void ClearMe();

    // With exact decisions every step compares LProbAll values, as the
    // sampler is defined. Without (the default), a step is decided from
    // bounds on the log likelihoods whenever they leave no doubt, and from
    // LProbAll otherwise: the same draws, far fewer exact tables. Set before do_mcmc.
    void SetExactDecisions(bool exact) { exact_ = exact; }
    // A stream of its own: Init advances the generator by stream * 2^105
    // steps before its vnjump jumps of 2^100 (which stay below 2^105, so the
    // streams of different values never meet). 0, the default, is the
    // generator's initial state. Set before Init.
    void SetStream(std::uint64_t stream) { stream_ = stream; }
    // When *stop becomes true, do_mcmc throws Cancelled at its next progress
    // point (every 200 iterations). stop must outlive do_mcmc.
    void SetStop(const std::atomic<bool>* stop) { stop_ = stop; }
    // What the chain's display is told it is, besides its hstr.
    void SetLabel(const ChainLabel& label) { label_ = label; }
    // Steps decided by LProbAll values and by bounds, in do_mcmc so far.
    std::int64_t ExactSteps() const { return exactSteps_; }
    std::int64_t BoundedSteps() const { return boundedSteps_; }
    // Tables computed in do_mcmc so far: exact (LProbAll) and bounded.
    // A table whose exact value was begun counts, however few of its parts
    // (cmmn::FastCellTable::Units) a decision needed.
    std::int64_t ExactTables() const { return exactTables_; }
    std::int64_t BoundedTables() const { return boundedTables_; }
    // An LProbAll value fell outside its bounds by more than its proven
    // departure; the chain was then run again from its start with exact decisions.
    bool BoundsFailed() const { return boundsFailed_; }
    // Scales the proven departures (1 by default): below 1 the bounded
    // decisions are no longer sound, so a test can see the rerun work.
    void ScaleDepartures(double factor) { departureScale_ = factor; }
    // Cells of the exact table that LProbAll replaced by accurate values so
    // far (see cmmn::CheckedCells); 0 for every table the quadrature resolves.
    std::int64_t CorrectedCells() const { return checked_ ? checked_->Corrected() : 0; }
    // The cell probabilities LProbAll uses at vrho, (k-1)*Ky + (h-1); cells
    // without cases accurate as well.
    std::vector<double> CellProbabilities(double vrho) const;

    // The bounds must clear the acceptance test by the proven departures of
    // both states' LProbAll values from the true ones, and by this for the
    // roundings of the test itself.
    static constexpr double kRoundingMargin = 1e-9;
    // Beyond this |rho| the conditional distributions are too narrow for the
    // quadrature's depth limit, whose cells then depart most (and are often
    // replaced): bounds decide nothing there.
    static constexpr double kBoundedRhoLimit = 0.99;

private:
    // The generator in its initial state, advanced to the chain's stream and jumps.
    void startGenerator();
    // The iterations; false as soon as a bound proves wrong.
    bool runSteps(ProgressDisplay* window, bool exact, std::int32_t& shown);
    // The stages of one step from the state now to the proposal r, with u
    // its uniform draw. What is known of each state's log likelihood.
    struct Known;
    enum class Decision { kUndecided, kAccept, kReject, kDisproved };
    // From the states' brackets, refined part by part while they leave the
    // step in doubt; kDisproved as soon as a bound proves wrong.
    Decision decideFromBrackets(double now, double r, double u, Known& current, Known& proposed);
    // One unit more of the exact table of whichever state leaves more
    // doubt; false when its value disproves its bounds.
    bool refineOnePart(double now, double r, Known& current, Known& proposed);
    // The step decided from the states' ranges as they stand, t = log u.
    Decision decideFromRanges(const Known& current, const Known& proposed, double t) const;
    // The step decided from LProbAll values; false when a value disproves
    // its bounds (not looked at with exact decisions).
    bool exactStep(double now, double r, double u, bool exact, Known& current, Known& proposed, bool& accept);
    void ensureBounds(double at, Known& s);
    void ensureExact(double at, Known& s);
    void range(const Known& s, double& low, double& high) const;

    // Bounds on the log likelihood at vrho: the true value lies within
    // width of centre, and LProbAll(vrho) within departure of the true value.
    // False when a populated cell is too small to bound.
    bool LogLikelihoodBounds(double vrho, double& centre, double& width, double& departure) const;

    // LProbAll at one state computed unit by unit of the exact table (see
    // cmmn::FastCellTable::ComputeUnit), with a range for it from the units
    // done and bounds on the others, so that a close step may be decided
    // before every unit is done.
    struct Partial {
        std::vector<double> terms;  // per populated cell, once its unit is done: counts * MyLog(checked cell)
        std::vector<double> bracket;  // per populated cell: CheckedCells' bracket at the state
        std::vector<double> unitCentre, unitHalf, unitMagnitude;  // per unit, from the deciding table
        std::vector<std::int32_t> order;                           // units, most uncertain first
        std::size_t done = 0;                                      // units done, in that order
        double knownSum = 0.0, knownMagnitude = 0.0;
    };
    // False when a populated cell is too small to bound. The departures
    // are scaled as ScaleDepartures says.
    bool StartPartial(double vrho, Partial& partial, double departureScale) const;
    void NextUnit(double vrho, Partial& partial) const;
    bool PartialComplete(const Partial& partial) const { return partial.done == partial.order.size(); }
    // LProbAll(vrho) from a complete one, the same double.
    double PartialValue(const Partial& partial) const;
    // LProbAll(vrho) lies in [low, high].
    void PartialRange(const Partial& partial, double& low, double& high) const;

    ProgressFactory* progress_;
    // Gives the doubles of CalcPxy faster; built by Init, reused by every evaluation.
    mutable std::unique_ptr<cmmn::FastCellTable> table_;
    // The brackets CheckedCells holds the exact cells against (their
    // doubles decide which cells are replaced, so they are the quadrature's).
    mutable std::unique_ptr<cmmn::BoundedCellTable> bounded_;
    // The brackets the steps are decided from: the same cells by the
    // tetrachoric series where it applies, cheaper, with its own error bound.
    mutable std::unique_ptr<cmmn::BoundedCellTable> deciding_;
    // The populated cells (k0, h0) and their counts: only they add to the
    // log likelihood, and only they are computed.
    std::vector<std::int32_t> populatedK_, populatedH_;
    std::vector<double> counts_;
    // Per populated cell: the fixed error of bounded_'s bracket.
    std::vector<double> checkedError_;
    // Per cell (k0 * Ky + h0): its place among the populated cells, or -1.
    std::vector<std::int32_t> populatedAt_;
    mutable std::unique_ptr<cmmn::CheckedCells> checked_;
    bool exact_ = false;
    std::int32_t jumps_ = 0;
    std::uint64_t stream_ = 0;
    const std::atomic<bool>* stop_ = nullptr;
    ChainLabel label_;
    bool boundsFailed_ = false;
    double departureScale_ = 1.0;
    std::int64_t exactSteps_ = 0, boundedSteps_ = 0, exactTables_ = 0, boundedTables_ = 0;
};

}  // namespace MyMCMC
