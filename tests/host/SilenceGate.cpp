// The silence gate as a host sees it: when it idles, what an idle cycle
// outputs, what wakes it, and in-place buffers.
//
// Observing idleness: while idle, run copies the main inputs to the outputs
// bit for bit. The tests keep a quiet but non-zero signal (|x| <= 3e-5, below
// the 1e-4 threshold) on the main inputs, so a processing instance, which adds
// some wet signal (or, with dry at -60 dB, outputs only wet signal), is told
// apart from an idle one by any output sample that differs from its input.
#include "tests/support/LilvHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>

using namespace ts::test;

namespace {

// A sample is silent when |x| <= this: the plug-in's threshold written out
// again, not taken from plugin/GateTail.h, so that these tests pin its value
// through the LV2 boundary and a wrong value in the header fails them.
constexpr float Threshold = 1e-4f;
constexpr float QuietAmplitude = 3e-5f;
// Default settings at 48 kHz: tail = 0.02 + 1.3 * 0.0540054 + 0.1
// + 12 * 3 * 0.0030003 = 0.29821783 s, times 48000, rounded up.
constexpr std::size_t DefaultTailSamples = 14315;

bool silent(float x) { return std::fabs(x) <= Threshold; }

// One host cycle: inputs in, outputs back, run through the owned buffers.
struct Cycle {
    std::vector<float> inL, inR, aux, outL, outR;
    explicit Cycle(std::size_t n) : inL(n), inR(n), aux(n), outL(n), outR(n) {}
};

void runCycle(LilvHost& host, Cycle& c) {
    const std::size_t n = c.inL.size();
    std::copy(c.inL.begin(), c.inL.end(), host.buffer(InLeft));
    std::copy(c.inR.begin(), c.inR.end(), host.buffer(InRight));
    std::copy(c.aux.begin(), c.aux.end(), host.buffer(InAux));
    host.run(static_cast<std::uint32_t>(n));
    std::copy_n(host.buffer(OutLeft), n, c.outL.begin());
    std::copy_n(host.buffer(OutRight), n, c.outR.begin());
}

Cycle quietCycle(std::size_t n, std::uint32_t seed) {
    Cycle c(n);
    c.inL = noise(n, QuietAmplitude, seed);
    c.inR = noise(n, QuietAmplitude, seed + 1000);
    return c;
}

// True when the cycle's outputs are exact copies of its main inputs from
// sample `from` on (the idle copy).
bool copiedFrom(const Cycle& c, std::size_t from) {
    std::vector<float> a(c.inL.begin() + static_cast<std::ptrdiff_t>(from), c.inL.end());
    std::vector<float> b(c.outL.begin() + static_cast<std::ptrdiff_t>(from), c.outL.end());
    std::vector<float> x(c.inR.begin() + static_cast<std::ptrdiff_t>(from), c.inR.end());
    std::vector<float> y(c.outR.begin() + static_cast<std::ptrdiff_t>(from), c.outR.end());
    return firstDifference(a, b) == a.size() && firstDifference(x, y) == x.size();
}

// Brings a fresh instance at 48 kHz with dry at -60 dB into the idle state:
// quiet main inputs in cycles of 500 until well past the default tail.
void makeIdle(LilvHost& host) {
    host.control("dry") = -60.0f;
    host.activate();
    for (std::uint32_t i = 0; i < 40; ++i) {  // 20000 frames > 14315
        Cycle c = quietCycle(500, i);
        runCycle(host, c);
    }
}

class GateTiming : public ::testing::TestWithParam<std::uint32_t> {};

}  // namespace

