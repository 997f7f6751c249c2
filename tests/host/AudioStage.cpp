// The audio stage as seen at the plug-in's ports: block staging across host
// calls (the cuts of whole signals are in tests/reliability/
// CycleIndependence.cpp), the 16-sample wet latency, input and feed modes,
// auxiliary routing, width, the predelay glide, and non-finite input samples.
#include "tests/support/LilvHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <ostream>
#include <string>

using namespace ts::test;

namespace {

constexpr double Rate = 48000.0;

using Settings = std::function<void(LilvHost&)>;

// A fresh instance at 48 kHz, configured, activated, fed `in` in cycles.
StereoOut render(const Settings& configure, const StereoIn& in, const std::vector<std::uint32_t>& cycles) {
    LilvHost host(Rate);
    EXPECT_TRUE(host.ok());
    configure(host);
    host.activate();
    return host.process(in, cycles);
}

StereoIn noiseIn(std::size_t frames, std::uint32_t seed) {
    StereoIn in(frames);
    in.left = noise(frames, 0.5f, seed);
    in.right = noise(frames, 0.5f, seed + 1);
    in.aux = noise(frames, 0.5f, seed + 2);
    return in;
}

float peak(const std::vector<float>& s) {
    float m = 0.0f;
    for (float x : s) m = std::max(m, std::fabs(x));
    return m;
}

float maxDifference(const std::vector<float>& a, const std::vector<float>& b) {
    float m = 0.0f;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) m = std::max(m, std::fabs(a[i] - b[i]));
    return m;
}

void wetOnly(LilvHost& h) { h.control("dry") = -60.0f; }

}  // namespace

// Fifteen one-sample calls and a sixteenth: the block boundary comes with the
// sixteenth call, and the wet output of the first 16 samples is zero (the wet
// path runs one block behind). The render then goes on exactly like one cut
// into cycles of 32.
TEST(BlockStaging, FifteenSingleSamplesThenOne) {
    const StereoIn in = noiseIn(4096, 41);
    const StereoOut reference = render(wetOnly, in, {32});

    LilvHost host(Rate);
    ASSERT_TRUE(host.ok());
    wetOnly(host);
    host.activate();
    StereoIn first16(16);
    std::copy_n(in.left.begin(), 16, first16.left.begin());
    std::copy_n(in.right.begin(), 16, first16.right.begin());
    std::copy_n(in.aux.begin(), 16, first16.aux.begin());
    const StereoOut head = host.process(first16, 1);
    for (std::size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(head.left[i], 0.0f) << i;
        EXPECT_EQ(head.right[i], 0.0f) << i;
    }
    StereoIn rest(in.frames() - 16);
    std::copy(in.left.begin() + 16, in.left.end(), rest.left.begin());
    std::copy(in.right.begin() + 16, in.right.end(), rest.right.begin());
    std::copy(in.aux.begin() + 16, in.aux.end(), rest.aux.begin());
    const StereoOut tail = host.process(rest, 32);
    std::vector<float> gotL(head.left), gotR(head.right);
    gotL.insert(gotL.end(), tail.left.begin(), tail.left.end());
    gotR.insert(gotR.end(), tail.right.begin(), tail.right.end());
    EXPECT_EQ(firstDifference(reference.left, gotL), in.frames());
    EXPECT_EQ(firstDifference(reference.right, gotR), in.frames());
}

