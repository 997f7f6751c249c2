// A small LV2 host on the shared one (tools/lv2host): finds any plug-in, sorts its audio ports into
// main inputs, side-chain inputs and main outputs, holds its control values by
// symbol, applies presets, and runs it on float buffers. Ports it has no
// signal for (CV, atom, extra audio) get placeholder buffers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tools/lv2host/World.h"

namespace render {

// A control input port: the shared port table's row (declared range, NaN
// where none; default; scale points). `value` changes with setControl and
// applyPreset; `setByUser` says --set or a preset wrote it.
using ControlPort = lv2host::ControlPort;

// One audio port: its symbol and where the host wired it.
struct AudioPort {
    std::uint32_t index;
    std::string symbol;
};

struct PresetInfo {
    std::string uri;
    std::string label;
};

// Why the plug-in could not be opened or driven: one line for the user.
struct HostError {
    std::string message;
};

class PluginHost {
public:
    // Loads each of `firstBundles` (folders, in order; missing ones are
    // skipped) until one describes `uri`; failing that, when `searchPath`,
    // looks it up in the LV2 path (LV2_PATH or the system default). A copy
    // found early is the one used, and the path is then not even read.
    // Returns null and fills `error` when it is not found, needs host
    // features this host lacks, or has a port this host cannot connect.
    static std::unique_ptr<PluginHost> open(const std::string& uri, const std::vector<std::string>& firstBundles,
                                            bool searchPath, HostError& error);
    ~PluginHost();
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    const std::string& uri() const;
    const std::string& bundlePath() const;  // the folder the plug-in came from

    // Main inputs: the ports of the plug-in's pg:mainInput group, or every
    // audio input that is not a side chain; left first, then right, then the
    // rest by index. Aux inputs: side chains (lv2:isSideChain, or a group
    // that is pg:sideChainOf another) and inputs outside the main group.
    // Outputs: the pg:mainOutput group's ports, or every audio output, in the
    // same order. Audio outputs outside the main group run into placeholders.
    const std::vector<AudioPort>& mainInputs() const;
    const std::vector<AudioPort>& auxInputs() const;
    const std::vector<AudioPort>& outputs() const;
    // Other ports and what they were given, one line each, for --list.
    const std::vector<std::string>& placeholderNotes() const;

    std::vector<ControlPort>& controls();
    ControlPort* findControl(const std::string& symbol);
    // Sets a control by symbol; false (and `error`) for an unknown symbol.
    bool setControl(const std::string& symbol, float value, HostError& error);

    std::vector<PresetInfo> presets();
    // Finds a preset by full URI, or by label or the part of the URI after
    // its last '#' or '/', both compared on letters and digits only, case
    // ignored; writes its port values into the controls. False and `error`
    // when no preset matches.
    bool applyPreset(const std::string& name, HostError& error);

    // Sets control `symbol` to `value` once `frame` frames have been run
    // (counted from start); false (and `error`) for an unknown symbol.
    bool scheduleChange(std::int64_t frame, const std::string& symbol, float value, HostError& error);

    // Instantiates at `rateHz`, connects every port and activates. Buffers
    // hold up to `maxFrames` frames; run() may be called with fewer.
    bool start(double rateHz, std::uint32_t maxFrames, HostError& error);
    // Buffers of maxFrames floats, owned by the host, in the order above.
    float* mainInput(std::size_t i);
    float* auxInput(std::size_t i);
    float* output(std::size_t i);
    void run(std::uint32_t frames);

private:
    struct Impl;
    explicit PluginHost(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace render
