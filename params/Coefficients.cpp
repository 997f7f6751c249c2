// From the block-rate smoothers' current values to engine coefficients, and
// the full update that brings the engine to rest with every coefficient set.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "plugin/ReverbPlugin.h"

namespace {

constexpr float MsPerSecond = 999.99994f;    // 1 / 0.001 in single precision
constexpr float LnThousandth = -6.9077554f;  // ln(0.001): a 60 dB fall
constexpr float MaxDiffuserCoefficient = 0.99999f;

}  // namespace

// RT60 law per line: a pass through L samples falls by 0.001^(L / (fs T)),
// so a recirculating signal loses 60 dB in T seconds; gainScale on top.
void ReverbPlugin::applyDecay() {
    ReverbEngine& e = *engine;
    const float seconds = std::exp2(decayLog2.current);
    e.decayMs = seconds * 1000.0f;
    const float b = e.gainScale;
    const float k = 0.001f / seconds;
    const float perSample = MsPerSecond / e.sampleRate;
    for (std::size_t j = 0; j < LineCount; ++j) {
        e.newGain[j] = b * std::exp(((static_cast<float>(e.lineLength[j]) * k) * perSample) * LnThousandth);
        e.oldGain[j] = b * std::exp(((static_cast<float>(e.oldLineLength[j]) * k) * perSample) * LnThousandth);
        if (!e.gainCrossfade) e.gain[j] = e.newGain[j];
    }
}

void ReverbPlugin::applyDiffusion() {
    const float g = std::clamp(diffusionAmount.current, -MaxDiffuserCoefficient, MaxDiffuserCoefficient);
    for (auto& d : engine->diffusers) d.coef = g;
}

void ReverbPlugin::applyDamping() {
    const float hz = std::exp2(dampingLog2.current);
    for (auto& lp : engine->lowpass) lp.setCutoff(hz);
}

void ReverbPlugin::applyLowCut() {
    const float hz = std::exp2(lowCutLog2.current);
    for (auto& hp : engine->highpass) hp.setCutoff(hz);
}

void ReverbPlugin::applyModDepth() {
    for (auto& v : engine->vibrato) v.setDepthCents(modDepthCents.current);
}

void ReverbPlugin::updateCoefficients() {
    ReverbEngine& e = *engine;
    forEachSmoother([](SmoothedValue& s) { s.snap(); });

    decayLog2.step();
    applyDecay();
    diffusionAmount.step();
    applyDiffusion();
    dampingLog2.step();
    applyDamping();
    lowCutLog2.step();
    applyLowCut();
    modDepthCents.step();
    applyModDepth();

    if (diffuserSizeChanged) {
        diffuserSizeChanged = false;
        e.layoutDiffusers(diffuserSizeSetting, sampleRate);
    }

    // Diffuser delays installed at once, replacing any glide just posted.
    std::uint64_t delays[DiffuserCount];
    e.diffuserDelays(delays);
    for (std::size_t i = 0; i < DiffuserCount; ++i) {
        AllpassDiffuser& d = e.diffusers[i];
        const std::uint64_t delay = d.fitDelay(delays[i]);
        d.delay = delay;
        d.writeIndex = delay;
        d.readIndex = 0;
        d.fadeRemaining = 0;
        d.pendingDelay = 0;
        d.queuedDelay = 0;
        std::fill(d.buffer, d.buffer + d.capacity, 0.0f);
    }
    std::fill(e.predelayRing, e.predelayRing + e.predelayRingLength + BlockSize, 0.0f);

    // Predelay at once, without a glide.
    const std::uint64_t p = e.predelayRingLength;
    const std::uint64_t d = e.predelayFor(predelayMs, sampleRate);
    e.predelaySamples = d;
    e.predelayReadPos = (e.predelayWritePos + p - d) % p;
    e.predelayFadePos = 0;
    e.predelayFading = e.predelayFadeActive = e.predelayFadeDone = false;
    predelayChanged = false;

    // The network falls silent.
    for (float* ring : e.rings) std::fill(ring, ring + e.ringLength + BlockSize, 0.0f);
    e.fadePos = 0;
    e.fadeActive = e.fadeDone = false;
    std::fill(e.lineFading, e.lineFading + LineCount, false);
    std::memset(e.loopTaps, 0, sizeof e.loopTaps);
    std::memset(e.feedback, 0, sizeof e.feedback);
    for (auto* processor : e.processors) {
        if (processor != nullptr) processor->reset();
    }

    std::copy(e.lineLength, e.lineLength + LineCount, e.oldLineLength);
    e.gainCrossfade = false;
    for (std::size_t j = 0; j < LineCount; ++j) {
        const float g = e.lineGainFor(e.lineLength[j]);
        e.gain[j] = e.oldGain[j] = e.newGain[j] = g;
    }
    std::copy(e.gain, e.gain + LineCount, e.prevGain);
    e.smoothChanges = false;

    for (int b : {0, 1, 2, 6, 7}) std::memset(stageBlocks[b], 0, sizeof stageBlocks[b]);
    blockFill = 0;
}