// Onsets of the wet response to one impulse, with diffusion 0 so that each
// diffuser is a plain delay and nothing reaches the lines before its time.
// The diffuser delays at 48 kHz and diffuser size 1.3 are the primes 191, 211,
// 263, 347, 443 and 563: 2018 samples through the whole chain. Predelay 20 ms
// is 960 samples, 100 ms is 4800.
TEST(AuxRouting, OnsetsShowWhereEachRouteEnters) {
    constexpr std::size_t Frames = 16384;
    struct Route {
        const char* name;
        bool onAux;  // impulse on the aux input, else on the left input
        float auxInto;
        float predelayMs;
    };
    const Route routes[] = {
        {"left_pd0", false, 0, 0}, {"left_pd20", false, 0, 20},  {"aux0_pd0", true, 0, 0}, {"aux0_pd100", true, 0, 100},
        {"aux1_pd0", true, 1, 0},  {"aux1_pd100", true, 1, 100}, {"aux2_pd0", true, 2, 0}, {"aux2_pd100", true, 2, 100},
    };
    std::map<std::string, std::size_t> onset;
    std::map<std::string, StereoOut> out;
    for (const Route& r : routes) {
        StereoIn in(Frames);
        (r.onAux ? in.aux : in.left)[0] = 1.0f;
        out[r.name] = render(
            [&](LilvHost& h) {
                wetOnly(h);
                h.control("diffusion") = 0.0f;
                h.control("auxInto") = r.auxInto;
                h.control("predelay") = r.predelayMs;
            },
            in, {64});
        const StereoOut& o = out[r.name];
        onset[r.name] = std::min(firstAbove(o.left), firstAbove(o.right));
        ASSERT_LT(onset[r.name], Frames) << r.name << ": no wet signal";
    }
    // Straight into the lines, the first wet sample is the earliest output
    // tap: 16 (the wet path runs one block behind the dry path) + 1901
    // (line 4, the fifth shortest at 48 kHz) - 32 (the loop's two-block
    // pipeline) - 180 (the vibrato latency on line 4) - 15 (the instance's
    // offset of line 4's right tap) = 1690.
    EXPECT_EQ(onset["aux2_pd0"], 1690u);
    // Predelay 0 passes a block unchanged: the aux input before the predelay
    // and after it give the same output, bit for bit.
    EXPECT_EQ(firstDifference(out["aux0_pd0"].left, out["aux1_pd0"].left), Frames);
    EXPECT_EQ(firstDifference(out["aux0_pd0"].right, out["aux1_pd0"].right), Frames);
    // The main feed enters where auxInto 0 does.
    EXPECT_EQ(onset["left_pd0"], onset["aux0_pd0"]);
    // Predelays are exact in samples.
    EXPECT_EQ(onset["left_pd20"], onset["left_pd0"] + 960);
    EXPECT_EQ(onset["aux0_pd100"], onset["aux0_pd0"] + 4800);
    // auxInto 1 skips the predelay, auxInto 2 the predelay and the diffusers.
    EXPECT_EQ(onset["aux1_pd100"], onset["aux1_pd0"]);
    EXPECT_EQ(onset["aux2_pd100"], onset["aux2_pd0"]);
    // auxInto 2 reaches the engine in the block in which it was staged, the
    // same block in which a predelay of 0 hands the main feed to the
    // diffusers: its response leads by exactly the diffuser chain.
    EXPECT_EQ(onset["aux1_pd0"], onset["aux2_pd0"] + 2018);
}

namespace {

struct ModeCase {
    const char* name;
    float input;  // 0 mono (left input on both sides), 1 stereo
    float feed;   // 0 both, 1 left, 2 right
    std::uint32_t ignoredPort;
};
std::ostream& operator<<(std::ostream& os, const ModeCase& c) { return os << c.name; }
class InputModes : public ::testing::TestWithParam<ModeCase> {};

}  // namespace

// With dry at -60 dB, the input port that a mode leaves out can carry any
// signal without changing an output bit, while the other still feeds the
// reverb. In mono mode the right input is ignored everywhere, so feed 2
// ("right") takes the left input.
TEST_P(InputModes, IgnoredInputChangesNothing) {
    const ModeCase& mc = GetParam();
    StereoIn a = noiseIn(8192, 51);
    StereoIn b = a;
    std::fill(a.aux.begin(), a.aux.end(), 0.0f);
    std::fill(b.aux.begin(), b.aux.end(), 0.0f);
    auto& ignored = mc.ignoredPort == InLeft ? b.left : b.right;
    ignored = noise(8192, 0.9f, 52);
    const Settings settings = [&](LilvHost& h) {
        wetOnly(h);
        h.control("input") = mc.input;
        h.control("feed") = mc.feed;
    };
    const StereoOut outA = render(settings, a, {256});
    const StereoOut outB = render(settings, b, {256});
    EXPECT_EQ(firstDifference(outA.left, outB.left), a.frames());
    EXPECT_EQ(firstDifference(outA.right, outB.right), a.frames());
    // -80 dBFS: far above nothing, far below the wet level (not the gate's threshold).
    EXPECT_GT(peak(outA.left), 1e-4f) << "the other input does not feed the reverb";
}

INSTANTIATE_TEST_SUITE_P(Modes, InputModes,
                         ::testing::Values(ModeCase{"monoFeedBoth", 0, 0, InRight},
                                           ModeCase{"monoFeedLeft", 0, 1, InRight},
                                           ModeCase{"monoFeedRight", 0, 2, InRight},
                                           ModeCase{"stereoFeedLeft", 1, 1, InRight},
                                           ModeCase{"stereoFeedRight", 1, 2, InLeft}),
                         [](const auto& p) { return std::string(p.param.name); });

