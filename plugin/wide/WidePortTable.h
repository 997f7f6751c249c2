// Tessaron Wide's own control ports, after the 22 it shares with the classic
// voicing: one static row each, in port order; then its atom input and its
// meter outputs. Data only (ranges and
// defaults as the bundle's port data, bundle/wide-ports.ttl.in, declares
// them); the setters are WidePlugin's, in a list of their own beside it.
// Appending a port is a row here, a setter there and its text in the
// fragment; tests/host/PortData.cpp checks the rows against the bundle.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugin/ParameterTable.h"

struct WidePortSpec {
    std::uint32_t port;
    const char* symbol;
    float minimum;       // lowest value handed to the setter, host units
    float maximum;       // highest value handed to the setter, host units
    float defaultValue;  // the default the port data declares; the voicing's sound without the port
};

inline constexpr std::uint32_t FirstWidePort = PortCount;  // 22

inline constexpr WidePortSpec WidePortTable[] = {
    {22, "bassMult", 0.2f, 4.0f, 0.2f},
    {23, "trebleMult", 0.1f, 1.5f, 0.2f},
    {24, "earlyLevel", -60.0f, 6.0f, 0.0f},
    {25, "lateLevel", -60.0f, 6.0f, 0.0f},
    {26, "modRate", 0.1f, 5.0f, 0.5f},
    {27, "wetLowCut", 20.0f, 1000.0f, 20.0f},
    {28, "wetHighCut", 1000.0f, 20000.0f, 20000.0f},
    {29, "freeze", 0.0f, 1.0f, 0.0f},
    {30, "enabled", 0.0f, 1.0f, 1.0f},
    {31, "duckAmount", 0.0f, 30.0f, 0.0f},
    {32, "duckRelease", 20.0f, 2000.0f, 250.0f},
    {33, "predelayNote", 0.0f, 15.0f, 0.0f},
};

inline constexpr std::size_t WidePortRows = sizeof WidePortTable / sizeof WidePortTable[0];
// The control ports, then the atom input (time:Position from the host).
inline constexpr std::uint32_t ControlAtomPort = FirstWidePort + WidePortRows;  // 34

// The peak meters after it: control outputs, each the largest magnitude of
// one cycle in dBFS, MeterFloorDb .. MeterCeilingDb (silence reads the
// floor). The main inputs as the host hands them, and the wet signal as it
// goes into the outputs (after Wet and Width, before the dry part is added).
inline constexpr std::uint32_t FirstMeterPort = ControlAtomPort + 1;  // 35
inline constexpr std::size_t MeterCount = 4;
inline constexpr const char* MeterSymbols[MeterCount] = {"meterInL", "meterInR", "meterWetL", "meterWetR"};
inline constexpr float MeterFloorDb = -70.0f;
inline constexpr float MeterCeilingDb = 6.0f;
inline constexpr std::uint32_t WidePortCount = FirstMeterPort + MeterCount;  // 39

// Rows in port order without gaps: a row's port is FirstWidePort + its index.
constexpr bool widePortsInOrder() {
    for (std::size_t i = 0; i < WidePortRows; ++i)
        if (WidePortTable[i].port != FirstWidePort + i) return false;
    return true;
}
static_assert(widePortsInOrder(), "Wide port rows follow the shared ports without gaps");
