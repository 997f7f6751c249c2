// Known answers of the Wide voicing at 48 kHz: the first wet samples of its
// impulse response (the early taps alone) and a stretch after every line's
// loop tap has returned, as literal numbers. A change to the early taps or
// all-passes, the tone filter, the output signs, the DC blocker, the
// absorption, the vibratos, the diffusers or the input section moves them; an intended change of sound updates them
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
// not listed is exactly 0. The first echo is 0.25 x 0.7 (tap A) x the sum
// of (-0.45)^d over the six diffuser stages (which pass -g x at once at
// diffusion 60 %) x (-0.6)^3 (the three early all-passes), halved by the
// tone filter into two samples; then each line's taps and output signs and
// the all-passes' delays (19, 31, 47) spread it.
struct Echo {
    std::size_t at;
    float left, right;
};
constexpr std::size_t Onset = 990;
constexpr std::size_t Sparse = 128;
constexpr Echo EarlyEchoes[] = {
    {0, 0.0058168117f, 0.0058168117f},         {1, 0.0058168117f, 0.0058168117f},
    {19, -0.00620459951f, -0.00620459951f},    {20, -0.00620459951f, -0.00620459951f},
    {25, 0.0058168117f, 0.0058168117f},        {26, 0.0058168117f, 0.0058168117f},
    {31, -0.00620459951f, -0.00620459951f},    {32, -0.00620459951f, -0.00620459951f},
    {38, -0.00372275966f, -0.00372275966f},    {39, -0.00372275966f, -0.00372275966f},
    {44, -0.00620459951f, -0.00620459951f},    {45, -0.00620459951f, -0.00620459951f},
    {47, -0.00620459858f, -0.00620459858f},    {48, -0.00620459858f, -0.00620459858f},
    {50, 0.0124350507f, 0.0124350507f},        {51, 0.0124350507f, 0.0124350507f},
    {56, -0.00620459951f, -0.00620459951f},    {57, -0.00843825564f, -0.00843825564f},
    {58, -0.00223365566f, -0.00223365566f},    {62, -0.00372275943f, -0.00372275943f},
    {63, -0.00744551886f, -0.00744551886f},    {64, -0.00372275966f, -0.00372275966f},
    {66, 0.00661823852f, 0.00661823852f},      {67, 0.00661823852f, 0.00661823852f},
    {69, -0.00223365612f, -0.00223365612f},    {70, -0.00223365612f, -0.00223365612f},
    {72, -0.00620459858f, -0.00620459858f},    {73, -0.00620459858f, -0.00620459858f},
    {74, -0.0058168117f, -0.0058168117f},      {75, 0.000801426824f, 0.000801426824f},
    {76, 0.00527804531f, 0.00527804531f},      {77, -0.00134019344f, -0.00134019344f},
    {78, 0.00661823852f, 0.00661823852f},      {79, 0.00661823852f, 0.00661823852f},
    {81, -0.00223365612f, -0.00223365612f},    {82, -0.00446731178f, -0.00446731178f},
    {83, -0.00223365566f, -0.00223365566f},    {85, 0.00397094339f, 0.00397094339f},
    {86, 0.00397094339f, 0.00397094339f},      {87, -0.00372275943f, -0.00372275943f},
    {88, -0.0050629531f, -0.0050629531f},      {89, -0.00134019367f, -0.00134019367f},
    {91, 0.00661823852f, 0.00661823852f},      {92, 0.00661823852f, 0.00661823852f},
    {93, 0.00397094386f, 0.00397094386f},      {94, 0.00421912782f, 0.00421912782f},
    {95, -0.000555932056f, -0.000555932056f},  {96, -0.000804116135f, -0.000804116135f},
    {97, -0.0132640526f, -0.0132640526f},      {98, -0.0132640526f, -0.0132640526f},
    {99, -0.0058168117f, 0.0058168117f},       {100, 0.00318399258f, 0.014817616f},
    {101, 0.00766061153f, 0.00766061153f},     {102, -0.00134019344f, -0.00134019344f},
    {103, 0.00661823852f, 0.00661823852f},     {104, 0.00900080428f, 0.00900080428f},
    {105, 0.0085871648f, 0.0085871648f},       {106, 0.0101755429f, 0.0101755429f},
    {107, 0.00316682737f, 0.00316682737f},     {108, -0.000804116018f, -0.000804116018f},
    {109, 0.00397094339f, 0.00397094339f},     {110, 0.00794188678f, 0.00794188678f},
    {111, 0.00397094339f, 0.00397094339f},     {112, 0.00238256669f, 0.00238256669f},
    {113, 0.00873607583f, 0.00873607583f},     {114, 0.00587103982f, 0.00587103982f},
    {115, -0.00048246971f, -0.00048246971f},   {116, 0.00238256622f, 0.00238256622f},
    {117, 0.00238256622f, 0.00238256622f},     {118, 0.00397094339f, -0.00843825564f},
    {119, 0.00564866699f, -0.00676053204f},    {120, 0.000873607583f, 0.000873607583f},
    {121, 0.00540048257f, 0.00540048257f},     {122, -0.000854854938f, -0.000854854938f},
    {123, -0.00562991388f, -0.00562991388f},   {124, -0.000712080859f, -0.0123457043f},
    {125, 0.00421188865f, -0.00742173474f},    {126, 0.00587103982f, 0.00587103982f},
    {127, -0.000482469681f, -0.000482469681f},
};

// 32 samples from Onset + 4096, where every line's loop tap has returned
// through the DC blocker, the absorption shelves and (lines 4 and 5) the
// cubic vibrato read: left, right.
constexpr std::size_t LateAt = Onset + 4096;
constexpr float LateSamples[][2] = {
    {-0.0265483931f, 0.0144435391f},   {0.0154861044f, -0.00076957792f},  {0.0139626805f, 0.0029595173f},
    {0.008648552f, 0.000438091345f},   {0.00937652402f, 0.00459514f},     {-0.00356409419f, 0.00606110226f},
    {-0.0118932966f, 0.00607934454f},  {-0.00376756443f, 0.011875283f},   {0.00589285558f, 0.000193613581f},
    {0.0102127753f, 6.11376017e-05f},  {0.00557565875f, 0.00905275531f},  {0.0140297282f, 0.0115146022f},
    {0.0121020153f, 0.0232482925f},    {-0.0014074049f, 0.0162551962f},   {-0.00729261898f, 0.0125080403f},
    {-0.00294861826f, 0.00942151342f}, {0.00927365664f, -0.0104610296f},  {-0.007064078f, -0.0254000463f},
    {-0.0341948345f, -0.0391352251f},  {-0.0331927538f, -0.0149423117f},  {-0.0169297997f, 0.0081084501f},
    {0.00644853339f, -0.0038877055f},  {0.0108786421f, -3.73553485e-06f}, {-0.0120276157f, -0.00197624043f},
    {-0.0155878514f, 0.00114675006f},  {-0.0179049391f, 0.0159771387f},   {-0.0220437367f, 0.0173601191f},
    {-0.00930837821f, 0.00444308296f}, {-0.017276153f, -0.0112210959f},   {-0.0544248149f, -0.0375441685f},
    {-0.0479556099f, -0.0333422497f},  {-0.00569241308f, 0.00089589972f},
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
