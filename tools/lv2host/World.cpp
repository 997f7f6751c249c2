/*
 * Wraps lilv and the dynamic loader for hosts. A World loads bundles, find() looks a plug-in up in
 * them, and the free functions read paths, port numbers, ranges and control inputs from its
 * description. Module works apart from lilv: it takes a library path and yields the raw descriptor
 * function. The plug-in pointers belong to the lilv world, so they must not be used after their
 * World is destroyed.
 */
#include "tools/lv2host/World.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lv2host {

World::World() : world_(lilv_world_new()) {}

World::~World() {
    if (world_ != nullptr) lilv_world_free(world_);
}

bool World::loadBundle(const std::string& dir) {
    if (dir.empty()) return false;
    std::string folder = dir;
    if (folder.back() != '/') folder += '/';  // lilv wants a folder URI with a trailing slash
    // lilv's load call returns no result, so this test is what lets the caller learn that the
    // bundle is absent.
    if (access((folder + "manifest.ttl").c_str(), R_OK) != 0) return false;
    LilvNode* node = lilv_new_file_uri(world_, nullptr, folder.c_str());
    lilv_world_load_bundle(world_, node);
    lilv_node_free(node);
    return true;
}

void World::loadAll() { lilv_world_load_all(world_); }

const LilvPlugin* World::find(const std::string& uri) const {
    LilvNode* node = lilv_new_uri(world_, uri.c_str());
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), node);
    // Only the lookup node is ours to free; the plug-in stays the property of the world.
    lilv_node_free(node);
    return plugin;
}

std::string filePath(const LilvNode* fileUri) {
    if (fileUri == nullptr) return {};
    char* path = lilv_file_uri_parse(lilv_node_as_uri(fileUri), nullptr);
    if (path == nullptr) return {};
    // lilv allocates the parsed path, so it is copied into the result and then released with
    // lilv's own free function.
    std::string result(path);
    lilv_free(path);
    return result;
}

std::uint32_t portIndex(const World& world, const LilvPlugin* plugin, const char* symbol) {
    if (plugin == nullptr) return UINT32_MAX;
    LilvNode* sym = lilv_new_string(world.get(), symbol);
    const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin, sym);
    lilv_node_free(sym);
    // Port 0 is a valid index, so a missing port is reported as UINT32_MAX instead.
    return port != nullptr ? lilv_port_get_index(plugin, port) : UINT32_MAX;
}

PortRanges portRanges(const LilvPlugin* plugin) {
    const std::uint32_t count = lilv_plugin_get_num_ports(plugin);
    PortRanges r{std::vector<float>(count), std::vector<float>(count), std::vector<float>(count)};
    lilv_plugin_get_port_ranges_float(plugin, r.minimum.data(), r.maximum.data(), r.defaults.data());
    return r;
}

// Builds the class and property nodes once for the whole port loop and frees them at the end.
// Audio ports and control outputs are skipped, so a position in the result can differ from the
// port number; `index` keeps the latter.
std::vector<ControlPort> controlInputs(const World& world, const LilvPlugin* plugin) {
    LilvNode* controlClass = world.uri(LV2_CORE__ControlPort);
    LilvNode* inputClass = world.uri(LV2_CORE__InputPort);
    LilvNode* integerProperty = world.uri(LV2_CORE__integer);
    LilvNode* toggledProperty = world.uri(LV2_CORE__toggled);
    LilvNode* enumerationProperty = world.uri(LV2_CORE__enumeration);
    const PortRanges ranges = portRanges(plugin);
    std::vector<ControlPort> controls;
    for (std::uint32_t i = 0; i < ranges.minimum.size(); ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        if (!lilv_port_is_a(plugin, port, controlClass) || !lilv_port_is_a(plugin, port, inputClass)) continue;
        const float minimum = ranges.minimum[i];
        float def = ranges.defaults[i];
        // With a minimum of 20 and no default, the port starts at 20; with neither, at 0. The
        // plug-in thus does not read NaN from an undeclared default.
        if (std::isnan(def)) def = std::isnan(minimum) ? 0.0f : minimum;
        LilvNode* nameNode = lilv_port_get_name(plugin, port);
        // The initialisers follow the field order of ControlPort, so a change there must be
        // matched here. `def` appears twice, as the default and as the starting value. The strings
        // are copies, which allows the name node to be freed below; the symbol node belongs to the
        // port and is not freed.
        ControlPort c{i,
                      lilv_node_as_string(lilv_port_get_symbol(plugin, port)),
                      nameNode != nullptr ? lilv_node_as_string(nameNode) : "",
                      minimum,
                      ranges.maximum[i],
                      def,
                      def,
                      false,
                      false,
                      false,
                      {}};
        lilv_node_free(nameNode);
        c.enumeration = lilv_port_has_property(plugin, port, enumerationProperty);
        // Enumerations and toggles count as integer controls even when lv2:integer is not
        // declared.
        c.integer = c.enumeration || lilv_port_has_property(plugin, port, integerProperty) ||
                    lilv_port_has_property(plugin, port, toggledProperty);
        if (LilvScalePoints* points = lilv_port_get_scale_points(plugin, port)) {
            LILV_FOREACH(scale_points, it, points) {
                const LilvScalePoint* sp = lilv_scale_points_get(points, it);
                const LilvNode* label = lilv_scale_point_get_label(sp);
                c.scalePoints.emplace_back(label != nullptr ? lilv_node_as_string(label) : "",
                                           lilv_node_as_float(lilv_scale_point_get_value(sp)));
            }
            lilv_scale_points_free(points);
            // lilv gives scale points in no useful order, so they are sorted by value, lowest
            // first.
            std::sort(c.scalePoints.begin(), c.scalePoints.end(),
                      [](const auto& a, const auto& b) { return a.second < b.second; });
        }
        controls.push_back(std::move(c));
    }
    for (LilvNode* n : {controlClass, inputClass, integerProperty, toggledProperty, enumerationProperty})
        lilv_node_free(n);
    return controls;
}

Module Module::open(const std::string& path) {
    Module m;
    if (path.empty()) return m;
    // RTLD_NOW resolves all function symbols here, so an unresolved one fails the open rather than
    // a later call. RTLD_LOCAL keeps the module's symbols out of the lookups of libraries loaded
    // afterwards.
    m.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m.handle == nullptr) return m;
    // A library without this symbol leaves `entry` null but `handle` set, so it still needs
    // close().
    void* symbol = dlsym(m.handle, "lv2_descriptor");
    static_assert(sizeof(symbol) == sizeof(m.entry));
    std::memcpy(&m.entry, &symbol, sizeof(m.entry));  // object to function pointer, POSIX-sanctioned
    return m;
}

void Module::close() {
    if (handle != nullptr) dlclose(handle);
    // Both pointers are cleared so that a second close() on this object does nothing and the
    // unloaded function cannot be called through it.
    handle = nullptr;
    entry = nullptr;
}

}  // namespace lv2host
