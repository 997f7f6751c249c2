// The raw LV2 boundary of the built bundle for the audio-thread scenario hosts:
// lilv finds the plug-in in the bundle and reads its port ranges, then the
// module named by the port data is opened and its lv2_descriptor called, as a
// host does. Header-only and independent of the GoogleTest fixtures, because
// the RealtimeSanitizer host is compiled on its own by a different compiler.
// Needs TESSARON_BUNDLE_DIR and TESSARON_URI as compile definitions.
#pragma once

#include <dlfcn.h>
#include <lilv/lilv.h>
#include <lv2/core/lv2.h>

#include <string>

#include "tests/reliability/Scenarios.h"

namespace rel {

struct HostAccess {
    LV2_Descriptor_Function entry = nullptr;  // the module's lv2_descriptor
    const LV2_Descriptor* descriptor = nullptr;
    ControlRanges ranges;
    const char* bundlePath = TESSARON_BUNDLE_DIR "/";

    // Loaded once per process; descriptor stays null when anything is missing.
    static const HostAccess& get() {
        static const HostAccess access = load();
        return access;
    }

private:
    static HostAccess load() {
        HostAccess a;
        LilvWorld* world = lilv_world_new();
        LilvNode* bundle = lilv_new_file_uri(world, nullptr, a.bundlePath);
        lilv_world_load_bundle(world, bundle);
        LilvNode* uri = lilv_new_uri(world, TESSARON_URI);
        const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
        if (plugin != nullptr && lilv_plugin_get_num_ports(plugin) == FirstControl + ControlCount) {
            float minimum[FirstControl + ControlCount];
            float maximum[FirstControl + ControlCount];
            float defaults[FirstControl + ControlCount];
            lilv_plugin_get_port_ranges_float(plugin, minimum, maximum, defaults);
            for (std::uint32_t i = 0; i < ControlCount; ++i) {
                a.ranges.minimum[i] = minimum[FirstControl + i];
                a.ranges.maximum[i] = maximum[FirstControl + i];
                a.ranges.defaults[i] = defaults[FirstControl + i];
            }
            char* path = lilv_file_uri_parse(lilv_node_as_uri(lilv_plugin_get_library_uri(plugin)), nullptr);
            // Kept open for the life of the process, as hosts keep modules.
            void* module = path ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
            lilv_free(path);
            a.entry = module ? reinterpret_cast<LV2_Descriptor_Function>(dlsym(module, "lv2_descriptor")) : nullptr;
            a.descriptor = a.entry ? a.entry(0) : nullptr;
        }
        lilv_node_free(uri);
        lilv_node_free(bundle);
        lilv_world_free(world);
        return a;
    }
};

}  // namespace rel
