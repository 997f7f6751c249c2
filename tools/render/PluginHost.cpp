/*
 * Hosts one LV2 plug-in: finds it, sorts its ports by role, sets its controls and runs it block by
 * block. open() settles the port lists, then start() instantiates the plug-in, sizes the buffers
 * and connects the ports to them. From then on a caller fills the input buffers, calls run() and
 * reads the output buffers. Control inputs are connected straight to the values in one shared
 * table, so setControl(), applyPreset() and the timed changes all take effect by writing there.
 * Ports the render has no use for are still connected, to placeholder buffers or to null.
 */
#include "PluginHost.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/port-groups/port-groups.h>
#include <lv2/presets/presets.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "tools/lv2host/Features.h"

namespace render {

namespace {

// Not in the LV2 1.18 headers: a port that carries a side chain.
constexpr const char* IsSideChain = "http://lv2plug.in/ns/lv2core#isSideChain";

// Bytes of each atom port's buffer: room for the events a plug-in might
// write out in one cycle (this host reads none of them).
constexpr std::size_t AtomBufferBytes = 8192;

// Lower-case letters and digits only, so "Small Room", "small-room" and
// "SmallRoom" name the same preset.
std::string folded(const std::string& s) {
    std::string out;
    for (char ch : s) {
        // The character tests are undefined for negative values, which a plain char can hold for
        // bytes above 127, hence the cast. A name with no letters or digits folds to an empty
        // string; applyPreset() guards against that.
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c)) out += static_cast<char>(std::tolower(c));
    }
    return out;
}

std::string nodeString(const LilvNode* node) { return node ? std::string(lilv_node_as_string(node)) : std::string(); }

// Features this host offers; a plug-in that requires any other is refused.
const char* const OfferedFeatures[] = {LV2_URID__map, LV2_URID__unmap, LV2_OPTIONS__options,
                                       LV2_BUF_SIZE__boundedBlockLength, LV2_WORKER__schedule};

struct OrderedPort {
    AudioPort port;
    int rank;  // 0 left, 1 right, 2 anything else
};

// Sorts by rank, then by port index, so the channel order does not depend on how the plug-in
// numbers its stereo pair. For example, port 2 with rank 2, port 3 with rank 1 and port 4 with
// rank 0 come out as 4, 3, 2.
std::vector<AudioPort> inOrder(std::vector<OrderedPort> ports) {
    std::stable_sort(ports.begin(), ports.end(), [](const OrderedPort& a, const OrderedPort& b) {
        return a.rank != b.rank ? a.rank < b.rank : a.port.index < b.port.index;
    });
    std::vector<AudioPort> out;
    for (const OrderedPort& p : ports) out.push_back(p.port);
    return out;
}

}  // namespace

// All state of one hosted plug-in. The plug-in holds raw pointers into the buffers, controls and
// controlOutValues once start() has connected them, so none of these may be resized while the
// instance lives.
struct PluginHost::Impl {
    lv2host::World world;  // first, so it is freed after the instance
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;
    lv2host::UridMap urids;
    std::string uri;
    std::string bundle;

    std::vector<AudioPort> mainIn, auxIn, out;
    // Port indices only. These outputs need a buffer because the plug-in writes to them, but
    // nothing reads it.
    std::vector<std::uint32_t> extraOut;  // audio outputs outside the main group
    std::vector<ControlPort> controls;
    std::vector<std::uint32_t> controlOuts;
    struct CvPort {
        std::uint32_t index;
        bool input;
        float value;  // an input's constant: its default, or 0
    };
    std::vector<CvPort> cvPorts;
    struct AtomPort {
        std::uint32_t index;
        bool input;
    };
    std::vector<AtomPort> atomPorts;
    std::vector<std::uint32_t> nullPorts;  // connectionOptional ports of other types

    // Control changes at exact frames (--at), ascending by frame; frames
    // are counted from start().
    struct Change {
        std::int64_t frame;
        // An index rather than a pointer, so run() goes through the same table that the plug-in is
        // connected to.
        std::size_t control;  // index into controls
        float value;
    };
    std::vector<Change> changes;
    // The first change not yet applied; those before it are done. It only moves forward until
    // start() sets it back to 0.
    std::size_t nextChange = 0;
    // The render's clock: frames given to the plug-in since start(), compared with Change::frame.
    std::int64_t framesRun = 0;

