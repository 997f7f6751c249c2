#include "PluginHost.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/presets/presets.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>

namespace render {

namespace {

// The URID map that presets need (lilv_state parses atom-typed values).
// URIDs start at 1; 0 means "no URID" in LV2.
struct UridTable {
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> uris;   // uris[id - 1]
    LV2_URID_Map map{this, &UridTable::lookup};
    LV2_URID_Unmap unmap{this, &UridTable::reverse};
    LV2_Feature feature{LV2_URID__map, &map};
    LV2_Feature unmapFeature{LV2_URID__unmap, &unmap};

    static LV2_URID lookup(LV2_URID_Map_Handle handle, const char* uri) {
        auto* self = static_cast<UridTable*>(handle);
        auto [it, added] = self->ids.try_emplace(uri, 0);
        if (added) {
            it->second = static_cast<LV2_URID>(self->ids.size());
            self->uris.emplace_back(uri);
        }
        return it->second;
    }
    static const char* reverse(LV2_URID_Unmap_Handle handle, LV2_URID id) {
        auto* self = static_cast<UridTable*>(handle);
        return id >= 1 && id <= self->uris.size() ? self->uris[id - 1].c_str() : nullptr;
    }
};

// Host features other plug-ins (peers, for comparisons) require; the worker
// runs synchronously inside the plug-in's own call.
bool hostOffers(const std::string& feature) {
    return feature == LV2_URID__map || feature == LV2_URID__unmap || feature == LV2_OPTIONS__options ||
           feature == LV2_WORKER__schedule || feature == LV2_BUF_SIZE__boundedBlockLength;
}

// Capacity of an atom port buffer, bytes.
constexpr std::uint32_t AtomBytes = 65536;

// Lower-case letters and digits only, so "Small Room", "small-room" and
// "SmallRoom" name the same preset.
std::string folded(const std::string& s) {
    std::string out;
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c)) out += static_cast<char>(std::tolower(c));
    }
    return out;
}

std::string nodeString(const LilvNode* node) {
    return node ? std::string(lilv_node_as_string(node)) : std::string();
}

}   // namespace

struct PluginHost::Impl {
    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;
    UridTable urids;
    std::string uri;
    std::string bundle;
    std::vector<std::uint32_t> audioIn;    // port indices, left/right/aux order
    std::vector<std::uint32_t> audioOut;   // port indices, left/right order
    std::vector<ControlPort> controls;
    std::vector<std::uint32_t> controlOuts;   // port indices of control outputs
    std::vector<float> otherControls;         // their buffers, by port index
    std::vector<std::vector<float>> inBuffers, outBuffers;
    std::vector<std::uint32_t> atomIn, atomOut;   // port indices
    std::vector<std::vector<std::uint64_t>> atomBuffers;
    struct Change {
        std::int64_t frame;
        std::size_t control;
        float value;
    };
    std::vector<Change> schedule;   // ascending frames
    std::size_t nextChange = 0;
    std::int64_t framesRun = 0;
    std::int32_t minBlock = 0, maxBlock = 0, sequenceBytes = static_cast<std::int32_t>(AtomBytes);
    float rate = 0.0f;
    LV2_Options_Option options[5]{};
    const LV2_Worker_Interface* worker = nullptr;
    LV2_Worker_Schedule scheduleData{this, &Impl::scheduleWork};
    LV2_Feature optionsFeature{LV2_OPTIONS__options, options};
    LV2_Feature scheduleFeature{LV2_WORKER__schedule, &scheduleData};
    LV2_Feature boundedFeature{LV2_BUF_SIZE__boundedBlockLength, nullptr};

    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle h, std::uint32_t size, const void* data) {
        auto* self = static_cast<Impl*>(h);
        if (!self->worker->work_response) return LV2_WORKER_ERR_UNKNOWN;
        return self->worker->work_response(lilv_instance_get_handle(self->instance), size, data);
    }
    static LV2_Worker_Status scheduleWork(LV2_Worker_Schedule_Handle h, std::uint32_t size, const void* data) {
        auto* self = static_cast<Impl*>(h);
        if (!self->worker || !self->worker->work || !self->instance) return LV2_WORKER_ERR_UNKNOWN;
        return self->worker->work(lilv_instance_get_handle(self->instance), &Impl::respond, self, size, data);
    }
    void resetAtoms() {
        const LV2_URID sequence = UridTable::lookup(&urids, LV2_ATOM__Sequence);
        const LV2_URID chunk = UridTable::lookup(&urids, LV2_ATOM__Chunk);
        for (std::size_t a = 0; a < atomBuffers.size(); ++a) {
            auto* atom = reinterpret_cast<LV2_Atom*>(atomBuffers[a].data());
            const bool isInput = a < atomIn.size();
            atom->size = isInput ? sizeof(LV2_Atom_Sequence_Body) : AtomBytes - sizeof(LV2_Atom);
            atom->type = isInput ? sequence : chunk;
            reinterpret_cast<LV2_Atom_Sequence*>(atom)->body = {0, 0};
        }
    }

    ~Impl() {
        if (instance) {
            lilv_instance_deactivate(instance);
            lilv_instance_free(instance);
        }
        if (world) lilv_world_free(world);
    }
};

