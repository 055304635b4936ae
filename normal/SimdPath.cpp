#include "SimdPath.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace cmmn {

namespace {

// Whether this processor (and its operating system) runs p.
bool cpuRuns(SimdPath p) {
#ifdef POLYCHORIC_SIMD_X86
    __builtin_cpu_init();
    if (p == SimdPath::Avx512) return __builtin_cpu_supports("avx512f");
    if (p == SimdPath::Avx2) return __builtin_cpu_supports("avx2");
#else
    if (p == SimdPath::Avx512 || p == SimdPath::Avx2) return false;
#endif
    return true;
}

// AVX2 where the processor has it: four vectors of four lanes side by side
// measured as fast as, or faster than, AVX-512's two of eight (the tables of
// 3x3 and 5x5 pairs: 42 and 74 us against 45 and 86 us on one AMD EPYC),
// so AVX-512 is used only when asked for.
SimdPath detect() {
    if (cpuRuns(SimdPath::Avx2)) return SimdPath::Avx2;
    if (cpuRuns(SimdPath::Avx512)) return SimdPath::Avx512;
    return SimdPath::Sse2;
}

SimdPath chosen() {
    if (const char* forced = std::getenv("POLYCHORIC_SIMD")) {
        for (SimdPath p : {SimdPath::Avx512, SimdPath::Avx2, SimdPath::Sse2, SimdPath::Scalar})
            if (std::strcmp(forced, SimdPathName(p)) == 0 && cpuRuns(p)) return p;
    }
    return detect();
}

std::atomic<int> gPath{-1};

}  // namespace

const char* SimdPathName(SimdPath p) {
    switch (p) {
        case SimdPath::Avx512: return "avx512";
        case SimdPath::Avx2: return "avx2";
        case SimdPath::Sse2: return "sse2";
        default: return "scalar";
    }
}

bool SimdPathAvailable(SimdPath p) { return cpuRuns(p); }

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

}  // namespace cmmn
