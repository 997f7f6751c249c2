// The Wide voicing's instance: the classic instance record (ports, polling,
// setters, smoothers, staging blocks, silence gate, run cycle, audio stage,
// the shared engine) with the Wide network beside it and the Wide voicing's
// table, so only the block network and the gate's tail differ.
#pragma once

#include <cstdint>

#include "engine/wide/WideNetwork.h"
#include "plugin/ReverbPlugin.h"

struct WidePlugin : ReverbPlugin {
    wide::WideNetwork network;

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
