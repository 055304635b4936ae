#include "estimation/Diagnostics.h"

#include <Eigen/Dense>
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <cmath>
#include <limits>
#include <numeric>

#include "NormalFunctions.h"

namespace polychoric {

namespace {

Chains splitChains(const Chains& chains) {
    Chains out;
    for (const auto& c : chains) {
        const std::size_t n = c.size();
        const std::size_t first = n / 2, second = (n + 1) / 2;  // an odd middle draw is dropped
        out.emplace_back(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(first));
        out.emplace_back(c.begin() + static_cast<std::ptrdiff_t>(second), c.end());
    }
    return out;
}

double mean(const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size()); }

double variance(const std::vector<double>& v) {
    const double m = mean(v);
    double s = 0.0;
    for (double x : v) s += (x - m) * (x - m);
    return s / static_cast<double>(v.size() - 1);
}

double meanOf(const double* v, std::size_t n) { return std::accumulate(v, v + n, 0.0) / static_cast<double>(n); }

double varianceOf(const double* v, std::size_t n) {
    const double m = meanOf(v, n);
    double s = 0.0;
    for (std::size_t i = 0; i < n; ++i) s += (v[i] - m) * (v[i] - m);
    return s / static_cast<double>(n - 1);
}

std::vector<double> pooled(const Chains& chains) {
    std::vector<double> all;
    for (const auto& c : chains) all.insert(all.end(), c.begin(), c.end());
    return all;
}

double rhatBasic(const Chains& chains) {
    const double n = static_cast<double>(chains[0].size());
    std::vector<double> means, vars;
    for (const auto& c : chains) {
        means.push_back(mean(c));
        vars.push_back(variance(c));
    }
    const double b = n * variance(means);
    const double w = mean(vars);
    return std::sqrt(((n - 1) / n * w + b / n) / w);
}

// rhatBasic of m chains of n draws laid end to end.
double rhatBasicFlat(const double* draws, std::size_t m, std::size_t n) {
    const double nn = static_cast<double>(n);
    std::vector<double> means, vars;
    for (std::size_t c = 0; c < m; ++c) {
        means.push_back(meanOf(draws + c * n, n));
        vars.push_back(varianceOf(draws + c * n, n));
    }
    const double b = nn * variance(means);
    const double w = mean(vars);
    return std::sqrt(((nn - 1) / nn * w + b / nn) / w);
}

// The normal score of an average rank a of S draws, calc_z_normal((a - 3/8) /
// (S + 1/4)), depends on S and 2a alone, and every pair has the same S: the
// scores are kept between pairs and threads, each computed once.
class NormalScores {
public:
    static double Of(std::size_t S, std::size_t twiceRank) {
        Table& t = tableFor(S);
        std::atomic<std::uint64_t>& slot = t.bits[twiceRank];
        std::uint64_t bits = slot.load(std::memory_order_relaxed);
        if (bits == kUnknown) {
            const double denominator = static_cast<double>(S) - 2.0 * 3.0 / 8.0 + 1.0;
            const double average = static_cast<double>(twiceRank) / 2.0;
            bits = std::bit_cast<std::uint64_t>(calcC::calc_z_normal((average - 3.0 / 8.0) / denominator));
            slot.store(bits, std::memory_order_relaxed);  // every thread stores the same bits
        }
        return std::bit_cast<double>(bits);
    }

private:
    static constexpr std::uint64_t kUnknown = 0x7ff8dead0000beefULL;  // a NaN calc_z_normal never returns here
    struct Table {
        explicit Table(std::size_t S) : bits(2 * S + 1) {
            for (auto& b : bits) b.store(kUnknown, std::memory_order_relaxed);
        }
        std::vector<std::atomic<std::uint64_t>> bits;
    };
    static Table& tableFor(std::size_t S) {
        // A pair asks for one S thousands of times; the tables are never freed.
        thread_local std::size_t lastS = 0;
        thread_local Table* last = nullptr;
        if (last && lastS == S) return *last;
        static std::mutex lock;
        static std::map<std::size_t, std::unique_ptr<Table>> tables;
        const std::lock_guard<std::mutex> hold(lock);
        auto& t = tables[S];
        if (!t) t = std::make_unique<Table>(S);
        lastS = S;
        last = t.get();
        return *t;
    }
};


Chains zScaleSorted(const Chains& chains, const std::vector<double>& all, const std::vector<std::size_t>& order);

// Normal scores of the pooled ranks (ties averaged), chain by chain.
Chains zScale(const Chains& chains) {
    const std::vector<double> all = pooled(chains);
    return zScaleSorted(chains, all, StableOrder(all));
}

// The normal scores of the pooled draws all[0..S) (ties averaged), given an
// order that sorts them, into score[0..S). Tied draws get one score whatever
// their order among themselves, so any sorting order gives the same scores.
void scoresSorted(const double* all, const std::size_t* order, std::size_t S, double* score) {
    // Tied draws (every rejected step repeats one) share a rank and so a
    // normal score: one quantile per distinct value.
    for (std::size_t i = 0; i < S;) {
        std::size_t j = i;
        while (j + 1 < S && all[order[j + 1]] == all[order[i]]) ++j;
        // The average rank (i + j) / 2 + 1, doubled: exact in integers.
        const double z = NormalScores::Of(S, i + j + 2);
        for (std::size_t k = i; k <= j; ++k) score[order[k]] = z;
        i = j + 1;
    }
}

// zScale with the pooled draws all and an order that sorts them.
Chains zScaleSorted(const Chains& chains, const std::vector<double>& all, const std::vector<std::size_t>& order) {
    std::vector<double> score(all.size());
    scoresSorted(all.data(), order.data(), all.size(), score.data());
    Chains out;
    std::size_t at = 0;
    for (const auto& c : chains) {
        out.emplace_back(score.begin() + static_cast<std::ptrdiff_t>(at),
                         score.begin() + static_cast<std::ptrdiff_t>(at + c.size()));
        at += c.size();
    }
    return out;
}

// The means of m chains of n draws laid end to end, and into work the draws
// less their chain's mean, each the double the product takes.
std::vector<double> centreChains(const double* draws, std::size_t m, std::size_t n, std::vector<double>& work) {
    std::vector<double> means;
    for (std::size_t c = 0; c < m; ++c) means.push_back(meanOf(draws + c * n, n));
    work.resize(m * n);
    for (std::size_t c = 0; c < m; ++c)
        for (std::size_t t = 0; t < n; ++t) work[c * n + t] = draws[c * n + t] - means[c];
    return means;
}

// The autocovariances at lag and lag + 1 together, of m centred chains of n
// draws laid end to end. Each chain's sum runs over t in order, as one chain
// of additions; the chains and the two lags are independent sums, summed
// side by side so that they overlap.
class LagPairCovariances {
public:
    LagPairCovariances(const double* centred, std::size_t m, std::size_t n)
        : centredAll_(centred), m_(m), n_(n), s1_(m), s2_(m) {}

