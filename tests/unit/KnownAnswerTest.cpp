// Known answers at 48 kHz: the output-tap offsets drawn from the instance
// tag, and the first 512 samples of the wet impulse response from its first
// nonzero sample, as literal numbers. A change to the generator, the layout,
// the input section or the output taps moves them; an intended change of
// sound updates them together with tests/paths/golden-digest.txt.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "plugin/ReverbPlugin.h"
#include "tests/support/DirectRun.h"

namespace {

struct PluginDeleter {
    void operator()(ReverbPlugin* p) const { ReverbPlugin::destroy(p); }
};
using PluginPtr = std::unique_ptr<ReverbPlugin, PluginDeleter>;

// The first 16 outputs of xoshiro256** seeded through SplitMix64 with the
// instance tag, one per line, and the signed output-tap offset each gives:
// (output >> 32) mod 33, minus 16 (tapSpread 16 at 48 kHz). Negative moves
// the left tap (A) towards the write position, positive the right tap (B).
struct Draw {
    std::uint64_t output;
    int offset;
};
constexpr Draw TagDraws[LineCount] = {
    {0x9ee77c3367a96e9bull, -13}, {0x406881c1c87b09ccull, -6}, {0x58daa78a5c7c5f11ull, -11},
    {0x0aa609c54b757b03ull, 3},   {0xbb13d68e57e42b95ull, 15}, {0xcb3a79505d00ee5eull, -16},
    {0xe4799f34b5f77033ull, -8},  {0x9b2ade54bbb3033eull, -5}, {0x965c906f97c5fa9cull, 4},
    {0x650f9c118ae67a9full, 9},   {0x41c48d248ec1d2afull, 2},  {0x7d157d7cc9bd8eebull, 10},
    {0x8c3ea069fb148ab5ull, 1},   {0xe4e710e70e239534ull, 6},  {0x115eedb8a331a5dcull, 6},
    {0xd6869464e24b5d88ull, 10},
};

// Nonzero samples of the wet impulse response, counted from its first
// nonzero sample (2650): 16 (the wet path's block) + 960 (predelay 20 ms)
// + 1901 (line 4, the fifth shortest) - 32 (the loop's two-block pipeline)
// - 180 (line 4's vibrato latency) - 15 (its right tap's offset). Every
// other sample of the first 2650 + 512 is exactly 0. The first echoes are
// the direct taps, 0.25 * (-0.45)^6: the six all-passes at diffusion 60 %
// pass -g x at once.
struct Echo {
    std::size_t at;
    float left, right;
};
constexpr std::size_t Onset = 2650;
constexpr std::size_t Window = 512;
const Echo ImpulseResponse[] = {{0, 0.0f, 0.00207594107f},
                                {14, 0.00207594107f, 0.0f},
                                {15, 0.00207594107f, 0.0f},
                                {27, 0.0f, 0.00207594107f},
                                {29, 0.00207594107f, 0.0f},
                                {35, 0.0f, 0.00207594107f},
                                {60, 0.00207594107f, 0.0f},
                                {71, 0.0f, 0.00207594107f},
                                {109, 0.00207594107f, 0.0f},
                                {114, 0.0f, 0.00207594107f},
                                {117, 0.00207594107f, 0.0f},
                                {125, 0.0f, 0.00207594107f},
                                {191, 0.0f, -0.00367902918f},
                                {205, -0.00367902918f, 0.0f},
                                {206, -0.00367902918f, 0.0f},
                                {211, 0.0f, -0.00367902918f},
                                {218, 0.0f, -0.00367902918f},
                                {220, -0.00367902918f, 0.0f},
                                {225, -0.00367902918f, 0.0f},
                                {226, -0.00367902918f, -0.00367902918f},
                                {238, 0.0f, -0.00367902918f},
                                {240, -0.00367902918f, 0.0f},
                                {246, 0.0f, -0.00367902918f},
                                {251, -0.00367902918f, 0.0f},
                                {262, 0.0f, -0.00367902918f},
                                {263, 0.0f, -0.00367902918f},
                                {271, -0.00367902918f, 0.0f},
                                {277, -0.00367902918f, 0.0f},
                                {278, -0.00367902918f, 0.0f},
                                {282, 0.0f, -0.00367902918f},
                                {290, 0.0f, -0.00367902918f},
                                {292, -0.00367902918f, 0.0f},
                                {298, 0.0f, -0.00367902918f},
                                {300, -0.00367902918f, 0.0f},
                                {305, 0.0f, -0.00367902918f},
                                {308, -0.00367902918f, 0.0f},
                                {316, 0.0f, -0.00367902918f},
                                {320, -0.00367902918f, 0.0f},
                                {323, -0.00367902918f, 0.0f},
                                {325, 0.0f, -0.00367902918f},
                                {328, -0.00367902918f, 0.0f},
                                {334, 0.0f, -0.00367902918f},
                                {336, 0.0f, -0.00367902918f},
                                {347, 0.0f, -0.00367902895f},
                                {361, -0.00367902895f, 0.0f},
                                {362, -0.00367902895f, 0.0f},
                                {372, -0.00367902918f, 0.0f},
                                {374, 0.0f, -0.00367902895f},
                                {376, -0.00367902895f, 0.0f},
                                {377, 0.0f, -0.00367902918f},
                                {380, -0.00367902918f, 0.0f},
                                {382, 0.0f, -0.00533459196f},
                                {388, 0.0f, -0.00367902918f},
                                {396, -0.00165556313f, 0.0f},
                                {397, -0.00165556313f, 0.0f},
                                {402, 0.0f, 0.0065200571f},
                                {407, -0.00367902895f, 0.0f},
                                {409, 0.0f, -0.00165556313f},
                                {411, -0.00165556313f, 0.0f},
                                {416, 0.0065200571f, 0.0f},
                                {417, 0.0065200571f, -0.00165556301f},
                                {418, 0.0f, -0.00367902895f},
                                {422, 0.0f, -0.00165556313f},
                                {429, 0.0f, 0.0065200571f},
                                {431, 0.0065200571f, 0.0f},
                                {436, -0.00165556313f, 0.0f},
                                {437, -0.00165556301f, 0.0065200571f},
                                {439, 0.00207594107f, 0.0f},
                                {442, -0.00165556313f, 0.0f},
                                {443, 0.0f, -0.00367902895f},
                                {447, 0.0f, 0.00207594107f},
                                {449, 0.0f, -0.00165556313f},
                                {451, -0.00165556313f, 0.0f},
                                {453, 0.0f, -0.00165556313f},
                                {454, 0.0f, 0.0065200571f},
                                {456, -0.00367902895f, 0.0f},
                                {457, -0.00367902895f, -0.00165556301f},
                                {458, -0.00367902895f, 0.0f},
                                {461, 0.0f, -0.00367902895f},
                                {462, 0.0065200571f, 0.0f},
                                {464, -0.00367902895f, 0.0f},
                                {468, 0.0065200571f, 0.0f},
                                {469, 0.0065200571f, 0.0f},
                                {470, 0.0f, -0.00367902895f},
                                {472, -0.00367902895f, -0.00367902895f},
                                {473, 0.0f, 0.0065200571f},
                                {474, 0.0f, 0.0065200571f},
                                {478, 0.0f, -0.00367902895f},
                                {481, 0.0f, 0.0065200571f},
                                {482, -0.00165556313f, 0.0f},
                                {483, 0.0065200571f, 0.0f},
                                {488, 0.0065200571f, 0.0f},
                                {489, 0.0065200571f, 0.0065200571f},
                                {491, -0.00165556313f, 0.0f},
                                {493, 0.0f, -0.00165556313f},
                                {496, 0.0f, -0.00165556313f},
                                {499, -0.00165556313f, 0.0f},
                                {501, 0.0f, 0.0065200571f},
                                {503, 0.00284102815f, 0.0f},
                                {507, 0.0f, -0.00165556313f},
                                {509, 0.0f, 0.0065200571f},
                                {511, 0.0065200571f, 0.0f}};

}  // namespace

