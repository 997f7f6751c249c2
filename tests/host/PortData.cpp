// The bundle's port data as a host reads it through lilv, checked against the
// plug-in's own parameter table and against what hosts rely on: port kinds,
// groups, the side chain, and no required features.
#include "tests/support/LilvHost.h"

#include "plugin/ParameterTable.h"
#include "plugin/wide/WidePortTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

using namespace ts::test;

namespace {

constexpr const char* Lv2 = "http://lv2plug.in/ns/lv2core#";
constexpr const char* Pg = "http://lv2plug.in/ns/ext/port-groups#";

// A lilv URI node that frees itself.
class Uri {
public:
    Uri(const char* prefix, const char* name) {
        const std::string uri = std::string(prefix) + name;
        node_ = lilv_new_uri(LilvBundle::get().world(), uri.c_str());
    }
    ~Uri() { lilv_node_free(node_); }
    Uri(const Uri&) = delete;
    Uri& operator=(const Uri&) = delete;
    const LilvNode* get() const { return node_; }

private:
    LilvNode* node_;
};

const LilvPort* portAt(std::uint32_t index) { return lilv_plugin_get_port_by_index(LilvBundle::get().plugin(), index); }

bool hasProperty(std::uint32_t index, const char* prefix, const char* name) {
    Uri property(prefix, name);
    return lilv_port_has_property(LilvBundle::get().plugin(), portAt(index), property.get());
}

// The single URI value of a port's predicate, or "" when it has none.
std::string portValue(std::uint32_t index, const char* prefix, const char* name) {
    Uri predicate(prefix, name);
    LilvNodes* values = lilv_port_get_value(LilvBundle::get().plugin(), portAt(index), predicate.get());
    std::string result;
    if (values != nullptr && lilv_nodes_size(values) == 1) {
        const LilvNode* v = lilv_nodes_get_first(values);
        if (lilv_node_is_uri(v)) result = lilv_node_as_uri(v);
    }
    lilv_nodes_free(values);
    return result;
}

// The port has at least one value of the predicate, literal or URI.
bool hasValue(std::uint32_t index, const char* prefix, const char* name) {
    Uri predicate(prefix, name);
    LilvNodes* values = lilv_port_get_value(LilvBundle::get().plugin(), portAt(index), predicate.get());
    const bool any = values != nullptr && lilv_nodes_size(values) > 0;
    lilv_nodes_free(values);
    return any;
}

// The suite runs once for each plug-in of the bundle (tests/wide).
bool testsWide() { return std::strcmp(testedUri(), TESSARON_WIDE_URI) == 0; }

class PortData : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(LilvBundle::get().plugin(), nullptr)
            << testedUri() << " not found in " << LilvBundle::get().bundleDir();
    }
};

}  // namespace

// One source of truth: every row of the parameter table and its port in the
// bundle agree on index, symbol, minimum, maximum and default, bit for bit as
// 32-bit floats (0.2, 0.3, 1.3 and 0.6 are written as decimals in the .ttl and
// must parse to the table's nearest floats).
TEST_F(PortData, ParameterTableMatchesBundle) {
    const LilvPlugin* plugin = LilvBundle::get().plugin();
    ASSERT_EQ(lilv_plugin_get_num_ports(plugin), testsWide() ? WidePortCount : PortCount);
    const auto& minimum = LilvBundle::get().minimum();
    const auto& maximum = LilvBundle::get().maximum();
    const auto& defaults = LilvBundle::get().defaults();
    for (std::size_t row = 0; row < ParameterCount; ++row) {
        const ParameterSpec& entry = ParameterTable[row];
        SCOPED_TRACE(entry.symbol);
        EXPECT_EQ(entry.port, ::FirstControlPort + row);
        ASSERT_LT(entry.port, PortCount);
        const auto port = static_cast<std::uint32_t>(entry.port);
        EXPECT_EQ(LilvBundle::get().portIndex(entry.symbol), port);
        EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(plugin, portAt(port))), entry.symbol);
        EXPECT_EQ(minimum[port], entry.minimum);
        EXPECT_EQ(maximum[port], entry.maximum);
        EXPECT_EQ(defaults[port], entry.defaultValue);
    }
}

