// Known answers of the Wide voicing at 48 kHz: the first wet samples of its
// impulse response (the early taps alone) and a stretch after every line's
// loop tap has returned, as literal numbers. A change to the early taps or
// all-passes, the early feeds' scale, the tone filter, the output signs, the
// DC blocker, the absorption, the vibratos, the diffusers or the input
// section moves them; an intended change of sound updates them together
// with tests/paths/golden-digest-wide.txt.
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
// only the early taps sound (the diffusers feed the late network only), so
// every sample not listed is exactly 0. The mono input has no side, so both
// early feeds are the predelayed feed: the first echo is 0.5 (the tone
// filter, which splits it into two samples) x 0.42 (the early feeds' scale)
// x 0.7 (tap A) x (-0.6)^4 (the four early all-passes); then each line's
// taps and output signs and the all-passes' delays (23, 37, 53, 79) spread
// it.
struct Echo {
    std::size_t at;
    float left, right;
};
constexpr std::size_t Onset = 990;
constexpr std::size_t Sparse = 128;
constexpr Echo EarlyEchoes[] = {
    {0, 0.0190512035f, 0.0190512035f},       {1, 0.0190512035f, 0.0190512035f},
    {23, -0.0203212816f, -0.0203212816f},    {24, -0.0203212816f, -0.0203212816f},
    {25, 0.0190512035f, 0.0190512035f},      {26, 0.0190512035f, 0.0190512035f},
    {37, -0.0203212798f, -0.0203212798f},    {38, -0.0203212798f, -0.0203212798f},
    {46, -0.012192769f, -0.012192769f},      {47, -0.012192769f, -0.012192769f},
    {48, -0.0203212816f, -0.0203212816f},    {49, -0.0203212816f, -0.0203212816f},
    {50, 0.0190512035f, 0.0190512035f},      {51, 0.0190512035f, 0.0190512035f},
    {53, -0.0203212798f, -0.0203212798f},    {54, -0.0203212798f, -0.0203212798f},
    {60, 0.0216760319f, 0.0216760319f},      {61, 0.0216760319f, 0.0216760319f},
    {62, -0.0203212798f, -0.0203212798f},    {63, -0.0203212798f, -0.0203212798f},
    {69, -0.00731566176f, -0.00731566176f},  {70, -0.00731566176f, -0.00731566176f},
    {71, -0.012192769f, -0.012192769f},      {72, -0.012192769f, -0.012192769f},
    {73, -0.0203212816f, -0.0203212816f},    {74, -0.0515652522f, -0.0515652522f},
    {75, -0.0312439725f, -0.0312439725f},    {76, 0.0216760319f, 0.0216760319f},
    {77, 0.0216760319f, 0.0216760319f},      {78, -0.0203212798f, -0.0203212798f},
    {79, -0.0406425595f, -0.0406425595f},    {80, -0.0203212816f, -0.0203212816f},
    {83, 0.013005618f, 0.013005618f},        {84, 0.013005618f, 0.013005618f},
    {85, 0.0216760319f, 0.0216760319f},      {86, 0.0216760319f, 0.0216760319f},
    {87, -0.0203212798f, -0.0203212798f},    {88, -0.0203212798f, -0.0203212798f},
    {90, 0.02167603f, 0.02167603f},          {91, 0.02167603f, 0.02167603f},
    {92, -0.00438939733f, -0.00438939733f},  {93, -0.00438939733f, -0.00438939733f},
    {94, -0.00731566176f, -0.00731566176f},  {95, -0.00731566176f, -0.00731566176f},
    {96, -0.012192769f, -0.012192769f},      {97, 0.0211341325f, 0.0211341325f},
    {98, 0.0333269015f, 0.0333269015f},      {99, -0.0182383545f, 0.0198640525f},
    {100, -0.0182383545f, 0.0198640525f},    {101, 0.0216760319f, 0.0216760319f},
    {102, 0.0433520637f, 0.0433520637f},     {103, 0.00135475211f, 0.00135475211f},
    {104, -0.0406425595f, -0.0406425595f},   {105, -0.0203212816f, -0.0203212816f},
    {106, -0.0043893978f, -0.0043893978f},   {107, -0.0043893978f, -0.0043893978f},
    {108, 0.013005618f, 0.013005618f},       {109, 0.013005618f, 0.013005618f},
    {110, 0.0216760319f, 0.0216760319f},     {111, 0.034681648f, 0.034681648f},
    {112, 0.013005618f, 0.013005618f},       {113, -0.0231210981f, -0.0231210981f},
    {114, -0.0231210981f, -0.0231210981f},   {115, 0.0190423913f, 0.0190423913f},
    {116, 0.0407184213f, 0.0407184213f},     {117, 0.0172866322f, 0.0172866322f},
    {118, -0.00438939733f, -0.00438939733f}, {119, -0.00731566176f, -0.00731566176f},
    {120, 0.0126804784f, 0.0126804784f},     {121, 0.0199961402f, 0.0199961402f},
    {122, 0.0411302745f, 0.000487707555f},   {123, 0.0411302745f, 0.000487707555f},
    {124, 0.0198640563f, -0.0182383545f},    {125, 0.0328696743f, -0.00523273554f},
    {126, 0.0346816517f, 0.0346816517f},     {127, 0.0766789615f, 0.0766789615f},
};

