// The instance record: port pointers, polling cache, smoothed parameters,
// raw room settings, the audio stage's staging blocks, the silence gate and
// the engine it owns. No LV2 types here; plugin/Lv2Entry.cpp adapts it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "engine/ReverbEngine.h"
#include "params/SmoothedValue.h"
#include "plugin/GateTail.h"
#include "plugin/ParameterTable.h"

// "Tessaron" in ASCII, first letter in the most significant byte; the seed of
// the engine's output-tap offsets.
inline constexpr std::uint64_t InstanceTag = 0x5465737361726F6EULL;

// Sample rates the instance accepts, Hz: anything else cannot be a real
// audio rate, and would ask for absurd buffer sizes.
inline constexpr float MaxSampleRate = 1.0e6f;

// Idles the engine once inputs and outputs have been silent for longer than
// the tail can last.
//   sampleRate   Hz (applySampleRate)
//   tailSeconds  how long inputs and outputs must stay silent (every run)
//   tailSamples  ceil(tailSeconds * sampleRate); 0 disables idling
//   silentRun    consecutive silent samples at the end of what was processed
//   idle         the engine is idled: run copies the main inputs instead
struct SilenceGate {
    float sampleRate = 48000.0f;
    float tailSeconds = 0.0f;
    std::uint64_t tailSamples = 0;
    std::uint64_t silentRun = 0;
    bool idle = false;

    void setTailSeconds(float seconds);
    void setSampleRate(float rateHz);
    void recomputeTail();
    void clear() {
        silentRun = 0;
        idle = false;
    }
};

struct ReverbPlugin;

// A block-rate smoother and the coefficient formula that carries its current
// value into the engine. A null formula: the voicing's network follows the
// smoother itself (its refreshed() and its rest), the engine takes nothing.
struct BlockRateSmoother {
    SmoothedValue ReverbPlugin::*value;
    void (ReverbPlugin::*apply)();
};
inline constexpr std::size_t BlockRateSmootherCount = 5;

// What a voicing brings to the shared instance record: its audio stage (the
// per-sample layer around its own network), the silence gate's tail for its
// network, bringing its own network state to rest after the engine's, and
// the coefficient formulas of the block-rate smoothers its network runs.
// Functions without state, one table per voicing, fixed for an instance.
struct Voicing {
    void (*processAudio)(ReverbPlugin& p, const float* const in[3], float* const out[2], std::uint64_t count);
    float (*gateTailSeconds)(const ReverbPlugin& p);
    void (*rest)(ReverbPlugin& p);  // null: nothing beyond the engine
    std::size_t recordBytes;        // size of the voicing's instance record
    // BlockRateSmootherCount rows: the smoothers of BlockRateSmoothers in its
    // order, each with this voicing's formula; its audio stage's network
    // refreshes with the same table.
    const BlockRateSmoother* blockRate;
};

// The classic voicing's table (plugin/RunCycle.cpp).
extern const Voicing ClassicVoicing;

// The instance record. Writers: "create" is instantiate; "rate" is
// applySampleRate (from create); "setters" run from activate and from run's
// polling; "stage" is the audio stage (processAudio, once per sample or per
// block on the audio thread); "update" is updateCoefficients (create, rate,
// activate, a non-finite wet block). The initial values of the settings
// below are the bundle's defaults; create applies the defaults through the
// setters all the same, so the two cannot drift apart.
//
//   field                unit / range                 written by, when
//   tag                  the engine's seed            initialiser, fixed
//   sampleRate           Hz, (0, MaxSampleRate]       rate (48000 until then)
//   engine               owned                        create, rate (rebuilt)
//   engineAuxRing        engines are built with one   a voicing's create,
//                                                     before initialise
//   dryGain ... modDepthCents, auxGain ... auxRouteC  smoothers: target by
//                        the setters; current by the stage (per-sample ones
//                        per sample, block-rate ones once per block) and by
//                        update (snapped); rate and time by create and rate
//   sizeSetting, spreadSetting   metres, factor       setters
//   bulgeSetting         -1..1                        setters
//   diffuserSizeSetting  factor, >= 0                 setters
//   diffuserSizeChanged  layout due                   setters set; stage and
//                                                     update clear
//   predelayMs           ms, 0..200                   setters
//   predelayChanged      change due                   setters set; the
//                        predelay (from the stage) and update clear
//   predelayFadeLength   samples, 50 ms in blocks     create (placeholder), rate
//   stageBlocks          samples of the current block stage; update clears
//   blockFill            0..15, samples gathered      stage; update clears
//   audioIn, audioOut, controlPort   host buffers     connectPort
//   lastValue, valueSeen polling cache                pollParameters;
//                                                     activate clears valueSeen
//   gate                 see SilenceGate              run, rate, activate
//   voicing              see Voicing                  create, fixed after it
struct ReverbPlugin {
    std::uint64_t tag = InstanceTag;
    const Voicing* voicing = &ClassicVoicing;
    float sampleRate = 48000.0f;
    ReverbEngine* engine = nullptr;  // owned; never null between instantiate and cleanup
    bool engineAuxRing = false;      // the engine holds an auxiliary ring (a voicing's, set before initialise)