PluginHost::PluginHost(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PluginHost::~PluginHost() = default;

std::unique_ptr<PluginHost> PluginHost::open(const std::string& uri,
                                             const std::vector<std::string>& fallbackBundles,
                                             bool searchPath, HostError& error) {
    auto impl = std::make_unique<Impl>();
    impl->uri = uri;
    impl->world = lilv_world_new();
    if (searchPath) lilv_world_load_all(impl->world);

    LilvNode* uriNode = lilv_new_uri(impl->world, uri.c_str());
    auto lookup = [&]() {
        return lilv_plugins_get_by_uri(lilv_world_get_all_plugins(impl->world), uriNode);
    };
    impl->plugin = searchPath ? lookup() : nullptr;
    for (std::size_t i = 0; !impl->plugin && i < fallbackBundles.size(); ++i) {
        std::string dir = fallbackBundles[i];
        if (dir.empty()) continue;
        if (dir.back() != '/') dir += '/';   // lilv wants a folder URI with a trailing slash
        if (access((dir + "manifest.ttl").c_str(), R_OK) != 0) continue;
        LilvNode* bundleNode = lilv_new_file_uri(impl->world, nullptr, dir.c_str());
        lilv_world_load_bundle(impl->world, bundleNode);
        lilv_node_free(bundleNode);
        impl->plugin = lookup();
    }
    lilv_node_free(uriNode);
    if (!impl->plugin) {
        error.message =
            "plug-in <" + uri + "> not found: install its bundle or point LV2_PATH at it";
        return nullptr;
    }
    char* bundlePath =
        lilv_file_uri_parse(lilv_node_as_uri(lilv_plugin_get_bundle_uri(impl->plugin)), nullptr);
    impl->bundle = bundlePath ? bundlePath : "";
    lilv_free(bundlePath);

    LilvNodes* required = lilv_plugin_get_required_features(impl->plugin);
    LILV_FOREACH(nodes, it, required) {
        std::string feature = lilv_node_as_uri(lilv_nodes_get(required, it));
        if (!hostOffers(feature)) {
            lilv_nodes_free(required);
            error.message = "plug-in <" + uri + "> needs the host feature <" + feature +
                            ">, which this host does not offer";
            return nullptr;
        }
    }
    lilv_nodes_free(required);

    LilvWorld* w = impl->world;
    LilvNode* audioClass = lilv_new_uri(w, LV2_CORE__AudioPort);
    LilvNode* controlClass = lilv_new_uri(w, LV2_CORE__ControlPort);
    LilvNode* inputClass = lilv_new_uri(w, LV2_CORE__InputPort);
    LilvNode* optionalClass = lilv_new_uri(w, LV2_CORE__connectionOptional);
    LilvNode* atomClass = lilv_new_uri(w, LV2_ATOM__AtomPort);

    const std::uint32_t portCount = lilv_plugin_get_num_ports(impl->plugin);
    std::vector<float> mins(portCount), maxs(portCount), defs(portCount);
    lilv_plugin_get_port_ranges_float(impl->plugin, mins.data(), maxs.data(), defs.data());
    impl->otherControls.assign(portCount, 0.0f);
    bool unsupported = false;
    std::string unsupportedSymbol;
    for (std::uint32_t i = 0; i < portCount; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(impl->plugin, i);
        const bool isInput = lilv_port_is_a(impl->plugin, port, inputClass);
        std::string symbol = nodeString(lilv_port_get_symbol(impl->plugin, port));
        if (lilv_port_is_a(impl->plugin, port, audioClass)) {
            (isInput ? impl->audioIn : impl->audioOut).push_back(i);
        } else if (lilv_port_is_a(impl->plugin, port, controlClass)) {
            if (!isInput) {
                impl->controlOuts.push_back(i);
                continue;
            }
            LilvNode* nameNode = lilv_port_get_name(impl->plugin, port);
            // A port without a default starts at its minimum, or 0 without one.
            float def = defs[i];
            if (def != def) def = (mins[i] == mins[i]) ? mins[i] : 0.0f;
            impl->controls.push_back(
                {i, symbol, nodeString(nameNode), mins[i], maxs[i], def, def, false});
            lilv_node_free(nameNode);
        } else if (lilv_port_is_a(impl->plugin, port, atomClass)) {
            (isInput ? impl->atomIn : impl->atomOut).push_back(i);
        } else if (!lilv_port_has_property(impl->plugin, port, optionalClass)) {
            unsupported = true;
            unsupportedSymbol = symbol;
        }
    }
    lilv_node_free(audioClass);
    lilv_node_free(controlClass);
    lilv_node_free(inputClass);
    lilv_node_free(optionalClass);
    lilv_node_free(atomClass);

    if (unsupported) {
        error.message = "plug-in <" + uri + "> has port '" + unsupportedSymbol +
                        "' of a type this host cannot drive";
        return nullptr;
    }
    if (impl->audioIn.empty() || impl->audioOut.empty() || impl->audioOut.size() > 2) {
        error.message = "plug-in <" + uri + "> has " + std::to_string(impl->audioIn.size()) +
                        " audio inputs and " + std::to_string(impl->audioOut.size()) +
                        " audio outputs; this host needs 1-3 inputs and 1-2 outputs";
        return nullptr;
    }
    if (impl->audioIn.size() > 3) impl->audioIn.resize(3);
    return std::unique_ptr<PluginHost>(new PluginHost(std::move(impl)));
}

const std::string& PluginHost::uri() const {
    return impl_->uri;
}
const std::string& PluginHost::bundlePath() const {
    return impl_->bundle;
}
std::size_t PluginHost::audioInputCount() const {
    return impl_->audioIn.size();
}
std::size_t PluginHost::audioOutputCount() const {
    return impl_->audioOut.size();
}
std::vector<ControlPort>& PluginHost::controls() {
    return impl_->controls;
}

ControlPort* PluginHost::findControl(const std::string& symbol) {
    for (ControlPort& c : impl_->controls)
        if (c.symbol == symbol) return &c;
    return nullptr;
}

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
    LilvWorld* w = impl_->world;
    LilvNode* presetClass = lilv_new_uri(w, LV2_PRESETS__Preset);
    LilvNode* labelPred = lilv_new_uri(w, LILV_NS_RDFS "label");
    LilvNodes* related = lilv_plugin_get_related(impl_->plugin, presetClass);
    LILV_FOREACH(nodes, it, related) {
        const LilvNode* preset = lilv_nodes_get(related, it);
        lilv_world_load_resource(w, preset);
        LilvNode* label = lilv_world_get(w, preset, labelPred, nullptr);
        out.push_back({lilv_node_as_uri(preset), label ? lilv_node_as_string(label) : ""});
        lilv_node_free(label);
    }
    lilv_nodes_free(related);
    lilv_node_free(labelPred);
    lilv_node_free(presetClass);
    std::sort(out.begin(), out.end(),
              [](const PresetInfo& a, const PresetInfo& b) { return a.label < b.label; });
    return out;
}