    void operator()(std::size_t lag, double& first, double& second) {
        const std::size_t m = m_, n = n_;
        std::vector<double>& s1 = s1_;
        std::vector<double>& s2 = s2_;
        const std::size_t common = lag + 1 < n ? n - lag - 1 : 0;  // terms both lags have
        // Two chains at a time, in registers.
        std::size_t c = 0;
        for (; c + 1 < m; c += 2) {
            const double* x = centred(c);
            const double* y = centred(c + 1);
            double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
            for (std::size_t t = 0; t < common; ++t) {
                x1 += x[t] * x[t + lag];
                x2 += x[t] * x[t + lag + 1];
                y1 += y[t] * y[t + lag];
                y2 += y[t] * y[t + lag + 1];
            }
            s1[c] = x1, s2[c] = x2, s1[c + 1] = y1, s2[c + 1] = y2;
        }
        for (; c < m; ++c) {
            const double* x = centred(c);
            double x1 = 0.0, x2 = 0.0;
            for (std::size_t t = 0; t < common; ++t) {
                x1 += x[t] * x[t + lag];
                x2 += x[t] * x[t + lag + 1];
            }
            s1[c] = x1, s2[c] = x2;
        }
        if (lag < n)
            for (c = 0; c < m; ++c) s1[c] += centred(c)[n - 1 - lag] * centred(c)[n - 1];
        double total1 = 0.0, total2 = 0.0;
        for (c = 0; c < m; ++c) {
            total1 += s1[c] / static_cast<double>(n);
            total2 += s2[c] / static_cast<double>(n);
        }
        first = total1 / static_cast<double>(m);
        second = total2 / static_cast<double>(m);
    }

private:
    const double* centred(std::size_t c) const { return centredAll_ + c * n_; }
    const double* centredAll_;
    std::size_t m_, n_;
    std::vector<double> s1_, s2_;  // each chain's sums, every one set in each call
};

// Geyer's initial positive sequence of the autocorrelations into rho (n + 2
// zeros), pairs of lags while their sum stays positive; the last lag kept.
std::size_t initialPositiveSequence(LagPairCovariances& acovPair, std::size_t n, double meanVar, double acov1,
                                    double varPlus, std::vector<double>& rho) {
    std::size_t t = 0;
    double even = 1.0, odd = 1.0 - (meanVar - acov1) / varPlus;
    rho[0] = even;
    rho[1] = odd;
    while (t + 5 < n && !std::isnan(even + odd) && even + odd > 0) {
        t += 2;
        double acovEven = 0.0, acovOdd = 0.0;
        acovPair(t, acovEven, acovOdd);
        even = 1.0 - (meanVar - acovEven) / varPlus;
        odd = 1.0 - (meanVar - acovOdd) / varPlus;
        if (even + odd >= 0) {
            rho[t] = even;
            rho[t + 1] = odd;
        }
    }
    const std::size_t maxT = t;
    if (even > 0) rho[maxT] = even;
    return maxT;
}

// The initial monotone sequence: no pair's sum above the one before.
void makeMonotone(std::vector<double>& rho, std::size_t maxT) {
    for (std::size_t t = 0; t + 4 <= maxT;) {
        t += 2;
        if (rho[t] + rho[t + 1] > rho[t - 2] + rho[t - 1]) {
            rho[t] = (rho[t - 2] + rho[t - 1]) / 2;
            rho[t + 1] = rho[t];
        }
    }
}

// Effective sample size of m chains of n draws laid end to end, taken as
// they are (Geyer's initial monotone sequence with the improved end term),
// with exact lag sums computed as needed; work is scratch space.
double essRaw(const double* draws, std::size_t m, std::size_t n, std::vector<double>& work) {
    const std::vector<double> means = centreChains(draws, m, n, work);
    LagPairCovariances acovPair(work.data(), m, n);
    const double nn = static_cast<double>(n);
    double acov0 = 0.0, acov1 = 0.0;
    acovPair(0, acov0, acov1);
    const double meanVar = acov0 * nn / (nn - 1);
    double varPlus = meanVar * (nn - 1) / nn;
    if (m > 1) varPlus += variance(means);
    if (!(varPlus > 0)) return std::numeric_limits<double>::quiet_NaN();  // constant draws
    std::vector<double> rho(n + 2, 0.0);
    const std::size_t maxT = initialPositiveSequence(acovPair, n, meanVar, acov1, varPlus, rho);
    makeMonotone(rho, maxT);
    const double total = static_cast<double>(m * n);
    double tau = -1.0 + 2.0 * std::accumulate(rho.begin(), rho.begin() + static_cast<std::ptrdiff_t>(maxT), 0.0) + rho[maxT];
    tau = std::max(tau, 1.0 / std::log10(total));
    return total / tau;
}

double essRaw(const Chains& chains) {
    const std::vector<double> all = pooled(chains);
    std::vector<double> work;
    return essRaw(all.data(), chains.size(), chains[0].size(), work);
}

// StableOrder of values[0..n) into order, with its scratch space kept by the
// thread from call to call.
void stableOrderInto(const double* values, std::size_t n, std::vector<std::size_t>& order) {
    // Flipping a negative double's bits and setting a positive one's sign
    // bit gives unsigned keys in the doubles' order. Least significant digit
    // first, 11 bits at a time, each pass stable; a pass whose digit all keys
    // share moves nothing and is skipped.
    constexpr int kBits = 11, kBuckets = 1 << kBits;
    struct Scratch {
        std::vector<std::uint64_t> keys, keys2;
        std::vector<std::size_t> order2, count;
    };
    thread_local Scratch scratch;
    std::vector<std::uint64_t>& keys = scratch.keys;
    std::vector<std::uint64_t>& keys2 = scratch.keys2;
    std::vector<std::size_t>& order2 = scratch.order2;
    std::vector<std::size_t>& count = scratch.count;
    keys.resize(n);
    keys2.resize(n);
    order.resize(n);
    order2.resize(n);
    count.resize(kBuckets);
    for (std::size_t i = 0; i < n; ++i) {
        const auto b = std::bit_cast<std::uint64_t>(values[i]);
        keys[i] = (b >> 63) != 0 ? ~b : b | (std::uint64_t{1} << 63);
        order[i] = i;
    }
    for (int shift = 0; shift < 64; shift += kBits) {
        std::fill(count.begin(), count.end(), 0);
        for (std::size_t i = 0; i < n; ++i) ++count[(keys[i] >> shift) & (kBuckets - 1)];
        if (n == 0 || count[(keys[0] >> shift) & (kBuckets - 1)] == n) continue;
        std::size_t at = 0;
        for (std::size_t& c : count) {
            const std::size_t here = c;
            c = at;
            at += here;
        }
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t to = count[(keys[i] >> shift) & (kBuckets - 1)]++;
            keys2[to] = keys[i];
            order2[to] = order[i];
        }
        keys.swap(keys2);
        order.swap(order2);
    }
}

