// One-pole filters for the damped and low-cut delay lines.
//
// Both are recursive, so each block runs sample by sample in order; the
// coefficients change only when a parameter moves (at most once per block).
#pragma once

#include <cmath>
#include <cstddef>

#include "blocks/BlockProcessor.h"

namespace ts {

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

    void process(float* block) override {
        float y = state;
        const float a = pole;
        for (std::size_t i = 0; i < N; ++i) {
            const float x = block[i];
            y = std::fma(y - x, a, x);
            block[i] = y;
        }
        state = y;
    }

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

    void process(float* block) override {
        float y = lastOutput;
        float xPrev = lastInput;
        const float a = pole;
        const float g = inputGain;
        for (std::size_t i = 0; i < N; ++i) {
            const float x = block[i];
            y = std::fma(x - xPrev, g, a * y);
            xPrev = x;
            block[i] = y;
        }
        lastOutput = y;
        lastInput = xPrev;
    }

    void reset() override {
        lastOutput = 0.0f;
        lastInput = 0.0f;
    }
};

}  // namespace ts
