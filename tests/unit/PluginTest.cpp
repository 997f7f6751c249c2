#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "plugin/ReverbPlugin.h"

namespace {

struct PluginDeleter {
    void operator()(ReverbPlugin* p) const { ReverbPlugin::destroy(p); }
};
using PluginPtr = std::unique_ptr<ReverbPlugin, PluginDeleter>;

PluginPtr make(double rate = 48000.0) { return PluginPtr(ReverbPlugin::create(rate)); }

// Control values at the table's defaults, connected to every row.
struct Controls {
    float value[ParameterCount];
    Controls() {
        for (std::size_t i = 0; i < ParameterCount; ++i) value[i] = ParameterTable[i].defaultValue;
    }
    void connect(ReverbPlugin& p) {
        for (std::uint32_t i = 0; i < ParameterCount; ++i) p.connectPort(FirstControlPort + i, &value[i]);
    }
    float& operator[](const char* symbol) {
        for (std::size_t i = 0; i < ParameterCount; ++i)
            if (std::string(ParameterTable[i].symbol) == symbol) return value[i];
        throw std::runtime_error(symbol);
    }
};

// All fifteen smoothers of the instance.
constexpr SmoothedValue ReverbPlugin::*AllSmoothers[] = {
    &ReverbPlugin::dryGain,     &ReverbPlugin::wetGain,    &ReverbPlugin::widthFraction, &ReverbPlugin::inputSwitch,
    &ReverbPlugin::feedGainA,   &ReverbPlugin::feedGainB,  &ReverbPlugin::decayLog2,     &ReverbPlugin::diffusionAmount,
    &ReverbPlugin::dampingLog2, &ReverbPlugin::lowCutLog2, &ReverbPlugin::modDepthCents, &ReverbPlugin::auxGain,
    &ReverbPlugin::auxRouteA,   &ReverbPlugin::auxRouteB,  &ReverbPlugin::auxRouteC,
};

std::size_t row(const char* symbol) {
    for (std::size_t i = 0; i < ParameterCount; ++i)
        if (std::string(ParameterTable[i].symbol) == symbol) return i;
    return ParameterCount;
}

}  // namespace

TEST(Instance, ConstructionMatchesTheDefaults) {
    PluginPtr p = make();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->tag, 0x5465737361726F6EULL);
    EXPECT_EQ(p->predelayFadeLength, 2400u);
    EXPECT_NEAR(p->wetGain.target, 0.031622775f, 1e-9f);
    EXPECT_NEAR(p->decayLog2.target, 1.5849625f, 1e-7f);
    EXPECT_NEAR(p->dampingLog2.target, 11.550747f, 1e-6f);
    EXPECT_NEAR(p->lowCutLog2.target, 4.321928f, 1e-6f);
    EXPECT_EQ(p->diffusionAmount.target, 0.45f);
    EXPECT_EQ(p->engine->sizeMin, 12.0f);
    EXPECT_EQ(p->engine->sizeMax, 36.0f);
    EXPECT_FALSE(p->diffuserSizeChanged);
    EXPECT_FALSE(p->predelayChanged);
    EXPECT_EQ(p->engine->predelaySamples, 960u);
    // Every smoother rests on its target after instantiate.
    for (SmoothedValue ReverbPlugin::*s : AllSmoothers) EXPECT_EQ((p.get()->*s).current, (p.get()->*s).target);

    // The same state as the setters produce from the defaults.
    PluginPtr q = make();
    for (std::size_t i = 0; i < ParameterCount; ++i) {
        const ParameterSetter set = ParameterSetters[i];
        (q.get()->*set)(ParameterTable[i].defaultValue);
    }
    for (SmoothedValue ReverbPlugin::*s : AllSmoothers) EXPECT_EQ((q.get()->*s).target, (p.get()->*s).target);
    EXPECT_EQ(q->sizeSetting, p->sizeSetting);
    EXPECT_EQ(q->spreadSetting, p->spreadSetting);
    EXPECT_EQ(q->bulgeSetting, p->bulgeSetting);
    EXPECT_EQ(q->diffuserSizeSetting, p->diffuserSizeSetting);
    EXPECT_EQ(q->predelayMs, p->predelayMs);
    EXPECT_EQ(q->engine->sizeMin, p->engine->sizeMin);
    EXPECT_EQ(q->engine->sizeMax, p->engine->sizeMax);
    EXPECT_EQ(q->engine->bulge, p->engine->bulge);

    ReverbPlugin::destroy(nullptr);  // accepted, does nothing
}

