// The seventeen control parameters: one static row each, in port order.
#pragma once

#include <cstddef>
#include <cstdint>

struct ReverbPlugin;

// One control port. `port` and `symbol` describe the row to hosts and tools;
// the polling identifies a row by its index (port = FirstControlPort + index).
struct ParameterSpec {
    std::uint64_t port;
    const char* symbol;
    float minimum;       // lowest value handed to the setter, host units
    float maximum;       // highest value handed to the setter, host units
    float defaultValue;  // what the bundle's port data declares as default
    void (ReverbPlugin::*setter)(float);
};

inline constexpr std::size_t ParameterCount = 17;
inline constexpr std::uint32_t FirstControlPort = 5;
inline constexpr std::uint32_t PortCount = FirstControlPort + ParameterCount;  // 22

extern const ParameterSpec ParameterTable[ParameterCount];