// 32 samples from Onset + 4096, where every line's loop tap has returned
// through the DC blocker, the absorption shelves and (lines 4 and 5) the
// cubic vibrato read: left, right.
constexpr std::size_t LateAt = Onset + 4096;
constexpr float LateSamples[][2] = {
    {-0.0266701411f, 0.0101904701f},   {0.00884207245f, -0.00647893082f}, {0.0126907099f, -0.00212765392f},
    {0.0083958013f, -0.000717977993f}, {0.0115708057f, 0.0102342907f},    {0.00518585229f, 0.0124431457f},
    {-0.00633544102f, 0.00845530629f}, {-0.00210770709f, 0.00983873103f}, {0.0118243583f, -0.00172169134f},
    {0.0177633129f, 0.000883424655f},  {0.00808415748f, 0.0121762883f},   {0.00970352441f, 0.00971440412f},
    {0.00816468894f, 0.0166228004f},   {-0.00336026866f, 0.0135414088f},  {-0.00762775261f, 0.0126395253f},
    {-0.0032562397f, 0.00662132818f},  {0.00893501006f, -0.0141299423f},  {-0.00383367948f, -0.0254743211f},
    {-0.0325670801f, -0.0373824425f},  {-0.0337870568f, -0.01407535f},    {-0.0168066733f, 0.0104784854f},
    {0.00239774911f, 0.000926353037f}, {0.00417100312f, 0.00081804255f},  {-0.0139521975f, -0.00402894849f},
    {-0.0152761023f, 0.00140957348f},  {-0.0153011773f, 0.018183412f},    {-0.0195028856f, 0.0187079757f},
    {-0.0129366629f, 0.00304483995f},  {-0.0196322706f, -0.0113674998f},  {-0.054990828f, -0.0390434265f},
    {-0.0505780727f, -0.0342936143f},  {-0.0045595048f, 0.00359522062f},
};

}  // namespace

TEST(WideKnownAnswer, WetImpulseResponseAt48k) {
    PluginPtr p(WidePlugin::create(48000.0));
    ASSERT_TRUE(p);
    // Mono input, dry silent, wet 0 dB, the other controls at their defaults.
    const ts::test::WetResponse r = ts::test::wetImpulseResponse(*p, LateAt + std::size(LateSamples));
    // The first echo from the early part's gains, apart from the table.
    EXPECT_NEAR(r.left[Onset], 0.5 * 0.42 * 0.7 * 0.6 * 0.6 * 0.6 * 0.6, 1e-8);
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

// The early part is true stereo: at `input` Stereo an impulse on the left
// input alone gives the left early feed the predelayed feed (half the
// impulse) plus its side (the other half) and the right one their
// difference, nothing; so until the late network answers, the left output
// is the mono response's early part (where the feed is the whole impulse
// and the side nothing) and the right one is silent.
TEST(WideKnownAnswer, LeftImpulseStaysLeftEarly) {
    PluginPtr mono(WidePlugin::create(48000.0)), stereo(WidePlugin::create(48000.0));
    ASSERT_TRUE(mono && stereo);
    const ts::test::WetResponse m = ts::test::wetImpulseResponse(*mono, Onset + Sparse);
    const ts::test::WetResponse s = ts::test::wetImpulseResponse(*stereo, Onset + Sparse, 1.0f);
    for (std::size_t i = 0; i < Onset + Sparse; ++i) {
        ASSERT_NEAR(s.left[i], m.left[i], 1e-7f) << "left, sample " << i;  // summed in another order
        ASSERT_EQ(s.right[i], 0.0f) << "right, sample " << i;
    }
}