// After a loud burst, the gate idles at the end of the first cycle by whose
// end all three inputs and both outputs have been silent for 14315 samples;
// from the next cycle on the outputs are copies of the inputs. A loud sample
// at index 100 of a later cycle then wakes it: 0..99 copied, the rest processed.
TEST_P(GateTiming, IdlesAfterDefaultTailAndWakes) {
    const std::uint32_t n = GetParam();
    LilvHost host(48000.0);
    ASSERT_TRUE(host.ok());
    host.activate();

    // 0.1 s of loud noise, in cycles of 256.
    const auto burstL = noise(4800, 0.5f, 11), burstR = noise(4800, 0.5f, 12);
    for (std::size_t pos = 0; pos < 4800; pos += 256) {
        const std::size_t len = std::min<std::size_t>(256, 4800 - pos);
        Cycle c(len);
        std::copy_n(burstL.begin() + static_cast<std::ptrdiff_t>(pos), len, c.inL.begin());
        std::copy_n(burstR.begin() + static_cast<std::ptrdiff_t>(pos), len, c.inR.begin());
        runCycle(host, c);
    }

    // Quiet input until the gate must have idled; count the trailing silent
    // run of all five signals ourselves.
    std::size_t trailing = 0;
    bool due = false;  // the gate must be idle from this cycle on
    std::size_t idleCycles = 0;
    for (std::uint32_t i = 0; i < 6 * 48000 / n + 8; ++i) {
        Cycle c = quietCycle(n, 100 + i);
        runCycle(host, c);
        if (due) {
            ASSERT_TRUE(copiedFrom(c, 0))
                << "cycle " << i << " not an idle copy although " << trailing << " silent samples preceded it";
            if (++idleCycles > 4) break;
            continue;
        }
        ASSERT_FALSE(copiedFrom(c, 0)) << "idle too early, in cycle " << i << " after " << trailing
                                       << " silent samples";
        for (std::size_t k = 0; k < n; ++k) {
            const bool all =
                silent(c.inL[k]) && silent(c.inR[k]) && silent(c.aux[k]) && silent(c.outL[k]) && silent(c.outR[k]);
            trailing = all ? trailing + 1 : 0;
        }
        due = trailing >= DefaultTailSamples;
    }
    ASSERT_TRUE(due) << "the outputs never fell silent";

    // Wake-up at index 100 of a 256-sample cycle.
    Cycle wake = quietCycle(256, 999);
    wake.inL[100] = 0.5f;
    runCycle(host, wake);
    std::vector<float> head(wake.inL.begin(), wake.inL.begin() + 100),
        outHead(wake.outL.begin(), wake.outL.begin() + 100);
    EXPECT_EQ(firstDifference(head, outHead), 100u) << "samples before the loud one are not a plain copy";
    EXPECT_FALSE(copiedFrom(wake, 100)) << "the loud sample did not wake the gate";
}

INSTANTIATE_TEST_SUITE_P(CycleLength, GateTiming, ::testing::Values(1u, 256u), [](const auto& p) {
    std::ostringstream name;  // not "n" + to_string: GCC 12 -Wrestrict false positive
    name << "n" << p.param;
    return name.str();
});

namespace {

struct WakeCase {
    const char* name;
    std::uint32_t port;  // input that carries the sample at index 100
    float value;
    bool wakes;
};
std::ostream& operator<<(std::ostream& os, const WakeCase& c) { return os << c.name; }
class GateWake : public ::testing::TestWithParam<WakeCase> {};

}  // namespace

