// A small LV2 host on the shared one (tools/lv2host), just enough to run
// real reverbs under a timer.
//
// It gives each plug-in the features that real peers ask for: URID map and
// unmap, options (block lengths, sequence size, sample rate), bounded block
// length, and a worker that runs synchronously. Default state is restored
// when the plug-in describes one. Audio inputs 0 and 1 are fed from the
// caller's left/right buffers, further inputs read silence; every other port
// is connected to something valid, so no plug-in sees a null pointer.
#pragma once

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/lv2host/Features.h"
#include "tools/lv2host/World.h"

namespace bench {

// One lilv world with the given bundle folders loaded first, then the
// system's bundles; the nodes and URIDs the instances need, looked up once.
// The URID map is shared by every plug-in of one process.
class Host {
public:
    explicit Host(const std::vector<std::string>& extraBundles);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    const LilvPlugin* findPlugin(const std::string& uri) const { return world.find(uri); }

    lv2host::World world;
    lv2host::UridMap urids;
    std::uint32_t sequenceBytes = 65536;  // atom port capacity, unless a port asks for more

    // Nodes looked up once.
    LilvNode* audioClass = nullptr;
    LilvNode* controlClass = nullptr;
    LilvNode* atomClass = nullptr;
    LilvNode* inputClass = nullptr;
    LilvNode* minimumSize = nullptr;

    LV2_URID atomSequence = 0;
    LV2_URID atomChunk = 0;
    LV2_URID atomInt = 0;
    LV2_URID atomFloat = 0;
};

// A control input: the shared port table's row. The bench draws values
// between minimum and maximum, so a bound that is not declared reads as 0
// (minimum) or the minimum (maximum), and a missing name as the symbol.
using ControlPort = lv2host::ControlPort;

// One instantiated plug-in with all its ports connected.
class Instance {
public:
    // Returns null, with the reason in `error`, when the plug-in cannot run
    // here: missing required feature, no audio outputs, or a failed
    // instantiate.
    static std::unique_ptr<Instance> create(Host& host, const LilvPlugin* plugin, double rateHz,
                                            std::uint32_t blockFrames, std::string& error);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // Points the first two audio inputs at left/right (mono plug-ins get
    // left) and the first two audio outputs at outLeft/outRight.
    void connectAudio(const float* left, const float* right, float* outLeft, float* outRight) {
        if (audioIn[0] != UINT32_MAX) lilv_instance_connect_port(instance, audioIn[0], const_cast<float*>(left));
        if (audioIn[1] != UINT32_MAX) lilv_instance_connect_port(instance, audioIn[1], const_cast<float*>(right));
        lilv_instance_connect_port(instance, audioOut[0], outLeft);
        if (audioOut[1] != UINT32_MAX) lilv_instance_connect_port(instance, audioOut[1], outRight);
    }
    // Only the input pointers: what moves from cycle to cycle in the timed loop.
    void connectInputs(const float* left, const float* right) {
        if (audioIn[0] != UINT32_MAX) lilv_instance_connect_port(instance, audioIn[0], const_cast<float*>(left));
        if (audioIn[1] != UINT32_MAX) lilv_instance_connect_port(instance, audioIn[1], const_cast<float*>(right));
    }
    // Hands every atom output back to the plug-in as empty space, as a host
    // does before each cycle. Two stores per atom output port.
    void resetAtomOutputs() {
        for (const AtomOutput& a : atomOutputs) {
            a.atom->size = a.capacityBytes - static_cast<std::uint32_t>(sizeof(LV2_Atom));
            a.atom->type = host.atomChunk;
        }
    }
    void run(std::uint32_t frames) { lilv_instance_run(instance, frames); }
    void activate();
    void deactivate();

    // Control inputs by symbol or, failing that, by name (case-insensitive).
    ControlPort* control(const std::string& symbolOrName);
    std::vector<ControlPort>& controls() { return controlPorts; }

    std::string uri;
    std::string name;
    std::string binary;             // path of the shared library that was loaded
    std::uint32_t blockFrames = 0;  // the one cycle length this instance is run with
    bool stateRestored = false;
    double instantiateNs = 0.0;  // wall time of lilv_plugin_instantiate alone

private:
    Instance(Host& h) : host(h) {}
    static void setPortValue(const char* symbol, void* userData, const void* value, std::uint32_t size,
                             std::uint32_t type);

    Host& host;
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;
    bool active = false;

    std::uint32_t audioIn[2] = {UINT32_MAX, UINT32_MAX};
    std::uint32_t audioOut[2] = {UINT32_MAX, UINT32_MAX};
    std::vector<ControlPort> controlPorts;
    std::vector<float> controlOutputs;
    std::vector<std::vector<float>> scratchAudio;               // extra audio and CV ports, one block each
    std::vector<std::unique_ptr<std::uint64_t[]>> atomBuffers;  // 8-byte aligned
    struct AtomOutput {
        LV2_Atom* atom;
        std::uint32_t capacityBytes;
    };
    std::vector<AtomOutput> atomOutputs;

    // Feature data; the array points into these, so they live as long as the
    // instance. The worker runs in the calling thread: work, then its
    // response, at once.
    lv2host::OptionList options;
    lv2host::Worker worker{lv2host::Worker::Mode::Immediate};
    LV2_Feature boundedFeature = {};
    const LV2_Feature* features[6] = {};
};

}  // namespace bench