// What follows the rate, down to 1 Hz; the rates that are refused are tested
// through the module's descriptor (tests/reliability/SampleRates.cpp).
struct RateCase {
    const char* name;
    double rate;
    std::uint64_t fade;
    float blockRate;
};
std::ostream& operator<<(std::ostream& os, const RateCase& c) { return os << c.name; }
class Rates : public ::testing::TestWithParam<RateCase> {};

TEST_P(Rates, RateDependentParts) {
    const RateCase& c = GetParam();
    PluginPtr p = make(c.rate);
    ASSERT_TRUE(p) << "instance refused at " << c.rate << " Hz";
    EXPECT_EQ(p->sampleRate, static_cast<float>(c.rate));
    EXPECT_EQ(p->engine->sampleRate, static_cast<float>(c.rate));
    EXPECT_EQ(p->predelayFadeLength, c.fade);
    EXPECT_EQ(p->dryGain.sampleRate, static_cast<float>(c.rate));
    EXPECT_EQ(p->decayLog2.sampleRate, c.blockRate);
    EXPECT_EQ(p->gate.sampleRate, static_cast<float>(c.rate));
    EXPECT_EQ(p->gate.tailSamples, 0u);
}

INSTANTIATE_TEST_SUITE_P(ByHand, Rates,
                         ::testing::Values(RateCase{"r44100", 44100.0, 2208, 2756.25f},
                                           RateCase{"r48000", 48000.0, 2400, 3000.0f},
                                           RateCase{"r96000", 96000.0, 4800, 6000.0f},
                                           RateCase{"r300", 300.0, 16, 18.75f}, RateCase{"r1", 1.0, 16, 0.0625f}),
                         [](const auto& p) { return std::string(p.param.name); });

struct SetterCase {
    const char* name;
    const char* symbol;
    float value;
    float expected;
    float ReverbPlugin::*field;  // a plain setting, or null for a smoother target
    SmoothedValue ReverbPlugin::*smoother;
};
std::ostream& operator<<(std::ostream& os, const SetterCase& c) { return os << c.name; }
class Setters : public ::testing::TestWithParam<SetterCase> {};

TEST_P(Setters, ConvertAndClamp) {
    const SetterCase& c = GetParam();
    PluginPtr p = make();
    (p.get()->*ParameterSetters[row(c.symbol)])(c.value);
    const float got = c.smoother ? (p.get()->*c.smoother).target : p.get()->*c.field;
    EXPECT_NEAR(got, c.expected, std::fabs(c.expected) * 1e-6f);
    if (c.expected == 0.0f) {
        EXPECT_EQ(got, 0.0f);
    }
}

