#include "NormalBatch.h"

#include <cmath>

#include "NormalFunctions.h"

namespace cmmn {

namespace {

constexpr int kLanes = 8;
typedef double Lanes __attribute__((vector_size(kLanes * sizeof(double))));
typedef long long Mask __attribute__((vector_size(kLanes * sizeof(double))));

// Sanitizer runtimes start too late for the resolvers of cloned functions.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
#define POLYCHORIC_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define POLYCHORIC_CLONES
#endif

// The series sum S of normal_0_to_z for eight arguments 0 < a <= kSeriesLimit, with
// y = (a/2)^2. Lanes that have stopped keep their values.
POLYCHORIC_CLONES
void seriesLanes(const double* a, double* yOut, double* sOut) {
    Lanes x, y, u, v, S;
    for (int l = 0; l < kLanes; ++l) x[l] = a[l];
    y = (x * 0.25) * x;
    u = y;
    v = (y - 1.0) * y * 0.5;
    double k = 3.0;  // equal in every running lane
    S = v / 3.0 + 1.0;
    Mask running;
    for (int l = 0; l < kLanes; ++l) running[l] = -1;
    for (;;) {
        const Lanes u2 = (v - u) * y / k;
        const double k2 = k + 1.0;
        const Lanes v2 = (u2 - v) * y / k2;
        const double k3 = k2 + 1.0;
        const Lanes S2 = v2 / k3 + S;
        const Mask stop = S2 == S;  // S is this pass's prev
        u = running ? u2 : u;
        v = running ? v2 : v;
        const Lanes next = running ? S2 : S;
        running = running & ~stop;
        S = next;
        k = k3;
        bool any = false;
        for (int l = 0; l < kLanes; ++l) any = any || running[l] != 0;
        if (!any) break;
    }
    for (int l = 0; l < kLanes; ++l) {
        yOut[l] = y[l];
        sOut[l] = S[l];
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

void Cum_NormalKC_n(const double* z, double* out, int n) {
    double a[kLanes], y[kLanes], S[kLanes];
    int index[kLanes];
    int filled = 0;
    auto flush = [&] {
        for (int l = filled; l < kLanes; ++l) a[l] = 1.0;  // padding, discarded
        seriesLanes(a, y, S);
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
            if (filled == kLanes) flush();
        } else {
            out[i] = Cum_NormalKC(z[i]);  // zero, NaN, or the closed tail form
        }
    }
    if (filled > 0) flush();
}

}  // namespace cmmn
