// The Wide voicing's LV2 boundary: its own module, one descriptor at index 0.
#include <lv2/core/lv2.h>

#include "plugin/wide/WidePlugin.h"

namespace {

LV2_Handle instantiate(const LV2_Descriptor*, double sampleRate, const char*, const LV2_Feature* const*) {
    return WidePlugin::create(sampleRate);
}

void connectPort(LV2_Handle handle, uint32_t port, void* data) {
    static_cast<WidePlugin*>(handle)->connectPort(port, data);
}

void activate(LV2_Handle handle) { static_cast<WidePlugin*>(handle)->activate(); }

void run(LV2_Handle handle, uint32_t sampleCount) { static_cast<WidePlugin*>(handle)->run(sampleCount); }

void deactivate(LV2_Handle) {}

void cleanup(LV2_Handle handle) { WidePlugin::destroy(static_cast<WidePlugin*>(handle)); }

const void* extensionData(const char*) { return nullptr; }

const LV2_Descriptor Descriptor = {
    TESSARON_WIDE_URI, instantiate, connectPort, activate, run, deactivate, cleanup, extensionData,
};

}  // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &Descriptor : nullptr;
}