    // Points every audio and CV port `offset` frames into its buffer, so one
    // host cycle can be run as several plug-in cycles.
    void connectAudioAt(std::uint32_t offset);
    void cycle(std::uint32_t frames);
    std::vector<std::string> notes;

    // Buffers, sized in start().
    std::vector<std::vector<float>> mainBuf, auxBuf, outBuf, extraBuf, cvBuf;
    std::vector<std::vector<std::uint64_t>> atomBuf;  // 8-byte aligned, as atoms need
    // Sized to the full port count in open(), so a port's index is also its slot. Slots of ports
    // that are not control outputs stay unused.
    std::vector<float> controlOutValues;              // by port index
    LV2_URID sequenceType = 0, chunkType = 0;

    // Offered at instantiation; they must outlive the instance. The worker
    // runs in step with the audio: requests made in one run() are worked on
    // right after it, and their responses delivered before the next, so a
    // render does not depend on thread timing.
    lv2host::OptionList options;
    LV2_Feature boundedFeature{LV2_BUF_SIZE__boundedBlockLength, nullptr};
    lv2host::Worker worker{lv2host::Worker::Mode::InStep};

    // The body runs before any member is destroyed, so the instance goes while its buffers,
    // features and world still exist. start() activates each instance it creates, which is why a
    // non-null instance is deactivated here first.
    ~Impl() {
        if (instance) {
            lilv_instance_deactivate(instance);
            lilv_instance_free(instance);
        }
    }
};

