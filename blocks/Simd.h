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

// A block copied as two halves (a memcpy of 64 bytes may be split into
// four 16-byte moves, whose stores a later 32-byte load cannot forward from).
TS_INLINE void copy(float* __restrict out, const float* __restrict in) {
    Half8 lo, hi;
    loadHalf(lo, in);
    loadHalf(hi, in + 8);
    storeHalf(out, lo);
    storeHalf(out + 8, hi);
}

// A block of zeros stored as two halves. For a block that vector code of the
// same path reads back soon: std::memset stores 16 bytes at a time, and a
// wider load of what narrower stores wrote waits for them to retire instead
// of taking the data from the store queue.
TS_INLINE void zeroHalves(float* out) {
    const Half8 zero = {};
    storeHalf(out, zero);
    storeHalf(out + 8, zero);
}

// Four samples: the width of the stores of a block copied by std::memcpy or
// written by code built for the baseline path (SSE2), read back in pieces
// its stores forward to.
typedef float Quarter4 __attribute__((vector_size(16)));
typedef float UnalignedQuarter4 __attribute__((vector_size(16), aligned(4), may_alias));

// x += y. x was just written by baseline-path code and is read back in
// quarters; the sum is stored in halves, for the wider loads of this path's
// vector code that reads it next.
TS_INLINE void addByQuarters(float* x, const float* y) {
    for (std::size_t h = 0; h < BlockSize; h += 8) {
        const Quarter4 lo =
            *reinterpret_cast<const UnalignedQuarter4*>(x + h) + *reinterpret_cast<const UnalignedQuarter4*>(y + h);
        const Quarter4 hi = *reinterpret_cast<const UnalignedQuarter4*>(x + h + 4) +
                            *reinterpret_cast<const UnalignedQuarter4*>(y + h + 4);
        const Half8 sum = __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7);
        storeHalf(x + h, sum);
    }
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

// Lane masks and the per-sample guards above on half a block: every lane
// gets the bits the scalar function gives for its sample.
typedef std::int32_t HalfMask8 __attribute__((vector_size(32)));

// a where the lane of m is all ones, b where it is zero.
TS_INLINE void select(Half8& out, const HalfMask8& m, const Half8& a, const Half8& b) {
    out = (Half8)((m & (HalfMask8)a) | (~m & (HalfMask8)b));
}

TS_INLINE void finiteMask(HalfMask8& m, const Half8& x) { m = ((HalfMask8)x & 0x7F800000) != 0x7F800000; }

TS_INLINE void finiteClamped(Half8& out, const Half8& x, float limit) {
    Half8 low, c;
    HalfMask8 finite;
    select(low, x < -limit, Half8{} - limit, x);
    select(c, x > limit, Half8{} + limit, low);
    finiteMask(finite, x);
    select(out, finite, c, Half8{});
}

TS_INLINE void finiteLimited(Half8& out, const Half8& x, float limit) {
    const HalfMask8 bits = (HalfMask8)x;
    const Half8 magnitude = (Half8)(bits & 0x7FFFFFFF);
    HalfMask8 finite;
    finiteMask(finite, x);
    const HalfMask8 over = (magnitude > limit) & finite;
    const Half8 signedLimit = (Half8)((bits & static_cast<std::int32_t>(0x80000000u)) | (HalfMask8)(Half8{} + limit));
    select(out, over, signedLimit, x);
}

// Each lane's magnitude as the ordered integer that a non-negative float's
// bits are: NaN and infinities above every finite magnitude.
TS_INLINE void magnitudeBits(HalfMask8& m, const Half8& x) { m = (HalfMask8)x & 0x7FFFFFFF; }

// The larger of a and b in each lane.
TS_INLINE void maxLanes(HalfMask8& out, const HalfMask8& a, const HalfMask8& b) { out = a > b ? a : b; }

// Every lane of magnitude bits m at most limit (finite, not NaN): the
// samples the guards above keep bit for bit.
TS_INLINE bool allWithin(const HalfMask8& m, float limit) {
    std::int32_t limitBits;
    std::memcpy(&limitBits, &limit, sizeof limitBits);
    const HalfMask8 over = m > limitBits;
    std::int32_t any = 0;
    for (std::size_t k = 0; k < 8; ++k) any |= over[k];
    return any == 0;
}

}  // namespace simd
