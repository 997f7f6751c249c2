/*
 * Plays a single-sample impulse into a plug-in instance and records its two outputs. The controls
 * are settled first, since predelay and decay set the recording's length. Fixed buffers are then
 * connected once and reused by each run, so their output is copied out before the next run.
 */
#include "ui/tools/RenderImpulse.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "plugin/ReverbPlugin.h"

namespace tsui {

std::vector<std::vector<double>> renderImpulse(ReverbPlugin& plugin, const float (&controls)[ParameterCount],
                                               double rateHz) {
    constexpr float ImpulseLevel = 1000.0f;  // +60 dB
    float values[ParameterCount];
    double predelayMs = 0.0, decaySeconds = 0.0;
    for (std::size_t i = 0; i < ParameterCount; ++i) {
        const std::string_view symbol = ParameterTable[i].symbol;
        values[i] = symbol == "dry" ? -60.0f : (symbol == "wet" ? 0.0f : controls[i]);
        if (symbol == "predelay") predelayMs = values[i];
        if (symbol == "decay") decaySeconds = values[i];
        plugin.connectPort(FirstControlPort + static_cast<std::uint32_t>(i), &values[i]);
    }
    // With predelay 20 ms and decay 2 s at 48 kHz: 0.02 + 3 + 0.5 = 3.52 s, or 168960 frames.
    const auto frames = static_cast<std::size_t>(std::lround((predelayMs * 0.001 + 1.5 * decaySeconds + 0.5) * rateHz));

    constexpr std::size_t Chunk = 4096;
    std::vector<float> in[3], out[2];
    for (auto& b : in) b.assign(Chunk, 0.0f);
    for (auto& b : out) b.assign(Chunk, 0.0f);
    for (std::uint32_t p = 0; p < 3; ++p) plugin.connectPort(p, in[p].data());
    for (std::uint32_t p = 0; p < 2; ++p) plugin.connectPort(3 + p, out[p].data());
    plugin.activate();

    std::vector<std::vector<double>> response(2, std::vector<double>(frames, 0.0));
    for (std::size_t done = 0; done < frames;) {
        // The last run may be shorter: 168960 frames make 41 full chunks and one of 1024.
        const std::size_t n = std::min(Chunk, frames - done);
        // Cleared after the first run, or the impulse would repeat every 4096 frames.
        in[0][0] = done == 0 ? ImpulseLevel : 0.0f;
        plugin.run(static_cast<std::uint32_t>(n));
        for (std::size_t c = 0; c < 2; ++c) {
            for (std::size_t i = 0; i < n; ++i) response[c][done + i] = out[c][i] / ImpulseLevel;
        }
        done += n;
    }
    // No pointer into this call's buffers stays behind.
    for (std::uint32_t p = 0; p < FirstControlPort; ++p) plugin.connectPort(p, nullptr);
    return response;
}

}  // namespace tsui