// Quantile7 of values already sorted.
double quantile7Sorted(const std::vector<double>& sorted, double p) {
    const double h = static_cast<double>(sorted.size() - 1) * p;
    const auto lo = static_cast<std::size_t>(std::floor(h));
    const std::size_t hi = std::min(lo + 1, sorted.size() - 1);
    return sorted[lo] + (h - static_cast<double>(lo)) * (sorted[hi] - sorted[lo]);
}

}  // namespace

std::vector<std::size_t> StableOrder(const std::vector<double>& values) {
    std::vector<std::size_t> order;
    stableOrderInto(values.data(), values.size(), order);
    return order;
}

double Quantile7(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const double h = static_cast<double>(values.size() - 1) * p;
    const auto lo = static_cast<std::size_t>(std::floor(h));
    const std::size_t hi = std::min(lo + 1, values.size() - 1);
    return values[lo] + (h - static_cast<double>(lo)) * (values[hi] - values[lo]);
}

double Rhat(const Chains& chains) {
    const Chains split = splitChains(chains);
    const double median = Quantile7(pooled(chains), 0.5);
    Chains folded = split;
    for (auto& c : folded)
        for (double& x : c) x = std::fabs(x - median);
    return std::max(rhatBasic(zScale(split)), rhatBasic(zScale(folded)));
}

