// The Wide voicing's cut filters on the wet output: a second-order
// Butterworth high-pass (wet low cut) and low-pass (wet high cut), 12 dB per
// octave each, bilinear with the corner pre-warped so the response is
// exactly -3 dB there at every rate. Transposed direct form II, both
// channels side by side.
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
    // y = b0 x + s1; s1' = b1 x - a1 y + s2; s2' = b2 x - a2 y (a1, a2 stored negated).
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, negA1 = 0.0f, negA2 = 0.0f;
    float s1[2] = {}, s2[2] = {};
    float mixFrom = 0.0f;  // the fade at the end of the last block
    float mix = 0.0f;      // the fade this block ends on

    // Corner hz at rate fs; lowPass selects the low-pass, else the high-pass.
    void setCorner(float hz, float fs, bool lowPass) {
        const float limit = WetCornerLimit * fs;
        const float fc = hz < limit ? hz : limit;
        const float k = std::tan((fc * 3.1415927f) / fs);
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
        s1[0] = s1[1] = s2[0] = s2[1] = 0.0f;
        mixFrom = mix;
    }

    bool bypassed() const { return mix == 0.0f && mixFrom == 0.0f; }

    // One block of both channels in place, faded from mixFrom to mix.
    TS_INLINE void process(float* left, float* right) {
        float* const ch[2] = {left, right};
        const float step = (mix - mixFrom) * 0.0625f;  // 1 / BlockSize
        for (std::size_t c = 0; c < 2; ++c) {
            float* x = ch[c];
            float z1 = s1[c], z2 = s2[c];
            for (std::size_t k = 0; k < BlockSize; ++k) {
                const float in = x[k];
                const float y = std::fma(b0, in, z1);
                z1 = std::fma(b1, in, std::fma(negA1, y, z2));
                z2 = std::fma(b2, in, negA2 * y);
                const float m = k + 1 < BlockSize ? std::fma(static_cast<float>(k + 1), step, mixFrom) : mix;
                x[k] = m == 1.0f ? y : std::fma(m, y - in, in);
            }
            s1[c] = z1;
            s2[c] = z2;
        }
        mixFrom = mix;
        if (bypassed()) clear();
    }
};

}  // namespace wide
