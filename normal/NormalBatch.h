#pragma once
// Phi for many arguments at once, each result bit for bit Cum_NormalKC of its
// argument. The Kerridge-Cook series runs in SIMD lanes (the same operations
// in the same order per lane; a lane stops where its own series stops) and the
// exponential stays scalar; several vectors run side by side, since each
// lane's series is one chain of dependent divisions. AVX2 is chosen at run
// time where the processor has it, else SSE2 (SimdPath.h).

#include "SimdPath.h"

namespace cmmn {

// out[i] = Cum_NormalKC(z[i]) for i < n; z and out may be the same array.
void Cum_NormalKC_n(const double* z, double* out, int n);

}  // namespace cmmn
