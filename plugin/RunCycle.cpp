// One audio cycle: polling, the silence gate and the voicing's audio stage,
// with round-to-nearest and denormals flushed for the cycle's duration. The
// cycle is the same for every voicing; the classic voicing's table is here.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "blocks/Platform.h"
#include "engine/Rounding.h"
#include "plugin/FloatingPointScope.h"
#include "plugin/GateTail.h"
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
TS_HOT_CODE
std::uint64_t trailingSilence(const float* buffer, std::uint64_t count) {
    std::uint64_t run = 0;
    while (run + BlockSize <= count && blockSilent(buffer + (count - run - BlockSize))) run += BlockSize;
    while (run < count && isSilent(buffer[count - 1 - run])) ++run;
    return run;
}

// All of a[0..n), b[0..n), c[0..n) silent, tested with one reduction.
template <std::size_t N>
inline __attribute__((always_inline)) bool spanSilent(const float* a, const float* b, const float* c) {
    int loud = 0;
    for (std::size_t k = 0; k < N; ++k) {
        loud |=
            static_cast<int>(!isSilent(a[k])) | static_cast<int>(!isSilent(b[k])) | static_cast<int>(!isSilent(c[k]));
    }
    return loud == 0;
}

// Index of the first sample that is loud in any of the three buffers, or count.
TS_MULTIPATH
std::uint64_t leadingSilence(const float* a, const float* b, const float* c, std::uint64_t count) {
    std::uint64_t i = 0;
    while (i + BlockSize <= count && blockSilent(a + i) && blockSilent(b + i) && blockSilent(c + i)) i += BlockSize;
    while (i < count && isSilent(a[i]) && isSilent(b[i]) && isSilent(c[i])) ++i;
    return i;
}

// The two buffers are the same or do not overlap at all over count samples.
bool sameOrApart(const float* a, const float* b, std::uint64_t count) {
    const auto x = reinterpret_cast<std::uintptr_t>(a);
    const auto y = reinterpret_cast<std::uintptr_t>(b);
    const std::uintptr_t bytes = count * sizeof(float);
    return x == y || x + bytes <= y || y + bytes <= x;
}

// The two buffers share no sample over count samples.
bool apart(const float* a, const float* b, std::uint64_t count) { return a != b && sameOrApart(a, b, count); }

// While idle: copies the main inputs to the outputs up to the first loud
// sample of any input and returns its index (count if none). Each silent
// block is copied as soon as it has been scanned, while it is in cache.
// Whatever buffers the ports share, the result is that of separate buffers
// (both outputs on one buffer: it gets the right input).
TS_MULTIPATH
std::uint64_t copySilentStart(const float* const in[3], float* const out[2], std::uint64_t count) {
    const bool copyLeft = out[0] != in[0];
    const bool copyRight = out[1] != in[1];
    // The left output on the right input's buffer (a host wiring in place
    // crosswise): the left copy would overwrite the right input unread.
    const bool leftOverRight = copyLeft && !apart(out[0], in[1], count);
    std::uint64_t i = 0;
    if (!leftOverRight && sameOrApart(in[0], out[0], count) && sameOrApart(in[1], out[1], count)) {
        constexpr std::size_t Span = 4 * BlockSize;
        while (i + Span <= count && spanSilent<Span>(in[0] + i, in[1] + i, in[2] + i)) {
            if (copyLeft) std::memcpy(out[0] + i, in[0] + i, sizeof(float) * Span);
            if (copyRight) std::memcpy(out[1] + i, in[1] + i, sizeof(float) * Span);
            i += Span;
        }
    }
    const std::uint64_t copied = i;
    const std::uint64_t loudAt =
        copied + leadingSilence(in[0] + copied, in[1] + copied, in[2] + copied, count - copied);
    if (leftOverRight) {
        // Both inputs of a block are read before either output is written.
        for (std::uint64_t k = copied; k < loudAt; k += BlockSize) {
            const std::size_t bytes = sizeof(float) * std::min<std::uint64_t>(BlockSize, loudAt - k);
            float l[BlockSize], r[BlockSize];
            std::memcpy(l, in[0] + k, bytes);
            std::memcpy(r, in[1] + k, bytes);
            std::memcpy(out[0] + k, l, bytes);
            std::memcpy(out[1] + k, r, bytes);
        }
        return loudAt;
    }
    const std::uint64_t rest = loudAt - copied;
    if (copyLeft) std::memmove(out[0] + copied, in[0] + copied, sizeof(float) * rest);
    if (copyRight) std::memmove(out[1] + copied, in[1] + copied, sizeof(float) * rest);
    return loudAt;
}