// Tessaron Wide's own ports: its table's rows against the bundle as the
// shared table's, and what a host shows of each: a name, a tooltip, a unit
// or scale points, a port group that the bundle describes. The classic
// plug-in has none of them.
TEST_F(PortData, WidePortTableMatchesBundle) {
    const LilvPlugin* plugin = LilvBundle::get().plugin();
    if (!testsWide()) {
        for (const WidePortSpec& row : WidePortTable) EXPECT_EQ(LilvBundle::get().portIndex(row.symbol), UINT32_MAX);
        return;
    }
    const auto& minimum = LilvBundle::get().minimum();
    const auto& maximum = LilvBundle::get().maximum();
    const auto& defaults = LilvBundle::get().defaults();
    LilvWorld* world = LilvBundle::get().world();
    for (const WidePortSpec& row : WidePortTable) {
        SCOPED_TRACE(row.symbol);
        const std::uint32_t port = row.port;
        ASSERT_LT(port, lilv_plugin_get_num_ports(plugin));
        EXPECT_EQ(LilvBundle::get().portIndex(row.symbol), port);
        EXPECT_EQ(minimum[port], row.minimum);
        EXPECT_EQ(maximum[port], row.maximum);
        EXPECT_EQ(defaults[port], row.defaultValue);
        EXPECT_TRUE(lilv_port_is_a(plugin, portAt(port), Uri(Lv2, "ControlPort").get()));
        EXPECT_TRUE(lilv_port_is_a(plugin, portAt(port), Uri(Lv2, "InputPort").get()));
        LilvNode* name = lilv_port_get_name(plugin, portAt(port));
        EXPECT_NE(name, nullptr);
        lilv_node_free(name);
        EXPECT_TRUE(hasValue(port, "http://www.w3.org/2000/01/rdf-schema#", "comment"));
        LilvScalePoints* points = lilv_port_get_scale_points(plugin, portAt(port));
        const bool named = points != nullptr && lilv_scale_points_size(points) > 0;
        lilv_scale_points_free(points);
        EXPECT_TRUE(named || hasValue(port, "http://lv2plug.in/ns/extensions/units#", "unit"));
        const std::string group = portValue(port, Pg, "group");
        ASSERT_FALSE(group.empty());
        LilvNode* g = lilv_new_uri(world, group.c_str());
        EXPECT_TRUE(lilv_world_ask(world, g, Uri("http://www.w3.org/1999/02/22-rdf-syntax-ns#", "type").get(),
                                   Uri(Pg, "Group").get()));
        lilv_node_free(g);
    }
}

// Audio ports 0..4 (three inputs, two outputs), then seventeen control
// inputs; main input and output are stereo groups, the auxiliary input a side
// chain in its own group, so hosts don't feed a mono track into all three.
TEST_F(PortData, AudioPortsAndGroups) {
    struct AudioRow {
        std::uint32_t index;
        bool input;
        const char* designation;  // pg: channel
        bool sideChain;
    };
    const AudioRow rows[] = {{InLeft, true, "left", false},
                             {InRight, true, "right", false},
                             {InAux, true, "center", true},
                             {OutLeft, false, "left", false},
                             {OutRight, false, "right", false}};
    for (const AudioRow& r : rows) {
        SCOPED_TRACE(r.index);
        EXPECT_TRUE(lilv_port_is_a(LilvBundle::get().plugin(), portAt(r.index), Uri(Lv2, "AudioPort").get()));
        EXPECT_TRUE(lilv_port_is_a(LilvBundle::get().plugin(), portAt(r.index),
                                   Uri(Lv2, r.input ? "InputPort" : "OutputPort").get()));
        EXPECT_EQ(portValue(r.index, Lv2, "designation"), std::string(Pg) + r.designation);
        EXPECT_EQ(hasProperty(r.index, Lv2, "isSideChain"), r.sideChain);
        EXPECT_FALSE(hasProperty(r.index, Lv2, "connectionOptional"));
    }
    // Left and right of each pair share a group; the aux input's is another.
    const std::string mainIn = portValue(InLeft, Pg, "group");
    const std::string mainOut = portValue(OutLeft, Pg, "group");
    const std::string aux = portValue(InAux, Pg, "group");
    EXPECT_FALSE(mainIn.empty());
    EXPECT_EQ(portValue(InRight, Pg, "group"), mainIn);
    EXPECT_EQ(portValue(OutRight, Pg, "group"), mainOut);
    EXPECT_NE(aux, mainIn);
    EXPECT_FALSE(aux.empty());
    LilvWorld* world = LilvBundle::get().world();
    for (const std::string& group : {mainIn, mainOut}) {
        LilvNode* g = lilv_new_uri(world, group.c_str());
        EXPECT_TRUE(lilv_world_ask(world, g, Uri("http://www.w3.org/1999/02/22-rdf-syntax-ns#", "type").get(),
                                   Uri(Pg, "StereoGroup").get()))
            << group;
        lilv_node_free(g);
    }

    for (std::uint32_t p = ::FirstControlPort; p < TotalPortCount; ++p) {
        EXPECT_TRUE(lilv_port_is_a(LilvBundle::get().plugin(), portAt(p), Uri(Lv2, "ControlPort").get())) << p;
        EXPECT_TRUE(lilv_port_is_a(LilvBundle::get().plugin(), portAt(p), Uri(Lv2, "InputPort").get())) << p;
    }
}

// The plug-in asks nothing of the host: no required feature, no latency port
// (the dry path is undelayed), hard real-time capable, a reverb.
TEST_F(PortData, PluginDescription) {
    const LilvPlugin* plugin = LilvBundle::get().plugin();
    LilvNodes* required = lilv_plugin_get_required_features(plugin);
    EXPECT_EQ(lilv_nodes_size(required), 0u);
    lilv_nodes_free(required);
    EXPECT_TRUE(lilv_plugin_has_feature(plugin, Uri(Lv2, "hardRTCapable").get()));
    EXPECT_FALSE(lilv_plugin_has_latency(plugin));
    EXPECT_TRUE(lilv_world_ask(LilvBundle::get().world(), lilv_plugin_get_uri(plugin),
                               Uri("http://www.w3.org/1999/02/22-rdf-syntax-ns#", "type").get(),
                               Uri(Lv2, "ReverbPlugin").get()));
    LilvNode* name = lilv_plugin_get_name(plugin);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(lilv_node_as_string(name), "Tessaron");
    lilv_node_free(name);
}
