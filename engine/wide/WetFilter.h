// The Wide voicing's cut filters on the wet output: a second-order
// Butterworth high-pass (wet low cut) and low-pass (wet high cut), 12 dB per
// octave each, bilinear with the corner pre-warped so the response is
// exactly -3 dB there at every rate. Direct form I, both channels side by
// side: each output waits on the last through one fma only.
//
// A filter is faded in and out of the wet signal (`mix`, 0 = bypassed):
// the plug-in glides the fade and the corner at the block rate, the fade
// linearly across each block, so engaging or leaving a filter neither
// clicks nor leaves a step in the spectrum. At mix 0 the filter is not run
// and its state is silent: the wet block keeps its bits.
#pragma once

#include <cmath>
#include <cstddef>

#include "blocks/Platform.h"
#include "engine/ReverbEngine.h"

namespace wide {

// Highest corner, as a fraction of the rate (the bilinear tangent grows
// without bound towards Nyquist).
inline constexpr float WetCornerLimit = 0.45f;

struct WetBiquad {
    // y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2 (a1, a2 stored negated).
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, negA1 = 0.0f, negA2 = 0.0f;
    float x1[2] = {}, x2[2] = {}, y1[2] = {}, y2[2] = {};
    float mixFrom = 0.0f;  // the fade at the end of the last block
    float mix = 0.0f;      // the fade this block ends on
    bool lowPass = false;  // as the last setCorner made it
    // The coefficients the last block ended on: a new corner is reached
    // linearly over the block that follows it, so the corner's glide
    // moves the coefficients sample by sample.
    float from[5] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};

    // Corner hz at rate fs; lowPass selects the low-pass, else the high-pass.
    // A subnormal rate, read as 0 while subnormals are flushed, keeps the
    // coefficients there are.
    void setCorner(float hz, float fs, bool lowPassFilter) {
        lowPass = lowPassFilter;
        if (!(fs > 0.0f)) return;
        const float limit = WetCornerLimit * fs;
        const float fc = hz < limit ? hz : limit;
        // In double: single-precision tangents of the larger angles differ
        // by an ulp between C libraries, the double one rounds to the same
        // float on every path.
        const auto k = static_cast<float>(std::tan(static_cast<double>((fc * 3.1415927f) / fs)));
        const float kk = k * k;
        const float kq = k * 1.4142135f;  // k / Q, Q = 1 / sqrt 2
        const float norm = 1.0f / ((1.0f + kq) + kk);
        if (lowPass) {
            b0 = kk * norm;
            b1 = 2.0f * b0;
        } else {
            b0 = norm;
            b1 = -2.0f * b0;
        }
        b2 = b0;
        negA1 = -(2.0f * (kk - 1.0f)) * norm;
        negA2 = -((1.0f - kq) + kk) * norm;
    }

    void clear() {
        for (std::size_t c = 0; c < 2; ++c) x1[c] = x2[c] = y1[c] = y2[c] = 0.0f;
        mixFrom = mix;
        settle();
    }

    // The coefficients in force at once, without a glide.
    void settle() {
        from[0] = b0;
        from[1] = b1;
        from[2] = b2;
        from[3] = negA1;
        from[4] = negA2;
    }

    bool bypassed() const { return mix == 0.0f && mixFrom == 0.0f; }

    // A low-pass faded in from bypass starts as if its input had stood at
    // the block's first sample for ever: no step at the start to ring on
    // (for the high-pass that is the silent state it has).
    void prime(float firstLeft, float firstRight) {
        const float first[2] = {firstLeft, firstRight};
        for (std::size_t c = 0; c < 2; ++c) x1[c] = x2[c] = y1[c] = y2[c] = first[c];
    }

    // One block of both channels in place, faded from mixFrom to mix. The
    // state lives in locals over the block (the blocks could alias it).
    TS_INLINE void process(float* __restrict left, float* __restrict right) {
        if (mixFrom == 0.0f && lowPass) prime(left[0], right[0]);
        const float to[5] = {b0, b1, b2, negA1, negA2};
        const bool gliding =
            from[0] != to[0] || from[1] != to[1] || from[2] != to[2] || from[3] != to[3] || from[4] != to[4];
        float xl1 = x1[0], xl2 = x2[0], yl1 = y1[0], yl2 = y2[0];
        float xr1 = x1[1], xr2 = x2[1], yr1 = y1[1], yr2 = y2[1];
        const auto sample = [&](const float(&q)[5], float in, float& xa, float& xb, float& ya, float& yb) {
            const float y = std::fma(q[3], ya, std::fma(q[4], yb, std::fma(q[0], in, std::fma(q[1], xa, q[2] * xb))));
            xb = xa;
            xa = in;
            yb = ya;
            ya = y;
            return y;
        };
        if (!gliding && mix == 1.0f && mixFrom == 1.0f) {
            for (std::size_t k = 0; k < BlockSize; ++k) {
                left[k] = sample(to, left[k], xl1, xl2, yl1, yl2);
                right[k] = sample(to, right[k], xr1, xr2, yr1, yr2);
            }
        } else {
            const float step = (mix - mixFrom) * 0.0625f;  // 1 / BlockSize
            for (std::size_t k = 0; k < BlockSize; ++k) {
                float q[5] = {to[0], to[1], to[2], to[3], to[4]};
                if (gliding && k + 1 < BlockSize) {
                    const float f = static_cast<float>(k + 1) * 0.0625f;
                    for (std::size_t i = 0; i < 5; ++i) q[i] = std::fma(f, to[i] - from[i], from[i]);
                }
                const float m = k + 1 < BlockSize ? std::fma(static_cast<float>(k + 1), step, mixFrom) : mix;
                const float l = left[k], r = right[k];
                const float yl = sample(q, l, xl1, xl2, yl1, yl2);
                const float yr = sample(q, r, xr1, xr2, yr1, yr2);
                left[k] = m == 1.0f ? yl : std::fma(m, yl - l, l);
                right[k] = m == 1.0f ? yr : std::fma(m, yr - r, r);
            }
        }
        x1[0] = xl1, x2[0] = xl2, y1[0] = yl1, y2[0] = yl2;
        x1[1] = xr1, x2[1] = xr2, y1[1] = yr1, y2[1] = yr2;
        mixFrom = mix;
        settle();
        if (bypassed()) clear();
    }
};

}  // namespace wide
