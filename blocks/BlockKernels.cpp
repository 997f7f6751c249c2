// The per-sample recursions of the block processors. They stay in sample
// order (each output feeds the next); built once per instruction-set path so
// that every fused multiply-add is one instruction where the processor has it.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "blocks/BlockFilters.h"
#include "blocks/BlockVibrato.h"
#include "blocks/Platform.h"
#include "blocks/Simd.h"

namespace ts {

TS_MULTIPATH
void lowpassBlock(float* block, std::size_t count, float& state, float pole) {
    float y = state;
    for (std::size_t i = 0; i < count; ++i) {
        const float x = block[i];
        y = std::fma(y - x, pole, x);
        block[i] = y;
    }
    state = y;
}

TS_MULTIPATH
void highpassBlock(float* block, std::size_t count, float& lastOutput, float& lastInput, float pole, float gain) {
    float y = lastOutput;
    float xPrev = lastInput;
    for (std::size_t i = 0; i < count; ++i) {
        const float x = block[i];
        y = std::fma(x - xPrev, gain, pole * y);
        xPrev = x;
        block[i] = y;
    }
    lastOutput = y;
    lastInput = xPrev;
}

namespace {

// One block of one vibrato, with its state in locals: the shared sweep
// (BlockVibrato.h), read through a first-order all-pass interpolator:
//   k = trunc(D - 0.5), f = D - k in [0.5, 1.5), eta = (1 - f) / (1 + f).
struct VibratoRun : VibratoSweep<BlockSize> {
    float state;

    TS_INLINE explicit VibratoRun(BlockVibrato<BlockSize>& vibrato)
        : VibratoSweep(vibrato), state(vibrato.allpassState) {}

    TS_INLINE float sample(std::size_t i, float x) {
        state = allpassRead(delayAfterWriting(i, x), state);
        w = (w + 1) & mask;
        return state;
    }

    TS_INLINE void finish() {
        VibratoSweep::finish();
        v.allpassState = state;
    }
};

typedef double Doubles2 __attribute__((vector_size(16)));
typedef float Floats2 __attribute__((vector_size(8)));
typedef double Doubles4 __attribute__((vector_size(32)));
typedef double Doubles8 __attribute__((vector_size(64)));
using Floats8 = simd::Half8;
using Ints8 = simd::HalfMask8;

// Two vibratos side by side, each sample computed exactly as VibratoRun
// computes it. Only the oscillator and the all-pass state carry from sample
// to sample; the read positions and coefficients in between depend on the
// oscillator alone. So the two oscillators run as the lanes of one vector,
// a few samples ahead of the all-pass recursions, and the positions and
// coefficients of both are computed Run samples at a time as element-wise
// vector code (lanes alternate between the vibratos). Each run's input goes
// into the ring before its recursion reads it.
struct VibratoPair {
    static constexpr std::size_t Run = 4;
    static constexpr std::size_t Lanes = 2 * Run;

    BlockVibrato<BlockSize>& v0;
    BlockVibrato<BlockSize>& v1;
    Doubles2 s;
    Doubles2 c;
    Doubles2 rs;
    Doubles2 rc;
    Floats2 depth;
    Floats2 step;
    Floats2 target;
    Floats8 centre;
    Ints8 origin;  // ring length + write index at the block start, per lane
    Ints8 mask;
    float* buf0;
    float* buf1;
    std::uint64_t w0;
    std::uint64_t w1;
    float state0;
    float state1;
    // Sample i of vibrato v at [2 i + v].
    alignas(32) float eta[2 * BlockSize];
    alignas(32) std::int32_t nearAt[2 * BlockSize];
    alignas(32) std::int32_t farAt[2 * BlockSize];

