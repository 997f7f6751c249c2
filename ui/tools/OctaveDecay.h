// Reverberation time per octave band of an impulse response, the way the
// project's impulse-response report measures it: third-order Butterworth
// octave band-passes run backwards in time (their ringing then lands before
// the onset), the onset where the broadband energy first comes within 20 dB
// of its peak, and T30: the least-squares line through the Schroeder decay
// curve from -5 dB to -35 dB, extended to 60 dB.
#pragma once

#include <cstddef>
#include <vector>

namespace tsui {

// Octave centres in Hz; a band is measured while its upper edge stays below
// 0.45 of the sample rate.
inline constexpr double OctaveCentresHz[] = {63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};

struct BandDecay {
    double centreHz;
    double t30Seconds;  // NaN where the curve does not fall far enough
};

// channels: equal-length signals (the left and right output); rateHz their rate.
std::vector<BandDecay> octaveDecay(const std::vector<std::vector<double>>& channels, double rateHz);

}  // namespace tsui
