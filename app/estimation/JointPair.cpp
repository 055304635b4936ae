/*
 * Estimates one pair's correlation together with its thresholds, from a contingency table to a
 * finished PairEstimate. Prepare counts the table, leaves out empty rows and columns, finds the
 * joint mode and sets up the chains around it. The chains then run, either one by one through
 * RunChain or together through RunChainsOnThreads, and Finish turns their draws into summaries and
 * releases them. These steps must come in that order, since each works on members the previous one
 * filled. Throughout, a parameter vector holds rho first, then the kept thresholds of x, then
 * those of y.
 */
#include "estimation/JointPair.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

#include "MCMCPolyChoric.h"
#include "NormalFunctions.h"
#include "estimation/Diagnostics.h"
#include "estimation/MainChains.h"
#include "estimation/MaximumLikelihood.h"
#include "input/Naming.h"

namespace polychoric {

namespace {

// Marks a summary that was not computed or a threshold that was dropped, so that it cannot pass
// for a real zero.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The rows in use of a variable's counts: the thresholds kept (the upper
// threshold of every category in use but the highest, as places among the
// K - 1), and the data's categories left empty.
void keptThresholds(const std::vector<double>& sums, std::int32_t low, std::vector<std::int32_t>& kept,
                    std::vector<double>& merged) {
    // Places of the categories with at least one case, ascending. Adding low to a place gives the
    // category's code in the data, which is what merged receives.
    std::vector<std::int32_t> used;
    for (std::size_t k = 0; k < sums.size(); ++k) {
        if (sums[k] > 0.0)
            used.push_back(static_cast<std::int32_t>(k));
        else
            merged.push_back(static_cast<double>(static_cast<std::int32_t>(k) + low));
    }
    // The highest category in use has no upper threshold, so the last place is dropped: counts 5,
    // 0, 3, 2 keep places 0 and 2. A single category in use leaves kept empty, which Prepare
    // reports as an error. The test for empty keeps end() - 1 from being formed on an empty
    // vector.
    kept.assign(used.begin(), used.empty() ? used.end() : used.end() - 1);
}

// The thresholds at the margins of the reduced table.
void marginThresholds(const std::vector<double>& sums, std::vector<double>& theta) {
    double total = 0.0, cumulative = 0.0;
    for (double s : sums) total += s;
    std::vector<double> used;
    for (double s : sums)
        if (s > 0.0) used.push_back(s);
    // Counts 5, 0, 3, 2 append the values for 0.5 and 0.8. The last category in use is left out
    // because its cumulative proportion is 1, where the normal quantile is infinite. Appending
    // lets Prepare build rho, x thresholds and y thresholds in one vector.
    for (std::size_t k = 0; k + 1 < used.size(); ++k) {
        cumulative += used[k];
        theta.push_back(calcC::calc_z_normal(cumulative / total));
    }
}

// The Pearson correlation of the codes 1..Kx and 1..Ky of a table.
double pearson(const MyMCMC::JointLikelihood& t) {
    // One pass over the cells weights each code by its count. The centred sums need no division by
    // n - 1, since it would cancel between numerator and denominator.
    double n = 0.0, sx = 0.0, sy = 0.0, sxx = 0.0, syy = 0.0, sxy = 0.0;
    for (std::int32_t k = 0; k < t.Kx(); ++k)
        for (std::int32_t h = 0; h < t.Ky(); ++h) {
            const double c = t.Count(k, h), x = k + 1.0, y = h + 1.0;
            n += c, sx += c * x, sy += c * y, sxx += c * x * x, syy += c * y * y, sxy += c * x * y;
        }
    return (sxy - sx * sy / n) / std::sqrt((sxx - sx * sx / n) * (syy - sy * sy / n));
}

}  // namespace

// data, summary and options are kept as references, so they must outlive this object.
JointPair::JointPair(std::int32_t i, std::int32_t j, const DataSet& data, const Summary& summary,
                     const EstimationOptions& options, std::uint64_t stream)
    : i_(i), j_(j), data_(data), summary_(summary), options_(options), stream_(stream) {}

JointPair::~JointPair() = default;

std::string JointPair::pairName() const {
    return VariablePairLabel(data_.VarName, static_cast<std::size_t>(i_), static_cast<std::size_t>(j_));
}

// Everything that can fail for lack of variation is checked before the likelihood is built. The
// full K by K margins are kept through the function, because both the reduction of the table and
// the starting thresholds depend on which of them are zero.
void JointPair::Prepare() {
    const auto ui = static_cast<std::size_t>(i_), uj = static_cast<std::size_t>(j_);
    const std::int32_t Kx = summary_.K[ui], Ky = summary_.K[uj];
    std::vector<std::int32_t> x, y;
    cases_ = PairCases(summary_, ui, uj, &x, &y);
    std::vector<double> table(static_cast<std::size_t>(Kx * Ky), 0.0), rows(static_cast<std::size_t>(Kx), 0.0),
        columns(static_cast<std::size_t>(Ky), 0.0);
    for (std::size_t c = 0; c < x.size(); ++c) {
        // Codes start at 1 and the table is stored row by row: with Ky = 3, the case x = 2, y = 3
        // is counted in cell 1 * 3 + 2 = 5.
        table[static_cast<std::size_t>((x[c] - 1) * Ky + (y[c] - 1))] += 1.0;
        rows[static_cast<std::size_t>(x[c] - 1)] += 1.0;
        columns[static_cast<std::size_t>(y[c] - 1)] += 1.0;
    }
    keptThresholds(rows, summary_.Low[ui], keptX_, mergedX_);
    keptThresholds(columns, summary_.Low[uj], keptY_, mergedY_);
    for (const auto& [kept, v] : {std::pair{&keptX_, i_}, std::pair{&keptY_, j_}})
        if (kept->empty())
            throw EstimationError(pairName() + ": " +
                                  VariableLabel(data_.VarName[static_cast<std::size_t>(v)], static_cast<std::size_t>(v)) +
                                  " takes a single value among the pair's " + std::to_string(cases_) +
                                  " cases with both values, so its thresholds cannot be sampled with rho "
                                  "(--thresholds fixed estimates this pair)");
    // The reduced table: empty rows and columns left out.
    const auto kx = static_cast<std::int32_t>(keptX_.size()) + 1, ky = static_cast<std::int32_t>(keptY_.size()) + 1;
    // Filled row by row like the full table, skipping the same categories that keptThresholds
    // skipped, so that its size is exactly kx * ky.
    std::vector<double> counts;
    for (std::int32_t k = 0; k < Kx; ++k) {
        if (rows[static_cast<std::size_t>(k)] == 0.0) continue;
        for (std::int32_t h = 0; h < Ky; ++h)
            if (columns[static_cast<std::size_t>(h)] > 0.0) counts.push_back(table[static_cast<std::size_t>(k * Ky + h)]);
    }
    likelihood_ = std::make_unique<MyMCMC::JointLikelihood>(kx, ky, std::move(counts));
    // From the margins' thresholds and the Pearson correlation of the
    // reduced table's codes (so that a merged category changes nothing else).
    const double r = pearson(*likelihood_);
    // The start for rho is held within -0.9 and 0.9, away from the ends where the correlation is
    // degenerate: 0.97 becomes 0.9. A correlation that is not finite starts at 0.
    std::vector<double> start{std::max(-0.9, std::min(0.9, std::isfinite(r) ? r : 0.0))};
    marginThresholds(rows, start);
    marginThresholds(columns, start);
    mode_ = MyMCMC::FindJointMode(*likelihood_, start);
    // The mode's centre has its first element on the atanh scale, and the chains start from rho
    // itself, so only that element is mapped back: 0.55 becomes about 0.50. The thresholds are
    // taken as they are.
    std::vector<double> first = mode_.centre;
    first[0] = std::tanh(first[0]);
    for (std::int32_t c = 0; c < kChains; ++c) {
        chains_[c] = std::make_unique<MyMCMC::JointChain>(*likelihood_, mode_);
        // The four chains share the stream and the starting point; the number given to Init, 1 to
        // 4, is what differs between them.
        chains_[c]->SetStream(stream_);
        chains_[c]->SetStop(options_.stop);
        chains_[c]->Init(c + 1, kLength, first);
    }
}

// Runs chain c, counted from 0, on the calling thread. Prepare must have run first.
void JointPair::RunChain(std::int32_t c) {
    try {
        chains_[c]->do_mcmc();
    } catch (...) {
        RethrowChainFailure(std::current_exception(), c, pairName());
    }
}

void JointPair::RunChainsOnThreads(ChainThreads& threads) {
    // One slot per chain: each thread writes only its own, so no lock is needed. Failures are held
    // here because an exception must not leave the function a thread is running.
    std::vector<std::exception_ptr> failures(kChains);
    threads.Run([&](std::int32_t c) {
        // The threads are started for PairRun::kChains chains, a count set apart from this
        // class's, so a thread without a chain here returns at once.
        if (c >= kChains) return;
        try {
            chains_[c]->do_mcmc();
        } catch (...) {
            failures[static_cast<std::size_t>(c)] = std::current_exception();
        }
    });
    // Going through the slots in chain order means that, when several chains fail, the
    // lowest-numbered one is reported whatever the timing.
    for (std::int32_t c = 0; c < kChains; ++c)
        if (failures[static_cast<std::size_t>(c)]) RethrowChainFailure(failures[static_cast<std::size_t>(c)], c, pairName());
}

// Needs every chain to have run, and can be called once per Prepare because it releases the chains
// at the end.
PairEstimate JointPair::Finish() {
    std::vector<const double*> draws;
    // The draws of rho are read from element 1 on, whereas the thresholds are read from element 0.
    // These pointers stay valid only until the chains are reset below.
    for (const auto& c : chains_) draws.push_back(c->rho.data() + 1);
    PairEstimate e = SummariseDraws(draws.data(), kChains, chains_[0]->NSimu, options_.diagnostics, options_.keepDraws);
    e.n = cases_;
    e.sgm_rho = kNaN;
    JointThresholds& t = e.joint;
    t.sampled = true;
    // At the boundary the estimate is reported as exactly 1 or -1, by the sign of the point where
    // the search ended, rather than as that point.
    t.mle = mode_.atBoundary ? (mode_.theta[0] > 0.0 ? 1.0 : -1.0) : mode_.theta[0];
    t.mleSe = mode_.rhoSe;
    t.mleAtBoundary = mode_.atBoundary;
    t.mergedX = mergedX_;
    t.mergedY = mergedY_;
    std::vector<double> means, squares;
    thresholdMoments(means, squares);
    summariseThresholds(means, squares, t);
    if (options_.diagnostics) chainDiagnostics(e);
    countCorrectedCells(means, e);
    // Frees the draws now, so that they do not take up memory for as long as this object lives.
    for (auto& c : chains_) c.reset();
    return e;
}

// Two passes over the pooled draws, chain after chain, every threshold's
// sums side by side (the draws lie threshold by threshold in each
// iteration): the means and the sums of squared deviations.
void JointPair::thresholdMoments(std::vector<double>& means, std::vector<double>& squares) const {
    // The dimension counts rho as well, so there are d - 1 thresholds in each iteration.
    const std::int32_t d = likelihood_->Dimension();
    means.assign(static_cast<std::size_t>(d - 1), 0.0);
    const std::size_t length = static_cast<std::size_t>(chains_[0]->NSimu), total = kChains * length;
    const auto width = static_cast<std::size_t>(d - 1);
    std::vector<double> sums(width, 0.0);
    squares.assign(width, 0.0);
    for (const auto& c : chains_)
        for (std::size_t s = 0; s < length; ++s)
            for (std::size_t q = 0; q < width; ++q) sums[q] += c->thresholds[s * width + q];
    // The second pass needs finished means. Summing squared deviations from them loses less
    // precision than subtracting large raw sums of squares.
    for (std::size_t q = 0; q < width; ++q) means[q] = sums[q] / static_cast<double>(total);
    for (const auto& c : chains_)
        for (std::size_t s = 0; s < length; ++s)
            for (std::size_t q = 0; q < width; ++q) {
                const double v = c->thresholds[s * width + q] - means[q];
                squares[q] += v * v;
            }
}

// Each threshold's summaries, placed among the variable's K - 1.
void JointPair::summariseThresholds(const std::vector<double>& means, const std::vector<double>& squares,
                                    JointThresholds& t) const {
    const std::int32_t kx = likelihood_->Kx(), d = likelihood_->Dimension();
    const std::size_t length = static_cast<std::size_t>(chains_[0]->NSimu), total = kChains * length;
    const auto width = static_cast<std::size_t>(d - 1);
    // q runs first over the kx - 1 thresholds of x, then over those of y.
    for (std::int32_t q = 0; q + 1 < d; ++q) {
        const double mean = means[static_cast<std::size_t>(q)], ss = squares[static_cast<std::size_t>(q)];
        PairDiagnostics summary;
        // Stays NaN when threshold diagnostics are off, so the lists below are filled either way.
        summary.rhat = summary.essBulk = summary.essTail = summary.mcseMean = kNaN;
        if (options_.thresholdDiagnostics) {
            Chains one;
            for (const auto& c : chains_) {
                std::vector<double> v(length);
                for (std::size_t s = 0; s < length; ++s) v[s] = c->thresholds[s * width + static_cast<std::size_t>(q)];
                one.push_back(std::move(v));
            }
            DiagnoseDraws(one, summary, false);
        }
        // Taken from the pooled sums after DiagnoseDraws, so the sd has the same source with or
        // without diagnostics.
        summary.sd = std::sqrt(ss / static_cast<double>(total - 1));
        const bool onX = q < kx - 1;
        const std::vector<std::int32_t>& kept = onX ? keptX_ : keptY_;
        const std::size_t all = static_cast<std::size_t>(summary_.K[static_cast<std::size_t>(onX ? i_ : j_)] - 1);
        // Turns the sampled threshold's number into its place among the K - 1. With keptX_ = {0,
        // 2}, kx is 3: q = 1 goes to place 2 of x, and q = 2 is the first threshold of y, at
        // keptY_[0].
        const std::size_t place = static_cast<std::size_t>(kept[static_cast<std::size_t>(onX ? q : q - (kx - 1))]);
        for (auto [list, value] : {std::pair{onX ? &t.xMean : &t.yMean, mean}, std::pair{onX ? &t.xSd : &t.ySd, summary.sd},
                                   std::pair{onX ? &t.xRhat : &t.yRhat, summary.rhat},
                                   std::pair{onX ? &t.xEssBulk : &t.yEssBulk, summary.essBulk},
                                   std::pair{onX ? &t.xEssTail : &t.yEssTail, summary.essTail},
                                   std::pair{onX ? &t.xMcse : &t.yMcse, summary.mcseMean}}) {
            // The first value for a variable fills its whole list with NaN; later calls find the
            // size right and change nothing. The places of dropped thresholds are never written,
            // so they stay NaN.
            list->resize(all, kNaN);
            (*list)[place] = value;
        }
    }
}

// The chains' acceptance rates and the two-step estimate, as the fixed mode gives it.
void JointPair::chainDiagnostics(PairEstimate& e) const {
    for (const auto& c : chains_) e.diagnostics.acceptance.push_back(c->accepted / static_cast<double>(c->Proposals()));
    e.diagnostics.mle = e.diagnostics.mleSe = kNaN;
    if (!options_.maximumLikelihood) return;
    const auto ui = static_cast<std::size_t>(i_), uj = static_cast<std::size_t>(j_);
    std::vector<std::int32_t> x, y;
    const std::int32_t n = PairCases(summary_, ui, uj, &x, &y);
    // This object is only initialised, not run: it carries the cases and the fixed thresholds to
    // the maximiser. It gets the full category counts, without the merging used for the joint
    // likelihood.
    MyMCMC::MCMCPolyChoric fixed;
    fixed.Init("", 0, 1, summary_.K[ui], summary_.K[uj], n, x.data(), y.data(), 0.0, summary_.Cx[ui].data(),
               summary_.Cx[uj].data(), 0.1);
    // Reads e.median, so SummariseDraws must have filled e before.
    const PairMle m = PairMaximumLikelihood(fixed, e.median);
    e.diagnostics.mle = m.mle;
    e.diagnostics.mleSe = m.se;
    e.diagnostics.mleAtBoundary = m.atBoundary;
}

// Cells replaced where the posterior lies, at the thresholds' means.
void JointPair::countCorrectedCells(const std::vector<double>& means, PairEstimate& e) const {
    // The 0 only holds rho's place; each pass of the loop overwrites it, while the thresholds stay
    // at their posterior means.
    std::vector<double> theta{0.0};
    theta.insert(theta.end(), means.begin(), means.end());
    // The likelihood is evaluated at the interval's two ends and the median for the sake of the
    // cell count; its value is not used.
    for (const double r : {e.lower, e.median, e.upper}) {
        theta[0] = r;
        likelihood_->LogLikelihood(theta.data(), &e.correctedCells);
    }
}

}  // namespace polychoric