double EssBulk(const Chains& chains) { return essRaw(zScale(splitChains(chains))); }

double EssTail(const Chains& chains) {
    const std::vector<double> all = pooled(chains);
    double least = 0.0;
    bool first = true;
    for (double p : {0.05, 0.95}) {
        const double q = Quantile7(all, p);
        Chains indicator = chains;
        for (auto& c : indicator)
            for (double& x : c) x = x <= q ? 1.0 : 0.0;
        const double e = essRaw(splitChains(indicator));
        // An undefined tail (constant indicators) leaves the minimum undefined,
        // as R's min gives NA: std::min would keep the other tail.
        least = first || std::isnan(e) ? e : std::isnan(least) ? least : std::min(least, e);
        first = false;
    }
    return least;
}

double McseMean(const Chains& chains) {
    return std::sqrt(variance(pooled(chains))) / std::sqrt(essRaw(splitChains(chains)));
}

double McseQuantile(const Chains& chains, double p, double S) {
    if (!(S > 0.0)) return std::numeric_limits<double>::quiet_NaN();
    std::vector<double> all = pooled(chains);
    // Quantile7 from two order statistics, without sorting the pool.
    auto quantile = [&all](double level) {
        const double h = static_cast<double>(all.size() - 1) * level;
        const auto lo = static_cast<std::size_t>(std::floor(h));
        const auto at = all.begin() + static_cast<std::ptrdiff_t>(lo);
        std::nth_element(all.begin(), at, all.end());
        const double below = *at, above = lo + 1 < all.size() ? *std::min_element(at + 1, all.end()) : below;
        return below + (h - static_cast<double>(lo)) * (above - below);
    };
    const double spread = std::sqrt(p * (1.0 - p) / S);
    return (quantile(std::min(1.0, p + spread)) - quantile(std::max(0.0, p - spread))) / 2.0;
}