    // Per-sample smoothers (20 ms).
    SmoothedValue dryGain;        // linear
    SmoothedValue wetGain;        // linear
    SmoothedValue widthFraction;  // 1 = 100 %
    SmoothedValue inputSwitch;    // 0 mono from the left input, 1 stereo
    SmoothedValue feedGainA;      // weight of the left signal in the reverb feed
    SmoothedValue feedGainB;      // weight of the right signal
    // Block-rate smoothers (20 ms; modulation depth 500 ms).
    SmoothedValue decayLog2;        // log2 seconds
    SmoothedValue diffusionAmount;  // diffuser coefficient, 0..0.75
    SmoothedValue dampingLog2;      // log2 Hz
    SmoothedValue lowCutLog2;       // log2 Hz
    SmoothedValue modDepthCents;
    // Per-sample smoothers of the auxiliary input.
    SmoothedValue auxGain;    // linear
    SmoothedValue auxRouteA;  // before the predelay
    SmoothedValue auxRouteB;  // between predelay and diffusers
    SmoothedValue auxRouteC;  // after the diffusers

    // Raw settings as the setters stored them.
    float sizeSetting = 12.0f;
    float spreadSetting = 3.0f;
    float bulgeSetting = 0.6f;
    float diffuserSizeSetting = 1.3f;
    bool diffuserSizeChanged = true;
    float predelayMs = 20.0f;
    bool predelayChanged = true;
    std::uint64_t predelayFadeLength = 2400;  // samples, whole blocks: 50 ms at 48 kHz

    // Staging blocks of the audio stage: 0 feed, 1 aux after the predelay,
    // 2 aux after the diffusers, 3 predelay output, then diffuser and engine
    // input, 4 and 5 left and right wet output.
    alignas(64) float stageBlocks[6][BlockSize] = {};
    std::uint64_t blockFill = 0;  // samples gathered in the current block, 0..15

    const float* audioIn[3] = {};
    float* audioOut[2] = {};
    const float* controlPort[ParameterCount] = {};
    float lastValue[ParameterCount] = {};
    bool valueSeen[ParameterCount] = {};

    SilenceGate gate;

    // Lifecycle. create() returns null when the instance or its engine
    // cannot be built; destroy() accepts null.
    static ReverbPlugin* create(double hostSampleRate);
    static void destroy(ReverbPlugin* plugin);
    // The rate an instance runs at, as the single-precision value it holds,
    // or 0 where the host's rate is refused.
    static float acceptedRate(double hostSampleRate);
    // Everything create does after allocating: the bundle's defaults, the
    // engine for rateHz (accepted), the rest state. False when the engine
    // cannot be built; the caller then destroys the record.
    bool initialise(float rateHz);
    void connectPort(std::uint32_t port, void* data);
    void activate();
    void run(std::uint32_t sampleCount);

    bool applySampleRate(float rateHz);
    void pollParameters();
    void updateCoefficients();
    void processAudio(const float* const in[3], float* const out[2], std::uint64_t count);

