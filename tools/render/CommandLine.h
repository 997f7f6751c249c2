// The command line of tessaron-render, parsed with CLI11 and checked for one
// mode and the options that mode uses. Nothing is opened here: files, the
// plug-in and its controls are checked where they are used.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace render {

enum class Mode { Render, Demo, ImpulseResponse, List };

struct Options {
    Mode mode = Mode::Render;
    std::string inPath, outPath;       // Render; OUT "-" is standard output
    std::string demoDir = "out/demo";  // Demo
    std::string irPath;                // ImpulseResponse
    // --set SYMBOL=VALUE and -c SYMBOL VALUE in command-line order (a later
    // one wins); the value is still text: a number or a scale-point label.
    std::vector<std::pair<std::string, std::string>> sets;
    // --at SECONDS SYMBOL=VALUE: a control change at that time of the render
    // (frame round(SECONDS x rate)), in command-line order; the value is text
    // as for --set.
    struct TimedChange {
        double seconds;
        std::string symbol, value;
    };
    std::vector<TimedChange> changes;
    std::optional<std::string> preset, aux, format, sampleFormat, bundle;
    std::string pluginUri;
    bool pluginChosen = false;            // --plugin or --voicing given (--demo then renders that one alone)
    std::uint32_t block = 512;            // frames per run() call, 1..65536
    std::optional<double> tailSeconds;    // unset: auto
    std::optional<double> lengthSeconds;  // unset: auto
    int rate = 48000;                     // Hz, Demo and ImpulseResponse only
};

// Parses the command line. --help and --version print and give nullopt (the
// caller exits 0); anything wrong throws Failure with ExitUsage.
std::optional<Options> parseCommandLine(int argc, char** argv, const std::string& defaultUri);

// A plain decimal number: optional sign, digits with an optional point and
// an optional exponent ("2", "-0.5", "1e3"). Hexadecimal ("0x10"), "inf",
// "nan", spaces and trailing text are refused, as are values that overflow.
bool parseDecimal(const std::string& text, double& value);

// A time of the render: plain decimal seconds ("90", "1.5"), or minutes and
// seconds "m:ss" with an optional fraction ("1:30", "1:30.250"), or
// "h:mm:ss(.fff)". The seconds (and minutes after hours) below 60; no sign.
bool parseTime(const std::string& text, double& seconds);

}  // namespace render
