// The Wide voicing's instance: the classic instance record (ports, polling,
// setters, smoothers, staging blocks, silence gate, run cycle, audio stage,
// the shared engine) with the Wide network beside it and the Wide voicing's
// table, so only the block network and the gate's tail differ.
#pragma once

#include <cstdint>

#include "engine/wide/WideNetwork.h"
#include "plugin/ReverbPlugin.h"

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

struct WidePlugin : ReverbPlugin {
    wide::WideNetwork network;
    // The feed's side ((feedA · L - feedB · R) × input) of the block being staged,
    // beside stage block 0.
    alignas(64) float sideStage[BlockSize] = {};

    // As ReverbPlugin::create, with the Wide network built for the engine's
    // rate; null when either cannot be built. destroy() accepts null.
    static WidePlugin* create(double hostSampleRate);
    static void destroy(WidePlugin* plugin);

    void processAudioWide(const float* const in[3], float* const out[2], std::uint64_t count);
    void processBlockBoundaryWide();
    // The network's corners and decay from the smoothers' current values,
    // its state silent; after the engine's own rest. Nothing before create
    // has built the network.
    void restNetwork();
};

extern const Voicing WideVoicing;