ChainSummary SummariseChains(const Chains& chains) {
    std::vector<const double*> draws;
    for (const auto& c : chains) draws.push_back(c.data());
    PooledDraws pool;
    pool.Pool(draws.data(), chains.size(), chains[0].size());
    return pool.Summarise();
}

PooledDraws& PooledDraws::OfThisThread() {
    thread_local PooledDraws pool;
    return pool;
}

void PooledDraws::Pool(const double* const* draws, std::size_t count, std::size_t n) {
    count_ = count;
    n_ = n;
    whole_.resize(count * n);
    for (std::size_t c = 0; c < count; ++c) std::copy(draws[c], draws[c] + n, whole_.begin() + static_cast<std::ptrdiff_t>(c * n));
    // The split chains (halves, an odd middle draw dropped) end to end: the
    // whole pool itself when n is even.
    const std::size_t half = n / 2;
    if (n % 2 != 0) {
        split_.resize(count * 2 * half);
        for (std::size_t c = 0; c < count; ++c) {
            const double* chain = draws[c];
            std::copy(chain, chain + half, split_.begin() + static_cast<std::ptrdiff_t>(2 * c * half));
            std::copy(chain + (n + 1) / 2, chain + n, split_.begin() + static_cast<std::ptrdiff_t>((2 * c + 1) * half));
        }
    }
    const std::vector<double>& all = n % 2 != 0 ? split_ : whole_;
    stableOrderInto(all.data(), all.size(), order_);
    if (n % 2 == 0) {
        sorted_.resize(all.size());
        for (std::size_t i = 0; i < all.size(); ++i) sorted_[i] = all[order_[i]];
    } else {
        sorted_ = whole_;
        std::sort(sorted_.begin(), sorted_.end());
    }
}

double PooledDraws::Sd() const { return std::sqrt(varianceOf(whole_.data(), whole_.size())); }

double PooledDraws::McseQuantile(double p, double S) const {
    // As McseQuantile, its quantiles from the sorted pool.
    if (!(S > 0.0)) return std::numeric_limits<double>::quiet_NaN();
    const double spread = std::sqrt(p * (1.0 - p) / S);
    return (quantile7Sorted(sorted_, std::min(1.0, p + spread)) - quantile7Sorted(sorted_, std::max(0.0, p - spread))) / 2.0;
}

