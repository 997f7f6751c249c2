// Instance lifecycle through lilv: instantiate / connect / activate / run /
// deactivate / cleanup, the raw descriptor, early returns of run, and the
// floating-point mode around run and within it.
#include "tests/support/LilvHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <string>

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

using namespace ts::test;

namespace {

// 0.25 s of noise followed by silence: long enough for the wet signal of every
// rate to arrive (predelay 20 ms plus the diffusers and the shortest line).
StereoIn burst(double rateHz) {
    const auto frames = static_cast<std::size_t>(rateHz * 0.5);
    StereoIn in(frames);
    const std::size_t loud = frames / 2;
    const auto l = noise(loud, 0.5f, 1);
    const auto r = noise(loud, 0.5f, 2);
    std::copy(l.begin(), l.end(), in.left.begin());
    std::copy(r.begin(), r.end(), in.right.begin());
    return in;
}

bool allFinite(const std::vector<float>& s) {
    for (float x : s) {
        if (!std::isfinite(x)) return false;
    }
    return true;
}

struct RateCase {
    const char* name;
    double rateHz;
};
std::ostream& operator<<(std::ostream& os, const RateCase& c) { return os << c.name; }

class Lifecycle : public ::testing::TestWithParam<RateCase> {};

}  // namespace

// Every activation starts from silence, so a second activation replays the
// first render bit for bit; the reverb adds something to the dry signal; and
// silence from rest gives exact zeros.
TEST_P(Lifecycle, ActivateRunDeactivateAtRate) {
    LilvHost host(GetParam().rateHz);
    ASSERT_TRUE(host.ok()) << "instantiate failed or bundle missing: " << LilvBundle::get().bundleDir();
    const StereoIn in = burst(GetParam().rateHz);

    host.activate();
    const StereoOut first = host.process(in, 256);
    host.deactivate();
    ASSERT_TRUE(allFinite(first.left) && allFinite(first.right));

    // Wet at its default -30 dB: the output is not just the dry input.
    EXPECT_LT(firstDifference(first.left, in.left), in.frames()) << "no reverb on the left output";
    EXPECT_LT(firstDifference(first.right, in.left), in.frames()) << "no reverb on the right output";
    // The wet tail outlasts the input.
    const std::size_t loudEnd = in.frames() / 2;
    std::vector<float> tail(first.left.begin() + static_cast<std::ptrdiff_t>(loudEnd), first.left.end());
    EXPECT_LT(firstAbove(tail, 0.0f), tail.size()) << "no reverb tail after the input stopped";

    host.activate();
    const StereoOut second = host.process(in, 256);
    EXPECT_EQ(firstDifference(first.left, second.left), in.frames());
    EXPECT_EQ(firstDifference(first.right, second.right), in.frames());

    // From rest, silence in gives exact zeros out.
    host.deactivate();
    host.activate();
    const StereoOut quiet = host.process(StereoIn(4096), 256);
    EXPECT_EQ(firstAbove(quiet.left), quiet.left.size());
    EXPECT_EQ(firstAbove(quiet.right), quiet.right.size());
    host.deactivate();
}

