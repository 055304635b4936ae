#include "NormalBatch.h"

#include <cmath>

#include "Lanes.h"
#include "NormalFunctions.h"

namespace cmmn {

namespace {

// The series sum S of normal_0_to_z for W arguments 0 < a <= kSeriesLimit,
// with y = (a/2)^2, in W lanes of W doubles: each lane performs exactly the
// scalar operations, in the same order (no contraction into FMA anywhere),
// and keeps its values from the pass where its own series stops. W is the
// width of the instruction set's vector registers, so that the compares and
// selects become vector instructions rather than branches.
// (The vector types are those of Lanes.h.)
using Mask8 = Ints8;
using Mask4 = Ints4;
using Mask2 = Ints2;

// The body of NV vectors of W lanes, interleaved in one loop: the series is
// one chain of dependent divisions per lane, so independent vectors side by
// side keep the divider busy. A macro, so that each instruction set's
// function compiles it for its own registers (a shared inline function would
// be compiled once, for the baseline set). Every lane performs exactly the
// scalar operations in the same order; a lane, and a vector whose lanes have
// all stopped, keeps its values while the others run (k is the same in every
// running lane, as every series starts at 3).
#define POLYCHORIC_SERIES_GROUPS(Lanes, Mask, W, NV, in, outY, outS)          \
    do {                                                                      \
        Lanes y[NV], u[NV], v[NV], S[NV];                                     \
        Mask running[NV];                                                     \
        for (int vec_ = 0; vec_ < NV; ++vec_) {                                        \
            Lanes x;                                                          \
            for (int l = 0; l < W; ++l) x[l] = (in)[vec_ * W + l];               \
            y[vec_] = (x * 0.25) * x;                                            \
            u[vec_] = y[vec_];                                                      \
            v[vec_] = (y[vec_] - 1.0) * y[vec_] * 0.5;                                 \
            S[vec_] = v[vec_] / 3.0 + 1.0;                                          \
            running[vec_] = u[vec_] == u[vec_] || u[vec_] != u[vec_]; /* all lanes set */                   \
        }                                                                     \
        double k = 3.0;                                                       \
        for (;;) {                                                            \
            const double k2 = k + 1.0;                                        \
            const double k3 = k2 + 1.0;                                       \
            bool any = false;                                                 \
            for (int vec_ = 0; vec_ < NV; ++vec_) {                                    \
                const Lanes u2 = (v[vec_] - u[vec_]) * y[vec_] / k;                    \
                const Lanes v2 = (u2 - v[vec_]) * y[vec_] / k2;                     \
                const Lanes S2 = v2 / k3 + S[vec_];                              \
                const Mask stop = S2 == S[vec_]; /* S is this pass's prev */     \
                u[vec_] = running[vec_] ? u2 : u[vec_];                                \
                v[vec_] = running[vec_] ? v2 : v[vec_];                                \
                S[vec_] = running[vec_] ? S2 : S[vec_];                                \
                running[vec_] = running[vec_] & ~stop;                              \
                for (int l = 0; l < W; ++l) any = any || running[vec_][l] != 0;  \
            }                                                                 \
            k = k3;                                                           \
            if (!any) break;                                                  \
        }                                                                     \
        for (int vec_ = 0; vec_ < NV; ++vec_)                                          \
            for (int l = 0; l < W; ++l) {                                     \
                (outY)[vec_ * W + l] = y[vec_][l];                                  \
                (outS)[vec_ * W + l] = S[vec_][l];                                  \
            }                                                                 \
    } while (0)

// kGroup arguments per call on every path.
constexpr int kGroup = 32;
// The first used arguments are taken, in whole sets of the path's vectors
// (the others are left as they are).
using SeriesFn = void (*)(const double*, double*, double*, int used);

#ifdef POLYCHORIC_SIMD_X86
POLYCHORIC_TARGET_AVX512 void seriesAvx512(const double* in, double* outY, double* outS, int used) {
    for (int g = 0; g < used; g += 16) POLYCHORIC_SERIES_GROUPS(Lanes8, Mask8, 8, 2, in + g, outY + g, outS + g);
}
POLYCHORIC_TARGET_AVX2 void seriesAvx2(const double* in, double* outY, double* outS, int used) {
    for (int g = 0; g < used; g += 16) POLYCHORIC_SERIES_GROUPS(Lanes4, Mask4, 4, 4, in + g, outY + g, outS + g);
}
#endif
// SSE2 is part of every x86-64 processor; elsewhere two lanes are the
// compiler's generic vectors.
void seriesSse2(const double* in, double* outY, double* outS, int used) {
    for (int g = 0; g < used; g += 8) POLYCHORIC_SERIES_GROUPS(Lanes2, Mask2, 2, 4, in + g, outY + g, outS + g);
}
// One lane at a time: the same operations on plain doubles.
void seriesScalar(const double* a, double* yOut, double* sOut, int used) {
    for (int g = 0; g < used; ++g) {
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

// The kernel set: the series on every path.
const SimdTable<SeriesFn> kSeries POLYCHORIC_SIMD_TABLE(seriesAvx512, seriesAvx2, seriesSse2, seriesScalar);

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

void Cum_NormalKC_n(const double* z, double* out, int n) {
    const SeriesFn series = kSeries();
    double a[kGroup], y[kGroup], S[kGroup];
    int index[kGroup];
    int filled = 0;
    auto flush = [&] {
        for (int l = filled; l < kGroup; ++l) a[l] = 1.0;  // padding, discarded
        series(a, y, S, filled);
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