TEST(KnownAnswer, TapOffsetsOfTheInstanceTag) {
    PluginPtr p(ReverbPlugin::create(48000.0));
    ASSERT_TRUE(p);
    ASSERT_EQ(p->engine->tapSpread, 16u);
    for (std::size_t j = 0; j < LineCount; ++j) {
        const Draw& d = TagDraws[j];
        EXPECT_EQ(static_cast<int>((d.output >> 32) % 33) - 16, d.offset) << "table row " << j;
        EXPECT_EQ(p->engine->tapOffsetA[j], d.offset < 0 ? -d.offset : 0) << "line " << j;
        EXPECT_EQ(p->engine->tapOffsetB[j], d.offset > 0 ? d.offset : 0) << "line " << j;
    }
}

// The wet impulse response of a fresh instance (tests/support/DirectRun.h:
// mono input, dry silent, wet 0 dB, the other controls at their defaults).
TEST(KnownAnswer, WetImpulseResponseAt48k) {
    PluginPtr p(ReverbPlugin::create(48000.0));
    ASSERT_TRUE(p);
    constexpr std::size_t Frames = Onset + Window;
    const ts::test::WetResponse r = ts::test::wetImpulseResponse(*p, Frames);

    std::vector<float> expectedL(Frames), expectedR(Frames);
    for (const Echo& e : ImpulseResponse) {
        expectedL[Onset + e.at] = e.left;
        expectedR[Onset + e.at] = e.right;
    }
    for (std::size_t i = 0; i < Frames; ++i) {
        ASSERT_EQ(r.left[i], expectedL[i]) << "left, sample " << i;
        ASSERT_EQ(r.right[i], expectedR[i]) << "right, sample " << i;
    }
}
