// The per-sample recursions of the block processors. They stay in sample
// order (each output feeds the next); built once per instruction-set path so
// that every fused multiply-add is one instruction where the processor has it.
#include <cmath>

#include "blocks/BlockFilters.h"
#include "blocks/BlockVibrato.h"
#include "blocks/Platform.h"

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

// One block of one vibrato, with its state in locals.
//
// The oscillator is an exact sincos of the stored phase at each block start,
// rotated sample by sample in double precision within the block. The delay
// is read through a first-order all-pass interpolator:
//   k = trunc(D - 0.5), f = D - k in [0.5, 1.5), eta = (1 - f) / (1 + f).
struct VibratoRun {
    BlockVibrato<BlockSize>& v;
    double s = 0.0;
    double c = 0.0;
    float step;
    float centre;
    float target;
    std::uint64_t length;
    std::uint64_t mask;
    double rs;
    double rc;
    float* buf;
    std::uint64_t w;
    float state;
    float depth;

    TS_INLINE explicit VibratoRun(BlockVibrato<BlockSize>& vibrato)
        : v(vibrato),
          step((vibrato.depthTarget - vibrato.depth) * 0.0625f),
          centre(static_cast<float>(vibrato.centreDelay)),
          target(vibrato.depthTarget),
          length(vibrato.bufferLength),
          mask(vibrato.mask),
          rs(vibrato.rotationSin),
          rc(vibrato.rotationCos),
          buf(vibrato.buffer),
          w(vibrato.writeIndex),
          state(vibrato.allpassState),
          depth(vibrato.depth) {
        BlockVibrato<BlockSize>::sincosTurns(v.phase, s, c);
        const double next = std::fma(static_cast<double>(BlockSize), v.phaseIncrement, v.phase);
        v.phase = next - std::floor(next);
    }

    TS_INLINE float sample(std::size_t i, float x) {
        buf[w] = x;
        depth = (i + 1 < BlockSize) ? depth + step : target;
        const float delay = std::fma(static_cast<float>(s), depth, centre);
        const double sNext = std::fma(rc, s, rs * c);
        const double cNext = std::fma(rc, c, -(rs * s));
        s = sNext;
        c = cNext;
        // The delay stays below 2 maxDepth + 3 samples, far inside the signed
        // range, so the signed conversions (single instructions) give the
        // same values as unsigned ones.
        const float shifted = delay - 0.5f;
        const std::int64_t whole64 = shifted > 0.0f ? static_cast<std::int64_t>(shifted) : 0;
        const auto k = static_cast<std::uint64_t>(whole64);
        const float whole = static_cast<float>(whole64);
        const float eta = ((1.0f - delay) + whole) / ((delay + 1.0f) - whole);
        const float a = buf[(length + w - k) & mask];
        const float b = buf[(length + w - k - 1) & mask];
        state = std::fma(eta, a - state, b);
        w = (w + 1) & mask;
        return state;
    }

    TS_INLINE void finish() {
        v.writeIndex = w;
        v.allpassState = state;
        v.depth = depth;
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
    VibratoRun run0(v0);
    VibratoRun run1(v1);
    for (std::size_t i = 0; i < BlockSize; ++i) {
        block0[i] = run0.sample(i, block0[i]);
        block1[i] = run1.sample(i, block1[i]);
    }
    run0.finish();
    run1.finish();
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