    // The audio stage and its block boundary for any network (plugin/AudioStage.h):
    // `stage.boundary()` runs every 16 samples; see blockBoundary for what a
    // network provides.
    template <class Stage>
    void stageAudio(Stage& stage, const float* const in[3], float* const out[2], std::uint64_t count);
    template <class Network>
    void blockBoundary(Network& network);

    // Coefficient formulas: one block-rate smoother's current value into the engine.
    void applyDecay();
    void applyDiffusion();
    void applyDamping();
    void applyLowCut();
    void applyModDepth();

    // Setters, host units in; see the parameter table for ranges.
    void setDecay(float seconds);
    void setDry(float db);
    void setWet(float db);
    void setSize(float size);
    void setPredelay(float ms);
    void setDiffusion(float percent);
    void setDiffuserSize(float size);
    void setSpread(float spread);
    void setBulge(float bulge);
    void setDamping(float hz);
    void setLowCut(float hz);
    void setModDepth(float cents);
    void setWidth(float percent);
    void setInput(float mode);
    void setFeed(float mode);
    void setAuxLevel(float db);
    void setAuxInto(float mode);

    // The classic voicing's block boundary (its audio stage calls it every 16 samples).
    void processBlockBoundary();

private:
    void pushStructureSettings();
    void pushRoom();
};

// The setter of each row of the parameter table (plugin/ParameterTable.h), in
// port order: the map from a control port to the instance record.
using ParameterSetter = void (ReverbPlugin::*)(float);
inline constexpr ParameterSetter ParameterSetters[] = {
    &ReverbPlugin::setDecay,    &ReverbPlugin::setDry,       &ReverbPlugin::setWet,          &ReverbPlugin::setSize,
    &ReverbPlugin::setPredelay, &ReverbPlugin::setDiffusion, &ReverbPlugin::setDiffuserSize, &ReverbPlugin::setSpread,
    &ReverbPlugin::setBulge,    &ReverbPlugin::setDamping,   &ReverbPlugin::setLowCut,       &ReverbPlugin::setModDepth,
    &ReverbPlugin::setWidth,    &ReverbPlugin::setInput,     &ReverbPlugin::setFeed,         &ReverbPlugin::setAuxLevel,
    &ReverbPlugin::setAuxInto,
};
static_assert(std::size(ParameterSetters) == ParameterCount, "one setter per parameter-table row");

// The smoothers, each listed once. Per-sample ones are stepped at the audio
// rate by the audio stage; block-rate ones at the rate / 16 at each block
// boundary, each followed by the coefficient formula that carries its
// current value into the engine.
inline constexpr SmoothedValue ReverbPlugin::*PerSampleSmoothers[] = {
    &ReverbPlugin::inputSwitch, &ReverbPlugin::feedGainA, &ReverbPlugin::feedGainB, &ReverbPlugin::auxGain,
    &ReverbPlugin::auxRouteA,   &ReverbPlugin::auxRouteB, &ReverbPlugin::auxRouteC, &ReverbPlugin::widthFraction,
    &ReverbPlugin::dryGain,     &ReverbPlugin::wetGain,
};

// In the order of the coefficient update; the classic voicing's formulas.
inline constexpr BlockRateSmoother BlockRateSmoothers[] = {
    {&ReverbPlugin::decayLog2, &ReverbPlugin::applyDecay},
    {&ReverbPlugin::diffusionAmount, &ReverbPlugin::applyDiffusion},
    {&ReverbPlugin::dampingLog2, &ReverbPlugin::applyDamping},
    {&ReverbPlugin::lowCutLog2, &ReverbPlugin::applyLowCut},
    {&ReverbPlugin::modDepthCents, &ReverbPlugin::applyModDepth},
};
static_assert(std::size(BlockRateSmoothers) == BlockRateSmootherCount, "every block-rate smoother listed once");

// A voicing's table lists the same smoothers in the same order (the refresh
// reports them by position), whatever its formulas.
constexpr bool sameSmoothers(const BlockRateSmoother (&table)[BlockRateSmootherCount]) {
    for (std::size_t i = 0; i < BlockRateSmootherCount; ++i)
        if (table[i].value != BlockRateSmoothers[i].value) return false;
    return true;
}
