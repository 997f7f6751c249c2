// The seventeen setters: host units in, internal units stored (the
// conversions are in params/Units.h). Each keeps its own limits, whatever the
// caller; none allocates or fails.
#include "params/Units.h"
#include "plugin/ReverbPlugin.h"

void ReverbPlugin::setDecay(float seconds) { decayLog2.target = secondsToLog2(seconds); }
void ReverbPlugin::setDry(float db) { dryGain.target = dbToGain(db); }
void ReverbPlugin::setWet(float db) { wetGain.target = dbToGain(db); }
void ReverbPlugin::setAuxLevel(float db) { auxGain.target = dbToGain(db); }

// Size and spread to the engine's room range; a missing engine gets them
// when it is built.
void ReverbPlugin::pushRoom() {
    if (engine == nullptr) return;
    engine->sizeMin = sizeSetting;
    engine->sizeMax = sizeSetting * spreadSetting;
    engine->layoutDirty = true;
}

void ReverbPlugin::setSize(float size) {
    sizeSetting = size < 0.01f ? 0.01f : size;
    pushRoom();
}

void ReverbPlugin::setSpread(float spread) {
    spreadSetting = spread < 1.0f ? 1.0f : spread;
    if (sizeSetting < 0.01f) sizeSetting = 0.01f;
    pushRoom();
}

void ReverbPlugin::setBulge(float bulge) {
    bulgeSetting = bulge < -1.0f ? -1.0f : (bulge > 1.0f ? 1.0f : bulge);
    if (engine != nullptr) {
        engine->bulge = bulgeSetting;
        engine->layoutDirty = true;
    }
}

void ReverbPlugin::setPredelay(float ms) {
    predelayMs = ms < 0.0f ? 0.0f : (ms > 200.0f ? 200.0f : ms);
    predelayChanged = true;
}

void ReverbPlugin::setDiffusion(float percent) { diffusionAmount.target = diffusionToCoefficient(percent); }

void ReverbPlugin::setDiffuserSize(float size) {
    diffuserSizeSetting = size < 0.0f ? 0.0f : size;
    diffuserSizeChanged = true;
}

void ReverbPlugin::setDamping(float hz) { dampingLog2.target = hzToLog2(hz); }
void ReverbPlugin::setLowCut(float hz) { lowCutLog2.target = hzToLog2(hz); }

void ReverbPlugin::setModDepth(float cents) {
    modDepthCents.target = cents < 0.0f ? 0.0f : (cents > 20.0f ? 20.0f : cents);
}

void ReverbPlugin::setWidth(float percent) { widthFraction.target = widthToFraction(percent); }

void ReverbPlugin::setInput(float mode) { inputSwitch.target = mode > 0.5f ? 1.0f : 0.0f; }

// Feed 1 takes the left signal only, 2 the right only, anything else both halves.
void ReverbPlugin::setFeed(float mode) {
    const float m = modeOf(mode);
    if (m == 1.0f) {
        feedGainA.target = 1.0f;
        feedGainB.target = 0.0f;
    } else if (m == 2.0f) {
        feedGainA.target = 0.0f;
        feedGainB.target = 1.0f;
    } else {
        feedGainA.target = 0.5f;
        feedGainB.target = 0.5f;
    }
}

// 0 or below: before the predelay; 1: between predelay and diffusers;
// 2 or above: after the diffusers.
void ReverbPlugin::setAuxInto(float mode) {
    const float m = modeOf(mode);
    const bool afterDiffusers = m >= 2.0f;
    const bool afterPredelay = m == 1.0f;
    auxRouteA.target = (afterDiffusers || afterPredelay) ? 0.0f : 1.0f;
    auxRouteB.target = afterPredelay ? 1.0f : 0.0f;
    auxRouteC.target = afterDiffusers ? 1.0f : 0.0f;
}
