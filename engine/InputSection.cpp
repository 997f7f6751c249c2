// Predelay and the six all-pass input diffusers, one block at a time.
#include <algorithm>
#include <cstring>

#include "blocks/Simd.h"
#include "engine/ReverbEngine.h"
#include "engine/Rounding.h"

namespace {

constexpr std::uint64_t SmallestDiffuserDelay = 11;

// A diffuser's delay change fades over twice the old delay, within these
// bounds (samples): long enough not to click, short enough to follow a knob.
constexpr std::uint64_t MinDiffuserFade = 256;
constexpr std::uint64_t MaxDiffuserFade = 8192;

}  // namespace

void increasingPrimes(std::uint64_t values[DiffuserCount]) {
    std::sort(values, values + DiffuserCount);
    std::uint64_t previous = 0;
    for (std::size_t i = 0; i < DiffuserCount; ++i) {
        std::uint64_t v = values[i];
        if (i > 0) v = std::max(v, previous + 1);
        previous = nextPrimeBounded(std::max(v, SmallestDiffuserDelay));
        values[i] = previous;
    }
}

void ReverbEngine::diffuserDelays(std::uint64_t out[DiffuserCount]) const {
    // The span and the fractions in float; the values stay far below 2^24,
    // so every integer involved is exact.
    const float lo = static_cast<float>(diffuserLo);
    const float range = static_cast<float>(diffuserHi) - lo;
    for (std::size_t i = 0; i < DiffuserCount; ++i) out[i] = truncCount(lo + range * diffuserFractions[i]);
    increasingPrimes(out);
}

// Diffuser size 1 spreads the delays over about 3 ms (lo) to 9 ms (hi).
void ReverbEngine::diffuserTargets(float diffuserSize, float rateHz, std::uint64_t out[DiffuserCount]) {
    const float s = diffuserSize * rateHz;
    diffuserLo = s < 333.3f ? 1 : truncCount(s * SamplesPerMetrePerHz);
    diffuserHi = s < 111.1f ? 1 : truncCount(s * SamplesPerMetrePerHz * 3.0f);
    diffuserDelays(out);
    for (std::size_t i = 0; i < DiffuserCount; ++i) out[i] = diffusers[i].fitDelay(out[i]);
}

void ReverbEngine::layoutDiffusers(float diffuserSize, float rateHz) {
    std::uint64_t delays[DiffuserCount];
    diffuserTargets(diffuserSize, rateHz, delays);
    for (std::size_t i = 0; i < DiffuserCount; ++i) {
        AllpassDiffuser& d = diffusers[i];
        if (delays[i] != d.delay) d.requestDelay(delays[i]);
    }
}

void ReverbEngine::installDiffuserDelays() {
    std::uint64_t delays[DiffuserCount];
    diffuserDelays(delays);
    for (std::size_t i = 0; i < DiffuserCount; ++i) {
        AllpassDiffuser& d = diffusers[i];
        const std::uint64_t delay = d.fitDelay(delays[i]);
        d.delay = delay;
        d.writeIndex = delay;
        d.readIndex = 0;
        d.fadeRemaining = 0;
        d.pendingDelay = 0;
        d.queuedDelay = 0;
        std::fill(d.buffer, d.buffer + d.capacity, 0.0f);
    }
}

void ReverbEngine::restPredelay(std::uint64_t samples) {
    const std::uint64_t p = predelayRingLength;
    std::fill(predelayRing, predelayRing + p + BlockSize, 0.0f);
    predelaySamples = samples;
    predelayReadPos = (predelayWritePos + p - samples) % p;
    retirePredelayFade();
}

// Nearest sample, halves away from zero, at most P - 1.
std::uint64_t ReverbEngine::predelayFor(float predelayMs, float rateHz) const {
    return std::min(roundCount((predelayMs * rateHz) * 0.001f), predelayRingLength - 1);
}