INSTANTIATE_TEST_SUITE_P(Rates, Lifecycle,
                         ::testing::Values(RateCase{"r44100", 44100.0}, RateCase{"r48000", 48000.0},
                                           RateCase{"r96000", 96000.0}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Descriptor, OnlyIndexZeroExists) {
    LV2_Descriptor_Function entry = LilvBundle::get().descriptorFunction();
    ASSERT_NE(entry, nullptr) << "cannot dlopen " << LilvBundle::get().libraryPath();
    const LV2_Descriptor* d = entry(0);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->URI, testedUri());
    for (std::uint32_t index : {1u, 2u, 22u, 1000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(entry(index), nullptr) << "index " << index;
    }
    ASSERT_NE(d->extension_data, nullptr);
    for (const char* uri :
         {"http://lv2plug.in/ns/ext/state#interface", "http://lv2plug.in/ns/ext/worker#interface", ""}) {
        EXPECT_EQ(d->extension_data(uri), nullptr) << uri;
    }
    // cleanup accepts a null handle.
    d->cleanup(nullptr);
}

// Instantiate, activate and run through the raw C interface with every port
// connected; connect_port with numbers past the last port changes nothing.
TEST(Descriptor, RawLifecycleIgnoresPortsPastTheEnd) {
    LV2_Descriptor_Function entry = LilvBundle::get().descriptorFunction();
    ASSERT_NE(entry, nullptr);
    const LV2_Descriptor* d = entry(0);
    ASSERT_NE(d, nullptr);
    const LV2_Feature* const features[] = {nullptr};
    const std::string bundle = LilvBundle::get().bundleDir() + "/";

    const auto render = [&](bool strayPorts) {
        LV2_Handle h = d->instantiate(d, 48000.0, bundle.c_str(), features);
        EXPECT_NE(h, nullptr);
        std::vector<float> out(2 * 2048);
        if (h == nullptr) return out;
        std::vector<float> inL = noise(2048, 0.5f, 3), inR = noise(2048, 0.5f, 4), aux(2048, 0.0f);
        float controls[ControlCount];
        float stray = 1000.0f;
        for (std::uint32_t row = 0; row < ControlCount; ++row) {
            controls[row] = LilvBundle::get().defaults()[FirstControlPort + row];
            d->connect_port(h, FirstControlPort + row, &controls[row]);
        }
        d->connect_port(h, InLeft, inL.data());
        d->connect_port(h, InRight, inR.data());
        d->connect_port(h, InAux, aux.data());
        d->connect_port(h, OutLeft, out.data());
        d->connect_port(h, OutRight, out.data() + 2048);
        if (strayPorts) {
            for (std::uint32_t port : {22u, 23u, 1000u, 0xFFFFFFFFu}) d->connect_port(h, port, &stray);
        }
        d->activate(h);
        d->run(h, 2048);
        d->deactivate(h);
        d->cleanup(h);
        return out;
    };
    const auto plain = render(false);
    const auto stray = render(true);
    EXPECT_EQ(firstDifference(plain, stray), plain.size());
}

namespace {

// A run that must leave everything alone: n = 0, or one audio port null.
struct NoOpCase {
    const char* name;
    std::int32_t unconnectedPort;  // -1: all connected, run with n = 0
};
std::ostream& operator<<(std::ostream& os, const NoOpCase& c) { return os << c.name; }
class NoOpRun : public ::testing::TestWithParam<NoOpCase> {};

}  // namespace

// Interleaving no-op runs (with sentinel values in the output buffers) into a
// render must leave the outputs of those runs untouched and the rest of the
// render bit-identical: no block position, smoother or gate state moved.
TEST_P(NoOpRun, LeavesOutputsAndStateUntouched) {
    constexpr std::uint32_t Cycle = 100;  // not a multiple of 16: blocks span cycles
    constexpr std::size_t Frames = 48000 / 2;
    StereoIn in(Frames);
    in.left = noise(Frames, 0.5f, 5);
    in.right = noise(Frames, 0.5f, 6);
    in.aux = noise(Frames, 0.25f, 7);

    LilvHost reference(48000.0);
    ASSERT_TRUE(reference.ok());
    reference.control("auxInto") = 1.0f;
    reference.activate();
    const StereoOut expected = reference.process(in, Cycle);

    LilvHost host(48000.0);
    ASSERT_TRUE(host.ok());
    host.control("auxInto") = 1.0f;
    host.activate();
    StereoOut got{std::vector<float>(Frames), std::vector<float>(Frames)};
    constexpr float Sentinel = 12345.0f;
    const std::int32_t port = GetParam().unconnectedPort;
    for (std::size_t pos = 0; pos < Frames; pos += Cycle) {
        // The no-op run, with garbage in the inputs and sentinels in the outputs.
        for (std::uint32_t p = 0; p < AudioPortCount; ++p) std::fill_n(host.buffer(p), Cycle, Sentinel);
        if (port >= 0) {
            host.connect(static_cast<std::uint32_t>(port), nullptr);
            host.run(Cycle);
            host.connectOwned();
        } else {
            host.run(0);
        }
        for (std::uint32_t p : {OutLeft, OutRight}) {
            for (std::uint32_t i = 0; i < Cycle; ++i) {
                ASSERT_EQ(host.buffer(p)[i], Sentinel) << "output " << p << " written by a no-op run at " << pos + i;
            }
        }
        // The real cycle.
        std::copy_n(in.left.begin() + static_cast<std::ptrdiff_t>(pos), Cycle, host.buffer(InLeft));
        std::copy_n(in.right.begin() + static_cast<std::ptrdiff_t>(pos), Cycle, host.buffer(InRight));
        std::copy_n(in.aux.begin() + static_cast<std::ptrdiff_t>(pos), Cycle, host.buffer(InAux));
        host.run(Cycle);
        std::copy_n(host.buffer(OutLeft), Cycle, got.left.begin() + static_cast<std::ptrdiff_t>(pos));
        std::copy_n(host.buffer(OutRight), Cycle, got.right.begin() + static_cast<std::ptrdiff_t>(pos));
    }
    EXPECT_EQ(firstDifference(expected.left, got.left), Frames);
    EXPECT_EQ(firstDifference(expected.right, got.right), Frames);
}

INSTANTIATE_TEST_SUITE_P(Cases, NoOpRun,
                         ::testing::Values(NoOpCase{"zeroFrames", -1}, NoOpCase{"noLeftIn", InLeft},
                                           NoOpCase{"noRightIn", InRight}, NoOpCase{"noAuxIn", InAux},
                                           NoOpCase{"noLeftOut", OutLeft}, NoOpCase{"noRightOut", OutRight}),
                         [](const auto& p) { return std::string(p.param.name); });

// run switches flush-to-zero on for its own span only: a distinctive mode set
// by the host (round toward zero, no FTZ/DAZ) is back after every kind of run.
TEST(FloatingPointMode, RestoredAfterRun) {
    LilvHost host(48000.0);
    ASSERT_TRUE(host.ok());
#if defined(__x86_64__)
    const unsigned saved = _mm_getcsr();
    constexpr unsigned StatusFlags = 0x3Fu;            // sticky exception flags, bits 0..5
    const unsigned distinctive = (0x1F80u | 0x6000u);  // all masked, round toward zero
    const auto mode = [] { return _mm_getcsr(); };
    const auto setMode = [](unsigned m) { _mm_setcsr(m); };
    const auto same = [&](unsigned m) { return (m & ~StatusFlags) == (distinctive & ~StatusFlags); };
#elif defined(__aarch64__)
    const auto mode = [] {
        unsigned long long v;
        asm volatile("mrs %0, fpcr" : "=r"(v));
        return v;
    };
    const auto setMode = [](unsigned long long v) { asm volatile("msr fpcr, %0" ::"r"(v)); };
    const unsigned long long saved = mode();
    const unsigned long long distinctive = (saved & ~(3ull << 22) & ~(1ull << 24)) | (3ull << 22);  // RZ, FZ off
    const auto same = [&](unsigned long long m) { return m == distinctive; };
#else
    GTEST_SKIP() << "no floating-point mode check on this processor";
#endif
#if defined(__x86_64__) || defined(__aarch64__)
    const std::vector<float> loud = noise(512, 0.5f, 8);
    const auto fill = [&](bool silent) {
        for (std::uint32_t p : {InLeft, InRight, InAux}) {
            for (std::size_t i = 0; i < 512; ++i) host.buffer(p)[i] = silent ? 0.0f : loud[i];
        }
    };
    setMode(distinctive);
    host.activate();
    const auto afterActivate = mode();
    fill(false);
    host.run(512);
    const auto afterRun = mode();
    host.run(0);
    const auto afterZero = mode();
    host.connect(InAux, nullptr);
    host.run(512);
    const auto afterUnconnected = mode();
    host.connectOwned();
    fill(true);
    for (int i = 0; i < 100; ++i) host.run(512);  // 51200 silent frames: the gate idles
    host.run(512);
    const auto afterIdle = mode();
    setMode(saved);
    EXPECT_TRUE(same(afterActivate)) << std::hex << afterActivate;
    EXPECT_TRUE(same(afterRun)) << std::hex << afterRun;
    EXPECT_TRUE(same(afterZero)) << std::hex << afterZero;
    EXPECT_TRUE(same(afterUnconnected)) << std::hex << afterUnconnected;
    EXPECT_TRUE(same(afterIdle)) << std::hex << afterIdle;
#endif
}

// Within run, subnormals are flushed: with the wet path silent (-60 dB) and
// dry at 0 dB, a subnormal input on a fresh instance (long before the gate
// could idle) comes out as exactly 0 on both outputs, where the same product
// outside run, in this process, keeps the subnormal.
TEST(FloatingPointMode, SubnormalsFlushedDuringRun) {
    constexpr std::uint32_t Frames = 256;
    LilvHost host(48000.0, Frames);
    ASSERT_TRUE(host.ok());
    host.control("dry") = 0.0f;
    host.control("wet") = -60.0f;
    host.activate();
    volatile float subnormal = 1e-40f;
    ASSERT_EQ(subnormal * 1.0f, 1e-40f) << "this process flushes subnormals itself: the check would prove nothing";
    for (std::uint32_t p : {InLeft, InRight, InAux}) std::fill_n(host.buffer(p), Frames, subnormal);
    host.run(Frames);
    for (std::uint32_t i = 0; i < Frames; ++i) {
        ASSERT_EQ(host.buffer(OutLeft)[i], 0.0f) << "left, sample " << i;
        ASSERT_EQ(host.buffer(OutRight)[i], 0.0f) << "right, sample " << i;
    }
}