// While idle, the cycle's samples before the first loud input sample (in any
// of the three inputs) are copied; from that sample on the engine runs. A
// magnitude of exactly 1e-4 is silent, 1.0001e-4 loud; NaN and infinity loud.
TEST_P(GateWake, FirstLoudSampleOnAnyInput) {
    const WakeCase& wc = GetParam();
    LilvHost host(48000.0);
    ASSERT_TRUE(host.ok());
    makeIdle(host);
    Cycle check = quietCycle(256, 500);
    runCycle(host, check);
    ASSERT_TRUE(copiedFrom(check, 0)) << "not idle after 20000 quiet samples";

    Cycle c = quietCycle(256, 501);
    std::vector<float>* input = wc.port == InLeft ? &c.inL : wc.port == InRight ? &c.inR : &c.aux;
    (*input)[100] = wc.value;
    runCycle(host, c);
    std::vector<float> head(c.inL.begin(), c.inL.begin() + 100), outHead(c.outL.begin(), c.outL.begin() + 100);
    EXPECT_EQ(firstDifference(head, outHead), 100u);
    if (wc.wakes) {
        EXPECT_FALSE(copiedFrom(c, 100)) << "still idle";
    } else {
        EXPECT_TRUE(copiedFrom(c, 0)) << "woke on a silent sample";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GateWake,
    ::testing::Values(WakeCase{"leftLoud", InLeft, 0.5f, true}, WakeCase{"rightLoud", InRight, -0.5f, true},
                      WakeCase{"auxOnlyLoud", InAux, 0.5f, true},
                      WakeCase{"leftExactlyThreshold", InLeft, Threshold, false},
                      WakeCase{"auxExactlyMinusThreshold", InAux, -Threshold, false},
                      WakeCase{"leftJustAbove", InLeft, 1.0001e-4f, true},
                      WakeCase{"auxJustAbove", InAux, -1.0001e-4f, true},
                      WakeCase{"rightNaN", InRight, std::numeric_limits<float>::quiet_NaN(), true},
                      WakeCase{"auxInfinity", InAux, std::numeric_limits<float>::infinity(), true}),
    [](const auto& p) { return std::string(p.param.name); });

// Moving every control while idle (each to its far end, then back) is applied
// but never wakes the gate; only a loud input sample does.
TEST(GateWake, ControlChangesNeverWake) {
    LilvHost host(48000.0);
    ASSERT_TRUE(host.ok());
    makeIdle(host);
    const auto& minimum = LilvBundle::get().minimum();
    const auto& maximum = LilvBundle::get().maximum();
    for (std::uint32_t row = 0; row < ControlCount; ++row) {
        if (row == 1) continue;  // dry stays at -60 dB, so processing shows
        for (float value : {maximum[FirstControlPort + row], minimum[FirstControlPort + row]}) {
            host.control(row) = value;
            Cycle c = quietCycle(64, 600 + row);
            runCycle(host, c);
            ASSERT_TRUE(copiedFrom(c, 0)) << "setting row " << row << " to " << value << " woke the gate";
        }
    }
    host.control(1) = -59.0f;  // dry: the last one
    Cycle c = quietCycle(64, 700);
    runCycle(host, c);
    EXPECT_TRUE(copiedFrom(c, 0)) << "changing dry woke the gate";

    Cycle wake = quietCycle(64, 701);
    wake.aux[10] = 1.0f;
    runCycle(host, wake);
    EXPECT_FALSE(copiedFrom(wake, 10));
}

// Output buffers that are the input buffers give the same result as separate
// ones, through loud, silent, idle and waking cycles: the input silence is
// measured before processing overwrites it, and the idle copy is skipped.
TEST(InPlace, EqualsSeparateBuffers) {
    constexpr std::uint32_t Cycle = 240;
    constexpr std::size_t Frames = 96000;
    StereoIn in(Frames);
    in.left = noise(Frames, QuietAmplitude, 20);
    in.right = noise(Frames, QuietAmplitude, 21);
    const auto l = noise(6000, 0.5f, 22), r = noise(6000, 0.5f, 23), a = noise(6000, 0.5f, 24);
    std::copy(l.begin(), l.end(), in.left.begin());
    std::copy(r.begin(), r.end(), in.right.begin());
    std::copy(a.begin(), a.end(), in.aux.begin());
    // With decay 0.5 s the gate idles well before 1.6 s; wake it mid-cycle on
    // every input in turn.
    in.left[80000 + 100] = 0.5f;
    in.aux[88000 + 17] = 0.5f;
    in.right[92000 + 3] = -0.5f;

    LilvHost separate(48000.0);
    ASSERT_TRUE(separate.ok());
    separate.control("input") = 1.0f;
    separate.control("decay") = 0.5f;
    separate.activate();
    const StereoOut expected = separate.process(in, Cycle);
    // The render must pass through the idle state: cycle 79680..79919 is a copy.
    const std::vector<float> idleIn(in.left.begin() + 79680, in.left.begin() + 79920);
    const std::vector<float> idleOut(expected.left.begin() + 79680, expected.left.begin() + 79920);
    ASSERT_EQ(firstDifference(idleIn, idleOut), idleIn.size()) << "the gate did not idle";

    LilvHost host(48000.0);
    ASSERT_TRUE(host.ok());
    host.control("input") = 1.0f;
    host.control("decay") = 0.5f;
    host.connect(OutLeft, host.buffer(InLeft));
    host.connect(OutRight, host.buffer(InRight));
    host.activate();
    StereoOut got{std::vector<float>(Frames), std::vector<float>(Frames)};
    for (std::size_t pos = 0; pos < Frames; pos += Cycle) {
        std::copy_n(in.left.begin() + static_cast<std::ptrdiff_t>(pos), Cycle, host.buffer(InLeft));
        std::copy_n(in.right.begin() + static_cast<std::ptrdiff_t>(pos), Cycle, host.buffer(InRight));
        std::copy_n(in.aux.begin() + static_cast<std::ptrdiff_t>(pos), Cycle, host.buffer(InAux));
        host.run(Cycle);
        std::copy_n(host.buffer(InLeft), Cycle, got.left.begin() + static_cast<std::ptrdiff_t>(pos));
        std::copy_n(host.buffer(InRight), Cycle, got.right.begin() + static_cast<std::ptrdiff_t>(pos));
    }
    EXPECT_EQ(firstDifference(expected.left, got.left), Frames);
    EXPECT_EQ(firstDifference(expected.right, got.right), Frames);
}