// The instance record (smoothers, staging blocks) and the first 256 frames
// of the host's buffers, asked for at the start of a cycle (hints).
void prefetchRecordAndBuffers(const void* record, std::size_t recordBytes, const float* const in[3],
                              float* const out[2], std::uint64_t start, std::uint64_t count) {
    const char* bytes = static_cast<const char*>(record);
    for (std::size_t b = 0; b < recordBytes; b += 64) __builtin_prefetch(bytes + b, 1);
    const std::uint64_t span = std::min<std::uint64_t>(count, 256);
    for (std::uint64_t k = 0; k < span; k += 16) {
        for (std::size_t c = 0; c < 3; ++c) __builtin_prefetch(in[c] + start + k);
        for (std::size_t c = 0; c < 2; ++c) __builtin_prefetch(out[c] + start + k, 1);
    }
}

}  // namespace

const Voicing ClassicVoicing = {
    [](ReverbPlugin& p, const float* const in[3], float* const out[2], std::uint64_t count) {
        p.processAudio(in, out, count);
    },
    [](const ReverbPlugin& p) {
        return gateTailSeconds(p.predelayMs, p.diffuserSizeSetting, p.sizeSetting, p.spreadSetting);
    },
    nullptr,
    sizeof(ReverbPlugin),
    BlockRateSmoothers,
};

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

TS_HOT_CODE
void ReverbPlugin::run(std::uint32_t sampleCount) {
    if (audioIn[0] == nullptr || audioIn[1] == nullptr || audioIn[2] == nullptr || audioOut[0] == nullptr ||
        audioOut[1] == nullptr) {
        return;
    }
    FloatingPointScope floatingPoint(FloatingPointScope::FlushToZero);

    pollParameters();

    gate.setTailSeconds(voicing->gateTailSeconds(*this));

    const std::uint64_t n = sampleCount;
    if (n == 0) return;

    std::uint64_t start = 0;
    if (gate.idle) {
        const std::uint64_t loudAt = copySilentStart(audioIn, audioOut, n);
        if (loudAt == n) return;
        gate.clear();
        start = loudAt;
    }

    // After the host's other work every line the cycle starts on is cold:
    // ask for the first block's at once, so their misses overlap. The
    // engine's part is some 240 prefetches: a cycle of fewer than four blocks
    // would spend a fifth of its time (at 16 frames) issuing them.
    if (n - start >= 4 * BlockSize) engine->prefetchNextBlock();
    prefetchRecordAndBuffers(this, voicing->recordBytes, audioIn, audioOut, start, n - start);

    // The gate counts the silent samples that end the cycle in all five
    // buffers, so each buffer is scanned only over the stretch still silent
    // in those before it; the inputs before processing, which may overwrite
    // them.
    const std::uint64_t m = n - start;
    std::uint64_t silence = m;
    for (const float* in : audioIn) {
        if (silence > 0) silence = trailingSilence(in + start + (m - silence), silence);
    }

    if (start == 0) {
        voicing->processAudio(*this, audioIn, audioOut, m);
    } else {
        const float* const in[3] = {audioIn[0] + start, audioIn[1] + start, audioIn[2] + start};
        float* const out[2] = {audioOut[0] + start, audioOut[1] + start};
        voicing->processAudio(*this, in, out, m);
    }

    if (gate.tailSamples == 0) {
        gate.silentRun = 0;
        return;
    }
    for (float* out : audioOut) {
        if (silence > 0) silence = trailingSilence(out + start + (m - silence), silence);
    }
    gate.silentRun = silence < m ? silence : gate.silentRun + m;
    if (gate.silentRun >= gate.tailSamples) gate.idle = true;
}
