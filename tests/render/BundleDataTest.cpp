// The bundle's description data as a host reads it through lilv: the texts
// hosts show (tooltips, short description, maintainer), the version from the
// one place it is set, and presets a host can apply the way jalv does, with
// no step that loads each preset first.
#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/presets/presets.h>
#include <lv2/urid/urid.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace {

constexpr const char* Rdfs = "http://www.w3.org/2000/01/rdf-schema#";
constexpr const char* Doap = "http://usefulinc.com/ns/doap#";
constexpr const char* Foaf = "http://xmlns.com/foaf/0.1/";
constexpr const char* Lv2 = "http://lv2plug.in/ns/lv2core#";

// One world holding the built bundle only, as a host that has just scanned it.
class BundleData : public ::testing::Test {
protected:
    void SetUp() override {
        world = lilv_world_new();
        LilvNode* bundle = lilv_new_file_uri(world, nullptr, TESSARON_BUNDLE_DIR "/");
        lilv_world_load_bundle(world, bundle);
        lilv_node_free(bundle);
        LilvNode* uri = lilv_new_uri(world, TESSARON_URI);
        plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
        lilv_node_free(uri);
        ASSERT_NE(plugin, nullptr);
        // lilv reads the plug-in's own data (its rdfs:seeAlso files) on the
        // first question about it, as a host's first look at its ports does.
        ASSERT_GT(lilv_plugin_get_num_ports(plugin), 0u);
    }
    void TearDown() override { lilv_world_free(world); }

    LilvNode* uri(const std::string& base, const char* name) { return lilv_new_uri(world, (base + name).c_str()); }
    // The first value of `predicate` on `subject`, as text ("" when none).
    std::string get(const LilvNode* subject, LilvNode* predicate) {
        LilvNode* v = lilv_world_get(world, subject, predicate, nullptr);
        std::string text = v ? lilv_node_as_string(v) : "";
        lilv_node_free(v);
        lilv_node_free(predicate);
        return text;
    }

    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
};

TEST_F(BundleData, PluginAndEveryPortCarryTheTextsHostsShow) {
    const LilvNode* p = lilv_plugin_get_uri(plugin);
    EXPECT_GT(get(p, uri(Rdfs, "comment")).size(), 40u);
    EXPECT_FALSE(get(p, uri(Doap, "shortdesc")).empty());
    LilvNode* maintainerPred = uri(Doap, "maintainer");
    LilvNode* maintainer = lilv_world_get(world, p, maintainerPred, nullptr);
    lilv_node_free(maintainerPred);
    ASSERT_NE(maintainer, nullptr);
    EXPECT_EQ(get(maintainer, uri(Foaf, "mbox")).rfind("mailto:", 0), 0u);
    lilv_node_free(maintainer);
    LilvNode* comment = uri(Rdfs, "comment");
    for (std::uint32_t i = 0; i < lilv_plugin_get_num_ports(plugin); ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        LilvNode* text = lilv_port_get(plugin, port, comment);
        EXPECT_NE(text, nullptr) << lilv_node_as_string(lilv_port_get_symbol(plugin, port));
        lilv_node_free(text);
    }
    lilv_node_free(comment);
}

// Both voicings: lv2:minorVersion and lv2:microVersion are the project
// version's minor and patch numbers (the ones tessaron-render --version
// prints), a release as LV2 reads it (minor even and non-zero, micro even),
// and one lv2:project, named, groups them.
TEST_F(BundleData, BothVoicingsAreOneReleasedProject) {
    int major = 0, minor = -1, patch = -1;
    ASSERT_EQ(std::sscanf(TESSARON_VERSION, "%d.%d.%d", &major, &minor, &patch), 3);
    EXPECT_TRUE(minor > 0 && minor % 2 == 0 && patch % 2 == 0) << TESSARON_VERSION;
    std::string project;
    for (const char* voicing : {TESSARON_URI, TESSARON_WIDE_URI}) {
        LilvNode* u = lilv_new_uri(world, voicing);
        const LilvPlugin* p = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), u);
        lilv_node_free(u);
        ASSERT_NE(p, nullptr) << voicing;
        ASSERT_GT(lilv_plugin_get_num_ports(p), 0u);  // loads its own data, as in SetUp
        const LilvNode* pu = lilv_plugin_get_uri(p);
        EXPECT_EQ(get(pu, uri(Lv2, "minorVersion")), std::to_string(minor)) << voicing;
        EXPECT_EQ(get(pu, uri(Lv2, "microVersion")), std::to_string(patch)) << voicing;
        LilvNode* node = lilv_plugin_get_project(p);
        ASSERT_NE(node, nullptr) << voicing;
        if (project.empty()) project = lilv_node_as_uri(node);
        EXPECT_EQ(lilv_node_as_uri(node), project) << voicing;
        EXPECT_EQ(get(node, uri(Doap, "name")), "Tessaron") << voicing;
        lilv_node_free(node);
    }
}