// Width acts on the wet pair only, as mid/side: width 0 gives identical wet
// channels equal to the engine's mid, 100 % the engine's own pair, 150 %
// widens the side by 1.5.
TEST(Width, MidSideOfTheEnginePair) {
    const StereoIn in = noiseIn(16384, 61);
    const auto withWidth = [&](float width) {
        return render(
            [&](LilvHost& h) {
                wetOnly(h);
                h.control("input") = 1.0f;
                h.control("width") = width;
            },
            in, {256});
    };
    const StereoOut w0 = withWidth(0.0f), w100 = withWidth(100.0f), w150 = withWidth(150.0f);
    EXPECT_EQ(firstDifference(w0.left, w0.right), in.frames()) << "width 0 leaves the wet channels apart";

    const float scale = peak(w100.left);
    ASSERT_GT(scale, 1e-3f);
    EXPECT_GT(maxDifference(w100.left, w100.right), 0.1f * scale) << "no stereo image at width 100";
    std::vector<float> mid(in.frames()), side100(in.frames()), side150(in.frames());
    for (std::size_t i = 0; i < in.frames(); ++i) {
        mid[i] = (w100.left[i] + w100.right[i]) * 0.5f;
        side100[i] = (w100.left[i] - w100.right[i]) * 0.5f * 1.5f;
        side150[i] = (w150.left[i] - w150.right[i]) * 0.5f;
    }
    // Rounding of the mix only: a few float ulps of the signal's peak.
    EXPECT_LT(maxDifference(mid, w0.left), 1e-5f * scale);
    EXPECT_LT(maxDifference(side100, side150), 1e-5f * scale);
}

// Predelay 20 -> 100 ms at 48 kHz while sound runs: the read position glides
// linearly from 960 to 4800 samples back over 2400 samples (150 blocks), the
// weight of the new position rising by 1/2400 per sample from the block that
// follows the change. Everything after the predelay is the same linear
// system either way, so feeding that crossfade, computed here, straight past
// the predelay (auxInto 1, predelay 0) must give the same output.
TEST(Predelay, GlideIsALinearCrossfadeOver150Blocks) {
    constexpr std::size_t Frames = 16384;
    constexpr std::size_t ChangeAt = 4096;  // a cycle and block start
    constexpr std::size_t FadeSamples = 2400, OldDelay = 960, NewDelay = 4800;
    std::vector<float> x = noise(Frames, 0.5f, 71);
    std::fill(x.begin() + 6400, x.end(), 0.0f);

    LilvHost glide(Rate);
    ASSERT_TRUE(glide.ok());
    glide.control("predelay") = 20.0f;
    glide.activate();
    StereoIn before(ChangeAt), after(Frames - ChangeAt);
    std::copy_n(x.begin(), ChangeAt, before.aux.begin());
    std::copy(x.begin() + ChangeAt, x.end(), after.aux.begin());
    StereoOut got = glide.process(before, 256);
    glide.control("predelay") = 100.0f;
    const StereoOut rest = glide.process(after, 256);
    got.left.insert(got.left.end(), rest.left.begin(), rest.left.end());
    got.right.insert(got.right.end(), rest.right.begin(), rest.right.end());

    const auto at = [&](std::size_t t, std::size_t delay) { return t >= delay ? x[t - delay] : 0.0f; };
    StereoIn crossfaded(Frames);
    for (std::size_t t = 0; t < Frames; ++t) {
        if (t < ChangeAt) {
            crossfaded.aux[t] = at(t, OldDelay);
        } else if (t < ChangeAt + FadeSamples) {
            const float o = at(t, OldDelay), n = at(t, NewDelay);
            const float fraction = static_cast<float>(t - ChangeAt + 1) * (1.0f / static_cast<float>(FadeSamples));
            crossfaded.aux[t] = o + fraction * (n - o);
        } else {
            crossfaded.aux[t] = at(t, NewDelay);
        }
    }
    const StereoOut expected = render(
        [](LilvHost& h) {
            h.control("predelay") = 0.0f;
            h.control("auxInto") = 1.0f;
        },
        crossfaded, {256});
    const float scale = peak(expected.left);
    ASSERT_GT(scale, 1e-3f);
    EXPECT_LT(maxDifference(expected.left, got.left), 1e-5f * scale);
    EXPECT_LT(maxDifference(expected.right, got.right), 1e-5f * scale);
}

