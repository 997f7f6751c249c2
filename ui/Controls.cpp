/*
 * Joins each control's label, unit and scale with the range and default from the plug-in's port
 * tables, and converts its values to and from a 0..1 position and display text. The joined table
 * is built once, on first use, and then only read. Positions and typed numbers end in constrain,
 * so both come back inside the range and, for mode controls, on a whole step. formatValue and
 * parseValue share the Off rule and the mode labels, so changes to one usually need the other.
 */
#include "ui/Controls.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plugin/ParameterTable.h"
#include "plugin/wide/WidePortTable.h"

namespace tsui {

namespace {

// In these lists the position is the port value, so entries cannot be reordered freely. Each
// length must match the modeCount given in Displays.
const char* const InputModes[] = {"Mono (left input)", "Stereo"};
const char* const FeedModes[] = {"Both", "Left", "Right"};
const char* const AuxIntoModes[] = {"Before predelay", "After predelay", "After diffusers"};
const char* const FreezeModes[] = {"Off", "Frozen"};
const char* const EnabledModes[] = {"Bypassed", "On"};
// The plain note comes before its dotted and triplet forms because parseValue takes the first
// label that starts with the typed text: "1/8" picks the plain one.
const char* const NoteModes[] = {"Off (ms)",     "1/64", "1/64 dotted", "1/64 triplet", "1/32", "1/32 dotted",
                                 "1/32 triplet", "1/16", "1/16 dotted", "1/16 triplet", "1/8",  "1/8 dotted",
                                 "1/8 triplet",  "1/4",  "1/4 dotted",  "1/4 triplet"};

struct Display {
    const char* symbol;
    const char* label;
    Unit unit;
    Scale scale;
    bool bipolar;
    // Which end of the range reads as "Off": -1 the minimum, 1 the maximum, 0 neither.
    int off;
    const char* const* modes;
    std::size_t modeCount;
};

// Port order. Logarithmic: the time and frequency ports whose port data says so.
constexpr Display Displays[ControlCount] = {
    {"decay", "Decay", Unit::Seconds, Scale::Log, false, 0, nullptr, 0},
    {"dry", "Dry", Unit::Decibel, Scale::Linear, false, -1, nullptr, 0},
    {"wet", "Wet", Unit::Decibel, Scale::Linear, false, -1, nullptr, 0},
    {"size", "Size", Unit::Metre, Scale::Linear, false, 0, nullptr, 0},
    {"predelay", "Predelay", Unit::Millisecond, Scale::Linear, false, 0, nullptr, 0},
    {"diffusion", "Diffusion", Unit::Percent, Scale::Linear, false, 0, nullptr, 0},
    {"diffuserSize", "Diffuser size", Unit::Plain, Scale::Linear, false, 0, nullptr, 0},
    {"spread", "Spread", Unit::Factor, Scale::Linear, false, 0, nullptr, 0},
    {"bulge", "Bulge", Unit::Signed, Scale::Linear, true, 0, nullptr, 0},
    {"damping", "Damping", Unit::Hertz, Scale::Log, false, 0, nullptr, 0},
    {"lowCut", "Low cut", Unit::Hertz, Scale::Log, false, 0, nullptr, 0},
    {"modDepth", "Modulation", Unit::Cent, Scale::Linear, false, 0, nullptr, 0},
    {"width", "Width", Unit::Percent, Scale::Linear, false, 0, nullptr, 0},
    {"input", "Input", Unit::Plain, Scale::Mode, false, 0, InputModes, 2},
    {"feed", "Feed", Unit::Plain, Scale::Mode, false, 0, FeedModes, 3},
    {"auxLevel", "Aux level", Unit::Decibel, Scale::Linear, false, -1, nullptr, 0},
    {"auxInto", "Aux into", Unit::Plain, Scale::Mode, false, 0, AuxIntoModes, 3},
    // Tessaron Wide's own.
    {"bassMult", "Bass decay", Unit::Factor, Scale::Log, false, 0, nullptr, 0},
    {"trebleMult", "Treble decay", Unit::Factor, Scale::Log, false, 0, nullptr, 0},
    {"earlyLevel", "Early level", Unit::Decibel, Scale::Linear, false, -1, nullptr, 0},
    {"lateLevel", "Late level", Unit::Decibel, Scale::Linear, false, -1, nullptr, 0},
    {"modRate", "Rate", Unit::Hertz, Scale::Log, false, 0, nullptr, 0},
    {"wetLowCut", "Low cut", Unit::Hertz, Scale::Log, false, -1, nullptr, 0},
    {"wetHighCut", "High cut", Unit::Hertz, Scale::Log, false, 1, nullptr, 0},
    {"freeze", "Freeze", Unit::Plain, Scale::Mode, false, 0, FreezeModes, 2},
    {"enabled", "Enabled", Unit::Plain, Scale::Mode, false, 0, EnabledModes, 2},
    {"duckAmount", "Ducking", Unit::Decibel, Scale::Linear, false, -1, nullptr, 0},
    {"duckRelease", "Duck release", Unit::Millisecond, Scale::Log, false, 0, nullptr, 0},
    {"predelayNote", "Note", Unit::Plain, Scale::Mode, false, 0, NoteModes, 16},
};

struct PortComment {
    const char* symbol;
    const char* comment;
};
constexpr PortComment PortComments[] = {
#include "PortComments.inc"
#include "WidePortComments.inc"
    {nullptr, nullptr}};

const char* commentOf(const char* symbol) {
    for (const PortComment& c : PortComments) {
        // The closing row of the array has a null symbol, which strcmp must not see. If a symbol
        // occurs twice, the earlier row wins.
        if (c.symbol != nullptr && std::strcmp(c.symbol, symbol) == 0) return c.comment;
    }
    // An unknown symbol yields an empty string, not null.
    return "";
}

struct Table {
    ControlInfo rows[ControlCount];
    Table() {
        for (std::size_t i = 0; i < ControlCount; ++i) {
            const Display& d = Displays[i];
            // float to double: exact
            double minimum, maximum, defaultValue;
            // Ranges are joined by position, not by symbol: the first ClassicControlCount rows
            // come from ParameterTable, the rest from WidePortTable counted from its own start. A
            // row of Displays out of step with those tables would silently get another port's
            // range.
            if (i < ClassicControlCount) {
                const ParameterSpec& p = ParameterTable[i];
                minimum = p.minimum, maximum = p.maximum, defaultValue = p.defaultValue;
            } else {
                const WidePortSpec& p = WidePortTable[i - ClassicControlCount];
                minimum = p.minimum, maximum = p.maximum, defaultValue = p.defaultValue;
            }
            rows[i] = {d.symbol, d.label,     d.unit,  d.scale, d.bipolar,    d.off,
                       d.modes,  d.modeCount, minimum, maximum, defaultValue, commentOf(d.symbol)};
        }
    }
};

const Table& table() {
    // A function-local static is initialised on the first call, even if that comes from another
    // file's static initialiser, and the language makes this thread-safe.
    static const Table t;
    return t;
}

// A minus sign, not a hyphen, in front of negative numbers; none on a value
// that prints as zero.
std::string withMinus(const char* format, double value) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, format, value);
    const std::string s = buffer;
    if (s.empty() || s[0] != '-') return s;
    // Looks at the printed digits, not the value: -0.04 with one decimal prints as "-0.0", has no
    // digit from 1 to 9, and so loses its sign.
    const bool zero = s.find_first_of("123456789") == std::string::npos;
    return std::string(zero ? "" : "\u2212") + s.substr(1);
}

