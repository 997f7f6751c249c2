// One plug-in instance at 48 kHz with default settings, all ports connected,
// activated and run over seeded noise until the network is full, plus a
// 16-sample block of noise. Inputs are never zeros, so no idle path is timed.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "plugin/ReverbPlugin.h"

namespace bench {

template <class Plugin>
struct PluginDeleter {
    void operator()(Plugin* p) const { Plugin::destroy(p); }
};

// Plugin is ReverbPlugin or the Wide voicing's instance.
template <class Plugin>
struct FixtureOf {
    std::unique_ptr<Plugin, PluginDeleter<Plugin>> plugin{Plugin::create(48000.0)};
    float control[ParameterCount];
    std::vector<float> in[3], out[2];
    float block[BlockSize];
    std::uint32_t seed = 1;

    float noise() {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    }

    explicit FixtureOf(std::size_t frames = 4096) {
        for (std::size_t i = 0; i < ParameterCount; ++i) {
            control[i] = ParameterTable[i].defaultValue;
            plugin->connectPort(FirstControlPort + static_cast<std::uint32_t>(i), &control[i]);
        }
        for (int c = 0; c < 3; ++c) {
            in[c].resize(frames);
            for (float& x : in[c]) x = c == 2 ? 0.0f : noise();
            plugin->connectPort(static_cast<std::uint32_t>(c), in[c].data());
        }
        for (int c = 0; c < 2; ++c) {
            out[c].resize(frames);
            plugin->connectPort(3 + static_cast<std::uint32_t>(c), out[c].data());
        }
        plugin->activate();
        plugin->run(static_cast<std::uint32_t>(frames));  // fill the network
        for (float& x : block) x = noise();
    }
};

using Fixture = FixtureOf<ReverbPlugin>;

}  // namespace bench