LV2_URID mapUri(LV2_URID_Map_Handle handle, const char* uri) {
    auto* ids = static_cast<std::map<std::string, LV2_URID>*>(handle);
    return ids->emplace(uri, static_cast<LV2_URID>(ids->size() + 1)).first->second;
}

void countPort(const char*, void* count, const void*, std::uint32_t, std::uint32_t) { ++*static_cast<int*>(count); }

// Each preset's thirteen port values are there as soon as the plug-in's own
// data is: presets.ttl is in the plug-in's rdfs:seeAlso, so nothing has to
// load the preset resources first.
TEST_F(BundleData, PresetsApplyWithoutLoadingThemFirst) {
    std::map<std::string, LV2_URID> ids;
    LV2_URID_Map map{&ids, mapUri};
    LilvNode* presetClass = lilv_new_uri(world, LV2_PRESETS__Preset);
    LilvNodes* presets = lilv_plugin_get_related(plugin, presetClass);
    EXPECT_EQ(lilv_nodes_size(presets), 8u);
    LILV_FOREACH(nodes, it, presets) {
        const LilvNode* preset = lilv_nodes_get(presets, it);
        LilvState* state = lilv_state_new_from_world(world, &map, preset);
        ASSERT_NE(state, nullptr) << lilv_node_as_uri(preset);
        int ports = 0;
        lilv_state_emit_port_values(state, countPort, &ports);
        EXPECT_EQ(ports, 13) << lilv_node_as_uri(preset);
        lilv_state_free(state);
    }
    lilv_nodes_free(presets);
    lilv_node_free(presetClass);
}

// Label -> (symbol -> value) of every preset that applies to `pluginUri`.
using PresetValues = std::map<std::string, std::map<std::string, float>>;
struct Collected {
    std::map<std::string, float>* values;
};
void collectPort(const char* symbol, void* data, const void* value, uint32_t size, uint32_t) {
    float v = 0.0f;
    if (size == sizeof v) std::memcpy(&v, value, sizeof v);
    (*static_cast<Collected*>(data)->values)[symbol] = v;
}

PresetValues presetValues(LilvWorld* world, const char* pluginUri) {
    std::map<std::string, LV2_URID> ids;
    LV2_URID_Map map{&ids, mapUri};
    LilvNode* uri = lilv_new_uri(world, pluginUri);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    lilv_node_free(uri);
    PresetValues result;
    if (plugin == nullptr) return result;
    LilvNode* presetClass = lilv_new_uri(world, LV2_PRESETS__Preset);
    LilvNodes* presets = lilv_plugin_get_related(plugin, presetClass);
    LILV_FOREACH(nodes, it, presets) {
        LilvState* state = lilv_state_new_from_world(world, &map, lilv_nodes_get(presets, it));
        if (state == nullptr) continue;
        const char* label = lilv_state_get_label(state);
        Collected c{&result[label ? label : "?"]};
        EXPECT_TRUE(c.values->empty()) << pluginUri << ": two presets labelled " << label;
        lilv_state_emit_port_values(state, collectPort, &c);
        lilv_state_free(state);
    }
    lilv_nodes_free(presets);
    lilv_node_free(presetClass);
    return result;
}

// Both voicings list the same preset names, each once, with the same values
// but for the wet level, which the Wide presets set to the classic preset's
// loudness, and the Wide copy's own width, size and spread: Wide's tail is
// decorrelated already, so a copy needs no width above 100 %, and a small
// room may be made larger at the same decay to leave enough modes. The wet
// level moves within 2 dB (the voicings are equally loud at the defaults)
// where the geometry is the classic's, within 6 dB where it is not.
TEST_F(BundleData, WideVoicingHasEveryPresetUnderTheSameNameAndValues) {
    const PresetValues classic = presetValues(world, TESSARON_URI);
    const PresetValues wide = presetValues(world, TESSARON_WIDE_URI);
    ASSERT_EQ(classic.size(), 8u);
    ASSERT_EQ(wide.size(), classic.size());
    for (const auto& [label, values] : classic) {
        const auto w = wide.find(label);
        ASSERT_NE(w, wide.end()) << label;
        const bool ownGeometry =
            w->second.at("size") != values.at("size") || w->second.at("spread") != values.at("spread");
        for (const auto& [symbol, value] : values) {
            const float v = w->second.at(symbol);
            if (symbol == "wet") {
                const float range = ownGeometry ? 6.0f : 2.0f;
                EXPECT_GE(v, value - range) << label;
                EXPECT_LE(v, value + range) << label;
            } else if (symbol == "width") {
                EXPECT_TRUE(v == value || v == 100.0f) << label << ": width " << v;
            } else if (symbol != "size" && symbol != "spread") {
                EXPECT_EQ(v, value) << label << " " << symbol;
            }
        }
        EXPECT_EQ(w->second.size(), values.size()) << label;
    }
}

}  // namespace
