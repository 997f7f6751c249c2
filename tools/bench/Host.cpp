/*
 * Loads LV2 bundles into one lilv world and turns a plug-in into an instance whose ports have
 * memory behind them. Construction of the host looks up the port class nodes and URIDs; creating
 * an instance then checks features, instantiates, connects ports and restores default state, in
 * that order. The first two audio inputs and outputs are only noted by index, so connectAudio must
 * run before the first cycle, followed by activate. An instance keeps a reference to its host,
 * which therefore has to outlive it.
 */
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

Host::Host(const std::vector<std::string>& extraBundles) {
    // A folder without a manifest is not built (yet): the plug-in is then
    // reported as not installed. Loaded before the system's bundles, so a copy
    // installed on LV2_PATH cannot stand in for the one just built.
    for (const std::string& dir : extraBundles) world.loadBundle(dir);
    world.loadAll();
    audioClass = world.uri(LV2_CORE__AudioPort);
    controlClass = world.uri(LV2_CORE__ControlPort);
    atomClass = world.uri(LV2_ATOM__AtomPort);
    inputClass = world.uri(LV2_CORE__InputPort);
    minimumSize = world.uri(LV2_RESIZE_PORT__minimumSize);
    // Plug-ins get this same map as a feature, so the type numbers written into atoms here match
    // the ones they look up themselves.
    atomSequence = urids.map(LV2_ATOM__Sequence);
    atomChunk = urids.map(LV2_ATOM__Chunk);
    atomInt = urids.map(LV2_ATOM__Int);
    atomFloat = urids.map(LV2_ATOM__Float);
}

// The nodes are freed in the body because the world they belong to is a member, destroyed only
// after the body ends.
Host::~Host() {
    for (LilvNode* n : {audioClass, controlClass, atomClass, inputClass, minimumSize}) lilv_node_free(n);
}

