// Block-rate smoother values to engine coefficients, single precision, in
// the order written (the instance's coefficient update applies them).
#pragma once

#include <cmath>
#include <cstdint>

#include "params/DecayLaw.h"

// The largest diffuser coefficient magnitude: the all-pass stays stable
// whatever the smoothed diffusion amount (0 .. 0.75 from the setter).
inline constexpr float MaxDiffuserCoefficient = 0.99999f;

inline float diffuserCoefficient(float amount) {
    return amount < -MaxDiffuserCoefficient ? -MaxDiffuserCoefficient
                                            : (amount > MaxDiffuserCoefficient ? MaxDiffuserCoefficient : amount);
}

// RT60 law per line: a pass through `length` samples falls by
// 0.001^(length / (rateHz * seconds)), so a recirculating signal loses 60 dB
// in `seconds`; gainScale on top.
//
// Numeric trap: ReverbEngine::lineGainFor (engine/Layout.cpp) computes the
// same law in another order (length / rate first, gainScale last) and gives
// different bits for some lengths. Each is the one its caller is defined by;
// merging them changes the output.
inline float decayLineGain(float gainScale, float seconds, float rateHz, std::uint64_t length) {
    const float k = 0.001f / seconds;
    const float perSample = MsPerSecond / rateHz;
    return gainScale * std::exp(((static_cast<float>(length) * k) * perSample) * LnThousandth);
}