ChainSummary PooledDraws::Summarise() {
    const std::vector<double>& all = n_ % 2 != 0 ? split_ : whole_;
    const std::size_t m = 2 * count_, n = n_ / 2, S = all.size();
    auto quantile = [&](double p) { return quantile7Sorted(sorted_, p); };  // Quantile7 of the whole pool
    ChainSummary s;
    z_.resize(S);
    scoresSorted(all.data(), order_.data(), S, z_.data());
    // The folded draws |x - median| are sorted by walking out from the median
    // on both sides of the sorted split pool (rounding keeps each side monotone).
    const double median = quantile(0.5);
    folded_.resize(S);
    for (std::size_t i = 0; i < S; ++i) folded_[i] = std::fabs(all[i] - median);
    foldedOrder_.clear();
    {
        std::size_t right = static_cast<std::size_t>(std::lower_bound(order_.begin(), order_.end(), median,
                                                                      [&](std::size_t i, double v) { return all[i] < v; }) -
                                                     order_.begin());
        std::size_t left = right;  // order_[left - 1] is the next below the median
        while (left > 0 || right < S) {
            if (right == S || (left > 0 && folded_[order_[left - 1]] <= folded_[order_[right]]))
                foldedOrder_.push_back(order_[--left]);
            else
                foldedOrder_.push_back(order_[right++]);
        }
    }
    zFolded_.resize(S);
    scoresSorted(folded_.data(), foldedOrder_.data(), S, zFolded_.data());
    s.rhat = std::max(rhatBasicFlat(z_.data(), m, n), rhatBasicFlat(zFolded_.data(), m, n));
    s.essBulk = essRaw(z_.data(), m, n, work_);
    bool first = true;
    for (double p : {0.05, 0.95}) {
        const double q = quantile(p);
        // The indicators, in the folded draws' buffer, no longer needed.
        for (std::size_t i = 0; i < S; ++i) folded_[i] = all[i] <= q ? 1.0 : 0.0;
        const double e = essRaw(folded_.data(), m, n, work_);
        s.essTail = first ? e : std::min(s.essTail, e);
        first = false;
    }
    s.mcseMean = Sd() / std::sqrt(essRaw(all.data(), m, n, work_));
    return s;
}

MatrixCheck CheckCorrelationMatrix(const Matrix& m) {
    const auto n = static_cast<Eigen::Index>(m.size());
    Eigen::MatrixXd a(n, n);
    for (Eigen::Index i = 0; i < n; ++i)
        for (Eigen::Index j = 0; j < n; ++j) a(i, j) = m[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eig(a);
    MatrixCheck check;
    check.smallestEigenvalue = eig.eigenvalues().minCoeff();
    check.positiveDefinite = check.smallestEigenvalue > 0.0;
    if (check.positiveDefinite) return check;
    // As psych's cor.smooth: raise small eigenvalues, rescale, back to a correlation matrix.
    constexpr double kTolerance = 1e-12;
    Eigen::VectorXd values = eig.eigenvalues();
    for (Eigen::Index i = 0; i < n; ++i)
        if (values(i) < kTolerance) values(i) = 100.0 * kTolerance;
    values *= static_cast<double>(n) / values.sum();
    Eigen::MatrixXd s = eig.eigenvectors() * values.asDiagonal() * eig.eigenvectors().transpose();
    const Eigen::VectorXd d = s.diagonal().cwiseSqrt().cwiseInverse();
    s = d.asDiagonal() * s * d.asDiagonal();
    check.smoothed.assign(m.size(), std::vector<double>(m.size()));
    for (Eigen::Index i = 0; i < n; ++i)
        for (Eigen::Index j = 0; j < n; ++j) check.smoothed[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = s(i, j);
    return check;
}

}  // namespace polychoric