namespace {

// n & (n - 1) clears the lowest set bit: 512 & 511 is 0, while 480 & 479 leaves 448. Zero would
// pass that test, hence the separate check.
bool isPowerOfTwo(std::uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

// Required features this host satisfies. The block length is the same in
// every cycle, so fixedBlockLength holds; powerOf2BlockLength holds when the
// chosen block is one.
bool supported(const char* feature, std::uint32_t blockFrames) {
    static const char* const always[] = {
        LV2_URID__map,
        LV2_URID__unmap,
        LV2_OPTIONS__options,
        LV2_BUF_SIZE__boundedBlockLength,
        LV2_BUF_SIZE__fixedBlockLength,
        LV2_WORKER__schedule,
        LV2_CORE__hardRTCapable,
        LV2_CORE__isLive,
        LV2_CORE__inPlaceBroken,               // inputs and outputs are always separate buffers here
        LV2_PORT_PROPS__supportsStrictBounds,  // control values stay inside their ranges
    };
    for (const char* f : always)
        if (std::strcmp(feature, f) == 0) return true;
    return std::strcmp(feature, LV2_BUF_SIZE__powerOf2BlockLength) == 0 && isPowerOfTwo(blockFrames);
}

std::string lower(std::string s) {
    // tolower is undefined for negative values other than EOF, which bytes above 127 become where
    // char is signed.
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
    // The name node is the caller's to free, unlike the URI node, which stays with the plug-in;
    // its text is copied into the string first.
    LilvNode* nameNode = lilv_plugin_get_name(plugin);
    self->name = nameNode ? lilv_node_as_string(nameNode) : self->uri;
    lilv_node_free(nameNode);
    self->binary = lv2host::libraryPath(plugin);

    const std::string missing =
        lv2host::missingFeature(plugin, [blockFrames](const char* f) { return supported(f, blockFrames); });
    if (!missing.empty()) {
        error = "needs feature " + missing;
        return nullptr;
    }

    Instance& s = *self;
    lv2host::UridMap& u = host.urids;
    const LV2_URID intType = host.atomInt;
    // Minimum 0, maximum and nominal the block length: a 256-frame run announces 0, 256, 256.
    s.options.addInt(u.map(LV2_BUF_SIZE__minBlockLength), intType, 0);
    s.options.addInt(u.map(LV2_BUF_SIZE__maxBlockLength), intType, static_cast<std::int32_t>(blockFrames));
    s.options.addInt(u.map(LV2_BUF_SIZE__nominalBlockLength), intType, static_cast<std::int32_t>(blockFrames));
    s.options.addInt(u.map(LV2_BUF_SIZE__sequenceSize), intType, static_cast<std::int32_t>(host.sequenceBytes));
    s.options.addFloat(u.map(LV2_PARAMETERS__sampleRate), host.atomFloat, static_cast<float>(rateHz));
    s.boundedFeature = {LV2_BUF_SIZE__boundedBlockLength, nullptr};
    s.features[0] = u.mapFeature();
    s.features[1] = u.unmapFeature();
    s.features[2] = s.options.feature();
    s.features[3] = &s.boundedFeature;
    s.features[4] = s.worker.feature();
    // LV2 ends the feature list with a null pointer. Five features plus this fill the array, so
    // another feature needs a larger one.
    s.features[5] = nullptr;

    timespec t0{}, t1{};
    clock_gettime(CLOCK_MONOTONIC, &t0);
    s.instance = lilv_plugin_instantiate(plugin, rateHz, s.features);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    // The nanosecond difference may be negative: from 1.9 s to 2.1 s it is 1e9 - 8e8 = 2e8 ns.
    s.instantiateNs = static_cast<double>(t1.tv_sec - t0.tv_sec) * 1e9 + static_cast<double>(t1.tv_nsec - t0.tv_nsec);
    if (!s.instance) {
        error = "instantiate returned null";
        return nullptr;
    }
    // The worker's feature had to exist before instantiation, but the handle it works on exists
    // only now.
    s.worker.attach(s.instance);

    // Ports. Control inputs start at their declared default (minimum, or 0,
    // where none is declared).
    const std::uint32_t portCount = lilv_plugin_get_num_ports(plugin);
    std::uint32_t inputsSeen = 0, outputsSeen = 0;
    // Indexed by port number and sized once, since output ports keep pointers into it.
    s.controlOutputs.assign(portCount, 0.0f);
    // Values are connected by address: the table is not resized after this.
    s.controlPorts = lv2host::controlInputs(host.world, plugin);
    for (ControlPort& c : s.controlPorts) {
        if (c.name.empty()) c.name = c.symbol;
        // The minimum is settled first because the maximum may fall back to it.
        if (std::isnan(c.minimum)) c.minimum = 0.0f;
        if (std::isnan(c.maximum)) c.maximum = c.minimum;
        lilv_instance_connect_port(s.instance, c.index, &c.value);
    }
    for (std::uint32_t i = 0; i < portCount; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        const bool isInput = lilv_port_is_a(plugin, port, host.inputClass);
        if (lilv_port_is_a(plugin, port, host.audioClass)) {
            if (isInput && inputsSeen < 2) {
                s.audioIn[inputsSeen++] = i;
            } else if (!isInput && outputsSeen < 2) {
                s.audioOut[outputsSeen++] = i;
            } else {
                // Growing the outer vector moves the inner ones without moving their samples, so
                // addresses connected earlier stay valid.
                s.scratchAudio.emplace_back(blockFrames, 0.0f);
                lilv_instance_connect_port(s.instance, i, s.scratchAudio.back().data());
            }
        } else if (lilv_port_is_a(plugin, port, host.controlClass)) {
            if (!isInput) lilv_instance_connect_port(s.instance, i, &s.controlOutputs[i]);
        } else if (lilv_port_is_a(plugin, port, host.atomClass)) {
            std::uint32_t capacity = host.sequenceBytes;
            if (LilvNodes* sizes = lilv_port_get_value(plugin, port, host.minimumSize)) {
                const int want = lilv_node_as_int(lilv_nodes_get_first(sizes));
                // Rounded up to whole 8-byte words, as the allocation below counts in them: 100001
                // becomes 100008. Requests below the host's capacity do not shrink it.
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
                // The plug-in overwrites the size when it writes, so the capacity is kept apart
                // for resetAtomOutputs.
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
    // connectAudio connects the first output without testing its index and relies on this check.
    if (s.audioOut[0] == UINT32_MAX) {
        error = "has no audio output";
        return nullptr;
    }
    s.resetAtomOutputs();

    // Default state, where the plug-in's description carries one.
    LilvNode* uriNode = host.world.uri(s.uri.c_str());
    LilvNode* stateProperty = host.world.uri(LV2_STATE__state);
    LilvState* state = lilv_world_ask(host.world.get(), uriNode, stateProperty, nullptr)
                           ? lilv_state_new_from_world(host.world.get(), u.mapData(), uriNode)
                           : nullptr;
    lilv_node_free(stateProperty);
    lilv_node_free(uriNode);
    if (state) {
        // Saved port values arrive through setPortValue, which needs the control table filled;
        // they replace the defaults at the addresses already connected.
        lilv_state_restore(state, s.instance, &Instance::setPortValue, &s, 0, s.features);
        lilv_state_free(state);
        s.stateRestored = true;
    }
    return self;
}

// An instance abandoned halfway through create also ends here, possibly with no plug-in handle.
// Buffers, options and worker are members, so they outlast the plug-in's cleanup.
Instance::~Instance() {
    if (instance) {
        if (active) lilv_instance_deactivate(instance);
        lilv_instance_free(instance);
    }
}

// The flag keeps activate and deactivate calls paired, so repeating either does nothing.
void Instance::activate() {
    if (!active) lilv_instance_activate(instance);
    active = true;
}

void Instance::deactivate() {
    if (active) lilv_instance_deactivate(instance);
    active = false;
}

// All symbols are tried before any name, so one port's name cannot hide another's symbol. Among
// equal names the first wins; no match gives null.
ControlPort* Instance::control(const std::string& symbolOrName) {
    for (ControlPort& c : controlPorts)
        if (c.symbol == symbolOrName) return &c;
    const std::string want = lower(symbolOrName);
    for (ControlPort& c : controlPorts)
        if (lower(c.name) == want) return &c;
    return nullptr;
}

void Instance::setPortValue(const char* symbol, void* userData, const void* value, std::uint32_t size,
                            std::uint32_t type) {
    auto* self = static_cast<Instance*>(userData);
    ControlPort* c = nullptr;
    for (ControlPort& p : self->controlPorts)
        if (p.symbol == symbol) c = &p;
    // Values for symbols that are not control inputs are ignored.
    if (c) lv2host::portValueAsFloat(self->host.urids, value, size, type, c->value);
}

}  // namespace bench