namespace {

struct PresetApply {
    PluginHost* host;
    std::uint32_t floatType;
    std::uint32_t doubleType;
    std::uint32_t intType;
    std::string bad;   // first symbol the preset names that the plug-in lacks
};

void applyPortValue(const char* symbol, void* userData, const void* value, std::uint32_t size,
                    std::uint32_t type) {
    auto* a = static_cast<PresetApply*>(userData);
    float v;
    if (type == a->floatType && size == sizeof(float)) {
        std::memcpy(&v, value, sizeof v);
    } else if (type == a->doubleType && size == sizeof(double)) {
        double d;
        std::memcpy(&d, value, sizeof d);
        v = static_cast<float>(d);
    } else if (type == a->intType && size == sizeof(std::int32_t)) {
        std::int32_t n;
        std::memcpy(&n, value, sizeof n);
        v = static_cast<float>(n);
    } else {
        return;
    }
    HostError ignored;
    if (!a->host->setControl(symbol, v, ignored) && a->bad.empty()) a->bad = symbol;
}

}   // namespace

bool PluginHost::applyPreset(const std::string& name, HostError& error) {
    const std::string wanted = folded(name);
    std::vector<PresetInfo> all = presets();
    const PresetInfo* match = nullptr;
    for (const PresetInfo& p : all) {
        std::string tail = p.uri.substr(p.uri.find_last_of("#/") + 1);
        if (p.uri == name ||
            (!wanted.empty() && (folded(p.label) == wanted || folded(tail) == wanted))) {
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
        error.message = "unknown preset '" + name +
                        "' (presets: " + (known.empty() ? std::string("none") : known) + ")";
        return false;
    }
    LilvNode* node = lilv_new_uri(impl_->world, match->uri.c_str());
    LilvState* state = lilv_state_new_from_world(impl_->world, &impl_->urids.map, node);
    lilv_node_free(node);
    if (!state) {
        error.message = "preset '" + match->label + "' could not be read";
        return false;
    }
    UridTable& u = impl_->urids;
    PresetApply a{this,
                  UridTable::lookup(&u, "http://lv2plug.in/ns/ext/atom#Float"),
                  UridTable::lookup(&u, "http://lv2plug.in/ns/ext/atom#Double"),
                  UridTable::lookup(&u, "http://lv2plug.in/ns/ext/atom#Int"),
                  {}};
    lilv_state_emit_port_values(state, applyPortValue, &a);
    lilv_state_free(state);
    if (!a.bad.empty()) {
        error.message =
            "preset '" + match->label + "' sets '" + a.bad + "', which the plug-in does not have";
        return false;
    }
    return true;
}

bool PluginHost::scheduleChange(std::int64_t frame, const std::string& symbol, float value,
                                HostError& error) {
    if (!findControl(symbol)) return setControl(symbol, value, error);
    const std::size_t control = static_cast<std::size_t>(findControl(symbol) - impl_->controls.data());
    auto& s = impl_->schedule;
    const auto at = std::upper_bound(s.begin(), s.end(), frame,
                                     [](std::int64_t f, const Impl::Change& c) { return f < c.frame; });
    s.insert(at, {frame, control, value});
    return true;
}

bool PluginHost::start(double rateHz, std::uint32_t maxFrames, HostError& error) {
    Impl& m = *impl_;
    UridTable& u = m.urids;
    const LV2_URID intType = UridTable::lookup(&u, LV2_ATOM__Int);
    m.maxBlock = static_cast<std::int32_t>(maxFrames);
    m.rate = static_cast<float>(rateHz);
    m.options[0] = {LV2_OPTIONS_INSTANCE, 0, UridTable::lookup(&u, LV2_BUF_SIZE__minBlockLength),
                    sizeof(std::int32_t), intType, &m.minBlock};
    m.options[1] = {LV2_OPTIONS_INSTANCE, 0, UridTable::lookup(&u, LV2_BUF_SIZE__maxBlockLength),
                    sizeof(std::int32_t), intType, &m.maxBlock};
    m.options[2] = {LV2_OPTIONS_INSTANCE, 0, UridTable::lookup(&u, LV2_BUF_SIZE__sequenceSize),
                    sizeof(std::int32_t), intType, &m.sequenceBytes};
    m.options[3] = {LV2_OPTIONS_INSTANCE, 0, UridTable::lookup(&u, LV2_PARAMETERS__sampleRate),
                    sizeof(float), UridTable::lookup(&u, LV2_ATOM__Float), &m.rate};
    m.options[4] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
    const LV2_Feature* features[] = {&u.feature, &u.unmapFeature, &m.optionsFeature,
                                     &m.scheduleFeature, &m.boundedFeature, nullptr};
    impl_->instance = lilv_plugin_instantiate(impl_->plugin, rateHz, features);
    if (!impl_->instance) {
        error.message = "plug-in <" + impl_->uri + "> refused to start at " +
                        std::to_string(static_cast<long>(rateHz)) + " Hz";
        return false;
    }
    impl_->inBuffers.assign(impl_->audioIn.size(), std::vector<float>(maxFrames, 0.0f));
    impl_->outBuffers.assign(impl_->audioOut.size(), std::vector<float>(maxFrames, 0.0f));
    for (std::uint32_t i : impl_->controlOuts)
        lilv_instance_connect_port(impl_->instance, i, &impl_->otherControls[i]);
    for (std::size_t c = 0; c < impl_->audioIn.size(); ++c)
        lilv_instance_connect_port(impl_->instance, impl_->audioIn[c], impl_->inBuffers[c].data());
    for (std::size_t c = 0; c < impl_->audioOut.size(); ++c)
        lilv_instance_connect_port(impl_->instance, impl_->audioOut[c],
                                   impl_->outBuffers[c].data());
    // The controls vector never resizes after open(), so these stay valid.
    for (ControlPort& c : impl_->controls)
        lilv_instance_connect_port(impl_->instance, c.index, &c.value);
    m.worker = static_cast<const LV2_Worker_Interface*>(
        lilv_instance_get_extension_data(m.instance, LV2_WORKER__interface));
    m.atomBuffers.assign(m.atomIn.size() + m.atomOut.size(),
                         std::vector<std::uint64_t>(AtomBytes / sizeof(std::uint64_t), 0));
    for (std::size_t a = 0; a < m.atomBuffers.size(); ++a)
        lilv_instance_connect_port(m.instance, a < m.atomIn.size() ? m.atomIn[a] : m.atomOut[a - m.atomIn.size()],
                                   m.atomBuffers[a].data());
    m.resetAtoms();
    lilv_instance_activate(impl_->instance);
    return true;
}

float* PluginHost::input(std::size_t channel) {
    return impl_->inBuffers[channel].data();
}
float* PluginHost::output(std::size_t channel) {
    return impl_->outBuffers[channel].data();
}

// Splits the cycle where a scheduled control change falls inside it, so a
// change lands on its exact frame.
void PluginHost::run(std::uint32_t frames) {
    Impl& m = *impl_;
    std::uint32_t done = 0;
    while (done < frames) {
        for (; m.nextChange < m.schedule.size() && m.schedule[m.nextChange].frame <= m.framesRun; ++m.nextChange)
            m.controls[m.schedule[m.nextChange].control].value = m.schedule[m.nextChange].value;
        std::uint32_t n = frames - done;
        if (m.nextChange < m.schedule.size())
            n = static_cast<std::uint32_t>(
                std::min<std::int64_t>(n, m.schedule[m.nextChange].frame - m.framesRun));
        const bool split = done > 0 || n < frames;
        if (split) {
            for (std::size_t c = 0; c < m.audioIn.size(); ++c)
                lilv_instance_connect_port(m.instance, m.audioIn[c], m.inBuffers[c].data() + done);
            for (std::size_t c = 0; c < m.audioOut.size(); ++c)
                lilv_instance_connect_port(m.instance, m.audioOut[c], m.outBuffers[c].data() + done);
        }
        lilv_instance_run(m.instance, n);
        m.resetAtoms();
        done += n;
        m.framesRun += n;
        if (split && done == frames) {
            for (std::size_t c = 0; c < m.audioIn.size(); ++c)
                lilv_instance_connect_port(m.instance, m.audioIn[c], m.inBuffers[c].data());
            for (std::size_t c = 0; c < m.audioOut.size(); ++c)
                lilv_instance_connect_port(m.instance, m.audioOut[c], m.outBuffers[c].data());
        }
    }
}

}   // namespace render
