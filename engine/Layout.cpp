// Delay-length layout: size, spread and bulge become 16 distinct prime line
// lengths with their ring delays, tap positions and loop gains.
#include <algorithm>
#include <cmath>

#include "engine/ReverbEngine.h"
#include "engine/Rounding.h"
#include "params/DecayLaw.h"

namespace {

constexpr float CurveStep = 0.06666667f;  // 1/15: line i sits at i / 15
// i * CurveStep at i = 15 is just below 1 in single precision: the position
// of the last line is recognised by its index instead.
constexpr float LastLinePosition = 14.999999f;
constexpr std::uint64_t SmallestCandidate = 11;
constexpr std::uint64_t PrimeSearchBound = 1000000000;
constexpr std::uint64_t PrimeCandidates = 250;
constexpr std::uint64_t BlockPipeline = 32;  // two blocks of loop delay in processBlock

// Exact for odd n >= 3.
bool isOddPrime(std::uint64_t n) {
    if (n < 9) return n > 1;
    if (n % 3 == 0 || n % 5 == 0 || n % 7 == 0) return false;
    for (std::uint64_t f = 11; f * f <= n; f += 6) {
        if (n % f == 0 || n % (f + 2) == 0) return false;
    }
    return true;
}

}  // namespace

float lengthCurve(float x, float shape) {
    if (shape >= 0.0f) {
        const float p = std::exp2(2.0f * shape);
        return std::pow(x, p);
    }
    const float p = std::exp2(-2.0f * shape);
    return 1.0f - std::pow(1.0f - x, p);
}

std::uint64_t nextPrimeBounded(std::uint64_t start) {
    if (start > PrimeSearchBound) return start;
    const std::uint64_t c = start | 1;
    for (std::uint64_t i = 0; i < PrimeCandidates; ++i) {
        if (isOddPrime(c + 2 * i)) return c + 2 * i;
    }
    return c + 2 * PrimeCandidates;
}

void ReverbEngine::computeLayout(std::uint64_t out[LineCount]) const {
    const float lo = std::min(sizeMin, sizeMax);
    const float hi = std::max(sizeMin, sizeMax);
    const float samplesPerMetre = sampleRate * SamplesPerMetrePerHz;
    for (std::size_t i = 0; i < LineCount; ++i) {
        const float position = static_cast<float>(i);
        const float t = position * CurveStep;
        float s = lengthCurve(t, bulge);
        if (bulge < 0.0f && position >= LastLinePosition) s = 1.0f;  // land exactly on sizeMax
        float metres = std::fma(s, sizeMax - sizeMin, sizeMin);
        metres = std::clamp(metres, lo, hi);
        const std::uint64_t v = std::clamp(truncCount(metres * samplesPerMetre), minLineLength, maxLineLength);
        out[i] = std::min(nextPrimeBounded(std::max(v, SmallestCandidate)), maxLineLength);
    }
    if (uniqueLengths) {
        bool changed = true;
        while (changed) {
            changed = false;
            std::sort(out, out + LineCount);
            for (std::size_t k = 0; k + 1 < LineCount; ++k) {
                if (out[k + 1] == out[k]) {
                    out[k + 1] = nextPrimeBounded(std::max<std::uint64_t>(out[k + 1] + 2, 3));
                    changed = true;
                }
            }
        }
    }
    for (std::size_t i = 0; i < LineCount; ++i) out[i] = std::clamp(out[i], minLineLength, maxLineLength);
}

