// The LV2 boundary: the one exported entry point and its descriptor.
#include <lv2/core/lv2.h>

#include "plugin/ReverbPlugin.h"

#ifndef TESSARON_URI
#error "TESSARON_URI (set in CMakeLists.txt) must name the plug-in"
#endif

namespace {

// Threading classes as LV2 defines them. Instantiation-class calls never run
// concurrently with run on the same instance; audio-class calls must not
// allocate, lock, wait or do I/O.

// Instantiation class: builds every buffer (the only place that allocates);
// null when the rate is unusable or memory cannot be had.
LV2_Handle instantiate(const LV2_Descriptor*, double sampleRate, const char*, const LV2_Feature* const*) {
    return ReverbPlugin::create(sampleRate);
}

// Audio class: stores one pointer, nothing else.
void connectPort(LV2_Handle handle, uint32_t port, void* data) {
    static_cast<ReverbPlugin*>(handle)->connectPort(port, data);
}

// Instantiation class: reads every control port and brings the engine to rest.
void activate(LV2_Handle handle) { static_cast<ReverbPlugin*>(handle)->activate(); }

// Audio class: one cycle; no allocation, lock or I/O.
void run(LV2_Handle handle, uint32_t sampleCount) { static_cast<ReverbPlugin*>(handle)->run(sampleCount); }

// Instantiation class: nothing to do; the next activate resets all state.
void deactivate(LV2_Handle) {}

// Instantiation class: frees what instantiate built.
void cleanup(LV2_Handle handle) { ReverbPlugin::destroy(static_cast<ReverbPlugin*>(handle)); }

// Discovery class (any thread, no instance): no extensions.
const void* extensionData(const char*) { return nullptr; }

const LV2_Descriptor Descriptor = {
    TESSARON_URI,
    instantiate,
    connectPort,
    activate,
    run,
    deactivate,
    cleanup,
    extensionData,
};

}  // namespace

// Discovery class: the one descriptor, for index 0.
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &Descriptor : nullptr;
}
