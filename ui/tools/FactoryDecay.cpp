// Build step: renders the impulse response of the plug-in at its default
// settings (the factory sound) through its own run cycle and writes the
// octave-band T30 as an initialiser list for the UI's decay picture.
//
// The response is the one the render command's --impulse-response records:
// a unit impulse on the left input (the default input mode sends it to the
// right side too), dry off (-60 dB), wet 0 dB, 48 kHz, predelay + 1.5 x decay
// + 0.5 s long. The impulse is fed at +60 dB and the output scaled back, so
// the silence gate (1e-4) stays far below anything the analysis reads.
//
// Usage: tessaron-factory-decay OUT.inc
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <vector>

#include "plugin/ParameterTable.h"
#include "plugin/ReverbPlugin.h"
#include "ui/tools/OctaveDecay.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT.inc\n", argv[0]);
        return 2;
    }
    constexpr double Rate = 48000.0;
    constexpr float ImpulseLevel = 1000.0f;  // +60 dB
    ReverbPlugin* plugin = ReverbPlugin::create(Rate);
    if (plugin == nullptr) {
        std::fprintf(stderr, "cannot build the plug-in\n");
        return 1;
    }
    float controls[ParameterCount];
    for (std::size_t i = 0; i < ParameterCount; ++i) {
        const ParameterSpec& row = ParameterTable[i];
        const std::string_view symbol = row.symbol;
        controls[i] = symbol == "dry" ? -60.0f : (symbol == "wet" ? 0.0f : row.defaultValue);
        plugin->connectPort(FirstControlPort + static_cast<std::uint32_t>(i), &controls[i]);
    }
    double predelayMs = 0.0, decaySeconds = 0.0;
    for (std::size_t i = 0; i < ParameterCount; ++i) {
        const std::string_view symbol = ParameterTable[i].symbol;
        if (symbol == "predelay") predelayMs = controls[i];
        if (symbol == "decay") decaySeconds = controls[i];
    }
    const auto frames = static_cast<std::size_t>(std::lround((predelayMs * 0.001 + 1.5 * decaySeconds + 0.5) * Rate));

    constexpr std::size_t Chunk = 4096;
    std::vector<float> in[3], out[2];
    for (auto& b : in) b.assign(Chunk, 0.0f);
    for (auto& b : out) b.assign(Chunk, 0.0f);
    for (std::uint32_t p = 0; p < 3; ++p) plugin->connectPort(p, in[p].data());
    for (std::uint32_t p = 0; p < 2; ++p) plugin->connectPort(3 + p, out[p].data());
    plugin->activate();

    std::vector<std::vector<double>> response(2, std::vector<double>(frames, 0.0));
    for (std::size_t done = 0; done < frames;) {
        const std::size_t n = std::min(Chunk, frames - done);
        in[0][0] = done == 0 ? ImpulseLevel : 0.0f;
        plugin->run(static_cast<std::uint32_t>(n));
        for (std::size_t c = 0; c < 2; ++c) {
            for (std::size_t i = 0; i < n; ++i) response[c][done + i] = out[c][i] / ImpulseLevel;
        }
        done += n;
    }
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