INSTANTIATE_TEST_SUITE_P(
    ByHand, Setters,
    ::testing::Values(
        SetterCase{"dryMinus60IsExactlyZero", "dry", -60.0f, 0.0f, nullptr, &ReverbPlugin::dryGain},
        SetterCase{"wetMinus59p9", "wet", -59.9f, 0.00101158f, nullptr, &ReverbPlugin::wetGain},  // 10^(-59.9/20)
        SetterCase{"auxPlus12", "auxLevel", 12.0f, 3.98107f, nullptr, &ReverbPlugin::auxGain},
        SetterCase{"decayMinimum", "decay", 0.2f, -2.321928f, nullptr, &ReverbPlugin::decayLog2},
        SetterCase{"decayBelow10ms", "decay", 0.001f, -6.643856f, nullptr, &ReverbPlugin::decayLog2},
        SetterCase{"diffusionFull", "diffusion", 100.0f, 0.75f, nullptr, &ReverbPlugin::diffusionAmount},
        SetterCase{"diffusion60", "diffusion", 60.0f, 0.45f, nullptr, &ReverbPlugin::diffusionAmount},
        SetterCase{"diffusionAbove", "diffusion", 150.0f, 0.75f, nullptr, &ReverbPlugin::diffusionAmount},
        SetterCase{"width150", "width", 150.0f, 1.5f, nullptr, &ReverbPlugin::widthFraction},
        SetterCase{"width0", "width", 0.0f, 0.0f, nullptr, &ReverbPlugin::widthFraction},
        SetterCase{"inputHalfIsMono", "input", 0.5f, 0.0f, nullptr, &ReverbPlugin::inputSwitch},
        SetterCase{"input0p51IsStereo", "input", 0.51f, 1.0f, nullptr, &ReverbPlugin::inputSwitch},
        SetterCase{"dampingBelow1Hz", "damping", 0.5f, 0.0f, nullptr, &ReverbPlugin::dampingLog2},
        SetterCase{"lowCutBelow1Hz", "lowCut", 0.0f, 0.0f, nullptr, &ReverbPlugin::lowCutLog2},
        SetterCase{"modDepthAbove", "modDepth", 25.0f, 20.0f, nullptr, &ReverbPlugin::modDepthCents},
        SetterCase{"predelayAbove", "predelay", 250.0f, 200.0f, &ReverbPlugin::predelayMs, nullptr},
        SetterCase{"sizeBelow", "size", 0.001f, 0.01f, &ReverbPlugin::sizeSetting, nullptr},
        SetterCase{"bulgeBelow", "bulge", -3.0f, -1.0f, &ReverbPlugin::bulgeSetting, nullptr},
        SetterCase{"diffuserSizeNegative", "diffuserSize", -1.0f, 0.0f, &ReverbPlugin::diffuserSizeSetting, nullptr}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Setters, ModeTables) {
    PluginPtr p = make();
    struct Feed {
        float v, a, b;
    };
    for (Feed f : {Feed{0.49f, 0.5f, 0.5f}, Feed{0.5f, 1.0f, 0.0f}, Feed{1.49f, 1.0f, 0.0f}, Feed{1.5f, 0.0f, 1.0f},
                   Feed{3.0f, 0.5f, 0.5f}}) {
        p->setFeed(f.v);
        EXPECT_EQ(p->feedGainA.target, f.a) << f.v;
        EXPECT_EQ(p->feedGainB.target, f.b) << f.v;
    }
    struct Aux {
        float v, a, b, c;
    };
    for (Aux x : {Aux{-2.0f, 1, 0, 0}, Aux{0.49f, 1, 0, 0}, Aux{1.49f, 0, 1, 0}, Aux{1.5f, 0, 0, 1}, Aux{9.0f, 0, 0, 1},
                  Aux{std::numeric_limits<float>::infinity(), 0, 0, 1}}) {
        p->setAuxInto(x.v);
        EXPECT_EQ(p->auxRouteA.target, x.a) << x.v;
        EXPECT_EQ(p->auxRouteB.target, x.b) << x.v;
        EXPECT_EQ(p->auxRouteC.target, x.c) << x.v;
    }
}

TEST(Setters, GeometryReachesTheEngineAndNullEngineIsFine) {
    PluginPtr p = make();
    p->engine->layoutDirty = false;
    p->sizeSetting = 0.001f;  // only a direct caller can leave it there
    p->setSpread(2.0f);
    EXPECT_EQ(p->sizeSetting, 0.01f);
    EXPECT_EQ(p->engine->sizeMin, 0.01f);
    EXPECT_EQ(p->engine->sizeMax, 0.02f);
    EXPECT_TRUE(p->engine->layoutDirty);
    p->setBulge(0.25f);
    EXPECT_EQ(p->engine->bulge, 0.25f);

    ReverbEngine* engine = p->engine;
    p->engine = nullptr;
    p->setSize(20.0f);
    p->setSpread(3.0f);
    p->setBulge(-0.5f);
    EXPECT_EQ(p->sizeSetting, 20.0f);
    EXPECT_EQ(engine->sizeMin, 0.01f);
    p->engine = engine;
}

TEST(Polling, ClampsSkipsNanAndCallsOnlyOnChange) {
    PluginPtr p = make();
    Controls c;
    c.connect(*p);
    p->activate();
    for (bool seen : p->valueSeen) EXPECT_TRUE(seen);

    // A following run with unchanged ports calls no setter: a target moved
    // behind the polling's back stays where it was put.
    p->dryGain.target = 0.123f;
    p->pollParameters();
    EXPECT_EQ(p->dryGain.target, 0.123f);

    c["damping"] = std::numeric_limits<float>::infinity();
    p->pollParameters();
    EXPECT_EQ(p->lastValue[row("damping")], 20000.0f);
    c["damping"] = -std::numeric_limits<float>::infinity();
    p->pollParameters();
    EXPECT_EQ(p->lastValue[row("damping")], 200.0f);

    c["size"] = 50.0f;
    p->pollParameters();
    EXPECT_EQ(p->sizeSetting, 40.0f);
    p->sizeSetting = 33.0f;
    c["size"] = 60.0f;  // same clamped value: no call
    p->pollParameters();
    EXPECT_EQ(p->sizeSetting, 33.0f);

    const float wetBefore = p->wetGain.target;
    c["wet"] = std::nanf("");
    p->pollParameters();
    EXPECT_EQ(p->lastValue[row("wet")], -30.0f);
    p->wetGain.target = 0.5f;
    c["wet"] = -30.0f;  // back to the last applied value: still no call
    p->pollParameters();
    EXPECT_EQ(p->wetGain.target, 0.5f);
    p->wetGain.target = wetBefore;

    c["bulge"] = 0.0f;
    p->pollParameters();
    p->bulgeSetting = 0.7f;
    c["bulge"] = -0.0f;  // -0 equals +0
    p->pollParameters();
    EXPECT_EQ(p->bulgeSetting, 0.7f);

    // A row reconnected to null keeps its last value.
    c["width"] = 30.0f;
    p->pollParameters();
    p->connectPort(FirstControlPort + static_cast<std::uint32_t>(row("width")), nullptr);
    c["width"] = 140.0f;
    p->pollParameters();
    EXPECT_EQ(p->widthFraction.target, 30.0f * 0.01f);
}

TEST(Polling, ActivateSnapsAndBringsTheEngineToRest) {
    PluginPtr p = make();
    Controls c;
    c.connect(*p);
    float in[3][256] = {}, out[2][256];
    for (std::uint32_t i = 0; i < 3; ++i) p->connectPort(i, in[i]);
    p->connectPort(3, out[0]);
    p->connectPort(4, out[1]);
    p->activate();
    in[0][0] = 1.0f;
    c["decay"] = 10.0f;
    c["predelay"] = 200.0f;
    p->run(256);
    p->run(256);
    EXPECT_NE(p->decayLog2.current, p->decayLog2.target);  // gliding
    p->activate();
    for (const SmoothedValue* s : {&p->decayLog2, &p->dryGain, &p->modDepthCents}) EXPECT_EQ(s->current, s->target);
    EXPECT_EQ(p->blockFill, 0u);
    EXPECT_EQ(p->engine->predelaySamples, 9600u);
    for (const float* ring : p->engine->rings)
        for (std::uint64_t i = 0; i < p->engine->ringLength + 16; ++i) ASSERT_EQ(ring[i], 0.0f);
    for (const auto& d : p->engine->diffusers)
        for (std::uint64_t i = 0; i < d.capacity; ++i) ASSERT_EQ(d.buffer[i], 0.0f);
    EXPECT_EQ(p->engine->lowpass[0].state, 0.0f);
    EXPECT_EQ(p->engine->vibrato[1].phase, 0.25);
    EXPECT_FALSE(p->engine->smoothChanges);
}

TEST(RunCycle, TailLengthAtDefaults) {
    PluginPtr p = make();
    float in[3][16] = {}, out[2][16];
    for (std::uint32_t i = 0; i < 3; ++i) p->connectPort(i, in[i]);
    p->connectPort(3, out[0]);
    p->connectPort(4, out[1]);
    p->run(0);
    EXPECT_NEAR(p->gate.tailSeconds, 0.29821783f, 1e-7f);
    EXPECT_EQ(p->gate.tailSamples, 14315u);
    // Largest within the ranges: predelay 200, diffuser size 5, size 40, spread 4.
    p->setPredelay(200.0f);
    p->setDiffuserSize(5.0f);
    p->setSize(40.0f);
    p->setSpread(4.0f);
    p->run(0);
    EXPECT_NEAR(p->gate.tailSeconds, 1.0500751f, 1e-6f);
}

// The gate's count after a cycle is the run of samples silent in all five
// buffers at the cycle's end, over the part the cycle processed (from the
// first loud sample when it woke the gate), added to the count before when
// that whole part is silent. Counted here from the buffers themselves.
struct Loud {
    std::uint32_t port;  // 0..2: in L, in R, aux
    std::uint64_t at;
    float value;
};

struct GateCase {
    const char* name;
    bool idleBefore;
    std::uint64_t frames;
    std::vector<Loud> loud;
    bool silentThroughout;                                  // the processed part silent in all five buffers
    bool inPlace = false;                                   // outputs on the main inputs' buffers
    float dryDb = std::numeric_limits<float>::quiet_NaN();  // NaN: the default
};

std::ostream& operator<<(std::ostream& os, const GateCase& c) { return os << c.name; }

class GateCount : public ::testing::TestWithParam<GateCase> {};

TEST_P(GateCount, IsTheTrailingSilenceOfWhatTheCycleProcessed) {
    const GateCase& c = GetParam();
    PluginPtr p = make();
    Controls controls;
    if (!std::isnan(c.dryDb)) controls["dry"] = c.dryDb;  // in force from activate on
    controls.connect(*p);
    std::vector<float> in[3], out[2];
    float* outputs[2] = {};
    auto connect = [&](std::uint64_t frames, bool inPlace) {
        for (auto& b : in) b.assign(frames, 0.0f);
        for (auto& b : out) b.assign(frames, 0.0f);
        for (std::uint32_t i = 0; i < 3; ++i) p->connectPort(i, in[i].data());
        for (std::uint32_t i = 0; i < 2; ++i) {
            outputs[i] = inPlace ? in[i].data() : out[i].data();
            p->connectPort(3 + i, outputs[i]);
        }
    };
    p->activate();
    // Awake with a count of its own (a loud sample 96 before the end, whose
    // wet sound is still on its way), or idle after the tail.
    connect(4096, false);
    in[0][4000] = 0.5f;
    p->run(4096);
    connect(4096, false);
    for (int k = 0; k < 16 && c.idleBefore && !p->gate.idle; ++k) p->run(4096);
    ASSERT_EQ(p->gate.idle, c.idleBefore);
    const std::uint64_t before = p->gate.silentRun;

    connect(c.frames, c.inPlace);
    std::uint64_t first = c.frames;
    for (const Loud& l : c.loud) {
        in[l.port][l.at] = l.value;
        first = std::min(first, l.at);
    }
    const std::vector<float> inputs[3] = {in[0], in[1], in[2]};
    p->run(static_cast<std::uint32_t>(c.frames));

    const std::uint64_t start = c.idleBefore ? first : 0;
    auto silentAt = [&](std::uint64_t i) {
        for (const auto& b : inputs)
            if (!(std::fabs(b[i]) <= SilenceThreshold)) return false;
        for (const float* b : outputs)
            if (!(std::fabs(b[i]) <= SilenceThreshold)) return false;
        return true;
    };
    std::uint64_t run = 0;
    while (start + run < c.frames && silentAt(c.frames - 1 - run)) ++run;
    const std::uint64_t processed = c.frames - start;
    if (processed == 0) {
        EXPECT_EQ(p->gate.silentRun, before);  // still idle, nothing counted
        EXPECT_TRUE(p->gate.idle);
        return;
    }
    EXPECT_EQ(run == processed, c.silentThroughout) << "silent at the end " << run << " of " << processed;
    EXPECT_EQ(p->gate.silentRun, run == processed ? before + processed : run)
        << "before " << before << ", processed " << processed << ", silent at the end " << run;
    EXPECT_FALSE(p->gate.idle);
}

// At the defaults the dry sound reaches the outputs at once, the wet sound
// some 3300 samples after its input sample (predelay and the network's
// shortest path); the tail lasts 14315 samples.
INSTANTIATE_TEST_SUITE_P(Cycles, GateCount,
                         ::testing::Values(
                             // Woken at 500 of 1024: the dry sample lies in the first half, the
                             // wet sound beyond the cycle.
                             GateCase{"wokenEarlyDryOnly", true, 1024, {{0, 500, 0.5f}}, false},
                             // Woken at 3000 of 8192 on the right input: the wet sound rings to the end.
                             GateCase{"wokenWetToTheEnd", true, 8192, {{1, 3000, 0.5f}}, false},
                             // Woken by the aux input in the cycle's last sample.
                             GateCase{"wokenAtTheLastSample", true, 4096, {{2, 4095, 0.5f}}, false},
                             // Awake: a silent cycle before the wet sound arrives adds to the count.
                             GateCase{"awakeSilentCycle", false, 1024, {}, true},
                             // Awake: loud samples on two inputs, the later one ends the count.
                             GateCase{"awakeTwoInputs", false, 1024, {{0, 300, 0.5f}, {2, 900, 0.5f}}, false},
                             // Awake, silent input, the wet sound arriving and ringing to the end.
                             GateCase{"awakeWetArrives", false, 4096, {}, false},
                             // In place, dry at -60 dB: the loud input sample is heard far below
                             // the threshold, and only the inputs as they were before processing
                             // show it.
                             GateCase{"inPlaceQuietDry", false, 1024, {{0, 1000, 0.05f}}, false, true, -60.0f},
                             // Idle and silent throughout: nothing processed, the gate stays idle.
                             GateCase{"idleSilent", true, 2048, {}, true}),
                         [](const ::testing::TestParamInfo<GateCase>& param) { return std::string(param.param.name); });
