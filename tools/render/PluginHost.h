// A minimal LV2 host around lilv: finds the plug-in, holds its control
// values by symbol, applies presets, and runs it on float buffers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace render {

// One control input port as the plug-in's description data declares it.
// Written once when the plug-in is opened; `value` changes with setControl
// and applyPreset and is what the port buffer holds while running.
struct ControlPort {
    std::uint32_t index;   // LV2 port index
    std::string symbol;    // lv2:symbol
    std::string name;      // lv2:name
    float minimum;         // host units, from the description data
    float maximum;
    float defaultValue;
    float value;      // the port buffer: read by the plug-in in run
    bool setByUser;   // --set or a preset wrote it (not just the default)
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
    // Looks `uri` up in the LV2 path (LV2_PATH or the system default) when
    // `searchPath`; when it is not there, loads each of `fallbackBundles`
    // (folders, in order) and looks again. Returns null and fills `error`
    // when it is not found or needs host features this host lacks.
    static std::unique_ptr<PluginHost> open(const std::string& uri,
                                            const std::vector<std::string>& fallbackBundles,
                                            bool searchPath, HostError& error);
    ~PluginHost();
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    const std::string& uri() const;
    const std::string& bundlePath() const;   // the folder the plug-in came from
    std::size_t audioInputCount() const;     // 1..3 are used: left, right, aux
    std::size_t audioOutputCount() const;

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
    // Input buffers: left, right, aux (those the plug-in has); outputs: left,
    // right. Each holds maxFrames floats and is owned by the host.
    float* input(std::size_t channel);
    float* output(std::size_t channel);
    void run(std::uint32_t frames);

private:
    struct Impl;
    explicit PluginHost(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}   // namespace render
