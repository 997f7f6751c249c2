// Build step: renders the impulse response of the plug-in at its default
// settings (the factory sound) through its own run cycle (RenderImpulse.h,
// 48 kHz) and writes the octave-band T30 as an initialiser list for the UI's
// decay picture.
//
// Usage: tessaron-factory-decay OUT.inc
#include <cmath>
#include <cstdio>
#include <vector>

#include "plugin/ParameterTable.h"
#include "plugin/ReverbPlugin.h"
#include "ui/tools/OctaveDecay.h"
#include "ui/tools/RenderImpulse.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT.inc\n", argv[0]);
        return 2;
    }
    constexpr double Rate = 48000.0;
    ReverbPlugin* plugin = ReverbPlugin::create(Rate);
    if (plugin == nullptr) {
        std::fprintf(stderr, "cannot build the plug-in\n");
        return 1;
    }
    float controls[ParameterCount];
    for (std::size_t i = 0; i < ParameterCount; ++i) controls[i] = ParameterTable[i].defaultValue;
    const std::vector<std::vector<double>> response = tsui::renderImpulse(*plugin, controls, Rate);
    ReverbPlugin::destroy(plugin);

    const std::vector<tsui::BandDecay> bands = tsui::octaveDecay(response, Rate);
    std::FILE* f = std::fopen(argv[1], "w");
    if (f == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::fprintf(f,
                 "// Generated at build time by tessaron-factory-decay: octave-band T30 in\n"
                 "// seconds of the impulse response at the default settings, 48 kHz.\n");
    for (const tsui::BandDecay& b : bands) {
        if (std::isfinite(b.t30Seconds)) std::fprintf(f, "{%.1f, %.4f},\n", b.centreHz, b.t30Seconds);
    }
    return std::fclose(f) == 0 ? 0 : 1;
}