std::string lower(std::string s) {
    // The cast is needed because tolower is undefined for negative char values, which the bytes of
    // UTF-8 text can be.
    for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    const auto e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

}  // namespace

// There is no bounds check: index must be below ControlCount.
const ControlInfo& control(std::size_t index) { return table().rows[index]; }

// On a logarithmic scale equal ratios cover equal distances: in a range of 20 to 20000, 200 sits
// at one third. This needs a minimum above zero, and either scale needs a maximum above the
// minimum.
double toNormal(const ControlInfo& c, double value) {
    const double v = std::clamp(value, c.minimum, c.maximum);
    if (c.scale == Scale::Log) return std::log(v / c.minimum) / std::log(c.maximum / c.minimum);
    return (v - c.minimum) / (c.maximum - c.minimum);
}

double fromNormal(const ControlInfo& c, double normal) {
    const double n = std::clamp(normal, 0.0, 1.0);
    double v;
    if (c.scale == Scale::Log) {
        v = c.minimum * std::pow(c.maximum / c.minimum, n);
    } else {
        v = c.minimum + n * (c.maximum - c.minimum);
    }
    // Rounds mode controls to a step: with a range of 0 to 2, position 0.3 gives 0.6 and so mode
    // 1.
    return constrain(c, v);
}

double constrain(const ControlInfo& c, double value) {
    // Must come before the clamp, which would let NaN through.
    if (std::isnan(value)) return c.defaultValue;
    double v = std::clamp(value, c.minimum, c.maximum);
    if (c.scale == Scale::Mode) v = std::round(v);
    return v;
}

