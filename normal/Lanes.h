#pragma once
// The vector types of the lane code: W doubles, and W 64-bit integers for
// masks and bit patterns, in registers of 64, 32 or 16 bytes (AVX-512, AVX2,
// SSE2). Functions taking them are inlined into the caller of their own
// instruction set, so the vectors' calling convention never matters.

namespace cmmn {

typedef double Lanes8 __attribute__((vector_size(64)));
typedef long long Ints8 __attribute__((vector_size(64)));
typedef double Lanes4 __attribute__((vector_size(32)));
typedef long long Ints4 __attribute__((vector_size(32)));
typedef double Lanes2 __attribute__((vector_size(16)));
typedef long long Ints2 __attribute__((vector_size(16)));

}  // namespace cmmn
