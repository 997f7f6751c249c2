// The seventeen control ports: one static row each, in port order. Only the
// ports' description (what hosts, the window and the tools need); the
// plug-in's setter for each row is in plugin/ReverbPlugin.h (ParameterSetters).
#pragma once

#include <cstddef>
#include <cstdint>

// One control port. `port` and `symbol` describe the row to hosts and tools;
// the polling identifies a row by its index (port = FirstControlPort + index).
struct ParameterSpec {
    std::uint64_t port;
    const char* symbol;
    float minimum;       // lowest value handed to the setter, host units
    float maximum;       // highest value handed to the setter, host units
    float defaultValue;  // what the bundle's port data declares as default
};

inline constexpr std::size_t ParameterCount = 17;
inline constexpr std::uint32_t FirstControlPort = 5;
inline constexpr std::uint32_t PortCount = FirstControlPort + ParameterCount;  // 22

// Ranges and defaults as the bundle's port data declares them.
inline constexpr ParameterSpec ParameterTable[ParameterCount] = {
    {5, "decay", 0.2f, 30.0f, 3.0f},        {6, "dry", -60.0f, 6.0f, 0.0f},
    {7, "wet", -60.0f, 6.0f, -30.0f},       {8, "size", 1.0f, 40.0f, 12.0f},
    {9, "predelay", 0.0f, 200.0f, 20.0f},   {10, "diffusion", 0.0f, 100.0f, 60.0f},
    {11, "diffuserSize", 0.3f, 5.0f, 1.3f}, {12, "spread", 1.0f, 4.0f, 3.0f},
    {13, "bulge", -1.0f, 1.0f, 0.6f},       {14, "damping", 200.0f, 20000.0f, 3000.0f},
    {15, "lowCut", 10.0f, 500.0f, 20.0f},   {16, "modDepth", 0.0f, 20.0f, 4.0f},
    {17, "width", 0.0f, 150.0f, 100.0f},    {18, "input", 0.0f, 1.0f, 1.0f},
    {19, "feed", 0.0f, 2.0f, 0.0f},         {20, "auxLevel", -60.0f, 12.0f, 0.0f},
    {21, "auxInto", 0.0f, 2.0f, 0.0f},
};
