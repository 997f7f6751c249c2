// The LV2 boundary of an instance type: the descriptor's callbacks, the same
// for every voicing. Instance provides create(rate) (null when the rate is
// unusable or memory cannot be had) and destroy(instance); connectPort,
// activate and run are the shared instance record's.
#pragma once

#include <lv2/core/lv2.h>

#include "plugin/ReverbPlugin.h"

namespace lv2_boundary {

// Threading classes as LV2 defines them. Instantiation-class calls never run
// concurrently with run on the same instance; audio-class calls must not
// allocate, lock, wait or do I/O.
template <class Instance>
struct Callbacks {
    // Instantiation class: builds every buffer (the only place that allocates).
    // An instance type that takes host features gets them.
    static LV2_Handle instantiate(const LV2_Descriptor*, double sampleRate, const char*,
                                  const LV2_Feature* const* features) {
        if constexpr (requires { Instance::create(sampleRate, features); }) {
            return Instance::create(sampleRate, features);
        } else {
            return Instance::create(sampleRate);
        }
    }

    // Audio class: stores one pointer, nothing else.
    static void connectPort(LV2_Handle handle, uint32_t port, void* data) {
        static_cast<ReverbPlugin*>(static_cast<Instance*>(handle))->connectPort(port, data);
    }

    // Instantiation class: reads every control port and brings the engine to rest.
    static void activate(LV2_Handle handle) { static_cast<Instance*>(handle)->activate(); }

    // Audio class: one cycle; no allocation, lock or I/O.
    static void run(LV2_Handle handle, uint32_t sampleCount) { static_cast<Instance*>(handle)->run(sampleCount); }

    // Instantiation class: nothing to do; the next activate resets all state.
    static void deactivate(LV2_Handle) {}

    // Instantiation class: frees what instantiate built.
    static void cleanup(LV2_Handle handle) { Instance::destroy(static_cast<Instance*>(handle)); }

    // Discovery class (any thread, no instance): no extensions.
    static const void* extensionData(const char*) { return nullptr; }
};

template <class Instance>
constexpr LV2_Descriptor descriptor(const char* uri) {
    using C = Callbacks<Instance>;
    return {uri, C::instantiate, C::connectPort, C::activate, C::run, C::deactivate, C::cleanup, C::extensionData};
}

}  // namespace lv2_boundary
