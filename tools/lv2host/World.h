// What every LV2 host of this project repeats: a lilv world, a plug-in found
// by URI in a bundle folder or on LV2_PATH, the port table as the description
// data declares it, and the module opened by hand for the raw C interface.
// Used by the render command and the benchmark (tools/), and by the test
// hosts (tests/support, tests/reliability, fuzz, scripts/soak).
#pragma once

#include <lilv/lilv.h>
#include <lv2/core/lv2.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace lv2host {

// One lilv world. Bundles load in call order, and lilv keeps the first plug-in
// of a URI, so bundles loaded before loadAll() take precedence over copies
// installed on LV2_PATH.
class World {
public:
    World();
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    LilvWorld* get() const { return world_; }

    // Loads the bundle in folder `dir` (with or without a trailing slash).
    // False, and nothing loaded, when the folder holds no readable
    // manifest.ttl (a bundle not built yet, say).
    bool loadBundle(const std::string& dir);
    // Every bundle on LV2_PATH, or on the system's default path without it.
    void loadAll();

    // Null when no loaded bundle describes `uri`.
    const LilvPlugin* find(const std::string& uri) const;

    // A new node for `uri`; the caller frees it.
    LilvNode* uri(const char* uri) const { return lilv_new_uri(world_, uri); }

private:
    LilvWorld* world_;
};

// Local path of a file URI node; empty for null or a URI that is not a file.
std::string filePath(const LilvNode* fileUri);
inline std::string libraryPath(const LilvPlugin* plugin) {
    return plugin != nullptr ? filePath(lilv_plugin_get_library_uri(plugin)) : std::string();
}
inline std::string bundlePath(const LilvPlugin* plugin) {
    return plugin != nullptr ? filePath(lilv_plugin_get_bundle_uri(plugin)) : std::string();
}

// Port number of a symbol, or UINT32_MAX when the plug-in has none.
std::uint32_t portIndex(const World& world, const LilvPlugin* plugin, const char* symbol);

// lv2:minimum, lv2:maximum and lv2:default of every port, indexed by port
// number; NaN where a port declares none.
struct PortRanges {
    std::vector<float> minimum;
    std::vector<float> maximum;
    std::vector<float> defaults;
};
PortRanges portRanges(const LilvPlugin* plugin);

// One control input port as the description data declares it. `value` is the
// port buffer the host connects: it starts at the default.
struct ControlPort {
    std::uint32_t index;  // LV2 port index
    std::string symbol;   // lv2:symbol
    std::string name;     // lv2:name; empty where none is declared
    float minimum;        // host units, NaN where none is declared
    float maximum;
    float defaultValue;  // lv2:default, else the minimum, else 0
    float value;         // the port buffer: read by the plug-in in run
    bool setByUser;      // a host's user or a preset wrote it (not just the default)
    bool integer;        // lv2:integer (also lv2:toggled, lv2:enumeration)
    bool enumeration;
    std::vector<std::pair<std::string, float>> scalePoints;  // label, value; by value
};

// The control inputs in port order.
std::vector<ControlPort> controlInputs(const World& world, const LilvPlugin* plugin);

// The plug-in's binary, opened with dlopen as a host opens it, and its
// exported lv2_descriptor. Closed by close(); a host that keeps modules for
// the life of the process never calls it.
struct Module {
    void* handle = nullptr;
    LV2_Descriptor_Function entry = nullptr;  // null when the module or symbol is missing

    static Module open(const std::string& path);
    void close();
};

}  // namespace lv2host
