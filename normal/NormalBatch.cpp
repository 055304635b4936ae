#include "NormalBatch.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "NormalFunctions.h"

namespace cmmn {

namespace {

// The series sum S of normal_0_to_z for W arguments 0 < a <= kSeriesLimit,
// with y = (a/2)^2, in W lanes of W doubles: each lane performs exactly the
// scalar operations, in the same order (no contraction into FMA anywhere),
// and keeps its values from the pass where its own series stops. W is the
// width of the instruction set's vector registers, so that the compares and
// selects become vector instructions rather than branches.
typedef double Lanes8 __attribute__((vector_size(64)));
typedef long long Mask8 __attribute__((vector_size(64)));
typedef double Lanes4 __attribute__((vector_size(32)));
typedef long long Mask4 __attribute__((vector_size(32)));
typedef double Lanes2 __attribute__((vector_size(16)));
typedef long long Mask2 __attribute__((vector_size(16)));

// The body of one group of W lanes; a macro, so that each instruction set's
// function compiles it for its own registers (a shared inline function would
// be compiled once, for the baseline set).
#define POLYCHORIC_SERIES_GROUP(Lanes, Mask, W, a, yOut, sOut)          \
    do {                                                                \
        Lanes x, y, u, v, S;                                            \
        for (int l = 0; l < W; ++l) x[l] = (a)[l];                      \
        y = (x * 0.25) * x;                                             \
        u = y;                                                          \
        v = (y - 1.0) * y * 0.5;                                        \
        double k = 3.0; /* equal in every running lane */               \
        S = v / 3.0 + 1.0;                                              \
        Mask running;                                                   \
        for (int l = 0; l < W; ++l) running[l] = -1;                    \
        for (;;) {                                                      \
            const Lanes u2 = (v - u) * y / k;                           \
            const double k2 = k + 1.0;                                  \
            const Lanes v2 = (u2 - v) * y / k2;                         \
            const double k3 = k2 + 1.0;                                 \
            const Lanes S2 = v2 / k3 + S;                               \
            const Mask stop = S2 == S; /* S is this pass's prev */      \
            u = running ? u2 : u;                                       \
            v = running ? v2 : v;                                       \
            const Lanes next = running ? S2 : S;                        \
            running = running & ~stop;                                  \
            S = next;                                                   \
            k = k3;                                                     \
            bool any = false;                                           \
            for (int l = 0; l < W; ++l) any = any || running[l] != 0;   \
            if (!any) break;                                            \
        }                                                               \
        for (int l = 0; l < W; ++l) {                                   \
            (yOut)[l] = y[l];                                           \
            (sOut)[l] = S[l];                                           \
        }                                                               \
    } while (0)

// Eight arguments per call on every path: one group of 8, two of 4 or four of 2.
using SeriesFn = void (*)(const double*, double*, double*);

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define POLYCHORIC_X86 1
__attribute__((target("avx512f"))) void seriesAvx512(const double* in, double* outY, double* outS) {
    POLYCHORIC_SERIES_GROUP(Lanes8, Mask8, 8, in, outY, outS);
}
__attribute__((target("avx2"))) void seriesAvx2(const double* in, double* outY, double* outS) {
    for (int g = 0; g < 8; g += 4) POLYCHORIC_SERIES_GROUP(Lanes4, Mask4, 4, in + g, outY + g, outS + g);
}
#endif
// SSE2 is part of every x86-64 processor; elsewhere two lanes are the
// compiler's generic vectors.
void seriesSse2(const double* in, double* outY, double* outS) {
    for (int g = 0; g < 8; g += 2) POLYCHORIC_SERIES_GROUP(Lanes2, Mask2, 2, in + g, outY + g, outS + g);
}
// One lane at a time: the same operations on plain doubles.
void seriesScalar(const double* a, double* yOut, double* sOut) {
    for (int g = 0; g < 8; ++g) {
        const double x = a[g];
        const double y = (x * 0.25) * x;
        double u = y;
        double v = (y - 1.0) * y * 0.5;
        double k = 3.0;
        double S = v / 3.0 + 1.0;
        for (;;) {
            const double u2 = (v - u) * y / k;
            const double k2 = k + 1.0;
            const double v2 = (u2 - v) * y / k2;
            const double k3 = k2 + 1.0;
            const double S2 = v2 / k3 + S;
            const bool stop = S2 == S;
            u = u2;
            v = v2;
            S = S2;
            k = k3;
            if (stop) break;
        }
        yOut[g] = y;
        sOut[g] = S;
    }
}

SimdPath detect() {
#ifdef POLYCHORIC_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return SimdPath::Avx512;
    if (__builtin_cpu_supports("avx2")) return SimdPath::Avx2;
#endif
    return SimdPath::Sse2;
}

SimdPath chosen() {
    if (const char* forced = std::getenv("POLYCHORIC_SIMD")) {
        for (SimdPath p : {SimdPath::Avx512, SimdPath::Avx2, SimdPath::Sse2, SimdPath::Scalar})
            if (std::strcmp(forced, SimdPathName(p)) == 0 && SimdPathAvailable(p)) return p;
    }
    return detect();
}

std::atomic<int> gPath{-1};

SeriesFn seriesFor(SimdPath p) {
    switch (p) {
#ifdef POLYCHORIC_X86
        case SimdPath::Avx512: return seriesAvx512;
        case SimdPath::Avx2: return seriesAvx2;
#endif
        case SimdPath::Scalar: return seriesScalar;
        default: return seriesSse2;
    }
}

// Cum_NormalKC from the half mass, as the scalar function finishes it.
inline double finish(double z, double half) {
    if (z < 0.0 || std::isnan(z)) {
        const double r = 0.5 - half;
        if (r >= 0.0 || std::isnan(r)) return r;
        return 0.0;
    }
    if (z == 0.0) return 0.5;
    const double r = half + 0.5;
    if (r > 1.0) return 1.0;
    return r;
}

}  // namespace

const char* SimdPathName(SimdPath p) {
    switch (p) {
        case SimdPath::Avx512: return "avx512";
        case SimdPath::Avx2: return "avx2";
        case SimdPath::Sse2: return "sse2";
        default: return "scalar";
    }
}

bool SimdPathAvailable(SimdPath p) {
#ifdef POLYCHORIC_X86
    __builtin_cpu_init();
    if (p == SimdPath::Avx512) return __builtin_cpu_supports("avx512f");
    if (p == SimdPath::Avx2) return __builtin_cpu_supports("avx2");
#else
    if (p == SimdPath::Avx512 || p == SimdPath::Avx2) return false;
#endif
    return true;
}

SimdPath CurrentSimdPath() {
    int p = gPath.load(std::memory_order_relaxed);
    if (p < 0) {
        p = static_cast<int>(chosen());
        gPath.store(p, std::memory_order_relaxed);
    }
    return static_cast<SimdPath>(p);
}

void SetSimdPath(SimdPath p) {
    if (SimdPathAvailable(p)) gPath.store(static_cast<int>(p), std::memory_order_relaxed);
}

void Cum_NormalKC_n(const double* z, double* out, int n) {
    const SeriesFn series = seriesFor(CurrentSimdPath());
    constexpr int kGroup = 8;
    double a[kGroup], y[kGroup], S[kGroup];
    int index[kGroup];
    int filled = 0;
    auto flush = [&] {
        for (int l = filled; l < kGroup; ++l) a[l] = 1.0;  // padding, discarded
        series(a, y, S);
        for (int l = 0; l < filled; ++l) {
            const double half = std::exp(y[l] * (-0.5)) * a[l] * S[l] / kSqrtTwoPi;
            out[index[l]] = finish(z[index[l]], half);
        }
        filled = 0;
    };
    for (int i = 0; i < n; ++i) {
        const double m = std::fabs(z[i]);
        if (m > 0.0 && m <= kSeriesLimit) {
            a[filled] = m;
            index[filled++] = i;
            if (filled == kGroup) flush();
        } else {
            out[i] = Cum_NormalKC(z[i]);  // zero, NaN, or the closed tail form
        }
    }
    if (filled > 0) flush();
}

}  // namespace cmmn
