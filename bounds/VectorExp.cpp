#include "VectorExp.h"

#include <cstring>

#include "BivariateNormal.h"
#include "BoundSums.h"
#include "Lanes.h"
#include "SimdPath.h"
#include "TetrachoricSeries.h"

// Every function taking or returning a vector is inlined into its
// instruction set's caller, so the ABI of its vectors never matters (the
// build says so with -Wno-psabi).

namespace cmmn {

namespace {

constexpr double kLog2e = 1.4426950408889634;
constexpr double kShifter = 0x1.8p52;
constexpr long long kShifterBits = 0x4338000000000000LL;
// ln 2 in two parts (as fdlibm splits it): the high part has 32 significant
// bits, so n * kLn2Hi is exact for |n| < 2^21; |ln 2 - kLn2Hi - kLn2Lo| < 2^-86.
constexpr double kLn2Hi = 6.93147180369123816490e-01;
constexpr double kLn2Lo = 1.90821492927058770002e-10;
// 1/k! for k = 13 down to 2, rounded to double.
constexpr double kInvFact[12] = {1.0 / 6227020800.0, 1.0 / 479001600.0, 1.0 / 39916800.0, 1.0 / 3628800.0,
                                 1.0 / 362880.0,     1.0 / 40320.0,     1.0 / 5040.0,      1.0 / 720.0,
                                 1.0 / 120.0,        1.0 / 24.0,        1.0 / 6.0,         0.5};

template <class V>
inline __attribute__((always_inline)) V splat(double d) {
    V z{};
    return z + d;
}

// exp(x) = 2^n e^r with n = round(x log2 e), |r| <= ln2/2 + 1e-13 < 0.3466.
// Written once for every lane width (V a vector or a plain double); it is
// inlined into each instruction set's function and compiled for its registers.
// The bound kExpLanesError is proven in docs/bounds.md, section 2.
template <class V, class I>
inline __attribute__((always_inline)) V expLanes(V x) {
    const V lo = splat<V>(-708.0), hi = splat<V>(709.0);
    const V xc = x < lo ? lo : (x > hi ? hi : x);
    const V t = xc * kLog2e + kShifter;
    const V n = t - kShifter;
    const V r = (xc - n * kLn2Hi) - n * kLn2Lo;
    V q = splat<V>(kInvFact[0]);
    for (int k = 1; k < 12; ++k) q = q * r + kInvFact[k];
    q = q * r + 1.0;
    q = q * r + 1.0;
    const I bits = ((__builtin_bit_cast(I, t) - kShifterBits) + 1023) << 52;
    const V e = q * __builtin_bit_cast(V, bits);
    return x < lo ? splat<V>(0.0) : e;
}

// log(x) = e ln2 + log m with x = m 2^e, sqrt(1/2) < m <= sqrt(2), and
// log m = 2 atanh(s) = 2 s (1 + z/3 + z^2/5 + ...), s = f / (2 + f), f = m - 1,
// z = s^2, the series cut after z^Last (5 for BoundSums' logarithm). The
// bounds kLogLanesError and kBoundLogError are proven in docs/bounds.md, section 2.
template <class V, class I, int Last = 10>
inline __attribute__((always_inline)) V logLanes(V x) {
    const I bits = __builtin_bit_cast(I, x);
    // The biased exponent (x > 0, so the sign bit is clear) as a double: its
    // 11 bits below 2^52's, minus 2^52, exactly.
    const V biased = __builtin_bit_cast(V, (bits >> 52) | 0x4330000000000000LL) - 0x1p52;
    V m = __builtin_bit_cast(V, (bits & 0x000fffffffffffffLL) | 0x3ff0000000000000LL);
    const auto big = m > 1.4142135623730951;
    m = big ? m * 0.5 : m;
    const V en = (big ? biased + 1.0 : biased) - 1023.0;
    const V f = m - 1.0;
    const V s = f / (f + 2.0);
    const V z = s * s;
    V p = splat<V>(1.0 / (2.0 * Last + 1.0));
    for (int k = Last - 1; k >= 0; --k) p = p * z + 1.0 / (2.0 * k + 1.0);
    const V logm = (s * 2.0) * p;
    return (en * kLn2Hi + logm) + en * kLn2Lo;
}

template <class V>
inline __attribute__((always_inline)) V load(const double* p) {
    V v;
    std::memcpy(&v, p, sizeof(V));
    return v;
}

template <class V>
inline __attribute__((always_inline)) void store(double* p, V v) {
    std::memcpy(p, &v, sizeof(V));
}

template <class V, class I, bool Log>
inline __attribute__((always_inline)) V expOrLog(V x) {
    if constexpr (Log)
        return logLanes<V, I>(x);
    else
        return expLanes<V, I>(x);
}

// W lanes at a time; the last partial group runs on a padded copy (of ones,
// which both functions take).
template <class V, class I, int W, bool Log>
inline __attribute__((always_inline)) void mapBody(const double* x, double* out, int n) {
    int c = 0;
    for (; c + W <= n; c += W) store(out + c, expOrLog<V, I, Log>(load<V>(x + c)));
    if (c < n) {
        double in[W], res[W];
        for (int l = 0; l < W; ++l) in[l] = l < n - c ? x[c + l] : 1.0;
        store(res, expOrLog<V, I, Log>(load<V>(in)));
        for (int l = 0; l < n - c; ++l) out[c + l] = res[l];
    }
}

template <class V, class I>
inline __attribute__((always_inline)) V sumLanes(V hk, V hs, const double* sn, const double* inv, const double* w,
                                                 int nodes) {
    V sum = splat<V>(0.0);
    for (int i = 0; i < nodes; ++i) {
        const V e1 = expLanes<V, I>((hk * sn[2 * i] - hs) * inv[2 * i]);
        const V e2 = expLanes<V, I>((hk * sn[2 * i + 1] - hs) * inv[2 * i + 1]);
        sum = sum + (e1 + e2) * w[i];
    }
    return sum;
}

template <class V, class I, int W>
inline __attribute__((always_inline)) void sumsBody(const double* hk, const double* hs, int n, const double* sn,
                                                    const double* inv, const double* w, int nodes, double* sums) {
    int c = 0;
    for (; c + W <= n; c += W) store(sums + c, sumLanes<V, I>(load<V>(hk + c), load<V>(hs + c), sn, inv, w, nodes));
    if (c < n) {
        double a[W] = {}, b[W] = {}, res[W];
        for (int l = 0; l < n - c; ++l) a[l] = hk[c + l], b[l] = hs[c + l];
        store(res, sumLanes<V, I>(load<V>(a), load<V>(b), sn, inv, w, nodes));
        for (int l = 0; l < n - c; ++l) sums[c + l] = res[l];
    }
}

// rho q(rho) + b_0 for W corners at once, q(rho) = b_1 + b_2 rho + ... +
// b_terms rho^(terms-1), row m - 1 of coef (stride apart) holding every
// corner's b_m and constant its b_0, terms a multiple of 4. Four Horner chains in y = rho^4 (q = Q0(y) + rho
// Q1(y) + rho^2 Q2(y) + rho^3 Q3(y)) run side by side, so a step waits on
// the step before it a quarter as often.
template <class V, int W>
inline __attribute__((always_inline)) void seriesBody(const double* coef, int stride, int terms, double rho, int n,
                                                      const double* constant, double* out) {
    const double rr = rho * rho;
    const double y = rr * rr;
    const auto row = [&](int i, int c) { return load<V>(coef + static_cast<long>(i) * stride + c); };
    for (int c = 0; c < n; c += W) {
        V s0 = row(terms - 4, c), s1 = row(terms - 3, c), s2 = row(terms - 2, c), s3 = row(terms - 1, c);
        for (int i = terms - 8; i >= 0; i -= 4) {
            s0 = s0 * y + row(i, c);
            s1 = s1 * y + row(i + 1, c);
            s2 = s2 * y + row(i + 2, c);
            s3 = s3 * y + row(i + 3, c);
        }
        const V s = (((s3 * rho + s2) * rho + s1) * rho + s0) * rho + load<V>(constant + c);
        if (c + W <= n) {
            store(out + c, s);
        } else {
            double res[W];
            store(res, s);
            for (int l = 0; l < n - c; ++l) out[c + l] = res[l];
        }
    }
}

// One lane's share of BoundSums over W cells.
template <class V, class I>
inline __attribute__((always_inline)) void boundLanes(V p, V inexact, V narrow, V n, const BoundInputs& in, V& spread,
                                                      V& excess, V& centre, V& magnitude, V& bad) {
    const V e = inexact * in.cornerError + in.fixedError;
    bad = (p - e > 1e-300) ? bad : splat<V>(1.0);
    const V low = splat<V>(1.0) / (p - e);
    spread = spread + n * (e * low);
    const V x = (narrow * in.narrowFactor) * low;
    excess = excess + n * (x > in.wideExcess ? x : splat<V>(in.wideExcess));
    const V term = n * logLanes<V, I, 5>(p);
    centre = centre + term;
    magnitude = magnitude + (term < 0.0 ? -term : term);
}

template <class V, class I, int W>
inline __attribute__((always_inline)) BoundOutputs boundBody(const BoundInputs& in) {
    V spread = splat<V>(0.0), excess = spread, centre = spread, magnitude = spread, bad = spread;
    int c = 0;
    for (; c + W <= in.cells; c += W)
        boundLanes<V, I>(load<V>(in.p + c), load<V>(in.inexact + c), load<V>(in.narrow + c), load<V>(in.n + c), in,
                         spread, excess, centre, magnitude, bad);
    if (c < in.cells) {
        // Padding of an empty cell of probability 1 adds nothing.
        double p[W], inexact[W] = {}, narrow[W] = {}, n[W] = {};
        for (int l = 0; l < W; ++l) p[l] = 1.0;
        for (int l = 0; l < in.cells - c; ++l)
            p[l] = in.p[c + l], inexact[l] = in.inexact[c + l], narrow[l] = in.narrow[c + l], n[l] = in.n[c + l];
        boundLanes<V, I>(load<V>(p), load<V>(inexact), load<V>(narrow), load<V>(n), in, spread, excess, centre,
                         magnitude, bad);
    }
    double lanes[5][W];
    store(lanes[0], spread), store(lanes[1], excess), store(lanes[2], centre), store(lanes[3], magnitude);
    store(lanes[4], bad);
    BoundOutputs out;
    for (int l = 0; l < W; ++l) {
        out.spread += lanes[0][l];
        out.excess += lanes[1][l];
        out.centre += lanes[2][l];
        out.magnitude += lanes[3][l];
        out.ok = out.ok && lanes[4][l] == 0.0;
    }
    return out;
}

// The kernel set: one entry per path (SimdPath.h).
struct LaneKernels {
    void (*exp)(const double*, double*, int);
    void (*log)(const double*, double*, int);
    void (*sums)(const double*, const double*, int, const double*, const double*, const double*, int, double*);
    BoundOutputs (*bound)(const BoundInputs&);
    void (*poly)(const double*, int, int, double, int, const double*, double*);
};

// Target is the instruction set's function attribute (empty for the
// baseline): the always-inline bodies are compiled into each function for
// its own registers.
#define POLYCHORIC_LANE_FUNCTIONS(Target, Suffix, V, I, W)                                                  \
    Target void exp##Suffix(const double* x, double* out, int n) { mapBody<V, I, W, false>(x, out, n); }    \
    Target void log##Suffix(const double* x, double* out, int n) { mapBody<V, I, W, true>(x, out, n); }     \
    Target void sums##Suffix(const double* hk, const double* hs, int n, const double* sn, const double* inv, \
                             const double* w, int nodes, double* sums) {                                    \
        sumsBody<V, I, W>(hk, hs, n, sn, inv, w, nodes, sums);                                              \
    }                                                                                                       \
    Target BoundOutputs bound##Suffix(const BoundInputs& in) { return boundBody<V, I, W>(in); }            \
    Target void poly##Suffix(const double* coef, int stride, int terms, double rho, int n, const double* b0, \
                             double* out) {                                                                 \
        seriesBody<V, W>(coef, stride, terms, rho, n, b0, out);                                             \
    }                                                                                                       \
    constexpr LaneKernels k##Suffix{exp##Suffix, log##Suffix, sums##Suffix, bound##Suffix, poly##Suffix};

