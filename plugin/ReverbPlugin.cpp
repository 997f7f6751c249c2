// Instance lifecycle: construction, sample rate, port connection, activation.
#include "plugin/ReverbPlugin.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "engine/Rounding.h"
#include "plugin/FloatingPointScope.h"
#include "params/Units.h"

namespace {

constexpr float DefaultRate = 48000.0f;
constexpr float GlideMs = 20.0f;
constexpr float ModDepthGlideMs = 500.0f;

// Sets rate, time and target of one smoother; current follows at the snap
// of the coefficient update.
void prepare(SmoothedValue& s, float rateHz, float timeMs, float target) {
    s.sampleRate = rateHz;
    s.setTime(timeMs);
    s.target = target;
    s.current = target;
}

}  // namespace

void ReverbPlugin::forEachSmoother(void (*fn)(SmoothedValue&)) {
    SmoothedValue* all[] = {&dryGain,   &wetGain,         &widthFraction, &inputSwitch, &feedGainA,
                            &feedGainB, &decayLog2,       &diffusionAmount, &dampingLog2, &lowCutLog2,
                            &modDepthCents, &auxGain,     &auxRouteA,     &auxRouteB,   &auxRouteC};
    for (SmoothedValue* s : all) fn(*s);
}

void ReverbPlugin::pushStructureSettings() {
    pushRoom();
    engine->bulge = bulgeSetting;
    diffuserSizeChanged = true;
    predelayChanged = true;
}

ReverbPlugin* ReverbPlugin::create(double hostSampleRate) {
    FloatingPointScope floatingPoint(FloatingPointScope::KeepCallers);
    // The instance runs at the single-precision rate, so that is the value
    // checked: a double such as 1e-50 is positive but becomes 0 Hz.
    const float rateHz = static_cast<float>(hostSampleRate);
    if (!(rateHz > 0.0f) || !(rateHz <= MaxSampleRate)) return nullptr;

    auto* p = new (std::nothrow) ReverbPlugin;
    if (p == nullptr) return nullptr;

    // The construction state equals what the setters make of the defaults.
    const float perSample = DefaultRate;
    const float perBlock = DefaultRate * 0.0625f;
    prepare(p->dryGain, perSample, GlideMs, dbToGain(0.0f));
    prepare(p->wetGain, perSample, GlideMs, dbToGain(-30.0f));
    prepare(p->widthFraction, perSample, GlideMs, widthToFraction(100.0f));
    prepare(p->inputSwitch, perSample, GlideMs, 1.0f);
    prepare(p->feedGainA, perSample, GlideMs, 0.5f);
    prepare(p->feedGainB, perSample, GlideMs, 0.5f);
    prepare(p->decayLog2, perBlock, GlideMs, secondsToLog2(3.0f));
    prepare(p->diffusionAmount, perBlock, GlideMs, diffusionToCoefficient(60.0f));
    prepare(p->dampingLog2, perBlock, GlideMs, hzToLog2(3000.0f));
    prepare(p->lowCutLog2, perBlock, GlideMs, hzToLog2(20.0f));
    prepare(p->modDepthCents, perBlock, ModDepthGlideMs, 4.0f);
    prepare(p->auxGain, perSample, GlideMs, dbToGain(0.0f));
    prepare(p->auxRouteA, perSample, GlideMs, 1.0f);
    prepare(p->auxRouteB, perSample, GlideMs, 0.0f);
    prepare(p->auxRouteC, perSample, GlideMs, 0.0f);
    p->sampleRate = DefaultRate;

    p->engine = ReverbEngine::create(p->tag, DefaultRate);
    if (p->engine == nullptr) {
        delete p;
        return nullptr;
    }
    p->pushStructureSettings();
    p->predelayFadeLength = 2400;
    p->updateCoefficients();
    p->gate = SilenceGate{};
    p->gate.setSampleRate(DefaultRate);

    if (!p->applySampleRate(rateHz)) {
        destroy(p);
        return nullptr;
    }
    return p;
}

void ReverbPlugin::destroy(ReverbPlugin* p) {
    if (p == nullptr) return;
    ReverbEngine::destroy(p->engine);
    delete p;
}

bool ReverbPlugin::applySampleRate(float rateHz) {
    if (engine == nullptr || rateHz != sampleRate) {
        ReverbEngine* rebuilt = ReverbEngine::create(tag, rateHz);
        if (rebuilt == nullptr) return false;
        ReverbEngine::destroy(engine);
        engine = rebuilt;
        sampleRate = rateHz;
    }
    const float perBlock = rateHz * 0.0625f;
    for (SmoothedValue* s : {&dryGain, &wetGain, &widthFraction, &inputSwitch, &feedGainA, &feedGainB, &auxGain,
                             &auxRouteA, &auxRouteB, &auxRouteC}) {
        s->setSampleRate(rateHz);
    }
    for (SmoothedValue* s : {&decayLog2, &diffusionAmount, &dampingLog2, &lowCutLog2, &modDepthCents}) {
        s->setSampleRate(perBlock);
    }
    const std::uint64_t fiftyMs = truncCount(rateHz * 0.05f);
    predelayFadeLength = 16 * std::max<std::uint64_t>(1, (fiftyMs + 15) / 16);
    pushStructureSettings();
    updateCoefficients();
    gate.setSampleRate(rateHz);
    return true;
}

void ReverbPlugin::connectPort(std::uint32_t port, void* data) {
    if (port < 3) {
        audioIn[port] = static_cast<const float*>(data);
    } else if (port < 5) {
        audioOut[port - 3] = static_cast<float*>(data);
    } else if (port < PortCount) {
        controlPort[port - FirstControlPort] = static_cast<const float*>(data);
    }
}

void ReverbPlugin::activate() {
    FloatingPointScope floatingPoint(FloatingPointScope::KeepCallers);
    for (bool& seen : valueSeen) seen = false;
    pollParameters();
    updateCoefficients();
    gate.clear();
}
