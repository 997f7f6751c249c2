#include "tools/bench/Host.h"

#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/parameters/parameters.h>
#include <lv2/port-props/port-props.h>
#include <lv2/resize-port/resize-port.h>
#include <lv2/state/state.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace bench {

UridMap::UridMap() {
    mapData.handle = this;
    mapData.map = [](LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*>(h)->map(uri); };
    unmapData.handle = this;
    unmapData.unmap = [](LV2_URID_Unmap_Handle h, LV2_URID u) { return static_cast<UridMap*>(h)->unmap(u); };
}

LV2_URID UridMap::map(const char* uri) {
    auto it = ids.find(uri);
    if (it != ids.end()) return it->second;
    uris.emplace_back(uri);
    const auto id = static_cast<LV2_URID>(uris.size());
    ids.emplace(uri, id);
    return id;
}

const char* UridMap::unmap(LV2_URID urid) const {
    return (urid == 0 || urid > uris.size()) ? nullptr : uris[urid - 1].c_str();
}

Host::Host(const std::vector<std::string>& extraBundles) {
    world = lilv_world_new();
    for (const std::string& dir : extraBundles) {
        std::string path = dir;
        if (path.empty() || path.back() != '/') path += '/';
        if (std::FILE* f = std::fopen((path + "manifest.ttl").c_str(), "r")) std::fclose(f);
        else continue;  // not built (yet): the plug-in is then reported as not installed
        LilvNode* node = lilv_new_file_uri(world, nullptr, path.c_str());
        lilv_world_load_bundle(world, node);
        loadedBundles.push_back(node);
    }
    // After the build tree's bundles: lilv keeps the first plug-in of a URI,
    // so a copy installed on LV2_PATH cannot stand in for the one just built.
    lilv_world_load_all(world);
    audioClass = lilv_new_uri(world, LV2_CORE__AudioPort);
    controlClass = lilv_new_uri(world, LV2_CORE__ControlPort);
    atomClass = lilv_new_uri(world, LV2_ATOM__AtomPort);
    cvClass = lilv_new_uri(world, LV2_CORE__CVPort);
    inputClass = lilv_new_uri(world, LV2_CORE__InputPort);
    outputClass = lilv_new_uri(world, LV2_CORE__OutputPort);
    minimumSize = lilv_new_uri(world, LV2_RESIZE_PORT__minimumSize);
    integerProperty = lilv_new_uri(world, LV2_CORE__integer);
    toggledProperty = lilv_new_uri(world, LV2_CORE__toggled);
    enumerationProperty = lilv_new_uri(world, LV2_CORE__enumeration);
    atomSequence = urids.map(LV2_ATOM__Sequence);
    atomChunk = urids.map(LV2_ATOM__Chunk);
    atomInt = urids.map(LV2_ATOM__Int);
    atomFloat = urids.map(LV2_ATOM__Float);
    atomDouble = urids.map(LV2_ATOM__Double);
}

Host::~Host() {
    for (LilvNode* n : {audioClass, controlClass, atomClass, cvClass, inputClass, outputClass, minimumSize,
                        integerProperty, toggledProperty, enumerationProperty})
        lilv_node_free(n);
    for (LilvNode* n : loadedBundles) lilv_node_free(n);
    lilv_world_free(world);
}

const LilvPlugin* Host::findPlugin(const std::string& uri) const {
    LilvNode* node = lilv_new_uri(world, uri.c_str());
    const LilvPlugin* p = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), node);
    lilv_node_free(node);
    return p;
}