    TS_INLINE VibratoPair(BlockVibrato<BlockSize>& a, BlockVibrato<BlockSize>& b)
        : v0(a),
          v1(b),
          buf0(a.buffer),
          buf1(b.buffer),
          w0(a.writeIndex),
          w1(b.writeIndex),
          state0(a.allpassState),
          state1(b.allpassState) {
        double sa, ca, sb, cb;
        const float stepA = a.startBlock(sa, ca);
        const float stepB = b.startBlock(sb, cb);
        s = Doubles2{sa, sb};
        c = Doubles2{ca, cb};
        rs = Doubles2{a.rotationSin, b.rotationSin};
        rc = Doubles2{a.rotationCos, b.rotationCos};
        depth = Floats2{a.depth, b.depth};
        step = Floats2{stepA, stepB};
        target = Floats2{a.depthTarget, b.depthTarget};
        const float ca0 = static_cast<float>(a.centreDelay), cb0 = static_cast<float>(b.centreDelay);
        centre = Floats8{ca0, cb0, ca0, cb0, ca0, cb0, ca0, cb0};
        // The delay stays below 2 maxDepth + 3 samples and the rings below
        // MaxRing floats (init), so positions and conversions fit 32 bits.
        const auto oa = static_cast<std::int32_t>(a.bufferLength + a.writeIndex);
        const auto ob = static_cast<std::int32_t>(b.bufferLength + b.writeIndex);
        origin = Ints8{oa, ob, oa, ob, oa, ob, oa, ob};
        const auto ma = static_cast<std::int32_t>(a.mask), mb = static_cast<std::int32_t>(b.mask);
        mask = Ints8{ma, mb, ma, mb, ma, mb, ma, mb};
    }

    // Oscillators and depth glides of samples i0 .. i0 + Run, then their
    // read positions and all-pass coefficients:
    //   k = trunc(D - 0.5) (0 unless positive), eta = ((1 - D) + k) / ((D + 1) - k).
    // The run's oscillator values stay in registers (a vector load of
    // several smaller stores would wait for them to reach the cache).
    TS_INLINE void advance(std::size_t i0) {
        Doubles2 sine[Run];
        Floats2 glide[Run];
#pragma GCC unroll 4
        for (std::size_t r = 0; r < Run; ++r) {
            depth = (i0 + r + 1 < BlockSize) ? depth + step : target;
            glide[r] = depth;
            sine[r] = s;
            const Doubles2 sc = rs * c;
            const Doubles2 ss = rs * s;
            Doubles2 sNext, cNext;
            for (std::size_t v = 0; v < 2; ++v) {
                sNext[v] = std::fma(rc[v], s[v], sc[v]);
                cNext[v] = std::fma(rc[v], c[v], -ss[v]);
            }
            s = sNext;
            c = cNext;
        }
        const Doubles8 sines = {sine[0][0], sine[0][1], sine[1][0], sine[1][1],
                                sine[2][0], sine[2][1], sine[3][0], sine[3][1]};
        // The four pairs as 64-bit lanes: one shuffle each, not two.
        double pairs[Run];
        for (std::size_t r = 0; r < Run; ++r) std::memcpy(&pairs[r], &glide[r], sizeof pairs[r]);
        const Doubles4 packed = {pairs[0], pairs[1], pairs[2], pairs[3]};
        Floats8 depths;
        std::memcpy(&depths, &packed, sizeof depths);
        const Floats8 swing = __builtin_convertvector(sines, Floats8);
        Floats8 delay;
        for (std::size_t j = 0; j < Lanes; ++j) delay[j] = std::fma(swing[j], depths[j], centre[j]);
        const Floats8 shifted = delay - 0.5f;
        const Floats8 zero = {};
        const Ints8 k = __builtin_convertvector(shifted > zero ? shifted : zero, Ints8);
        const Floats8 whole = __builtin_convertvector(k, Floats8);
        const Floats8 coefficient = ((1.0f - delay) + whole) / ((delay + 1.0f) - whole);
        const Ints8 sample = {0, 0, 1, 1, 2, 2, 3, 3};
        const Ints8 at = origin + static_cast<std::int32_t>(i0) + sample - k;
        const Ints8 nearer = at & mask;
        const Ints8 farther = (at - 1) & mask;
        std::memcpy(eta + 2 * i0, &coefficient, sizeof coefficient);
        std::memcpy(nearAt + 2 * i0, &nearer, sizeof nearer);
        std::memcpy(farAt + 2 * i0, &farther, sizeof farther);
    }

