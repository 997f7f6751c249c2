// The decay control sets the reverberation time at every sample rate: T30 in
// the 1 kHz octave band within 10 % of the setting, and within 5 % of its
// mean over the rates. Impulse in, dry at -60 dB, modulation off, damping at
// its maximum and low cut at its minimum, so nothing but the decay shapes the
// band's fall. Wet at 0 dB and the impulse on both inputs (whatever the input
// mode, the whole impulse enters the reverb) only lift the tail above the
// silence gate's threshold for longer (level does not change T30; the Wide
// voicing at 192 kHz reached the threshold before -35 dB with a one-sided
// impulse in Stereo mode). The broadband T30 is
// printed, not checked: it falls with rate, because more of the spectrum lies
// above the damping filters' corner.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/reliability/Signals.h"
#include "tests/support/Acoustics.h"
#include "tests/support/LilvHost.h"

namespace {

using ts::test::LilvHost;

struct DecayCase {
    const char* name;
    float decaySeconds;
};
std::ostream& operator<<(std::ostream& os, const DecayCase& c) { return os << c.name; }

constexpr double Rates[] = {22050.0, 44100.0, 48000.0, 96000.0, 192000.0};

struct Measured {
    double band1k;
    double broadband;
};

Measured measure(double decaySeconds, double rateHz) {
    LilvHost host(rateHz, 4096);
    if (!host.ok()) return {std::nan(""), std::nan("")};
    host.control(rel::Decay) = static_cast<float>(decaySeconds);
    host.control(rel::Dry) = -60.0f;
    host.control(rel::Wet) = 0.0f;
    host.control(rel::ModDepth) = 0.0f;
    host.control(rel::Damping) = 20000.0f;
    host.control(rel::LowCut) = 10.0f;
    host.activate();
    // Long enough to fall 72 dB: T30 then reads the curve well clear of the
    // truncation point.
    const auto frames = static_cast<std::size_t>((1.2 * decaySeconds + 0.3) * rateHz);
    ts::test::StereoIn in(frames);
    in.left[0] = 1.0f;
    in.right[0] = 1.0f;
    const ts::test::StereoOut out = host.process(in, 4096u);
    if (out.left.size() != frames) return {std::nan(""), std::nan("")};
    std::vector<std::vector<double>> band = {ts::test::octaveBand(out.left, 1000.0, rateHz),
                                             ts::test::octaveBand(out.right, 1000.0, rateHz)};
    std::vector<std::vector<double>> broad = {std::vector<double>(out.left.begin(), out.left.end()),
                                              std::vector<double>(out.right.begin(), out.right.end())};
    return {ts::test::schroederT30(band, rateHz), ts::test::schroederT30(broad, rateHz)};
}

class DecayAccuracy : public ::testing::TestWithParam<DecayCase> {};

TEST_P(DecayAccuracy, OneKilohertzT30FollowsTheSettingAtEveryRate) {
    const double setting = GetParam().decaySeconds;
    std::vector<double> band;
    for (double rate : Rates) {
        const Measured m = measure(setting, rate);
        std::printf("[ figures  ] decay %5.2f s at %6.0f Hz: T30 1 kHz %.3f s (%+.1f %%), broadband %.3f s\n", setting,
                    rate, m.band1k, (m.band1k / setting - 1.0) * 100.0, m.broadband);
        ASSERT_TRUE(std::isfinite(m.band1k)) << "no T30 at " << rate << " Hz: the decay curve never reached -35 dB";
        EXPECT_NEAR(m.band1k, setting, 0.10 * setting) << "1 kHz T30 at " << rate << " Hz";
        band.push_back(m.band1k);
    }
    double mean = 0.0;
    for (double t : band) mean += t / static_cast<double>(band.size());
    for (std::size_t k = 0; k < band.size(); ++k)
        EXPECT_NEAR(band[k], mean, 0.05 * mean) << "1 kHz T30 at " << Rates[k] << " Hz against the mean over rates";
}

// decay3s at 48 kHz is also the acceptance check for the decay control itself.
INSTANTIATE_TEST_SUITE_P(Settings, DecayAccuracy,
                         ::testing::Values(DecayCase{"decay0p5s", 0.5f}, DecayCase{"decay3s", 3.0f},
                                           DecayCase{"decay10s", 10.0f}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
