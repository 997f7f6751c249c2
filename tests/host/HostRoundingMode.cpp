// A host that calls instantiate, activate and run with another rounding mode
// in force gets the output bits of a round-to-nearest host, and finds its own
// floating-point mode unchanged after every call.
#include "tests/support/LilvHost.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

using namespace ts::test;

namespace {

// The control bits of the processor's floating-point mode (the sticky status
// flags are left out: code outside the plug-in, lilv's among it, may raise
// them between two reads).
std::uint64_t controlBits() {
#if defined(__x86_64__)
    return _mm_getcsr() & ~0x3Fu;
#elif defined(__aarch64__)
    std::uint64_t v;
    asm volatile("mrs %0, fpcr" : "=r"(v));
    return v;
#else
    return static_cast<std::uint64_t>(std::fegetround());
#endif
}

struct ModeCase {
    const char* name;
    int rounding;  // FE_*
};
std::ostream& operator<<(std::ostream& os, const ModeCase& c) { return os << c.name; }

class HostRoundingMode : public ::testing::TestWithParam<ModeCase> {};

// Runs `call` with `rounding` in force (set as a host would, through the C
// library, which sets the SSE and x87 modes alike) and checks the mode is
// the same afterwards.
template <class Call>
void underMode(int rounding, const char* what, Call call) {
    ASSERT_EQ(std::fesetround(rounding), 0);
    const std::uint64_t before = controlBits();
    call();
    const std::uint64_t after = controlBits();
    std::fesetround(FE_TONEAREST);
    EXPECT_EQ(after, before) << what << " changed the caller's floating-point mode";
}

// Instantiate, activate, a noise burst with moving controls (block-rate
// smoothers at work, a layout crossfade), silence until the gate idles, a
// second activation with other settings, more noise. Cycle lengths vary.
StereoOut scenario(int rounding) {
    const std::size_t frames = 96000;
    StereoIn in(frames);
    const auto l = noise(24000, 0.5f, 31), r = noise(24000, 0.5f, 32), a = noise(24000, 0.5f, 33);
    for (std::size_t i = 0; i < 24000; ++i) {
        in.left[i] = l[i];
        in.right[i] = r[i];
        in.aux[i] = a[i] * 0.25f;
        in.left[72000 + i] = r[i];
        in.right[72000 + i] = l[i];
    }
    StereoOut out{std::vector<float>(frames), std::vector<float>(frames)};
    std::unique_ptr<LilvHost> host;
    underMode(rounding, "instantiate", [&] { host = std::make_unique<LilvHost>(44100.0, 1024); });
    if (host == nullptr || !host->ok()) {
        ADD_FAILURE() << "instantiate failed";
        return out;
    }
    host->control("decay") = 0.7f;
    host->control("wet") = -6.0f;
    underMode(rounding, "activate", [&] { host->activate(); });
    const std::uint32_t cycles[] = {256, 100, 37, 1024, 511};
    std::size_t pos = 0;
    for (std::size_t c = 0; pos < frames; ++c) {
        if (pos >= 12000 && pos < 12000 + 1024) {
            host->control("decay") = 9.0f;
            host->control("damping") = 700.0f;
            host->control("size") = 31.0f;
            host->control("modDepth") = 15.0f;
        }
        if (pos >= 70000 && pos < 70000 + 1024) {
            host->deactivate();
            host->control("diffusion") = 95.0f;
            host->control("lowCut") = 150.0f;
            host->control("predelay") = 75.0f;
            underMode(rounding, "activate", [&] { host->activate(); });
        }
        const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(cycles[c % 5], frames - pos));
        std::copy_n(in.left.data() + pos, n, host->buffer(InLeft));
        std::copy_n(in.right.data() + pos, n, host->buffer(InRight));
        std::copy_n(in.aux.data() + pos, n, host->buffer(InAux));
        underMode(rounding, "run", [&] { host->run(n); });
        std::copy_n(host->buffer(OutLeft), n, out.left.data() + pos);
        std::copy_n(host->buffer(OutRight), n, out.right.data() + pos);
        pos += n;
    }
    underMode(rounding, "cleanup", [&] { host.reset(); });
    return out;
}

}  // namespace

TEST_P(HostRoundingMode, OutputBitsAreThoseOfRoundToNearest) {
    const StereoOut reference = scenario(FE_TONEAREST);
    const StereoOut got = scenario(GetParam().rounding);
    EXPECT_EQ(firstDifference(reference.left, got.left), reference.left.size());
    EXPECT_EQ(firstDifference(reference.right, got.right), reference.right.size());
}

INSTANTIATE_TEST_SUITE_P(Modes, HostRoundingMode,
                         ::testing::Values(ModeCase{"upward", FE_UPWARD}, ModeCase{"downward", FE_DOWNWARD},
                                           ModeCase{"towardZero", FE_TOWARDZERO}),
                         [](const auto& p) { return std::string(p.param.name); });
