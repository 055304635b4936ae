#pragma once
// Convergence diagnostics of several chains of one quantity, as defined by
// Vehtari, Gelman, Simpson, Carpenter and Buerkner (2021): rank-normalised
// split R-hat, bulk and tail effective sample sizes, and the Monte Carlo
// standard error of the mean. Also the checks of a correlation matrix. The
// maximum-likelihood estimate is in MaximumLikelihood.h.

#include <cstdint>
#include <vector>

#include "input/DataSet.h"

namespace polychoric {

using Chains = std::vector<std::vector<double>>;  // equal lengths, at least 4 draws each

// The indices of values (no NaN) in ascending order, ties in the order of
// their indices, as std::stable_sort orders them by <, except that -0 comes
// before +0: a radix sort of keys that order as the doubles do.
std::vector<std::size_t> StableOrder(const std::vector<double>& values);

// max of the rank-normalised split R-hat of the draws and of their distances from the median.
double Rhat(const Chains& chains);
// NaN when the draws do not vary.
double EssBulk(const Chains& chains);
// min of the ESS of the indicators of lying at or below the 5% and the 95%
// quantile; NaN when either is undefined (the indicators do not vary).
double EssTail(const Chains& chains);
// sd / sqrt(ESS of the draws themselves, split).
double McseMean(const Chains& chains);
// The Monte Carlo standard error of the pooled draws' p quantile, given S,
// an effective sample size for the indicators of lying at or below it: half
// the distance between the pooled quantiles (type 7) at p -+ sqrt(p (1 - p) / S),
// the normal approximation of Vehtari et al.'s beta interval for the
// quantile's level. NaN unless S > 0.
double McseQuantile(const Chains& chains, double p, double S);

// The four above, the same doubles, from one sort of the pooled draws: the
// rank normalisation shared by R-hat and bulk ESS, the folded draws' order
// merged from it, the quantiles read from it.
struct ChainSummary {
    double rhat = 0.0, essBulk = 0.0, essTail = 0.0, mcseMean = 0.0;
};
ChainSummary SummariseChains(const Chains& chains);

// The pooled draws of one pair's chains, sorted once, and what they give:
// the buffers are kept from pair to pair (one pool per thread), so that a
// run does not fault fresh pages in for every pair.
class PooledDraws {
public:
    // The pool of count chains of n draws each (chain c from draws[c]), in
    // chain order, and its sort.
    void Pool(const double* const* draws, std::size_t count, std::size_t n);
    const std::vector<double>& Whole() const { return whole_; }    // in chain order
    const std::vector<double>& Sorted() const { return sorted_; }  // ascending, -0 before +0
    // The sd of the pooled draws.
    double Sd() const;
    // SummariseChains of the chains, the same doubles.
    ChainSummary Summarise();
    // McseQuantile of the chains, the same double.
    double McseQuantile(double p, double S) const;
    static PooledDraws& OfThisThread();

private:
    std::size_t count_ = 0, n_ = 0;
    std::vector<double> whole_;            // the chains end to end
    std::vector<double> split_;            // the split chains end to end, when n is odd (else whole_ is that)
    std::vector<std::size_t> order_;       // sorts the split chains' pool
    std::vector<double> sorted_;           // the whole pool sorted
    std::vector<double> z_, zFolded_, folded_, work_;
    std::vector<std::size_t> foldedOrder_;
};

// Sample quantile with linear interpolation (R's type 7).
double Quantile7(std::vector<double> values, double p);

struct MatrixCheck {
    bool positiveDefinite = false;
    double smallestEigenvalue = 0.0;
    // When not positive definite: eigenvalues below 1e-12 raised to 100 * 1e-12,
    // rescaled to sum to the dimension, and the result scaled to a unit diagonal.
    Matrix smoothed;
};
MatrixCheck CheckCorrelationMatrix(const Matrix& m);

}  // namespace polychoric