namespace {

bool isPowerOfTwo(std::uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

// Required features this host satisfies. The block length is the same in
// every cycle, so fixedBlockLength holds; powerOf2BlockLength holds when the
// chosen block is one.
bool supported(const char* feature, std::uint32_t blockFrames) {
    static const char* const always[] = {
        LV2_URID__map, LV2_URID__unmap, LV2_OPTIONS__options, LV2_BUF_SIZE__boundedBlockLength,
        LV2_BUF_SIZE__fixedBlockLength, LV2_WORKER__schedule, LV2_CORE__hardRTCapable, LV2_CORE__isLive,
        LV2_CORE__inPlaceBroken,  // inputs and outputs are always separate buffers here
        LV2_PORT_PROPS__supportsStrictBounds,  // control values stay inside their ranges
    };
    for (const char* f : always)
        if (std::strcmp(feature, f) == 0) return true;
    return std::strcmp(feature, LV2_BUF_SIZE__powerOf2BlockLength) == 0 && isPowerOfTwo(blockFrames);
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

std::unique_ptr<Instance> Instance::create(Host& host, const LilvPlugin* plugin, double rateHz,
                                           std::uint32_t blockFrames, std::string& error) {
    std::unique_ptr<Instance> self(new Instance(host));
    self->blockFrames = blockFrames;
    self->plugin = plugin;
    self->uri = lilv_node_as_uri(lilv_plugin_get_uri(plugin));
    LilvNode* nameNode = lilv_plugin_get_name(plugin);
    self->name = nameNode ? lilv_node_as_string(nameNode) : self->uri;
    lilv_node_free(nameNode);
    if (const LilvNode* lib = lilv_plugin_get_library_uri(plugin)) {
        if (char* path = lilv_file_uri_parse(lilv_node_as_uri(lib), nullptr)) {
            self->binary = path;
            lilv_free(path);
        }
    }

    LilvNodes* required = lilv_plugin_get_required_features(plugin);
    LILV_FOREACH (nodes, i, required) {
        const char* f = lilv_node_as_uri(lilv_nodes_get(required, i));
        if (!supported(f, blockFrames)) {
            error = std::string("needs feature ") + f;
            lilv_nodes_free(required);
            return nullptr;
        }
    }
    lilv_nodes_free(required);

    Instance& s = *self;
    s.minBlock = 0;
    s.maxBlock = static_cast<std::int32_t>(blockFrames);
    s.nominalBlock = static_cast<std::int32_t>(blockFrames);
    s.sequenceSize = static_cast<std::int32_t>(host.sequenceBytes);
    s.rateFloat = static_cast<float>(rateHz);
    UridMap& u = host.urids;
    const LV2_URID intType = host.atomInt;
    s.options[0] = {LV2_OPTIONS_INSTANCE, 0, u.map(LV2_BUF_SIZE__minBlockLength), sizeof(std::int32_t), intType, &s.minBlock};
    s.options[1] = {LV2_OPTIONS_INSTANCE, 0, u.map(LV2_BUF_SIZE__maxBlockLength), sizeof(std::int32_t), intType, &s.maxBlock};
    s.options[2] = {LV2_OPTIONS_INSTANCE, 0, u.map(LV2_BUF_SIZE__nominalBlockLength), sizeof(std::int32_t), intType,
                    &s.nominalBlock};
    s.options[3] = {LV2_OPTIONS_INSTANCE, 0, u.map(LV2_BUF_SIZE__sequenceSize), sizeof(std::int32_t), intType,
                    &s.sequenceSize};
    s.options[4] = {LV2_OPTIONS_INSTANCE, 0, u.map(LV2_PARAMETERS__sampleRate), sizeof(float), host.atomFloat,
                    &s.rateFloat};
    s.options[5] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
    s.schedule.handle = &s;
    s.schedule.schedule_work = &Instance::scheduleWork;
    s.mapFeature = {LV2_URID__map, u.mapFeature()};
    s.unmapFeature = {LV2_URID__unmap, u.unmapFeature()};
    s.optionsFeature = {LV2_OPTIONS__options, s.options};
    s.boundedFeature = {LV2_BUF_SIZE__boundedBlockLength, nullptr};
    s.scheduleFeature = {LV2_WORKER__schedule, &s.schedule};
    s.features[0] = &s.mapFeature;
    s.features[1] = &s.unmapFeature;
    s.features[2] = &s.optionsFeature;
    s.features[3] = &s.boundedFeature;
    s.features[4] = &s.scheduleFeature;
    s.features[5] = nullptr;

    timespec t0{}, t1{};
    clock_gettime(CLOCK_MONOTONIC, &t0);
    s.instance = lilv_plugin_instantiate(plugin, rateHz, s.features);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    s.instantiateNs = static_cast<double>(t1.tv_sec - t0.tv_sec) * 1e9 + static_cast<double>(t1.tv_nsec - t0.tv_nsec);
    if (!s.instance) {
        error = "instantiate returned null";
        return nullptr;
    }
    s.worker = static_cast<const LV2_Worker_Interface*>(
        lilv_instance_get_extension_data(s.instance, LV2_WORKER__interface));

    // Ports. Control inputs start at their declared default (minimum, or 0,
    // where none is declared).
    const std::uint32_t portCount = lilv_plugin_get_num_ports(plugin);
    std::vector<float> mins(portCount), maxs(portCount), defs(portCount);
    lilv_plugin_get_port_ranges_float(plugin, mins.data(), maxs.data(), defs.data());
    std::uint32_t inputsSeen = 0, outputsSeen = 0;
    s.controlOutputs.assign(portCount, 0.0f);
    s.controlPorts.reserve(portCount);  // values are connected by address: no reallocation after this
    for (std::uint32_t i = 0; i < portCount; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        const bool isInput = lilv_port_is_a(plugin, port, host.inputClass);
        if (lilv_port_is_a(plugin, port, host.audioClass)) {
            if (isInput && inputsSeen < 2) {
                s.audioIn[inputsSeen++] = i;
            } else if (!isInput && outputsSeen < 2) {
                s.audioOut[outputsSeen++] = i;
            } else {
                s.scratchAudio.emplace_back(blockFrames, 0.0f);
                lilv_instance_connect_port(s.instance, i, s.scratchAudio.back().data());
            }
        } else if (lilv_port_is_a(plugin, port, host.controlClass)) {
            if (isInput) {
                ControlPort c;
                c.index = i;
                c.symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
                LilvNode* n = lilv_port_get_name(plugin, port);
                c.name = n ? lilv_node_as_string(n) : c.symbol;
                lilv_node_free(n);
                c.minimum = std::isnan(mins[i]) ? 0.0f : mins[i];
                c.maximum = std::isnan(maxs[i]) ? c.minimum : maxs[i];
                c.defaultValue = !std::isnan(defs[i]) ? defs[i] : c.minimum;
                c.integer = lilv_port_has_property(plugin, port, host.integerProperty) ||
                            lilv_port_has_property(plugin, port, host.toggledProperty) ||
                            lilv_port_has_property(plugin, port, host.enumerationProperty);
                c.value = c.defaultValue;
                s.controlPorts.push_back(c);
                lilv_instance_connect_port(s.instance, i, &s.controlPorts.back().value);
            } else {
                lilv_instance_connect_port(s.instance, i, &s.controlOutputs[i]);
            }
        } else if (lilv_port_is_a(plugin, port, host.atomClass)) {
            std::uint32_t capacity = host.sequenceBytes;
            if (LilvNodes* sizes = lilv_port_get_value(plugin, port, host.minimumSize)) {
                const int want = lilv_node_as_int(lilv_nodes_get_first(sizes));
                if (want > 0) capacity = std::max(capacity, (static_cast<std::uint32_t>(want) + 7u) / 8u * 8u);
                lilv_nodes_free(sizes);
            }
            s.atomBuffers.emplace_back(new std::uint64_t[capacity / 8]());
            auto* atom = reinterpret_cast<LV2_Atom*>(s.atomBuffers.back().get());
            if (isInput) {
                // An empty sequence: header and body, no events.
                atom->size = sizeof(LV2_Atom_Sequence_Body);
                atom->type = host.atomSequence;
            } else {
                s.atomOutputs.push_back({atom, capacity});
            }
            lilv_instance_connect_port(s.instance, i, atom);
        } else {
            // CV and anything else that carries a buffer: one zeroed block,
            // or a sequence-sized zeroed area for unknown event ports.
            const std::size_t floats = std::max<std::size_t>(blockFrames, host.sequenceBytes / sizeof(float));
            s.scratchAudio.emplace_back(floats, 0.0f);
            lilv_instance_connect_port(s.instance, i, s.scratchAudio.back().data());
        }
    }
    if (s.audioOut[0] == UINT32_MAX) {
        error = "has no audio output";
        return nullptr;
    }
    s.resetAtomOutputs();

    // Default state, where the plug-in's description carries one.
    LilvNode* uriNode = lilv_new_uri(host.world, s.uri.c_str());
    LilvNode* stateProperty = lilv_new_uri(host.world, LV2_STATE__state);
    LilvState* state = lilv_world_ask(host.world, uriNode, stateProperty, nullptr)
                           ? lilv_state_new_from_world(host.world, u.mapFeature(), uriNode)
                           : nullptr;
    lilv_node_free(stateProperty);
    lilv_node_free(uriNode);
    if (state) {
        lilv_state_restore(state, s.instance, &Instance::setPortValue, &s, 0, s.features);
        lilv_state_free(state);
        s.stateRestored = true;
    }
    return self;
}

Instance::~Instance() {
    if (instance) {
        if (active) lilv_instance_deactivate(instance);
        lilv_instance_free(instance);
    }
}

void Instance::activate() {
    if (!active) lilv_instance_activate(instance);
    active = true;
}

void Instance::deactivate() {
    if (active) lilv_instance_deactivate(instance);
    active = false;
}

ControlPort* Instance::control(const std::string& symbolOrName) {
    for (ControlPort& c : controlPorts)
        if (c.symbol == symbolOrName) return &c;
    const std::string want = lower(symbolOrName);
    for (ControlPort& c : controlPorts)
        if (lower(c.name) == want) return &c;
    return nullptr;
}

// The worker runs in the calling thread: work, then its response, at once.
LV2_Worker_Status Instance::scheduleWork(LV2_Worker_Schedule_Handle handle, std::uint32_t size, const void* data) {
    auto* self = static_cast<Instance*>(handle);
    if (!self->worker || !self->worker->work || !self->instance) return LV2_WORKER_ERR_UNKNOWN;
    return self->worker->work(lilv_instance_get_handle(self->instance), &Instance::respond, self, size, data);
}

LV2_Worker_Status Instance::respond(LV2_Worker_Respond_Handle handle, std::uint32_t size, const void* data) {
    auto* self = static_cast<Instance*>(handle);
    if (!self->worker->work_response) return LV2_WORKER_ERR_UNKNOWN;
    return self->worker->work_response(lilv_instance_get_handle(self->instance), size, data);
}

void Instance::setPortValue(const char* symbol, void* userData, const void* value, std::uint32_t size,
                            std::uint32_t type) {
    auto* self = static_cast<Instance*>(userData);
    ControlPort* c = nullptr;
    for (ControlPort& p : self->controlPorts)
        if (p.symbol == symbol) c = &p;
    if (!c) return;
    if (type == self->host.atomFloat && size == sizeof(float)) {
        std::memcpy(&c->value, value, sizeof(float));
    } else if (type == self->host.atomDouble && size == sizeof(double)) {
        double d;
        std::memcpy(&d, value, sizeof d);
        c->value = static_cast<float>(d);
    } else if (type == self->host.atomInt && size == sizeof(std::int32_t)) {
        std::int32_t n;
        std::memcpy(&n, value, sizeof n);
        c->value = static_cast<float>(n);
    }
}

}  // namespace bench
