// The Wide voicing's instance: the classic instance record (ports, polling,
// setters, smoothers, staging blocks, silence gate, run cycle, audio stage,
// the shared engine) with the Wide network beside it and the Wide voicing's
// table, so only the block network and the gate's tail differ.
#pragma once

#include <cstdint>
#include <iterator>

#include "engine/wide/WetFilter.h"
#include "engine/wide/WideNetwork.h"
#include "plugin/ReverbPlugin.h"
#include "plugin/wide/HostTempo.h"
#include "plugin/wide/WidePortTable.h"

// The Wide voicing's block-rate formulas: the classic ones, less damping and
// lowCut, whose one-pole filters no Wide line runs; the network's shelves
// follow them, with decay, once per block (its refreshed()) and at rest.
inline constexpr BlockRateSmoother WideBlockRateSmoothers[] = {
    {&ReverbPlugin::decayLog2, &ReverbPlugin::applyDecay},
    {&ReverbPlugin::diffusionAmount, &ReverbPlugin::applyDiffusion},
    {&ReverbPlugin::dampingLog2, nullptr},
    {&ReverbPlugin::lowCutLog2, nullptr},
    {&ReverbPlugin::modDepthCents, &ReverbPlugin::applyModDepth},
};
static_assert(sameSmoothers(WideBlockRateSmoothers), "the classic smoothers in the classic order");

// The voicing's own ports (plugin/wide/WidePortTable.h) and what they
// drive. Writers as in ReverbPlugin: "setters" from activate and run's
// polling, "stage" the block boundary, "rest" restNetwork (snapped).
//
//   field                    unit / range               written by
//   widePort                 host buffers               connectPort
//   wideLastValue/Seen       polling cache              pollWidePorts
//   bassExponent, treble...  wide::bandExponent of the  smoothers (20 ms, at
//                            multipliers                the block rate): target
//   earlyGain, lateGain      linear                     by the setters, current
//   modRateLog2              log2 Hz (500 ms)           by the stage and rest
//   wetLowCutLog2            log2 Hz
//   wetHighCutLog2           log2 Hz
//   wetLowCutMix, ...Mix     0 bypassed .. 1 filtered
//   wetLowCutFilter, ...     the wet filters            stage, rest
//   freezeOn, enabledOn      the toggles                setters
//   duckAmountDb             dB, 0 (off) .. 30          setters
//   duckReleaseMs            ms, 20 .. 2000             setters
//   predelayNote             0 ms, 1.. note values      setters
//   controlAtom              host's atom buffer         connectPort
//   tempo                    URIDs                      create
//   hostBpm                  0 none, else 1 .. 1000     pollWidePorts (run)
//   predelayFromTempo        predelayMs is the note's   pollWidePorts
//   duckLevel                mean square of the feed    stage; rest clears
//   duckDb, duckGain         reduction dB, its gain     stage; rest clears
//   duckSpan                 dB, the release's span     stage; rest clears
//   bypassGain(Prev)         the bypass fade, 0 .. 1    stage; rest snaps
//   bypassSilent, bypassIdle see bypassBlock            stage; enabling clears
//   meterPort                host buffers (outputs)     connectPort
//   wetBlockLanes            the last wet block's peak  stage; rest clears
//                            per lane (8), L and R
//   wetLanes, ...Before      this cycle's, with and     cycle start, stage
//                            without the last block
struct WidePlugin : ReverbPlugin {
    wide::WideNetwork network;
    // The feed's side ((feedA · L - feedB · R) × input) of the block being staged,
    // beside stage block 0.
    alignas(64) float sideStage[BlockSize] = {};

    const float* widePort[WidePortRows] = {};
    float wideLastValue[WidePortRows] = {};
    bool wideValueSeen[WidePortRows] = {};

    SmoothedValue bassExponent;
    SmoothedValue trebleExponent;
    SmoothedValue earlyGain;
    SmoothedValue lateGain;
    SmoothedValue modRateLog2;
    SmoothedValue wetLowCutLog2;
    SmoothedValue wetHighCutLog2;
    SmoothedValue wetLowCutMix;
    SmoothedValue wetHighCutMix;
    wide::WetBiquad wetLowCutFilter;
    wide::WetBiquad wetHighCutFilter;
    bool wideMoving = false;  // a Wide smoother may be off its target (setters set, stage and rest clear)

    bool freezeOn = false;
    bool enabledOn = true;
    float duckAmountDb = 0.0f;
    float duckReleaseMs = 250.0f;
    int predelayNote = 0;
    const void* controlAtom = nullptr;
    HostTempo tempo;
    float hostBpm = 0.0f;
    bool predelayFromTempo = false;
    float duckLevel = 0.0f;
    float duckDb = 0.0f;
    float duckSpan = 0.0f;  // the largest reduction since the last return to 0, dB
    float duckGain = 1.0f;
    float bypassGainPrev = 1.0f, bypassGain = 1.0f;  // the bypass fade, block start and end
    std::uint64_t bypassSilent = 0;                  // samples of silent wet output while bypassed
    bool bypassIdle = false;                         // bypassed, the tail gone: run passes the inputs through
    float* meterPort[MeterCount] = {};
    alignas(32) float wetBlockLanes[2][8] = {};
    alignas(32) float wetLanes[2][8] = {};
    alignas(32) float wetLanesBefore[2][8] = {};

