#pragma once
// Phi for many arguments at once, each result bit for bit Cum_NormalKC of its
// argument. The Kerridge-Cook series runs in SIMD lanes (the same operations
// in the same order per lane; a lane stops where its own series stops) and the
// exponential stays scalar. The widest instruction set the processor offers
// is chosen at run time.

namespace cmmn {

// out[i] = Cum_NormalKC(z[i]) for i < n; z and out may be the same array.
void Cum_NormalKC_n(const double* z, double* out, int n);

}  // namespace cmmn
