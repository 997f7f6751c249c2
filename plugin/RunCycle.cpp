// One audio cycle: polling, the silence gate and the audio stage, with
// denormals flushed for the cycle's duration.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "blocks/Multipath.h"
#include "engine/Rounding.h"
#include "plugin/FlushToZero.h"
#include "plugin/ReverbPlugin.h"

namespace {

inline bool isSilent(float x) { return std::fabs(x) <= SilenceThreshold; }  // NaN is loud

// All 16 samples silent; a whole block is tested at once so the scans of a
// silent stretch run as vector code.
inline __attribute__((always_inline)) bool blockSilent(const float* x) {
    int loud = 0;
    for (std::size_t k = 0; k < BlockSize; ++k) loud |= isSilent(x[k]) ? 0 : 1;
    return loud == 0;
}

// Consecutive silent samples at the end of buffer[0..count).
TS_MULTIPATH
std::uint64_t trailingSilence(const float* buffer, std::uint64_t count) {
    std::uint64_t run = 0;
    while (run + BlockSize <= count && blockSilent(buffer + (count - run - BlockSize))) run += BlockSize;
    while (run < count && isSilent(buffer[count - 1 - run])) ++run;
    return run;
}

// Index of the first sample that is loud in any of the three buffers, or count.
TS_MULTIPATH
std::uint64_t leadingSilence(const float* a, const float* b, const float* c, std::uint64_t count) {
    std::uint64_t i = 0;
    while (i + BlockSize <= count && blockSilent(a + i) && blockSilent(b + i) && blockSilent(c + i)) i += BlockSize;
    while (i < count && isSilent(a[i]) && isSilent(b[i]) && isSilent(c[i])) ++i;
    return i;
}

}  // namespace

void SilenceGate::recomputeTail() {
    tailSamples = (tailSeconds > 0.0f && sampleRate > 0.0f) ? ceilCount(tailSeconds * sampleRate) : 0;
    if (tailSamples == 0) clear();
}

void SilenceGate::setTailSeconds(float seconds) {
    tailSeconds = seconds;
    recomputeTail();
}

void SilenceGate::setSampleRate(float rateHz) {
    sampleRate = rateHz;
    recomputeTail();
}

void ReverbPlugin::run(std::uint32_t sampleCount) {
    if (audioIn[0] == nullptr || audioIn[1] == nullptr || audioIn[2] == nullptr || audioOut[0] == nullptr ||
        audioOut[1] == nullptr) {
        return;
    }
    FlushToZeroScope flushToZero;

    pollParameters();

    // How long the tail can last: predelay, diffusers (18 / 333.3 s per unit of
    // size), 0.1 s of margin and the line geometry (size * spread metres at
    // 333.3 m/s, at most 0.5 s).
    const float roomMetres = sizeSetting * spreadSetting;
    const float geometry = roomMetres <= 166.65f ? roomMetres * 0.0030003f : 0.5f;
    gate.setTailSeconds(predelayMs * 0.001f + diffuserSizeSetting * 0.0540054f + 0.1f + geometry);

    const std::uint64_t n = sampleCount;
    if (n == 0) return;

    std::uint64_t start = 0;
    if (gate.idle) {
        const std::uint64_t loudAt = leadingSilence(audioIn[0], audioIn[1], audioIn[2], n);
        for (std::size_t c = 0; c < 2; ++c) {
            if (audioOut[c] != audioIn[c]) std::memmove(audioOut[c], audioIn[c], sizeof(float) * loudAt);
        }
        if (loudAt == n) return;
        gate.clear();
        start = loudAt;
    }

    const std::uint64_t m = n - start;
    std::uint64_t inRun = m;
    for (const float* in : audioIn) inRun = std::min(inRun, trailingSilence(in + start, m));

    if (start == 0) {
        processAudio(audioIn, audioOut, m);
    } else {
        const float* const in[3] = {audioIn[0] + start, audioIn[1] + start, audioIn[2] + start};
        float* const out[2] = {audioOut[0] + start, audioOut[1] + start};
        processAudio(in, out, m);
    }

    if (gate.tailSamples == 0) {
        gate.silentRun = 0;
        return;
    }
    std::uint64_t outRun = m;
    for (float* out : audioOut) outRun = std::min(outRun, trailingSilence(out + start, m));
    const std::uint64_t s = std::min(inRun, outRun);
    gate.silentRun = s < m ? s : gate.silentRun + m;
    if (gate.silentRun >= gate.tailSamples) gate.idle = true;
}
