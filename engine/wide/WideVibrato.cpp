// The Wide voicing's vibrato read: the classic vibrato's oscillator, depth
// glide and buffer, read through a cubic (Catmull-Rom) interpolator whose
// weights are polynomials in the fractional delay, so nothing jumps when
// the delay crosses a whole sample.
#include <cmath>
#include <cstdint>

#include "blocks/BlockVibrato.h"
#include "blocks/Platform.h"
#include "blocks/Simd.h"
#include "engine/wide/WideNetwork.h"

namespace wide {

namespace {

struct CubicRun : ts::VibratoSweep<BlockSize> {
    TS_INLINE explicit CubicRun(ts::BlockVibrato<BlockSize>& vibrato) : VibratoSweep(vibrato) {}

    // One sample's cubic read (the freezing read's, sample by sample): the
    // same formula as interpolate's lanes.
    TS_INLINE float cubic(float delay) {
        const std::int64_t whole64 = static_cast<std::int64_t>(delay);
        const auto n = static_cast<std::uint64_t>(whole64);
        const float f = delay - static_cast<float>(whole64);
        const float am = buf[(length + w - n + 1) & mask];
        const float a0 = buf[(length + w - n) & mask];
        const float a1 = buf[(length + w - n - 1) & mask];
        const float a2 = buf[(length + w - n - 2) & mask];
        const float c1 = (a1 - am) * 0.5f;
        const float c2 = std::fma(-0.5f, a2, std::fma(2.0f, a1, std::fma(-2.5f, a0, am)));
        const float c3 = std::fma(1.5f, a0 - a1, (a2 - am) * 0.5f);
        w = (w + 1) & mask;
        return std::fma(std::fma(std::fma(c3, f, c2), f, c1), f, a0);
    }

    // The four samples around the delay and its fraction, per sample of the
    // block, gathered in the ring's order of writes and reads.
    alignas(64) float pm[BlockSize], p0[BlockSize], p1[BlockSize], p2[BlockSize], frac[BlockSize];

    TS_INLINE void gather(std::size_t i, float x) {
        const float delay = delayAfterWriting(i, x);
        // 2 <= delay < 2 maxDepth + 3: whole part and fraction as signed
        // conversions (single instructions), equal to unsigned ones here.
        const std::int64_t whole64 = static_cast<std::int64_t>(delay);
        const auto n = static_cast<std::uint64_t>(whole64);
        frac[i] = delay - static_cast<float>(whole64);
        pm[i] = buf[(length + w - n + 1) & mask];
        p0[i] = buf[(length + w - n) & mask];
        p1[i] = buf[(length + w - n - 1) & mask];
        p2[i] = buf[(length + w - n - 2) & mask];
        w = (w + 1) & mask;
    }

    // The cubic through the gathered samples, eight lanes at a time (each
    // lane the per-sample formula).
    TS_INLINE void interpolate(float* block) const {
        for (std::size_t h = 0; h < BlockSize; h += 8) {
            simd::Half8 vm, v0, v1, v2, f, y;
            simd::loadHalf(vm, pm + h);
            simd::loadHalf(v0, p0 + h);
            simd::loadHalf(v1, p1 + h);
            simd::loadHalf(v2, p2 + h);
            simd::loadHalf(f, frac + h);
            for (std::size_t k = 0; k < 8; ++k) {
                const float c1 = (v1[k] - vm[k]) * 0.5f;
                const float c2 = std::fma(-0.5f, v2[k], std::fma(2.0f, v1[k], std::fma(-2.5f, v0[k], vm[k])));
                const float c3 = std::fma(1.5f, v0[k] - v1[k], (v2[k] - vm[k]) * 0.5f);
                y[k] = std::fma(std::fma(std::fma(c3, f[k], c2), f[k], c1), f[k], v0[k]);
            }
            simd::storeHalf(block + h, y);
        }
    }
};

// Freezing: the cubic read loses a little of the highs on every pass, which
// a loop that never decays would pile up (some 10 dB at 8 kHz in a minute at
// 44.1 kHz). The first-order all-pass read (the classic voicing's: k =
// trunc(D - 0.5), f = D - k in [0.5, 1.5), eta = (1 - f) / (1 + f)) passes
// every frequency at unit gain; the output glides from the cubic read to it
// by `frozen`, and is the all-pass read alone at 1. Its state starts from the
// vibrato's (0 after a reset; its pole is at most 1/3, so it settles within
// a few samples while the glide is still near the cubic read).
struct FreezingRun : CubicRun {
    float state;
    const float frozen;

    TS_INLINE FreezingRun(ts::BlockVibrato<BlockSize>& vibrato, float f)
        : CubicRun(vibrato), state(vibrato.allpassState), frozen(f) {}

    TS_INLINE float sample(std::size_t i, float x) {
        const float delay = delayAfterWriting(i, x);
        state = allpassRead(delay, state);
        if (frozen >= 1.0f) {  // the all-pass read alone: the cubic one is not needed
            w = (w + 1) & mask;
            return state;
        }
        const float interpolated = cubic(delay);  // moves w on
        return std::fma(frozen, state, (1.0f - frozen) * interpolated);
    }

    TS_INLINE void finish() {
        CubicRun::finish();
        v.allpassState = state;
    }
};

}  // namespace

TS_MULTIPATH
void vibratoBlockCubic(ts::BlockVibrato<BlockSize>& v, float* block) {
    CubicRun run(v);
    for (std::size_t i = 0; i < 16; ++i) run.gather(i, block[i]);
    run.interpolate(block);
    run.finish();
}

TS_MULTIPATH
TS_HOT_CODE
void vibratoBlocksCubic(ts::BlockVibrato<BlockSize>& v0, float* block0, ts::BlockVibrato<BlockSize>& v1,
                        float* block1) {
    CubicRun run0(v0);
    CubicRun run1(v1);
    for (std::size_t i = 0; i < 16; ++i) {
        run0.gather(i, block0[i]);
        run1.gather(i, block1[i]);
    }
    run0.interpolate(block0);
    run1.interpolate(block1);
    run0.finish();
    run1.finish();
}

}  // namespace wide

namespace wide {

TS_MULTIPATH
void vibratoBlocksFreezing(ts::BlockVibrato<BlockSize>& v0, float* block0, ts::BlockVibrato<BlockSize>& v1,
                           float* block1, float frozen) {
    FreezingRun run0(v0, frozen);
    FreezingRun run1(v1, frozen);
    for (std::size_t i = 0; i < 16; ++i) {
        block0[i] = run0.sample(i, block0[i]);
        block1[i] = run1.sample(i, block1[i]);
    }
    run0.finish();
    run1.finish();
}

TS_MULTIPATH
void vibratoBlockFreezing(ts::BlockVibrato<BlockSize>& v, float* block, float frozen) {
    FreezingRun run(v, frozen);
    for (std::size_t i = 0; i < 16; ++i) block[i] = run.sample(i, block[i]);
    run.finish();
}

}  // namespace wide
