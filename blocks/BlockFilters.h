// One-pole filters for the damped and low-cut delay lines.
//
// Both are recursive, so each block runs sample by sample in order; the
// coefficients change only when a parameter moves (at most once per block).
#pragma once

#include <cmath>
#include <cstddef>

#include "blocks/BlockProcessor.h"
#include "blocks/Platform.h"

namespace ts {

// The recursions, built once for every instruction-set path (BlockKernels.cpp).
//   lowpass:  y = fma(y[n-1] - x, a, x)
//   highpass: y = fma(x - x[n-1], g, a * y[n-1])
void lowpassBlock(float* block, std::size_t count, float& state, float pole);
void highpassBlock(float* block, std::size_t count, float& lastOutput, float& lastInput, float pole, float gain);

template <std::size_t N>
class BlockLowpass;
template <std::size_t N>
class BlockHighpass;
// Two low-pass and two high-pass blocks side by side, each exactly as its
// own process() would run it.
TS_HOT_CODE
void filterBlocks(BlockLowpass<BlockSize>& lp0, float* block0, BlockLowpass<BlockSize>& lp1, float* block1,
                  BlockHighpass<BlockSize>& hp0, float* block2, BlockHighpass<BlockSize>& hp1, float* block3);

// -2 pi in single precision: poles are exp(f * -6.2831855 / rate).
inline constexpr float MinusTwoPi = -6.2831855f;

// Unity gain at 0 Hz: y[n] = x[n] + a (y[n-1] - x[n]).
//   sampleRate  Hz of the filtered signal (construction)
//   pole        a = exp(-2 pi f / sampleRate), in (0, 1) for f > 0
//   state       y[n-1]
template <std::size_t N>
class BlockLowpass final : public BlockProcessorBase<N> {
public:
    float sampleRate = 48000.0f;
    float pole = 0.0f;
    float state = 0.0f;

    ~BlockLowpass() override = default;

    void setCutoff(float cutoffHz) { pole = std::exp((cutoffHz * MinusTwoPi) / sampleRate); }

    void process(float* block) override { lowpassBlock(block, N, state, pole); }

    void reset() override { state = 0.0f; }
};

// Zero gain at 0 Hz, unity at Nyquist: y[n] = g (x[n] - x[n-1]) + a y[n-1].
//   pole        a = exp(-2 pi f / sampleRate)
//   inputGain   g = (1 + a) / 2
//   lastOutput  y[n-1];  lastInput  x[n-1]
template <std::size_t N>
class BlockHighpass final : public BlockProcessorBase<N> {
public:
    float sampleRate = 48000.0f;
    float pole = 0.0f;
    float inputGain = 0.5f;
    float lastOutput = 0.0f;
    float lastInput = 0.0f;

    ~BlockHighpass() override = default;

    void setCutoff(float cutoffHz) {
        const float a = std::exp((cutoffHz * MinusTwoPi) / sampleRate);
        pole = a;
        inputGain = (a + 1.0f) * 0.5f;
    }

    void process(float* block) override { highpassBlock(block, N, lastOutput, lastInput, pole, inputGain); }

    void reset() override {
        lastOutput = 0.0f;
        lastInput = 0.0f;
    }
};

}  // namespace ts