namespace {

struct BadSampleCase {
    const char* name;
    std::uint32_t port;
    float value;
};
std::ostream& operator<<(std::ostream& os, const BadSampleCase& c) { return os << c.name; }
class NonFiniteInput : public ::testing::TestWithParam<BadSampleCase> {};

}  // namespace

// One NaN or infinite input sample must not poison the reverb: it is kept out
// of the feed (as a 0), so with dry at -60 dB every output sample other than
// the bad one's own is finite and equal to a render with 0 in its place.
TEST_P(NonFiniteInput, KeptOutOfTheReverb) {
    constexpr std::size_t Frames = 16384, BadAt = 1000;
    StereoIn clean = noiseIn(Frames, 81);
    clean.left[BadAt] = clean.right[BadAt] = clean.aux[BadAt] = 0.0f;
    StereoIn bad = clean;
    (GetParam().port == InLeft ? bad.left : GetParam().port == InRight ? bad.right : bad.aux)[BadAt] = GetParam().value;
    const StereoOut expected = render(wetOnly, clean, {256});
    const StereoOut got = render(wetOnly, bad, {256});
    for (std::size_t i = 0; i < Frames; ++i) {
        if (i == BadAt) continue;  // the dry path passes the bad sample on
        ASSERT_TRUE(std::isfinite(got.left[i]) && std::isfinite(got.right[i])) << "non-finite output at " << i;
        ASSERT_EQ(got.left[i], expected.left[i]) << i;
        ASSERT_EQ(got.right[i], expected.right[i]) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, NonFiniteInput,
                         ::testing::Values(BadSampleCase{"leftNaN", InLeft, std::numeric_limits<float>::quiet_NaN()},
                                           BadSampleCase{"leftInf", InLeft, std::numeric_limits<float>::infinity()},
                                           BadSampleCase{"rightNaN", InRight, std::numeric_limits<float>::quiet_NaN()},
                                           BadSampleCase{"rightMinusInf", InRight,
                                                         -std::numeric_limits<float>::infinity()},
                                           BadSampleCase{"auxNaN", InAux, std::numeric_limits<float>::quiet_NaN()},
                                           BadSampleCase{"auxInf", InAux, std::numeric_limits<float>::infinity()}),
                         [](const auto& p) { return std::string(p.param.name); });

// Whole blocks at rest run as vector code, single samples one by one: both
// must give every output bit alike for any input sample, including those
// the guards act on (non-finite, beyond the feed limit of 1e6, beyond the
// dry limit of 2^127) and those they must pass untouched (-0, subnormals,
// the limits themselves). Each value lands at a different place in a block
// on each input; the dry path carries them to the outputs.
TEST(BlockPath, SameBitsAsOneSampleAtATime) {
    constexpr float Inf = std::numeric_limits<float>::infinity();
    constexpr float Max = std::numeric_limits<float>::max();
    const float values[] = {std::numeric_limits<float>::quiet_NaN(),
                            -std::numeric_limits<float>::quiet_NaN(),
                            Inf,
                            -Inf,
                            Max,
                            -Max,
                            1.0e6f,
                            -1.0e6f,
                            std::nextafter(1.0e6f, Inf),
                            -std::nextafter(1.0e6f, Inf),
                            0x1.0p127f,
                            -0x1.0p127f,
                            std::nextafter(0x1.0p127f, Inf),
                            -std::nextafter(0x1.0p127f, Inf),
                            -0.0f,
                            std::numeric_limits<float>::denorm_min(),
                            -0x1.0p-140f};
    const Settings settings[] = {
        [](LilvHost&) {},
        [](LilvHost& h) {
            h.control("dry") = 6.0f;
            h.control("width") = 150.0f;
            h.control("auxLevel") = 12.0f;
            h.control("auxInto") = 1.0f;
        },
        [](LilvHost& h) {
            h.control("input") = 0.0f;
            h.control("feed") = 2.0f;
            h.control("auxInto") = 2.0f;
        },
    };
    StereoIn in = noiseIn(4096, 91);
    std::size_t at = 200;
    for (float v : values) {
        in.left[at] = v;
        in.right[at + 517] = v;
        in.aux[at + 1031] = v;
        at += 53;
    }
    for (std::size_t c = 0; c < std::size(settings); ++c) {
        const StereoOut blocks = render(settings[c], in, {256});
        const StereoOut samples = render(settings[c], in, {1});
        EXPECT_EQ(firstDifference(blocks.left, samples.left), in.frames()) << "settings " << c;
        EXPECT_EQ(firstDifference(blocks.right, samples.right), in.frames()) << "settings " << c;
    }
}