PluginHost::PluginHost(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
PluginHost::~PluginHost() = default;

// Looks the plug-in up, checks its required features and sorts its ports into roles, without
// instantiating it. On failure it returns null with a message in `error`, and the half-filled Impl
// is released by its unique_ptr.
std::unique_ptr<PluginHost> PluginHost::open(const std::string& uri, const std::vector<std::string>& firstBundles,
                                             bool searchPath, HostError& error) {
    auto impl = std::make_unique<Impl>();
    impl->uri = uri;
    lv2host::World& world = impl->world;
    LilvWorld* w = world.get();
    // Bundles are tried in the order given, and the loop stops at the first one after which the
    // URI is found; later bundles are not loaded.
    for (std::size_t i = 0; !impl->plugin && i < firstBundles.size(); ++i)
        if (world.loadBundle(firstBundles[i])) impl->plugin = world.find(uri);
    // Only when no bundle above holds it: lilv would warn of the same URI
    // found twice.
    if (!impl->plugin && searchPath) {
        world.loadAll();
        impl->plugin = world.find(uri);
    }
    if (!impl->plugin) {
        error.message = "plug-in <" + uri + "> not found: install its bundle or point LV2_PATH at it";
        return nullptr;
    }
    const LilvPlugin* plugin = impl->plugin;
    impl->bundle = lv2host::bundlePath(plugin);

    // The lambda answers whether a feature URI is in OfferedFeatures. A feature added to that list
    // must also be passed to the plug-in in start(), or this check would accept plug-ins that then
    // do not receive it.
    const std::string missing = lv2host::missingFeature(plugin, [](const char* feature) {
        return std::find_if(std::begin(OfferedFeatures), std::end(OfferedFeatures), [feature](const char* f) {
                   return std::strcmp(f, feature) == 0;
               }) != std::end(OfferedFeatures);
    });
    if (!missing.empty()) {
        error.message =
            "plug-in <" + uri + "> needs the host feature <" + missing + ">, which this host does not offer";
        return nullptr;
    }

    LilvNode* uriNode = world.uri(uri.c_str());
    auto node = [w](const char* u) { return lilv_new_uri(w, u); };
    LilvNode* audioClass = node(LV2_CORE__AudioPort);
    LilvNode* controlClass = node(LV2_CORE__ControlPort);
    LilvNode* cvClass = node(LV2_CORE__CVPort);
    LilvNode* atomClass = node(LV2_ATOM__AtomPort);
    LilvNode* inputClass = node(LV2_CORE__InputPort);
    LilvNode* optional = node(LV2_CORE__connectionOptional);
    LilvNode* sideChainProperty = node(IsSideChain);
    LilvNode* groupPred = node(LV2_PORT_GROUPS__group);
    LilvNode* sideChainOfPred = node(LV2_PORT_GROUPS__sideChainOf);
    LilvNode* designationPred = node(LV2_CORE__designation);
    LilvNode* leftNode = node(LV2_PORT_GROUPS__left);
    LilvNode* rightNode = node(LV2_PORT_GROUPS__right);
    LilvNode* mainInPred = node(LV2_PORT_GROUPS__mainInput);
    LilvNode* mainOutPred = node(LV2_PORT_GROUPS__mainOutput);
    // Null when the plug-in declares no main input group; the same goes for the output group
    // below. The sorting then treats all outputs, and all inputs that are not side chains, as
    // main.
    LilvNode* mainInGroup = lilv_world_get(w, uriNode, mainInPred, nullptr);
    LilvNode* mainOutGroup = lilv_world_get(w, uriNode, mainOutPred, nullptr);

    const std::uint32_t portCount = lilv_plugin_get_num_ports(plugin);
    const std::vector<float> defs = lv2host::portRanges(plugin).defaults;
    impl->controls = lv2host::controlInputs(world, plugin);
    impl->controlOutValues.assign(portCount, 0.0f);
    std::vector<OrderedPort> mainIn, auxIn, out, ungroupedIn, ungroupedOut;
    std::string unsupported;
    // Each port ends up in exactly one role. The class tests run in order: audio, control, CV,
    // atom, then optional ports of other types, and what is left makes the plug-in unsupported.
    for (std::uint32_t i = 0; i < portCount; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        const bool isInput = lilv_port_is_a(plugin, port, inputClass);
        const std::string symbol = nodeString(lilv_port_get_symbol(plugin, port));
        if (lilv_port_is_a(plugin, port, audioClass)) {
            LilvNode* group = lilv_port_get(plugin, port, groupPred);
            LilvNode* designation = lilv_port_get(plugin, port, designationPred);
            // Both designations come from the port-groups vocabulary. A port with none, or with
            // another such as centre, gets rank 2 and sorts behind left and right by its index.
            const int rank = designation && lilv_node_equals(designation, leftNode)    ? 0
                             : designation && lilv_node_equals(designation, rightNode) ? 1
                                                                                       : 2;
            const OrderedPort p{{i, symbol}, rank};
            if (isInput) {
                // Either mark is enough: the property on the port itself, or a sideChainOf
                // statement on its group. The null object in the query matches any value, so it
                // does not matter which group is named. This test comes before the main group
                // test, so a side chain never counts as a main input.
                const bool sideChain = lilv_port_has_property(plugin, port, sideChainProperty) ||
                                       (group && lilv_world_ask(w, group, sideChainOfPred, nullptr));
                const bool inMain = group && mainInGroup && lilv_node_equals(group, mainInGroup);
                if (sideChain)
                    auxIn.push_back(p);
                else if (inMain || !mainInGroup)
                    mainIn.push_back(p);
                else
                    ungroupedIn.push_back(p);
            } else {
                const bool inMain = group && mainOutGroup && lilv_node_equals(group, mainOutGroup);
                (inMain || !mainOutGroup ? out : ungroupedOut).push_back(p);
            }
            // Both may be null here, which lilv_node_free accepts.
            lilv_node_free(group);
            lilv_node_free(designation);
        } else if (lilv_port_is_a(plugin, port, controlClass)) {
            // Control inputs are the shared port table, read below.
            if (!isInput) impl->controlOuts.push_back(i);
        } else if (lilv_port_is_a(plugin, port, cvClass)) {
            // A port without a default reports NaN, and holding an input at NaN would spoil the
            // audio, so 0 takes its place.
            const float value = std::isfinite(defs[i]) ? defs[i] : 0.0f;
            impl->cvPorts.push_back({i, isInput, value});
            impl->notes.push_back(
                symbol + ": CV " +
                (isInput ? "input, held at " + std::to_string(value) : std::string("output, discarded")));
        } else if (lilv_port_is_a(plugin, port, atomClass)) {
            // The order of this list matters: atomBuf has one buffer for each entry, at the same
            // position.
            impl->atomPorts.push_back({i, isInput});
            impl->notes.push_back(symbol + ": atom " +
                                  (isInput ? "input, an empty sequence every cycle" : "output, discarded"));
        } else if (lilv_port_has_property(plugin, port, optional)) {
            impl->nullPorts.push_back(i);
            impl->notes.push_back(symbol + ": a port of unknown type, left unconnected (it is optional)");
        } else if (unsupported.empty()) {
            // Only the first such port is kept for the message. The error is raised after the
            // loop, once the nodes have been freed.
            unsupported = symbol;
        }
    }
    // A main group that holds no audio port is no help: every input that is
    // not a side chain is then a main input.
    if (mainIn.empty()) std::swap(mainIn, ungroupedIn);
    // The same fallback for outputs. After the swap ungroupedOut is empty, so nothing is reported
    // as discarded.
    if (out.empty()) std::swap(out, ungroupedOut);
    // Inputs outside the main group that are not marked as side chains are treated as auxiliary
    // inputs too. Appending them last has no effect on the order, since inOrder() sorts the whole
    // list below.
    auxIn.insert(auxIn.end(), ungroupedIn.begin(), ungroupedIn.end());

    // Freed before the checks that follow, so their early returns leak no node. A node created
    // above must be added to this list.
    for (LilvNode* n : {audioClass, controlClass, cvClass, atomClass, inputClass, optional, sideChainProperty,
                        groupPred, sideChainOfPred, designationPred, leftNode, rightNode, mainInPred, mainOutPred,
                        mainInGroup, mainOutGroup, uriNode})
        lilv_node_free(n);

    if (!unsupported.empty()) {
        error.message = "plug-in <" + uri + "> has port '" + unsupported +
                        "' of a type this host cannot connect (audio, control, CV and atom "
                        "ports are supported)";
        return nullptr;
    }
    if (mainIn.empty() || out.empty()) {
        error.message = "plug-in <" + uri + "> has " + std::to_string(mainIn.size()) + " main audio inputs and " +
                        std::to_string(out.size()) + " audio outputs; this host needs at least one of each";
        return nullptr;
    }
    impl->mainIn = inOrder(mainIn);
    impl->auxIn = inOrder(auxIn);
    impl->out = inOrder(out);
    for (const AudioPort& p : inOrder(ungroupedOut)) {
        impl->extraOut.push_back(p.index);
        impl->notes.push_back(p.symbol + ": audio output outside the main group, discarded");
    }
    return std::unique_ptr<PluginHost>(new PluginHost(std::move(impl)));
}

const std::string& PluginHost::uri() const { return impl_->uri; }
const std::string& PluginHost::bundlePath() const { return impl_->bundle; }
const std::vector<AudioPort>& PluginHost::mainInputs() const { return impl_->mainIn; }
const std::vector<AudioPort>& PluginHost::auxInputs() const { return impl_->auxIn; }
const std::vector<AudioPort>& PluginHost::outputs() const { return impl_->out; }
const std::vector<std::string>& PluginHost::placeholderNotes() const { return impl_->notes; }
// Callers may change values through this reference but must not add, remove or reorder entries:
// the plug-in is connected to their addresses, and scheduled changes refer to them by position.
std::vector<ControlPort>& PluginHost::controls() { return impl_->controls; }

// Symbols are compared exactly, including case. Returns null when no control input has this
// symbol; the pointer otherwise refers to the live table entry.
ControlPort* PluginHost::findControl(const std::string& symbol) {
    for (ControlPort& c : impl_->controls)
        if (c.symbol == symbol) return &c;
    return nullptr;
}

// Stores the value as given. Before start() it becomes the starting value; afterwards the plug-in
// sees it on its next run, as its port is connected to this very field. An unknown symbol changes
// nothing and lists the known ones in the message.
bool PluginHost::setControl(const std::string& symbol, float value, HostError& error) {
    ControlPort* c = findControl(symbol);
    if (!c) {
        std::string known;
        for (const ControlPort& k : impl_->controls) {
            known += known.empty() ? "" : ", ";
            known += k.symbol;
        }
        error.message = "unknown control '" + symbol + "' (controls: " + known + ")";
        return false;
    }
    c->value = value;
    c->setByUser = true;
    return true;
}

std::vector<PresetInfo> PluginHost::presets() {
    std::vector<PresetInfo> out;
    LilvWorld* w = impl_->world.get();
    LilvNode* presetClass = lilv_new_uri(w, LV2_PRESETS__Preset);
    LilvNode* labelPred = lilv_new_uri(w, LILV_NS_RDFS "label");
    LilvNodes* related = lilv_plugin_get_related(impl_->plugin, presetClass);
    LILV_FOREACH(nodes, it, related) {
        const LilvNode* preset = lilv_nodes_get(related, it);
        // A bundle's manifest usually only points to a preset's own data file, so the preset is
        // loaded before its label is asked for.
        lilv_world_load_resource(w, preset);
        LilvNode* label = lilv_world_get(w, preset, labelPred, nullptr);
        out.push_back({lilv_node_as_uri(preset), label ? lilv_node_as_string(label) : ""});
        lilv_node_free(label);
    }
    lilv_nodes_free(related);
    lilv_node_free(labelPred);
    lilv_node_free(presetClass);
    // applyPreset() takes the first match, so this order also decides between presets whose names
    // fold to the same text.
    std::sort(out.begin(), out.end(), [](const PresetInfo& a, const PresetInfo& b) { return a.label < b.label; });
    return out;
}

namespace {

struct PresetApply {
    PluginHost* host;
    lv2host::UridMap* urids;
    std::string bad;  // first symbol the preset names that the plug-in lacks
};

// Called by lilv once for each port value in a preset, with `userData` pointing to the PresetApply
// on applyPreset()'s stack. A value that cannot be turned into a float is skipped without an
// error. After an unknown symbol the remaining values are still applied, so a preset that fails
// may already have changed some controls.
void applyPortValue(const char* symbol, void* userData, const void* value, std::uint32_t size, std::uint32_t type) {
    auto* a = static_cast<PresetApply*>(userData);
    float v;
    if (!lv2host::portValueAsFloat(*a->urids, value, size, type, v)) return;
    HostError ignored;
    if (!a->host->setControl(symbol, v, ignored) && a->bad.empty()) a->bad = symbol;
}

}  // namespace

bool PluginHost::applyPreset(const std::string& name, HostError& error) {
    const std::string wanted = folded(name);
    std::vector<PresetInfo> all = presets();
    // Points into `all`, which must stay unchanged for as long as `match` is used.
    const PresetInfo* match = nullptr;
    for (const PresetInfo& p : all) {
        // The part of the URI after its last '#' or '/'. With neither present, find_last_of gives
        // npos, and npos + 1 wraps to 0, so the whole URI is used.
        std::string tail = p.uri.substr(p.uri.find_last_of("#/") + 1);
        // The full URI must match exactly, while label and tail match in folded form: "Small Room"
        // finds a preset whose URI ends in "#small-room", as both fold to "smallroom". Without the
        // empty check, a name such as "--" would match any preset that has no label.
        if (p.uri == name || (!wanted.empty() && (folded(p.label) == wanted || folded(tail) == wanted))) {
            match = &p;
            break;
        }
    }
    if (!match) {
        std::string known;
        for (const PresetInfo& p : all) {
            known += known.empty() ? "" : ", ";
            known += p.label;
        }
        error.message =
            "unknown preset '" + name + "' (presets: " + (known.empty() ? std::string("none") : known) + ")";
        return false;
    }
    LilvNode* node = impl_->world.uri(match->uri.c_str());
    // Uses the same URID map as applyPortValue(), so the type numbers attached to the values mean
    // the same on both sides.
    LilvState* state = lilv_state_new_from_world(impl_->world.get(), impl_->urids.mapData(), node);
    lilv_node_free(node);
    if (!state) {
        error.message = "preset '" + match->label + "' could not be read";
        return false;
    }
    PresetApply a{this, &impl_->urids, {}};
    // Passes on port values only; other state a preset may carry is not restored.
    lilv_state_emit_port_values(state, applyPortValue, &a);
    lilv_state_free(state);
    if (!a.bad.empty()) {
        error.message = "preset '" + match->label + "' sets '" + a.bad + "', which the plug-in does not have";
        return false;
    }
    return true;
}

// Instantiates, connects and activates the plug-in. `maxFrames` sets the length of every audio and
// CV buffer, so no later run() may ask for more frames. Timed changes scheduled beforehand are
// kept.
bool PluginHost::start(double rateHz, std::uint32_t maxFrames, HostError& error) {
    Impl& m = *impl_;
    lv2host::UridMap& u = m.urids;
    const LV2_URID intType = u.map(LV2_ATOM__Int);
    const auto maxBlock = static_cast<std::int32_t>(maxFrames);
    m.options.addFloat(u.map(LV2_PARAMETERS__sampleRate), u.map(LV2_ATOM__Float), static_cast<float>(rateHz));
    // The minimum is 1 and not the block size, because run() splits a cycle at a timed change and
    // a part can be a single frame long.
    m.options.addInt(u.map(LV2_BUF_SIZE__minBlockLength), intType, 1);
    m.options.addInt(u.map(LV2_BUF_SIZE__maxBlockLength), intType, maxBlock);
    m.options.addInt(u.map(LV2_BUF_SIZE__nominalBlockLength), intType, maxBlock);
    m.sequenceType = u.map(LV2_ATOM__Sequence);
    m.chunkType = u.map(LV2_ATOM__Chunk);
    // The list ends with a null pointer, as LV2 requires. The options are filled in above because
    // a plug-in reads them while it is being instantiated.
    const LV2_Feature* features[] = {u.mapFeature(),    u.unmapFeature(),   m.options.feature(),
                                     &m.boundedFeature, m.worker.feature(), nullptr};
    m.instance = lilv_plugin_instantiate(m.plugin, rateHz, features);
    if (!m.instance) {
        error.message =
            "plug-in <" + m.uri + "> refused to start at " + std::to_string(static_cast<long>(rateHz)) + " Hz";
        return false;
    }
    const std::vector<float> silence(maxFrames, 0.0f);
    m.mainBuf.assign(m.mainIn.size(), silence);
    m.auxBuf.assign(m.auxIn.size(), silence);
    m.outBuf.assign(m.out.size(), silence);
    m.extraBuf.assign(m.extraOut.size(), silence);
    m.cvBuf.clear();
    // Inputs are filled with their constant once, here; nothing in this host writes to them again.
    for (const Impl::CvPort& p : m.cvPorts) m.cvBuf.emplace_back(maxFrames, p.input ? p.value : 0.0f);
    // Counted in 8-byte elements: 8192 / 8 = 1024 for each port.
    m.atomBuf.assign(m.atomPorts.size(), std::vector<std::uint64_t>(AtomBufferBytes / sizeof(std::uint64_t), 0));

    LilvInstance* in = m.instance;
    for (std::size_t c = 0; c < m.mainIn.size(); ++c)
        lilv_instance_connect_port(in, m.mainIn[c].index, m.mainBuf[c].data());
    for (std::size_t c = 0; c < m.auxIn.size(); ++c)
        lilv_instance_connect_port(in, m.auxIn[c].index, m.auxBuf[c].data());
    for (std::size_t c = 0; c < m.out.size(); ++c) lilv_instance_connect_port(in, m.out[c].index, m.outBuf[c].data());
    for (std::size_t c = 0; c < m.extraOut.size(); ++c)
        lilv_instance_connect_port(in, m.extraOut[c], m.extraBuf[c].data());
    for (std::size_t c = 0; c < m.cvPorts.size(); ++c)
        lilv_instance_connect_port(in, m.cvPorts[c].index, m.cvBuf[c].data());
    for (std::size_t c = 0; c < m.atomPorts.size(); ++c)
        lilv_instance_connect_port(in, m.atomPorts[c].index, m.atomBuf[c].data());
    for (std::uint32_t i : m.nullPorts) lilv_instance_connect_port(in, i, nullptr);
    // Connected although no value is read back, since the plug-in writes to these ports.
    for (std::uint32_t i : m.controlOuts) lilv_instance_connect_port(in, i, &m.controlOutValues[i]);
    // The controls vector never resizes after open(), so these stay valid.
    for (ControlPort& c : m.controls) lilv_instance_connect_port(in, c.index, &c.value);
    // Attached before activation, so that the runPending() call below can handle work requested
    // before the first run.
    m.worker.attach(in);
    m.nextChange = 0;
    m.framesRun = 0;
    lilv_instance_activate(in);
    m.worker.runPending();
    return true;
}

// Valid after start(). The pointers to inputs and outputs refer to the start of the block and stay
// the same between runs, even when run() splits a cycle.
float* PluginHost::mainInput(std::size_t i) { return impl_->mainBuf[i].data(); }
float* PluginHost::auxInput(std::size_t i) { return impl_->auxBuf[i].data(); }
float* PluginHost::output(std::size_t i) { return impl_->outBuf[i].data(); }

// Runs the plug-in once from wherever its ports now point. The atom headers are written anew each
// time because a plug-in replaces an output's header with the size and type of what it wrote,
// which would hide the full capacity from its next cycle.
void PluginHost::Impl::cycle(std::uint32_t frames) {
    Impl& m = *this;
    // Atom inputs: an empty sequence. Atom outputs: the whole buffer offered
    // as a chunk, as the atom extension asks of a host before every cycle.
    for (std::size_t c = 0; c < m.atomPorts.size(); ++c) {
        auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(m.atomBuf[c].data());
        if (m.atomPorts[c].input) {
            // An atom's size leaves out its own header, so an empty sequence still counts the 8
            // bytes of its body: unit and pad.
            seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
            seq->atom.type = m.sequenceType;
            seq->body.unit = 0;
            seq->body.pad = 0;
        } else {
            // The capacity after the 8-byte header: 8192 - 8 = 8184 bytes.
            seq->atom.size = static_cast<std::uint32_t>(AtomBufferBytes - sizeof(LV2_Atom));
            seq->atom.type = m.chunkType;
        }
    }
    lilv_instance_run(m.instance, frames);
    // Work requested in this run is finished before the next one, also between the two parts of a
    // split cycle.
    m.worker.runPending();
}

// Control and atom ports are left alone: they carry one value or one sequence for a whole cycle,
// not one for each frame. `offset` plus the frames then run must stay within the buffers' length.
void PluginHost::Impl::connectAudioAt(std::uint32_t offset) {
    for (std::size_t c = 0; c < mainIn.size(); ++c)
        lilv_instance_connect_port(instance, mainIn[c].index, mainBuf[c].data() + offset);
    for (std::size_t c = 0; c < auxIn.size(); ++c)
        lilv_instance_connect_port(instance, auxIn[c].index, auxBuf[c].data() + offset);
    for (std::size_t c = 0; c < out.size(); ++c)
        lilv_instance_connect_port(instance, out[c].index, outBuf[c].data() + offset);
    for (std::size_t c = 0; c < extraOut.size(); ++c)
        lilv_instance_connect_port(instance, extraOut[c], extraBuf[c].data() + offset);
    for (std::size_t c = 0; c < cvPorts.size(); ++c)
        lilv_instance_connect_port(instance, cvPorts[c].index, cvBuf[c].data() + offset);
}

bool PluginHost::scheduleChange(std::int64_t frame, const std::string& symbol, float value, HostError& error) {
    if (!findControl(symbol)) return setControl(symbol, value, error);  // names the known ones
    // findControl() returns an address inside the controls vector, so the difference from its
    // start is the index.
    const auto control = static_cast<std::size_t>(findControl(symbol) - impl_->controls.data());
    std::vector<Impl::Change>& s = impl_->changes;
    // Finds the place behind all changes at the same or an earlier frame. With changes at 0, 100
    // and 100, a new one at 100 goes to position 3; run() applies it last, so for the same control
    // the latest call wins.
    const auto at =
        std::upper_bound(s.begin(), s.end(), frame, [](std::int64_t f, const Impl::Change& c) { return f < c.frame; });
    s.insert(at, {frame, control, value});
    return true;
}

// A cycle that holds a scheduled change runs as two plug-in cycles split on
// its frame, the second with the new value, so the change lands exactly
// where it was asked for at any --block size.
void PluginHost::run(std::uint32_t frames) {
    // Example: 512 frames with framesRun at 512 and a change at 700. The first part runs 700 - 512
    // = 188 frames with the old value, then the change is applied and the remaining 324 frames run
    // from offset 188.
    Impl& m = *impl_;
    std::uint32_t done = 0;
    while (done < frames) {
        // Applies everything due by now, several changes at one frame included. Whatever remains
        // lies ahead of framesRun, so the part computed below has at least one frame and the loop
        // always advances.
        for (; m.nextChange < m.changes.size() && m.changes[m.nextChange].frame <= m.framesRun; ++m.nextChange)
            m.controls[m.changes[m.nextChange].control].value = m.changes[m.nextChange].value;
        std::uint32_t n = frames - done;
        if (m.nextChange < m.changes.size())
            n = static_cast<std::uint32_t>(std::min<std::int64_t>(n, m.changes[m.nextChange].frame - m.framesRun));
        // A cycle without a split skips this, as the ports already point to the start of their
        // buffers.
        if (done > 0 || n < frames) m.connectAudioAt(done);
        m.cycle(n);
        done += n;
        m.framesRun += n;
        // After the last part of a split cycle the ports go back to the start, which the next
        // unsplit cycle relies on.
        if (done == frames && n < frames) m.connectAudioAt(0);
    }
}

}  // namespace render
