// Test signals, generated before a round starts so the timer sees only run().
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

enum class Signal { Noise, Silence, Music };

bool parseSignal(const std::string& text, Signal& out);
const char* signalName(Signal s);

// Fills left/right with `frames` samples of the signal starting at absolute
// frame `startFrame` of a run at rateHz. Deterministic in (seed, startFrame):
// every plug-in of one round gets the same audio.
//   noise:   independent white noise per channel, uniform in [-0.5, 0.5).
//   silence: exact zeros.
//   music:   an 8 s loop of plucked notes in two phrases (0-3 s and
//            3.5-5 s) separated by digital silence (exact zeros), so a gate
//            that idles on silence gets both short and long gaps.
void generate(Signal s, std::uint64_t seed, std::uint64_t startFrame, double rateHz, std::vector<float>& left,
              std::vector<float>& right, std::size_t frames);

}  // namespace bench
