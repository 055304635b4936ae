#pragma once
// What the estimation stage finds for a pair, and the pairs in the report's
// order.

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

namespace polychoric {

// The adaptive stage found no scale within its cap, or a chain failed.
class EstimationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the report does not show: convergence diagnostics over the four main
// chains and the maximum-likelihood estimate.
struct PairDiagnostics {
    double sd = 0.0;  // of the pooled draws
    double rhat = 0.0, essBulk = 0.0, essTail = 0.0, mcseMean = 0.0;
    // Monte Carlo standard errors of the 95% interval's ends (the 2.5 % and
    // 97.5 % quantiles of the pooled draws).
    double mcseLower = 0.0, mcseUpper = 0.0;
    double mle = 0.0;  // the rho that maximises the chains' log likelihood
    double mleSe = 0.0;  // its standard error with the thresholds fixed; NaN at a boundary
    // The likelihood rises all the way to |rho| = 1 (for instance a 2x2 table
    // with an empty cell): mle is then 1 or -1.
    bool mleAtBoundary = false;
    std::vector<double> acceptance;            // per main chain
    std::vector<std::vector<double>> draws;    // rho[1..NSimu] per main chain, when kept
};

// What the joint mode (EstimationSettings::jointThresholds) adds: each
// threshold's posterior, and the maximum-likelihood estimate over rho and
// both threshold sets at once. Each list holds a variable's thresholds in
// use (K - 1); a threshold merged away (see mergedX) is NaN.
struct JointThresholds {
    bool sampled = false;
    std::vector<double> xMean, xSd, yMean, ySd;
    std::vector<double> xRhat, yRhat, xEssBulk, yEssBulk, xEssTail, yEssTail, xMcse, yMcse;
    double mle = 0.0, mleSe = 0.0;  // NaN when not computed; mleSe NaN at a boundary
    bool mleAtBoundary = false;
    // Categories (the data's, from 1) without a case among the pair's cases:
    // each merged with the next higher one (the highest with the next lower).
    std::vector<double> mergedX, mergedY;
};

struct PairEstimate {
    double mean = 0.0, q1 = 0.0, median = 0.0, q3 = 0.0, lower = 0.0, upper = 0.0;
    std::int32_t adaptiveChains = 0;
    double sgm_rho = 0.0;  // proposal scale of the main chains
    std::int32_t n = 0;    // cases with both values
    // Steps of all the pair's chains decided by exact log likelihoods and by
    // bounds; boundsFailed when a bound proved wrong and the pair's chains
    // were run with exact decisions from then on (the draws are the same).
    std::int64_t exactSteps = 0, boundedSteps = 0;
    // Tables the chains computed: exact (the quadrature) and bounded.
    std::int64_t exactTables = 0, boundedTables = 0;
    bool boundsFailed = false;
    // Cells of the exact table replaced by accurate values (see
    // cmmn::CheckedCells) at the posterior's 2.5 % quantile, median and
    // 97.5 % quantile: nonzero only where the quadrature fails there. The
    // likelihood's bound holds either way, so it calls for nothing.
    std::int64_t correctedCells = 0;
    // 1 or -1 when the likelihood at rho = flatToBoundary is at least its
    // value at the posterior median (flat or rising up to that end, as with
    // an empty cell of a 2x2 table), so that the flat prior shapes the
    // posterior there; 0 otherwise.
    std::int32_t flatToBoundary = 0;
    // The mean of the second half of the adaptive stage's last chain (NaN
    // before the stage), and whether it lies outside the central 99 % of the
    // main chains' draws: the two stages sampled different places.
    double adaptiveMean = std::numeric_limits<double>::quiet_NaN();
    bool stagesDisagree = false;
    // The maximum-likelihood estimate, inside (-1, 1), lies outside all of
    // the main chains' draws (judged only where it is computed).
    bool mleOutsideDraws = false;
    PairDiagnostics diagnostics;  // filled when EstimationSettings::diagnostics is set
    JointThresholds joint;
};

using PairList = std::vector<std::pair<std::int32_t, std::int32_t>>;

// Every pair (i, j), i < j, in the report's order: (0, 1), (0, 2), ..., (nvar - 2, nvar - 1).
PairList AllPairs(std::int32_t nvar);

// The place of pair (i, j) in that order, from 0.
std::uint64_t PairNumber(std::int32_t i, std::int32_t j, std::int32_t nvar);

}  // namespace polychoric
