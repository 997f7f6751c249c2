// The Wide voicing's instance: the classic instance record (ports, polling,
// setters, smoothers, staging blocks, silence gate, run cycle, audio stage,
// the shared engine) with the Wide network beside it and the Wide voicing's
// table, so only the block network and the gate's tail differ.
#pragma once

#include <cstdint>

#include "engine/wide/WideNetwork.h"
#include "plugin/ReverbPlugin.h"

// The silence gate's tail for this voicing: the classic formula, with the
// line geometry taken as at least the longest early tap (20 ms) plus one
// block.
inline float wideGateTailSeconds(float predelayMs, float diffuserSize, float size, float spread) {
    const float roomMetres = size * spread;
    float geometry = roomMetres <= 166.65f ? roomMetres * 0.0030003f : 0.5f;
    if (geometry < 0.0201f) geometry = 0.0201f;
    return predelayMs * 0.001f + diffuserSize * 0.0540054f + 0.1f + geometry;
}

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
    // its state silent; after the engine's own rest.
    void restNetwork();
};

extern const Voicing WideVoicing;
