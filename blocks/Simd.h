// Element-wise operations over one 16-sample block, written as plain loops
// with a constant trip count that the compiler turns into vector code for
// each instruction-set path (SSE2, AVX2, AVX-512 on x86-64; NEON on AArch64).
// Each sample is computed by IEEE single-precision operations in the order
// the expression is written, never reassociated or fused, and lanes never
// combine, so each sample's result is the scalar one on every path.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "blocks/Platform.h"

namespace simd {

// Eight samples, half a block, as one value for code that keeps running
// sums in registers. Only element-wise vector-with-vector operations are
// used on it, which every instruction set computes exactly.
typedef float Half8 __attribute__((vector_size(32)));
typedef float UnalignedHalf8 __attribute__((vector_size(32), aligned(4), may_alias));

// Taken and given by reference: a 32-byte vector passed or returned by value
// has a different calling convention with and without AVX, which clang
// refuses in the non-AVX clone of a multiversioned function.
TS_INLINE void loadHalf(Half8& v, const float* p) { v = *reinterpret_cast<const UnalignedHalf8*>(p); }
TS_INLINE void storeHalf(float* p, const Half8& v) { *reinterpret_cast<UnalignedHalf8*>(p) = v; }

// 1, 2, ..., 16: sample k of a block is k + 1 steps into a ramp.
alignas(64) inline constexpr float RampSteps[BlockSize] = {1.0f, 2.0f,  3.0f,  4.0f,  5.0f,  6.0f,  7.0f,  8.0f,
                                                           9.0f, 10.0f, 11.0f, 12.0f, 13.0f, 14.0f, 15.0f, 16.0f};

TS_INLINE void copy(float* __restrict out, const float* __restrict in) {
    std::memcpy(out, in, sizeof(float) * BlockSize);
}

// A block copied as two halves (a memcpy of 64 bytes may be split into
// four 16-byte moves, whose stores a later 32-byte load cannot forward from).
TS_INLINE void copyHalves(float* __restrict out, const float* __restrict in) {
    Half8 lo, hi;
    loadHalf(lo, in);
    loadHalf(hi, in + 8);
    storeHalf(out, lo);
    storeHalf(out + 8, hi);
}

// out = o + fraction * (n - o)
TS_INLINE void blend(float* __restrict out, const float* n, const float* o, const float* __restrict fraction) {
    for (std::size_t k = 0; k < BlockSize; ++k) out[k] = o[k] + fraction[k] * (n[k] - o[k]);
}

TS_INLINE bool isFiniteBits(float x) {
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return (bits & 0x7F800000u) != 0x7F800000u;
}

// x clamped to -limit..limit where finite, 0 where NaN or infinite; a sample
// within the limit keeps its bits.
TS_INLINE float finiteClamped(float x, float limit) {
    const float c = x > limit ? limit : (x < -limit ? -limit : x);
    return isFiniteBits(x) ? c : 0.0f;
}

TS_INLINE void finiteClamped(float* __restrict out, const float* __restrict x, float limit) {
    for (std::size_t k = 0; k < BlockSize; ++k) out[k] = finiteClamped(x[k], limit);
}

// A finite x beyond -limit..limit becomes -limit or limit; anything else,
// NaN and infinities included, passes as it is.
TS_INLINE float finiteLimited(float x, float limit) {
    const float a = std::fabs(x);
    const bool over = a > limit && isFiniteBits(x);
    return over ? std::copysign(limit, x) : x;
}

TS_INLINE void finiteLimited(float* x, float limit) {
    for (std::size_t k = 0; k < BlockSize; ++k) x[k] = finiteLimited(x[k], limit);
}

// Every sample of the two blocks finite, tested with one reduction.
TS_INLINE bool allFinite(const float* a, const float* b) {
    int bad = 0;
    for (std::size_t k = 0; k < BlockSize; ++k) {
        bad |= static_cast<int>(!isFiniteBits(a[k])) | static_cast<int>(!isFiniteBits(b[k]));
    }
    return bad == 0;
}

}  // namespace simd