namespace {

// The loop tap lies the line length minus the block pipeline and the line's
// processor latency behind the write position, but at least tapSpread + 1
// samples, so both output taps (up to tapSpread nearer) stay behind it.
std::uint64_t ringDelayFor(std::uint64_t length, std::uint64_t latency, std::uint64_t spread,
                           std::uint64_t ringLength) {
    const std::uint64_t a = length > BlockPipeline ? length - BlockPipeline : 0;
    std::uint64_t rd = a > spread + 1 + latency ? a - latency : std::min(a, spread + 1);
    return std::min(rd, ringLength - 1);
}

std::uint64_t ringPosition(std::uint64_t writePos, std::uint64_t delay, std::int32_t offset, std::uint64_t ringLength) {
    // writePos and delay are below ringLength, 0 <= offset <= tapSpread < ringLength.
    return (writePos + ringLength - delay + static_cast<std::uint64_t>(offset)) % ringLength;
}

}  // namespace

void ReverbEngine::placeLine(std::size_t j, std::uint64_t length) {
    const std::uint64_t rd = ringDelayFor(length, lineLatency[j], tapSpread, ringLength);
    ringDelay[j] = rd;
    readPos[j] = ringPosition(writePos, rd, 0, ringLength);
    tapAPos[j] = ringPosition(writePos, rd, tapOffsetA[j], ringLength);
    tapBPos[j] = ringPosition(writePos, rd, tapOffsetB[j], ringLength);
}

// Numeric trap: the coefficient update's decayLineGain (params/Coefficients.h)
// computes the same law in another order and differs in the last bit for
// some lengths. The layout and the rest state use this order, a moving decay
// that one; merging the two changes the output.
float ReverbEngine::lineGainFor(std::uint64_t length) const {
    const float seconds = static_cast<float>(length) / sampleRate;
    return std::exp((seconds * (MsPerSecond / decayMs)) * LnThousandth) * gainScale;
}

void ReverbEngine::applyLayout() {
    if (!layoutDirty) return;
    if (smoothChanges && fadeActive && !fadeDone) return;  // wait for the running crossfade
    layoutDirty = false;
    std::uint64_t next[LineCount];
    computeLayout(next);

    if (!smoothChanges) {
        for (std::size_t j = 0; j < LineCount; ++j) {
            lineLength[j] = oldLineLength[j] = next[j];  // computeLayout keeps the limits
            placeLine(j, lineLength[j]);
            lineFading[j] = false;
            gain[j] = prevGain[j] = oldGain[j] = newGain[j] = lineGainFor(lineLength[j]);
        }
        return;
    }

    if (std::equal(next, next + LineCount, lineLength)) return;
    std::uint64_t rd[LineCount];
    for (std::size_t j = 0; j < LineCount; ++j) rd[j] = ringDelayFor(next[j], lineLatency[j], tapSpread, ringLength);
    for (std::size_t j = 0; j < LineCount; ++j) {
        oldLineLength[j] = lineLength[j];
        oldGain[j] = gain[j];
        lineLength[j] = next[j];
    }
    for (std::size_t j = 0; j < LineCount; ++j) newGain[j] = lineGainFor(lineLength[j]);
    // A crossfade still active here is done (one in its middle made this
    // function return above): retire it before starting the next.
    if (fadeActive) retireLineFade();
    bool anyMoved = false;
    for (std::size_t j = 0; j < LineCount; ++j) {
        if (rd[j] == ringDelay[j]) continue;
        oldReadPos[j] = readPos[j];
        oldTapAPos[j] = tapAPos[j];
        oldTapBPos[j] = tapBPos[j];
        ringDelay[j] = rd[j];
        readPos[j] = ringPosition(writePos, rd[j], 0, ringLength);
        tapAPos[j] = ringPosition(writePos, rd[j], tapOffsetA[j], ringLength);
        tapBPos[j] = ringPosition(writePos, rd[j], tapOffsetB[j], ringLength);
        lineFading[j] = true;
        anyMoved = true;
    }
    if (anyMoved) {
        fadePos = 0;
        fadeLength = std::max<std::uint64_t>(16, roundUp16(fadeLengthSetting));
        fadeActive = true;
        fadeDone = false;
        gainCrossfade = true;
    } else {
        gainCrossfade = false;
        std::copy(newGain, newGain + LineCount, gain);
    }
}
