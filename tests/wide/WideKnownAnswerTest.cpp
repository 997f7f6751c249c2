// Known answers of the Wide voicing at 48 kHz: the first wet samples of its
// impulse response (the early taps alone) and a stretch after every line's
// loop tap has returned, as literal numbers. A change to the early taps, the
// output signs, the DC blocker, the absorption, the vibratos, the diffusers
// or the input section moves them; an intended change of sound updates them
// together with tests/paths/golden-digest-wide.txt.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

#include "plugin/wide/WidePlugin.h"
#include "tests/support/DirectRun.h"

namespace {

struct PluginDeleter {
    void operator()(WidePlugin* p) const { WidePlugin::destroy(p); }
};
using PluginPtr = std::unique_ptr<WidePlugin, PluginDeleter>;

// The first wet sample is at 990: 16 (the wet path's block) + 960 (predelay
// 20 ms) + 14 (the shortest early tap, 0.3 ms). Up to Sparse samples on,
// only the early taps of the summed diffuser stages sound, so every sample
// not listed is exactly 0. The first echoes are 0.25 x 0.6 (tap A) x the
// sum of (-0.45)^d over the six stages, which pass -g x at once at
// diffusion 60 %, with each line's output signs; from 178 on tap B (0.3)
// and the stages' first delays join in.
struct Echo {
    std::size_t at;
    float left, right;
};
constexpr std::size_t Onset = 990;
constexpr std::size_t Sparse = 256;
constexpr Echo EarlyEchoes[] = {
    {0, -0.046165172f, -0.046165172f},     {25, -0.046165172f, -0.046165172f},  {50, -0.046165172f, -0.046165172f},
    {74, 0.046165172f, 0.046165172f},      {99, 0.046165172f, -0.046165172f},   {124, -0.046165172f, 0.046165172f},
    {148, 0.046165172f, 0.046165172f},     {173, 0.046165172f, -0.046165172f},  {178, 0.023082586f, -0.023082586f},
    {191, 0.0818149522f, 0.0818149522f},   {198, 0.046165172f, 0.046165172f},   {211, -0.0378100649f, -0.0378100649f},
    {216, 0.0818149522f, 0.0818149522f},   {222, -0.046165172f, 0.046165172f},  {229, 0.023082586f, -0.023082586f},
    {236, -0.0378100649f, -0.0378100649f}, {241, 0.0818149522f, 0.0818149522f}, {247, 0.046165172f, 0.046165172f},
};

// 32 samples from Onset + 4096, where every line's loop tap has returned
// through the DC blocker, the absorption shelves and (lines 4 and 5) the
// cubic vibrato read: left, right.
constexpr std::size_t LateAt = Onset + 4096;
constexpr float LateSamples[][2] = {
    {0.00129283709f, -0.0074084606f},    {-0.000384064508f, 0.000624478795f}, {0.00182039384f, -0.00545296259f},
    {0.00537563069f, 0.00257477211f},    {0.003974461f, 0.00832953397f},      {0.00158658996f, 0.00837078132f},
    {-0.00418501813f, -0.00233937893f},  {0.00531209912f, 0.00342695042f},    {0.00651321188f, -0.00563578308f},
    {0.00290281326f, 0.00532274228f},    {-0.00261727767f, -0.0026024715f},   {0.00717473077f, 0.00395218143f},
    {-0.00520984828f, 0.00323197059f},   {-0.00276830676f, 0.00542370882f},   {-0.00491750939f, 0.00673578633f},
    {0.00215027202f, 0.00306216907f},    {0.00635686191f, -0.0059260386f},    {-0.00159306615f, -0.00814321637f},
    {-0.013721847f, -0.012747026f},      {-0.00388434459f, 0.00378230005f},   {-0.00325172371f, -0.00205279398f},
    {-0.000121464604f, 0.000150256034f}, {-0.00668314332f, -0.00171182351f},  {-0.00684234221f, -0.000265540555f},
    {0.000568007119f, 0.00345358253f},   {-0.0020128116f, 0.0101616178f},     {0.00294762896f, 0.00238906965f},
    {-0.00479025766f, -0.00779876113f},  {-0.0103300177f, 0.00199588016f},    {-0.0233123954f, -0.0167287011f},
    {-0.00668269582f, -0.00373491924f},  {-0.00217542564f, 0.00310280779f},
};

}  // namespace

TEST(WideKnownAnswer, WetImpulseResponseAt48k) {
    PluginPtr p(WidePlugin::create(48000.0));
    ASSERT_TRUE(p);
    // Mono input, dry silent, wet 0 dB, the other controls at their defaults.
    const ts::test::WetResponse r = ts::test::wetImpulseResponse(*p, LateAt + std::size(LateSamples));
    std::vector<float> expectL(Onset + Sparse), expectR(Onset + Sparse);
    for (const Echo& e : EarlyEchoes) {
        expectL[Onset + e.at] = e.left;
        expectR[Onset + e.at] = e.right;
    }
    for (std::size_t i = 0; i < Onset + Sparse; ++i) {
        ASSERT_EQ(r.left[i], expectL[i]) << "left, sample " << i;
        ASSERT_EQ(r.right[i], expectR[i]) << "right, sample " << i;
    }
    for (std::size_t i = 0; i < std::size(LateSamples); ++i) {
        EXPECT_EQ(r.left[LateAt + i], LateSamples[i][0]) << "left, sample " << LateAt + i;
        EXPECT_EQ(r.right[LateAt + i], LateSamples[i][1]) << "right, sample " << LateAt + i;
    }
}
