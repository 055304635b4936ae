#pragma once
// Phi for many arguments at once, each result bit for bit Cum_NormalKC of its
// argument. The Kerridge-Cook series runs in SIMD lanes (the same operations
// in the same order per lane; a lane stops where its own series stops) and the
// exponential stays scalar; several vectors run side by side, since each
// lane's series is one chain of dependent divisions. AVX2 is chosen at run
// time where the processor has it, else SSE2; POLYCHORIC_SIMD=avx512|avx2|
// sse2|scalar forces one that it offers.

namespace cmmn {

// out[i] = Cum_NormalKC(z[i]) for i < n; z and out may be the same array.
void Cum_NormalKC_n(const double* z, double* out, int n);

enum class SimdPath { Avx512, Avx2, Sse2, Scalar };
const char* SimdPathName(SimdPath p);  // "avx512", "avx2", "sse2", "scalar"
bool SimdPathAvailable(SimdPath p);
// The path in use.
SimdPath CurrentSimdPath();
// For tests and benchmarks: use p from now on (ignored where not available).
void SetSimdPath(SimdPath p);

}  // namespace cmmn
