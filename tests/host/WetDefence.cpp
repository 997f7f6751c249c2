// The last line of defence: should a non-finite value ever get into the
// engine's memory by some path other than the input (no input can put one
// there), the block whose wet output it reaches brings the engine to rest as
// an activation does. No output sample is non-finite, the reverb works again
// at once, and the gate idles. The poison is written straight into the
// running instance's memory through its handle.
#include "tests/support/LilvHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include "plugin/ReverbPlugin.h"

using namespace ts::test;

namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float Inf = std::numeric_limits<float>::infinity();

struct PoisonCase {
    const char* name;
    void (*poison)(ReverbEngine& e);
};
std::ostream& operator<<(std::ostream& os, const PoisonCase& c) { return os << c.name; }

class WetDefence : public ::testing::TestWithParam<PoisonCase> {};

float peakOf(const std::vector<float>& x, std::size_t from) {
    float p = 0.0f;
    for (std::size_t i = from; i < x.size(); ++i) p = std::fmax(p, std::fabs(x[i]));
    return p;
}

}  // namespace

TEST_P(WetDefence, PoisonedMemoryIsClearedInTheBlockItIsHeard) {
    LilvHost host(48000.0);
    ASSERT_TRUE(host.ok());
    host.control("dry") = -60.0f;  // the output is the wet signal alone
    host.control("wet") = 0.0f;
    host.activate();
    StereoIn in(24000);
    in.left = noise(in.frames(), 0.5f, 41);
    in.right = noise(in.frames(), 0.5f, 42);
    host.process(in, 256);

    GetParam().poison(*static_cast<ReverbPlugin*>(host.handle())->engine);
    const StereoOut out = host.process(in, 256);
    for (std::size_t i = 0; i < in.frames(); ++i) {
        ASSERT_TRUE(std::isfinite(out.left[i]) && std::isfinite(out.right[i])) << "sample " << i;
    }
    EXPECT_GT(peakOf(out.left, 12000), 1e-2f) << "no reverb after the reset";

    // Silence: the tail dies away and the gate idles.
    const StereoOut quiet = host.process(StereoIn(48000 * 8), 4096);
    EXPECT_TRUE(static_cast<ReverbPlugin*>(host.handle())->gate.idle);
    EXPECT_EQ(peakOf(quiet.left, 48000 * 7), 0.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Sites, WetDefence,
    ::testing::Values(
        PoisonCase{"delayLine", [](ReverbEngine& e) { std::fill(e.rings[9], e.rings[9] + e.ringLength, NaN); }},
        PoisonCase{"lastWrittenSample",
                   [](ReverbEngine& e) {
                       // Behind the write position, so every tap still reads it.
                       const std::uint64_t at = (e.writePos + e.ringLength - 8) % e.ringLength;
                       e.rings[15][at] = Inf;
                       if (at < BlockSize) e.rings[15][at + e.ringLength] = Inf;  // the mirror
                   }},
        PoisonCase{"predelay",
                   [](ReverbEngine& e) { std::fill(e.predelayRing, e.predelayRing + e.predelayRingLength, NaN); }},
        PoisonCase{"diffuser",
                   [](ReverbEngine& e) {
                       AllpassDiffuser& d = e.diffusers[3];
                       std::fill(d.buffer, d.buffer + d.capacity, -Inf);
                   }},
        PoisonCase{"lowpassState", [](ReverbEngine& e) { e.lowpass[1].state = NaN; }},
        PoisonCase{"highpassState", [](ReverbEngine& e) { e.highpass[0].lastOutput = Inf; }},
        PoisonCase{"vibratoPhase",
                   [](ReverbEngine& e) { e.vibrato[0].phase = std::numeric_limits<double>::quiet_NaN(); }},
        PoisonCase{"feedback", [](ReverbEngine& e) { e.loopTaps[e.loopTapIndex][7][3] = NaN; }}),
    [](const auto& p) { return std::string(p.param.name); });
