// The built-in demo phrase, made in code so the demo needs no sample files.
#pragma once

#include <vector>

namespace render {

// About 8 s of mono audio at `rateHz`: drum-like hits (a pitch-swept kick,
// a noise snare, short hats), three plucked notes, a lone one-sample click and
// a strummed chord, with pauses between them so the tail can be heard. Peak
// at -6 dBFS. The same rate always gives the same samples (fixed seed).
std::vector<float> demoPhrase(int rateHz);

}  // namespace render
