// Running an instance linked directly (no LV2 boundary) for the known-answer
// tests of both voicings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugin/ReverbPlugin.h"

namespace ts::test {

struct WetResponse {
    std::vector<float> left, right;
};

// A unit impulse on the left input, dry -60 dB (silent), wet 0 dB, `input`
// at `input` (default 0, mono: the impulse feeds the reverb in full), every
// other control at its default, one host call of `frames` samples on a
// fresh instance.
inline WetResponse wetImpulseResponse(ReverbPlugin& p, std::size_t frames, float input = 0.0f) {
    float control[ParameterCount];
    for (std::size_t i = 0; i < ParameterCount; ++i) {
        control[i] = ParameterTable[i].defaultValue;
        const std::string symbol = ParameterTable[i].symbol;
        if (symbol == "dry") control[i] = -60.0f;
        if (symbol == "wet") control[i] = 0.0f;
        if (symbol == "input") control[i] = input;
        p.connectPort(FirstControlPort + static_cast<std::uint32_t>(i), &control[i]);
    }
    WetResponse r{std::vector<float>(frames), std::vector<float>(frames)};
    std::vector<float> left(frames), right(frames), aux(frames);
    left[0] = 1.0f;
    p.connectPort(0, left.data());
    p.connectPort(1, right.data());
    p.connectPort(2, aux.data());
    p.connectPort(3, r.left.data());
    p.connectPort(4, r.right.data());
    p.activate();
    p.run(static_cast<std::uint32_t>(frames));
    return r;
}

}  // namespace ts::test