#ifdef POLYCHORIC_SIMD_X86
POLYCHORIC_LANE_FUNCTIONS(POLYCHORIC_TARGET_AVX512, Avx512, Lanes8, Ints8, 8)
POLYCHORIC_LANE_FUNCTIONS(POLYCHORIC_TARGET_AVX2, Avx2, Lanes4, Ints4, 4)
#endif
POLYCHORIC_LANE_FUNCTIONS(, Sse2, Lanes2, Ints2, 2)
POLYCHORIC_LANE_FUNCTIONS(, Scalar, double, long long, 1)

const SimdTable<LaneKernels> kLanes POLYCHORIC_SIMD_TABLE(kAvx512, kAvx2, kSse2, kScalar);

}  // namespace

void ExpLanes_n(const double* x, double* out, int n) { kLanes().exp(x, out, n); }

void LogLanes_n(const double* x, double* out, int n) { kLanes().log(x, out, n); }

void ArcsineSums(const double* hk, const double* hs, int n, const double* sn, const double* inv, const double* w,
                 int nodes, double* sums) {
    kLanes().sums(hk, hs, n, sn, inv, w, nodes, sums);
}

void SeriesLanes(const double* coef, int stride, int terms, double rho, int n, const double* constant, double* out) {
    kLanes().poly(coef, stride, terms, rho, n, constant, out);
}

BoundOutputs BoundSums(const BoundInputs& in) { return kLanes().bound(in); }

}  // namespace cmmn
