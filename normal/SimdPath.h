#pragma once
// The instruction-set paths of the lane kernels, the processor's test for
// them (in one place), and the table a kernel set dispatches through. AVX2 is
// chosen at run time where the processor has it, else SSE2;
// POLYCHORIC_SIMD=avx512|avx2|sse2|scalar forces one that it offers.

namespace cmmn {

enum class SimdPath { Avx512, Avx2, Sse2, Scalar };
inline constexpr int kSimdPaths = 4;
const char* SimdPathName(SimdPath p);  // "avx512", "avx2", "sse2", "scalar"
bool SimdPathAvailable(SimdPath p);
// The path in use.
SimdPath CurrentSimdPath();
// For tests and benchmarks: use p from now on (ignored where not available).
void SetSimdPath(SimdPath p);

// One kernel set's functions (a struct of function pointers) for every path,
// in SimdPath's order; the current path's entry is the one called. A build
// without the x86 paths puts the SSE2 entry in their places (they are never
// available there).
template <class Kernels>
struct SimdTable {
    Kernels byPath[kSimdPaths];
    const Kernels& operator()() const { return byPath[static_cast<int>(CurrentSimdPath())]; }
};

}  // namespace cmmn

// The x86-64 paths, compiled by function attribute (the rest of the build
// keeps the baseline instruction set), with GCC and clang alike.
#if defined(__x86_64__) && defined(__GNUC__)
#define POLYCHORIC_SIMD_X86 1
#define POLYCHORIC_TARGET_AVX512 __attribute__((target("avx512f")))
#define POLYCHORIC_TARGET_AVX2 __attribute__((target("avx2")))
// The table's entries, x86 paths first: Avx512, Avx2, Sse2, Scalar.
#define POLYCHORIC_SIMD_TABLE(Avx512, Avx2, Sse2, Scalar) {{Avx512, Avx2, Sse2, Scalar}}
#else
#define POLYCHORIC_SIMD_TABLE(Avx512, Avx2, Sse2, Scalar) {{Sse2, Sse2, Sse2, Scalar}}
#endif
