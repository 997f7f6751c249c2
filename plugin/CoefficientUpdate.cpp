// The instance's coefficient update: each block-rate smoother's current
// value into the engine (the formulas are in params/Coefficients.h), and the
// full update that brings the engine to rest with every coefficient set.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "params/Coefficients.h"
#include "plugin/ReverbPlugin.h"

void ReverbPlugin::applyDecay() {
    ReverbEngine& e = *engine;
    const float seconds = std::exp2(decayLog2.current);
    e.decayMs = seconds * 1000.0f;
    for (std::size_t j = 0; j < LineCount; ++j) {
        e.newGain[j] = decayLineGain(e.gainScale, seconds, e.sampleRate, e.lineLength[j]);
        e.oldGain[j] = decayLineGain(e.gainScale, seconds, e.sampleRate, e.oldLineLength[j]);
        if (!e.gainCrossfade) e.gain[j] = e.newGain[j];
    }
}

void ReverbPlugin::applyDiffusion() {
    const float g = diffuserCoefficient(diffusionAmount.current);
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
    for (auto s : PerSampleSmoothers) (this->*s).snap();
    for (const BlockRateSmoother& s : BlockRateSmoothers) (this->*s.value).snap();

    for (std::size_t i = 0; i < BlockRateSmootherCount; ++i) {
        const BlockRateSmoother& s = voicing->blockRate[i];
        (this->*s.value).step();
        if (s.apply != nullptr) (this->*s.apply)();
    }

    if (diffuserSizeChanged) {
        diffuserSizeChanged = false;
        e.layoutDiffusers(diffuserSizeSetting, sampleRate);
    }

    // Every delay at once (replacing any diffuser glide just posted), every
    // buffer silent, the gains of the decay just applied.
    e.rest(predelayMs, sampleRate);
    predelayChanged = false;

    for (int b : {0, 1, 2, 4, 5}) std::memset(stageBlocks[b], 0, sizeof stageBlocks[b]);
    blockFill = 0;
    if (voicing->rest != nullptr) voicing->rest(*this);
}
