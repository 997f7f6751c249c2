// The LV2 boundary: the one exported entry point and its descriptor.
#include <lv2/core/lv2.h>

#include "plugin/ReverbPlugin.h"

#ifndef TESSARON_URI
#error "TESSARON_URI (set in CMakeLists.txt) must name the plug-in"
#endif

namespace {

LV2_Handle instantiate(const LV2_Descriptor*, double sampleRate, const char*, const LV2_Feature* const*) {
    return ReverbPlugin::create(sampleRate);
}

void connectPort(LV2_Handle handle, uint32_t port, void* data) {
    static_cast<ReverbPlugin*>(handle)->connectPort(port, data);
}

void activate(LV2_Handle handle) { static_cast<ReverbPlugin*>(handle)->activate(); }

void run(LV2_Handle handle, uint32_t sampleCount) { static_cast<ReverbPlugin*>(handle)->run(sampleCount); }

void deactivate(LV2_Handle) {}

void cleanup(LV2_Handle handle) { ReverbPlugin::destroy(static_cast<ReverbPlugin*>(handle)); }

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

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &Descriptor : nullptr;
}
