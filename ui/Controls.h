// How the UI shows each control: name, unit, scale and mode labels. The 17
// shared controls (ports 5..21) come first, then Tessaron Wide's own twelve
// (ports 22..33), so that index = port - FirstControlPort for both. Ranges
// and defaults are the plug-in's parameter table and Wide's port table;
// scale, unit and labels follow the bundle's port data (a test holds the two
// in step).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tsui {

inline constexpr std::size_t ClassicControlCount = 17;  // ports 5..21, both voicings
inline constexpr std::size_t ControlCount = 29;         // and Wide's ports 22..33
inline constexpr std::uint32_t FirstControlPort = 5;    // port of control 0

enum class Unit { Plain, Factor, Signed, Seconds, Decibel, Metre, Millisecond, Percent, Hertz, Cent };
enum class Scale { Linear, Log, Mode };

struct ControlInfo {
    const char* symbol;
    const char* label;  // as the UI prints it
    Unit unit;
    Scale scale;
    bool bipolar;              // the value arc starts at the middle of the range
    int off;                   // -1: the minimum reads "Off", +1: the maximum does, 0: neither
    const char* const* modes;  // labels of 0, 1, ... for Scale::Mode
    std::size_t modeCount;
    double minimum, maximum, defaultValue;  // the parameter table's
    const char* comment;                    // the port data's rdfs:comment ("" where it has none)
};

const ControlInfo& control(std::size_t index);  // index = port - FirstControlPort
// Controls of a voicing: the first 17 for the classic one, all for Wide.
inline std::size_t controlCount(bool wide) { return wide ? ControlCount : ClassicControlCount; }
// A mode control shown as a list of its labels (few modes); one with more
// modes is a knob that steps through them.
inline bool listed(const ControlInfo& c) { return c.scale == Scale::Mode && c.modeCount <= 3; }

// Position 0..1 on the control's travel (logarithmic where the port is) and back.
double toNormal(const ControlInfo& c, double value);
double fromNormal(const ControlInfo& c, double normal);
// Nearest valid value: clamped, and whole for modes.
double constrain(const ControlInfo& c, double value);

// "3.00 s", "Off", "-30.0 dB", "3.00 kHz", "Stereo", ...
std::string formatValue(const ControlInfo& c, double value);
// A typed value in the control's unit ("2.5", "2.5k", "off", "-12 dB", a mode
// label or its number); false when the text is not a value.
bool parseValue(const ControlInfo& c, const std::string& text, double& value);

}  // namespace tsui
