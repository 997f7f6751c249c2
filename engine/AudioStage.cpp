// The per-sample layer between the host's buffers and the block engine:
// input mode, feed and auxiliary routing into staging blocks, the block-rate
// refresh and input chain every 16 samples, and the dry / wet output mix.
//
// The wet path runs exactly one block (16 samples) behind the dry path: a
// sample staged at position c of one block is heard at position c of the next.
#include <cmath>
#include <cstring>

#include "plugin/ReverbPlugin.h"

namespace {

// Non-finite input never enters the reverb feed: one bad sample would keep
// the feedback network non-finite until the next activation.
inline float feedSafe(float x) { return std::isfinite(x) ? x : 0.0f; }

}  // namespace

void ReverbPlugin::processAudio(const float* const in[3], float* const out[2], std::uint64_t count) {
    const float* inL = in[0];
    const float* inR = in[1];
    const float* inAux = in[2];
    float* outL = out[0];
    float* outR = out[1];
    std::uint64_t c = blockFill;
    float* const stage0 = stageBlocks[0];
    float* const stage1 = stageBlocks[1];
    float* const stage2 = stageBlocks[2];

    for (std::uint64_t i = 0; i < count; ++i) {
        const float l = inL[i];
        const float s = inputSwitch.step();
        const float r = inR[i];
        const float rMix = r * s + l * (1.0f - s);
        const float wetL = stageBlocks[6][c];
        const float wetR = stageBlocks[7][c];

        const float a = feedGainA.step();
        const float b = feedGainB.step();
        const float lFeed = feedSafe(l);
        const float rFeed = feedSafe(r) * s + lFeed * (1.0f - s);
        const float feed = lFeed * a + rFeed * b;

        const float aux = feedSafe(inAux[i]);
        const float x = auxGain.step();
        const float rA = auxRouteA.step();
        const float rB = auxRouteB.step();
        const float rC = auxRouteC.step();
        const float auxScaled = aux * x;
        stage0[c] = feed + auxScaled * rA;
        stage1[c] = auxScaled * rB;
        stage2[c] = auxScaled * rC;

        if (++c == BlockSize) {
            processBlockBoundary();
            c = 0;
        }

        const float mid = (wetL + wetR) * 0.5f;
        const float side = (wetL - wetR) * 0.5f;
        const float w = widthFraction.step();
        const float d = dryGain.step();
        const float g = wetGain.step();
        outL[i] = l * d + (mid + side * w) * g;
        outR[i] = rMix * d + (mid - side * w) * g;
    }
    blockFill = c;
}

void ReverbPlugin::processBlockBoundary() {
    ReverbEngine& e = *engine;

    // Slow parameters move once per block, and cost nothing while at rest.
    if (!decayLog2.settled()) {
        decayLog2.step();
        applyDecay();
    }
    if (!diffusionAmount.settled()) {
        diffusionAmount.step();
        applyDiffusion();
    }
    if (!dampingLog2.settled()) {
        dampingLog2.step();
        applyDamping();
    }
    if (!lowCutLog2.settled()) {
        lowCutLog2.step();
        applyLowCut();
    }
    if (!modDepthCents.settled()) {
        modDepthCents.step();
        applyModDepth();
    }

    if (diffuserSizeChanged) {
        diffuserSizeChanged = false;
        e.layoutDiffusers(diffuserSizeSetting, sampleRate);
    }

    std::memcpy(stageBlocks[3], stageBlocks[0], sizeof stageBlocks[3]);
    e.processPredelay(stageBlocks[3], stageBlocks[4], predelayChanged, predelayMs, sampleRate, predelayFadeLength);
    for (std::size_t k = 0; k < BlockSize; ++k) stageBlocks[4][k] += stageBlocks[1][k];
    std::memcpy(stageBlocks[5], stageBlocks[4], sizeof stageBlocks[5]);
    e.processDiffusers(stageBlocks[5]);
    for (std::size_t k = 0; k < BlockSize; ++k) stageBlocks[5][k] = (stageBlocks[5][k] + stageBlocks[2][k]) * 0.25f;
    std::memset(stageBlocks[6], 0, sizeof stageBlocks[6]);
    std::memset(stageBlocks[7], 0, sizeof stageBlocks[7]);
    e.processBlock(stageBlocks[5], stageBlocks[6], stageBlocks[7]);
    blockFill = 0;
}