std::string formatValue(const ControlInfo& c, double value) {
    const double v = constrain(c, value);
    // Tested after constrain, so a value beyond the Off end also reads "Off", while one just
    // inside it still prints as a number.
    if ((c.off < 0 && v <= c.minimum) || (c.off > 0 && v >= c.maximum)) return "Off";
    char buffer[48];
    switch (c.unit) {
        // The number of decimals is chosen before rounding, so 9.996 prints as "10.00 s" and 10 as
        // "10.0 s".
        case Unit::Seconds: return withMinus(v < 10.0 ? "%.2f s" : "%.1f s", v);
        case Unit::Decibel: return withMinus("%.1f dB", v);
        case Unit::Metre: return withMinus("%.1f m", v);
        case Unit::Millisecond: return withMinus(v < 10.0 ? "%.1f ms" : "%.0f ms", v);
        case Unit::Percent: return withMinus("%.0f %%", v);
        case Unit::Hertz:
            if (v < 100.0) return withMinus("%.1f Hz", v);
            if (v < 1000.0) return withMinus("%.0f Hz", v);
            // 2500 prints as "2.50 kHz" and 12000 as "12.0 kHz".
            return withMinus(v < 10000.0 ? "%.2f kHz" : "%.1f kHz", v / 1000.0);
        case Unit::Cent: return withMinus("%.1f cents", v);
        case Unit::Factor: std::snprintf(buffer, sizeof buffer, "\u00d7%.2f", v); return buffer;
        case Unit::Signed:
            // Catches values that would round to zero before a plus sign is put in front of them.
            if (std::fabs(v) < 0.005) return "0.00";
            return (v > 0.0 ? std::string("+") : std::string()) + withMinus("%.2f", v);
        case Unit::Plain: break;
    }
    if (c.scale == Scale::Mode) {
        // constrain has already rounded v, so the cast drops no fraction. An index without a label
        // falls through to the plain number.
        const auto i = static_cast<std::size_t>(v);
        if (i < c.modeCount) return c.modes[i];
    }
    return withMinus("%.2f", v);
}

// Tries mode labels first, then the words for Off, then a number with an optional unit. `value` is
// written only when the result is true.
bool parseValue(const ControlInfo& c, const std::string& typed, double& value) {
    std::string text = lower(trim(typed));
    if (text.empty()) return false;
    // A typed minus sign may be the Unicode one the UI prints.
    for (std::size_t at; (at = text.find("\u2212")) != std::string::npos;) {
        // The Unicode minus takes three bytes in UTF-8, hence the skip of 3.
        text = text.substr(0, at) + "-" + text.substr(at + 3);
    }
    if (c.scale == Scale::Mode) {
        for (std::size_t i = 0; i < c.modeCount; ++i) {
            const std::string label = lower(c.modes[i]);
            // Any beginning of a label is enough, and the first match wins: "after" selects "After
            // predelay", value 1. Text that matches no label goes on to be read as a number.
            if (label.compare(0, text.size(), text) == 0) {
                value = static_cast<double>(i);
                return true;
            }
        }
    }
    // Has to precede strtod, which would read "-inf" as an infinity that the finite test then
    // refuses.
    if (c.off != 0 && (text == "off" || (c.unit == Unit::Decibel && (text == "-inf" || text == "-oo")))) {
        value = c.off < 0 ? c.minimum : c.maximum;
        return true;
    }
    if (!text.empty() && text[0] == 'x') text.erase(0, 1);  // "x3" for a factor
    // The multiplication sign is two bytes in UTF-8.
    if (text.compare(0, 2, "\u00d7") == 0) text.erase(0, 2);
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    // Refuses text with no number at its start, such as a lone "x", and also "nan" and "inf",
    // which strtod accepts.
    if (end == text.c_str() || !std::isfinite(v)) return false;
    std::string rest = trim(std::string(end));
    // Unit words the UI prints, and a "k" for thousands.
    if (rest == "k" || rest == "khz") {
        // Applies whatever the unit, so "2.5k" and "2.5 kHz" both give 2500.
        v *= 1000.0;
        rest.clear();
    } else if (c.unit == Unit::Seconds && rest == "ms") {
        // "250 ms" typed into a control in seconds becomes 0.25.
        v *= 0.001;
        rest.clear();
    }
    static const char* const Suffixes[] = {"", "s", "db", "m", "ms", "%", "hz", "ct", "cent", "cents"};
    // Anything else after the number refuses the whole entry, so "12abc" is not taken as 12.
    if (std::find(std::begin(Suffixes), std::end(Suffixes), rest) == std::end(Suffixes)) return false;
    // A number outside the range is moved to the nearest limit, not refused.
    value = constrain(c, v);
    return true;
}

}  // namespace tsui