TS_HOT_CODE
void ReverbEngine::processPredelay(const float* input, float* output, bool& changeRequested, float predelayMs,
                                   float rateHz, std::uint64_t fadeLengthSamples) {
    const std::uint64_t p = predelayRingLength;
    const bool running = predelayFadeActive && !predelayFadeDone;
    const bool retireDone = predelayFadeActive && predelayFadeDone;

    bool evaluated = false;
    if (changeRequested && !running) {
        if (retireDone) retirePredelayFade();
        changeRequested = false;
        evaluated = true;
        const std::uint64_t d = predelayFor(predelayMs, rateHz);
        if (d != predelaySamples) {
            predelaySamples = d;
            predelayOldReadPos = predelayReadPos;
            predelayReadPos = (predelayWritePos + p - d) % p;
            predelayFading = true;
            predelayFadeSpan = 16 * std::max<std::uint64_t>(1, (fadeLengthSamples + 15) / 16);
            predelayFadePos = 0;
            predelayFadeActive = true;
            predelayFadeDone = false;
        }
    }
    if (!evaluated && predelayFadeActive && predelayFadeDone) retirePredelayFade();

    std::memcpy(predelayRing + predelayWritePos, input, sizeof(Block));
    if (predelayWritePos == 0) std::memcpy(predelayRing + p, predelayRing, sizeof(Block));

    if (predelayFadeActive) predelayFadeDone = fadeFractions(predelayFraction, predelayFadePos, predelayFadeSpan);

    if (predelayFadeActive && predelayFading) {
        simd::blend(output, predelayRing + predelayReadPos, predelayRing + predelayOldReadPos, predelayFraction);
        predelayOldReadPos = advanceBlock(predelayOldReadPos, p);
    } else {
        std::memcpy(output, predelayRing + predelayReadPos, sizeof(Block));
    }
    predelayReadPos = advanceBlock(predelayReadPos, p);
    predelayWritePos = predelayWritePos + 16 < p ? predelayWritePos + 16 : 0;
    // The next block's lines (hints).
    __builtin_prefetch(predelayRing + predelayReadPos + BlockSize - 1);
    __builtin_prefetch(predelayRing + predelayWritePos, 1);
}

// A diffuser at rest whose delay is at least a block reads only samples
// written before this block, so the block runs as one vector; the result is
// the per-sample rule's, sample for sample. The read and write spans must
// not overlap for the vector step to equal it: the write span lies `delay`
// after the read span, or, once the write position has wrapped and the read
// position has not, capacity - delay before it, so both distances must be at
// least a block. The second fails only at low rates with a large diffuser
// size (capacity is 50 ms, the longest delay about 45 ms at size 5: below
// about 3.2 kHz).
TS_MULTIPATH
TS_HOT_CODE
void AllpassDiffuser::process(float* block) {
    if (blockReady()) {
        simd::Half8 x[2];
        simd::loadHalf(x[0], block);
        simd::loadHalf(x[1], block + 8);
        stepBlock(x);
        simd::storeHalf(block, x[0]);
        simd::storeHalf(block + 8, x[1]);
        return;
    }
    processPerSample(block);
}

void AllpassDiffuser::processPerSample(float* block) {
    const std::uint64_t n = capacity;
    const float g = coef;
    for (std::size_t i = 0; i < BlockSize; ++i) {
        if (pendingDelay != 0 && fadeRemaining == 0) {
            const std::uint64_t old = delay;
            delay = pendingDelay;
            fadeRemaining = std::max(std::min(2 * old, MaxDiffuserFade), MinDiffuserFade);
            fadeStep = 1.0f / static_cast<float>(fadeRemaining);
            fadeInGain = 0.0f;
            fadeOutGain = 1.0f;
            fadeIndex = (n + writeIndex - pendingDelay) % n;
        }
        float v;
        if (fadeRemaining > 0) {
            v = buffer[readIndex] * fadeOutGain + buffer[fadeIndex] * fadeInGain;
            fadeInGain += fadeStep;
            fadeOutGain -= fadeStep;
            fadeIndex = fadeIndex + 1 == n ? 0 : fadeIndex + 1;
            readIndex = readIndex + 1 == n ? 0 : readIndex + 1;
            if (--fadeRemaining == 0) {
                readIndex = fadeIndex;
                pendingDelay = queuedDelay;
                queuedDelay = 0;
            }
        } else {
            v = buffer[readIndex];
            readIndex = readIndex + 1 == n ? 0 : readIndex + 1;
        }
        const float x = block[i];
        const float y = v - g * x;
        buffer[writeIndex] = x + g * y;
        writeIndex = writeIndex + 1 == n ? 0 : writeIndex + 1;
        block[i] = y;
    }
}

// With every diffuser ready for the vector form, the block passes through
// the six in registers: each diffuser's samples as its process computes them,
// without storing the block and loading it back between two diffusers.
TS_MULTIPATH
TS_HOT_CODE
void ReverbEngine::processDiffusers(float* block) {
    bool ready = true;
    for (const auto& d : diffusers) ready = ready && d.blockReady();
    if (!ready) {
        for (auto& d : diffusers) d.process(block);
        return;
    }
    simd::Half8 x[2];
    simd::loadHalf(x[0], block);
    simd::loadHalf(x[1], block + 8);
    for (auto& d : diffusers) d.stepBlock(x);
    simd::storeHalf(block, x[0]);
    simd::storeHalf(block + 8, x[1]);
}
