// Instance lifecycle: construction, sample rate, port connection, activation.
#include "plugin/ReverbPlugin.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "engine/Rounding.h"
#include "plugin/FloatingPointScope.h"

namespace {

constexpr float DefaultRate = 48000.0f;
constexpr float GlideMs = 20.0f;
constexpr float ModDepthGlideMs = 500.0f;

}  // namespace

void ReverbPlugin::pushStructureSettings() {
    pushRoom();
    engine->bulge = bulgeSetting;
    diffuserSizeChanged = true;
    predelayChanged = true;
}

float ReverbPlugin::acceptedRate(double hostSampleRate) {
    // The instance runs at the single-precision rate, so that is the value
    // checked: a double such as 1e-50 is positive but becomes 0 Hz.
    const float rateHz = static_cast<float>(hostSampleRate);
    return rateHz > 0.0f && rateHz <= MaxSampleRate ? rateHz : 0.0f;
}

ReverbPlugin* ReverbPlugin::create(double hostSampleRate) {
    FloatingPointScope floatingPoint(FloatingPointScope::KeepCallers);
    const float rateHz = acceptedRate(hostSampleRate);
    if (rateHz == 0.0f) return nullptr;
    auto* p = new (std::nothrow) ReverbPlugin;
    if (p == nullptr) return nullptr;
    if (!p->initialise(rateHz)) {
        destroy(p);
        return nullptr;
    }
    return p;
}

bool ReverbPlugin::initialise(float rateHz) {
    // The construction state is what the setters make of the bundle's
    // defaults, at 48 kHz; the coefficient update below snaps every smoother
    // onto its target. The engine does not exist yet, so the room setters
    // only store their settings.
    for (auto s : PerSampleSmoothers) {
        (this->*s).sampleRate = DefaultRate;
        (this->*s).setTime(GlideMs);
    }
    for (const BlockRateSmoother& s : BlockRateSmoothers) {
        (this->*s.value).sampleRate = DefaultRate / static_cast<float>(BlockSize);
        (this->*s.value).setTime(GlideMs);
    }
    modDepthCents.setTime(ModDepthGlideMs);
    for (std::size_t i = 0; i < ParameterCount; ++i) {
        const ParameterSetter set = ParameterSetters[i];
        (this->*set)(ParameterTable[i].defaultValue);
    }
    sampleRate = DefaultRate;

    engine = ReverbEngine::create(tag, DefaultRate, engineAuxRing);
    if (engine == nullptr) return false;
    pushStructureSettings();
    updateCoefficients();
    gate = SilenceGate{};
    gate.setSampleRate(DefaultRate);
    return applySampleRate(rateHz);
}

void ReverbPlugin::destroy(ReverbPlugin* p) {
    if (p == nullptr) return;
    ReverbEngine::destroy(p->engine);
    delete p;
}

bool ReverbPlugin::applySampleRate(float rateHz) {
    if (engine == nullptr || rateHz != sampleRate) {
        ReverbEngine* rebuilt = ReverbEngine::create(tag, rateHz, engineAuxRing);
        if (rebuilt == nullptr) return false;
        ReverbEngine::destroy(engine);
        engine = rebuilt;
        sampleRate = rateHz;
    }
    const float perBlock = rateHz * 0.0625f;  // rateHz / BlockSize
    for (auto s : PerSampleSmoothers) (this->*s).setSampleRate(rateHz);
    for (const BlockRateSmoother& s : BlockRateSmoothers) (this->*s.value).setSampleRate(perBlock);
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