    // As ReverbPlugin::create, with the Wide network built for the engine's
    // rate; null when either cannot be built. destroy() accepts null.
    // The features give urid:map for the atom input (optional).
    static WidePlugin* create(double hostSampleRate, const LV2_Feature* const* features = nullptr);
    static void destroy(WidePlugin* plugin);

    void processAudioWide(const float* const in[3], float* const out[2], std::uint64_t count);
    void processBlockBoundaryWide();
    // The network's corners and decay from the smoothers' current values,
    // its state silent; after the engine's own rest. Nothing before create
    // has built the network.
    void restNetwork();

    // The voicing's own ports: null or never connected reads as the
    // port's default; otherwise as the shared ports (NaN skipped, clamped).
    void connectWidePort(std::uint32_t port, void* data);
    void pollWidePorts(bool afresh);

    // Setters, host units in; see WidePortTable for ranges.
    void setBassMult(float factor);
    void setTrebleMult(float factor);
    void setEarlyLevel(float db);
    void setLateLevel(float db);
    void setModRate(float hz);
    void setWetLowCut(float hz);
    void setWetHighCut(float hz);
    void setFreeze(float on);
    void setEnabled(float on);
    void setDuckAmount(float db);
    void setDuckRelease(float ms);
    void setPredelayNote(float choice);

    // After the ports are read: the dry gain a bypass asks for and the
    // predelay a note value and the host's tempo make.
    void applyLiveControls();
    // One block of the live features: the input fade and freeze targets
    // into the network, and the ducking of the wet block (l, r) from the
    // feed block.
    void liveBlock(const float* feed, float* left, float* right);
    void bypassBlock(const float* left, const float* right);
    void bypassFade();
    // The meters: the inputs' peaks and a clean start of the wet ones, at
    // the start of a cycle; the wet block's peaks as it will be heard, at
    // each block boundary; all written to their ports at the end.
    void meterInputs(std::uint64_t count);
    void writeWetMeters();

    // Coefficient formulas: one Wide smoother's current value into the
    // network or the wet filters.
    void applyBandMults();
    void applyLevels();
    void applyModRate();
    void applyWetLowCut();
    void applyWetHighCut();
    void applyWetMix();
};

// The setters of WidePortTable's rows, in its order.
inline constexpr void (WidePlugin::*WidePortSetters[])(float) = {
    &WidePlugin::setBassMult, &WidePlugin::setTrebleMult, &WidePlugin::setEarlyLevel,  &WidePlugin::setLateLevel,
    &WidePlugin::setModRate,  &WidePlugin::setWetLowCut,  &WidePlugin::setWetHighCut,  &WidePlugin::setFreeze,
    &WidePlugin::setEnabled,  &WidePlugin::setDuckAmount, &WidePlugin::setDuckRelease, &WidePlugin::setPredelayNote,
};
static_assert(std::size(WidePortSetters) == WidePortRows, "one setter per Wide port row");

// The Wide smoothers, each listed once: all step at the block rate, each
// followed by the formula that carries its value on (shelves: the
// absorption shelves follow it).
struct WideSmoother {
    SmoothedValue WidePlugin::*value;
    float glideMs;
    void (WidePlugin::*apply)();
    bool shelves;
};
inline constexpr WideSmoother WideSmoothers[] = {
    {&WidePlugin::bassExponent, 20.0f, &WidePlugin::applyBandMults, true},
    {&WidePlugin::trebleExponent, 20.0f, &WidePlugin::applyBandMults, true},
    {&WidePlugin::earlyGain, 20.0f, &WidePlugin::applyLevels, false},
    {&WidePlugin::lateGain, 20.0f, &WidePlugin::applyLevels, false},
    // As modDepth: the swing follows the rate, so the rate glides as slowly.
    {&WidePlugin::modRateLog2, 500.0f, &WidePlugin::applyModRate, false},
    {&WidePlugin::wetLowCutLog2, 20.0f, &WidePlugin::applyWetLowCut, false},
    {&WidePlugin::wetHighCutLog2, 20.0f, &WidePlugin::applyWetHighCut, false},
    // A filter fades in and out more slowly than its corner glides: the
    // corner is near its new value before the filter is heard much.
    {&WidePlugin::wetLowCutMix, 100.0f, &WidePlugin::applyWetMix, false},
    {&WidePlugin::wetHighCutMix, 100.0f, &WidePlugin::applyWetMix, false},
};

// The note values of predelayNote (1.. in port order: 1/64, 1/32, 1/16,
// 1/8, 1/4, each straight, dotted, triplet), in quarter notes; a quarter is
// one beat of the host's tempo.
float noteQuarters(int choice);

// Ducking: the feed's level is its mean square, followed with DuckAttackMs
// (one pole, both ways, block by block); from DuckFloorDb to DuckFullDb the
// reduction rises from 0 to the whole amount (in dB). Rising reductions
// follow within DuckAttackMs; falling ones return in a straight line of dB,
// the whole amount in the release time.
inline constexpr float DuckAttackMs = 5.0f;
inline constexpr float DuckFloorDb = -50.0f;
inline constexpr float DuckFullDb = -40.0f;

extern const Voicing WideVoicing;
