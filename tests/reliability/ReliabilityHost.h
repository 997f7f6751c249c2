// The raw LV2 boundary of the built bundle for the audio-thread scenario hosts:
// lilv finds the plug-in in the bundle and reads its port ranges, then the
// module named by the port data is opened and its lv2_descriptor called, as a
// host does, through the shared host library (tools/lv2host). Header-only and
// independent of the GoogleTest fixtures, because the RealtimeSanitizer host
// is compiled on its own by a different compiler (with the library's sources
// on its command line). Needs TESSARON_BUNDLE_DIR and TESSARON_URI as compile
// definitions; TESSARON_TEST_URI picks another plug-in of the bundle
// (tests/support/TestedPlugin.h).
#pragma once

#include <lilv/lilv.h>
#include <lv2/core/lv2.h>

#include <string>

#include "tests/reliability/Scenarios.h"
#include "tests/support/TestedPlugin.h"
#include "tools/lv2host/World.h"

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
        lv2host::World world;
        world.loadBundle(a.bundlePath);
        const LilvPlugin* plugin = world.find(ts::test::testedUri());
        // The shared ports; a voicing's own control ports after them stay
        // unconnected here and read as their defaults.
        if (plugin != nullptr && lilv_plugin_get_num_ports(plugin) >= FirstControl + ControlCount) {
            const lv2host::PortRanges r = lv2host::portRanges(plugin);
            for (std::uint32_t i = 0; i < ControlCount; ++i) {
                a.ranges.minimum[i] = r.minimum[FirstControl + i];
                a.ranges.maximum[i] = r.maximum[FirstControl + i];
                a.ranges.defaults[i] = r.defaults[FirstControl + i];
            }
            // Kept open for the life of the process, as hosts keep modules.
            a.entry = lv2host::Module::open(lv2host::libraryPath(plugin)).entry;
            a.descriptor = a.entry ? a.entry(0) : nullptr;
        }
        return a;
    }
};

}  // namespace rel