    // One vibrato's recursion over samples i0 .. i0 + Run, in place; lane 0
    // or 1 of the positions and coefficients.
    TS_INLINE static void recur(std::size_t i0, std::size_t lane, float* __restrict block, const float* __restrict buf,
                                float& state, const float* eta, const std::int32_t* nearAt, const std::int32_t* farAt) {
        float y = state;
        for (std::size_t i = i0; i < i0 + Run; ++i) {
            const float a = buf[nearAt[2 * i + lane]];
            const float b = buf[farAt[2 * i + lane]];
            y = std::fma(eta[2 * i + lane], a - y, b);
            block[i] = y;
        }
        state = y;
    }

    // A run's input into the ring, ahead of its recursion. A read reaches
    // k + 1 <= 2 maxDepth + 2 samples back (|s| <= 1, depth <= maxDepth), so
    // in a ring of at least 2 maxDepth + 6 never the position of a later
    // sample of the run, which lies at most Run - 1 ahead.
    TS_INLINE static void write(const float* __restrict block, float* __restrict buf, std::uint64_t& w,
                                std::uint64_t mask) {
        if (w + Run <= mask + 1) {
            std::memcpy(buf + w, block, sizeof(float) * Run);
        } else {
            for (std::size_t i = 0; i < Run; ++i) buf[(w + i) & mask] = block[i];
        }
        w = (w + Run) & mask;
    }

    TS_INLINE void recur(std::size_t i0, float* block0, float* block1) {
        write(block0 + i0, buf0, w0, v0.mask);
        write(block1 + i0, buf1, w1, v1.mask);
        recur(i0, 0, block0, buf0, state0, eta, nearAt, farAt);
        recur(i0, 1, block1, buf1, state1, eta, nearAt, farAt);
    }

    TS_INLINE void finish() {
        v0.writeIndex = w0;
        v1.writeIndex = w1;
        v0.allpassState = state0;
        v1.allpassState = state1;
        v0.depth = depth[0];
        v1.depth = depth[1];
    }
};

}  // namespace

TS_MULTIPATH
void vibratoBlock(BlockVibrato<BlockSize>& v, float* block) {
    VibratoRun run(v);
    for (std::size_t i = 0; i < BlockSize; ++i) block[i] = run.sample(i, block[i]);
    run.finish();
}

TS_MULTIPATH
void vibratoBlocks(BlockVibrato<BlockSize>& v0, float* block0, BlockVibrato<BlockSize>& v1, float* block1) {
    VibratoPair pair(v0, v1);
    // Each run's recursion is issued after the next run's oscillator steps,
    // so the two chains overlap.
    pair.advance(0);
#pragma GCC unroll 4
    for (std::size_t i0 = VibratoPair::Run; i0 < BlockSize; i0 += VibratoPair::Run) {
        pair.advance(i0);
        pair.recur(i0 - VibratoPair::Run, block0, block1);
    }
    pair.recur(BlockSize - VibratoPair::Run, block0, block1);
    pair.finish();
}

TS_MULTIPATH
void filterBlocks(BlockLowpass<BlockSize>& lp0, float* block0, BlockLowpass<BlockSize>& lp1, float* block1,
                  BlockHighpass<BlockSize>& hp0, float* block2, BlockHighpass<BlockSize>& hp1, float* block3) {
    float y0 = lp0.state, y1 = lp1.state;
    const float a0 = lp0.pole, a1 = lp1.pole;
    float y2 = hp0.lastOutput, y3 = hp1.lastOutput;
    float p2 = hp0.lastInput, p3 = hp1.lastInput;
    const float a2 = hp0.pole, a3 = hp1.pole, g2 = hp0.inputGain, g3 = hp1.inputGain;
    for (std::size_t i = 0; i < BlockSize; ++i) {
        const float x0 = block0[i], x1 = block1[i], x2 = block2[i], x3 = block3[i];
        y0 = std::fma(y0 - x0, a0, x0);
        y1 = std::fma(y1 - x1, a1, x1);
        y2 = std::fma(x2 - p2, g2, a2 * y2);
        y3 = std::fma(x3 - p3, g3, a3 * y3);
        p2 = x2;
        p3 = x3;
        block0[i] = y0;
        block1[i] = y1;
        block2[i] = y2;
        block3[i] = y3;
    }
    lp0.state = y0;
    lp1.state = y1;
    hp0.lastOutput = y2;
    hp1.lastOutput = y3;
    hp0.lastInput = p2;
    hp1.lastInput = p3;
}

}  // namespace ts
