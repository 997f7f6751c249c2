// The Wide voicing's lifecycle and its block network in the shared audio
// stage. The run cycle, the per-sample layer, the refresh of the block-rate
// smoothers, the predelay and aux routes and the wet-output defence are the
// classic voicing's own code (plugin/RunCycle.cpp, plugin/AudioStage.h);
// what differs: the diffuser stages are summed into the early feed, the
// shelves follow decay, damping and lowCut, and the block goes through the
// Wide network.
#include "plugin/wide/WidePlugin.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <new>
#include <utility>

#include "params/Units.h"
#include "plugin/AudioStage.h"
#include "plugin/FloatingPointScope.h"
#include "plugin/PortPolling.h"

namespace {

// Bit of a block-rate smoother in the `moved` mask of the refresh.
constexpr unsigned movedBit(SmoothedValue ReverbPlugin::*value) {
    for (std::size_t i = 0; i < std::size(BlockRateSmoothers); ++i)
        if (BlockRateSmoothers[i].value == value) return 1u << i;
    return 0;
}
// The smoothers the absorption shelves follow.
constexpr unsigned ShelfSmoothers =
    movedBit(&ReverbPlugin::decayLog2) | movedBit(&ReverbPlugin::dampingLog2) | movedBit(&ReverbPlugin::lowCutLog2);
static_assert(std::popcount(ShelfSmoothers) == 3, "decay, damping and lowCut are block-rate smoothers");

// Steps every Wide smoother that is not settled and applies it; true when
// the shelves are to follow; p.wideMoving stays set while any is still on
// its way. Unrolled over the table, as the shared block-rate refresh is
// (plugin/AudioStage.h).
template <std::size_t... I>
TS_INLINE bool refreshWide(WidePlugin& p, std::index_sequence<I...>) {
    bool shelves = false, moving = false;
    auto refresh = [&p, &shelves, &moving](const WideSmoother& s) {
        SmoothedValue& v = p.*s.value;
        if (!v.settled()) {
            v.step();
            (p.*s.apply)();
            shelves |= s.shelves;
            moving |= !v.settled();
        }
    };
    (refresh(WideSmoothers[I]), ...);
    p.wideMoving = moving;
    return shelves;
}

struct WideBlockNetwork {
    WidePlugin& p;
    ReverbEngine& e;

    TS_INLINE void refreshed(unsigned moved) {
        const bool wideShelves = p.wideMoving && refreshWide(p, std::make_index_sequence<std::size(WideSmoothers)>{});
        if ((moved & ShelfSmoothers) == 0 && !wideShelves) return;
        wide::WideNetwork& n = p.network;
        n.decaySeconds = std::exp2(p.decayLog2.current);
        n.dampingHz = std::exp2(p.dampingLog2.current);
        n.lowCutHz = std::exp2(p.lowCutLog2.current);
        n.updateAbsorption(e);
    }

    // The early feed is the sum of the six diffuser stages' outputs.
    TS_INLINE void diffuse(float* block, const float* auxAfter) {
        float* const early = p.network.earlyFeed;
        e.diffusers[0].process(block);
        simd::copy(early, block);  // read back by the 32-byte loads of the sums below
        for (std::size_t d = 1; d < DiffuserCount; ++d) {
            e.diffusers[d].process(block);
            for (std::size_t k = 0; k < BlockSize; ++k) early[k] += block[k];
        }
        audio_stage::toNetworkInput(block, auxAfter);
        audio_stage::toNetworkInput(early, auxAfter);
    }

    // The network, then the wet filters on its output (each only while
    // faded in).
    TS_INLINE void process(const float* in, float* left, float* right) {
        p.network.processBlock(e, in, left, right);
        if (!p.wetLowCutFilter.bypassed()) p.wetLowCutFilter.process(left, right);
        if (!p.wetHighCutFilter.bypassed()) p.wetHighCutFilter.process(left, right);
    }
};

struct WideStage {
    WidePlugin& p;
    TS_INLINE void boundary() { p.processBlockBoundaryWide(); }
};

}  // namespace

// In WidePortTable's order, one a row.
const WidePortSetter WidePortSetters[WidePortRows] = {
    {&WidePlugin::setBassMult}, {&WidePlugin::setTrebleMult}, {&WidePlugin::setEarlyLevel}, {&WidePlugin::setLateLevel},
    {&WidePlugin::setModRate},  {&WidePlugin::setWetLowCut},  {&WidePlugin::setWetHighCut},
};

const Voicing WideVoicing = {
    [](ReverbPlugin& p, const float* const in[3], float* const out[2], std::uint64_t count) {
        static_cast<WidePlugin&>(p).processAudioWide(in, out, count);
    },
    [](const ReverbPlugin& p) {
        return wideGateTailSeconds(p.predelayMs, p.diffuserSizeSetting, p.sizeSetting, p.spreadSetting);
    },
    [](ReverbPlugin& p) { static_cast<WidePlugin&>(p).restNetwork(); },
    sizeof(WidePlugin),
    [](ReverbPlugin& p, std::uint32_t port, void* data) { static_cast<WidePlugin&>(p).connectWidePort(port, data); },
    [](ReverbPlugin& p, bool afresh) { static_cast<WidePlugin&>(p).pollWidePorts(afresh); },
};

// As the classic instance is created; then the network is added for the
// engine's rate (it moves vibrato B to its own rate and start phase) and the
// whole instance brought to rest once more, this time with the network.
WidePlugin* WidePlugin::create(double hostSampleRate) {
    FloatingPointScope floatingPoint(FloatingPointScope::KeepCallers);
    const float rateHz = acceptedRate(hostSampleRate);
    if (rateHz == 0.0f) return nullptr;
    auto* p = new (std::nothrow) WidePlugin;
    if (p == nullptr) return nullptr;
    p->engineAuxRing = true;  // the early ring, in the engine's region
    if (!p->initialise(rateHz) || !p->network.init(*p->engine)) {
        destroy(p);
        return nullptr;
    }
    for (const WideSmoother& s : WideSmoothers) {
        (p->*s.value).sampleRate = rateHz * 0.0625f;  // rateHz / BlockSize
        (p->*s.value).setTime(s.glideMs);
    }
    // The row is bound before the call: GCC's undefined-behaviour sanitizer
    // takes `p->*table[i].member` for an index far out of bounds.
    for (std::size_t i = 0; i < WidePortRows; ++i) {
        const WidePortSetter& setter = WidePortSetters[i];
        (p->*setter.set)(WidePortTable[i].defaultValue);
    }
    p->voicing = &WideVoicing;
    p->updateCoefficients();
    return p;
}

void WidePlugin::destroy(WidePlugin* p) {
    if (p == nullptr) return;
    ReverbEngine::destroy(p->engine);
    p->engine = nullptr;
    delete p;
}

void WidePlugin::connectWidePort(std::uint32_t port, void* data) {
    if (port >= FirstWidePort && port < WidePortCount) widePort[port - FirstWidePort] = static_cast<const float*>(data);
}

TS_HOT_CODE
void WidePlugin::pollWidePorts(bool afresh) {
    for (std::size_t i = 0; i < WidePortRows; ++i) {
        const WidePortSpec& row = WidePortTable[i];
        if (afresh) wideValueSeen[i] = false;
        const float v = widePort[i] != nullptr ? *widePort[i] : row.defaultValue;
        float c;
        if (port_polling::changed(v, row.minimum, row.maximum, wideLastValue[i], wideValueSeen[i], c)) {
            const WidePortSetter& setter = WidePortSetters[i];
            (this->*setter.set)(c);
            wideMoving = true;
        }
    }
}

// Multipliers below 0.01 count as 0.01 (the exponent stays finite).
void WidePlugin::setBassMult(float factor) {
    bassExponent.target = wide::bandExponent(factor < 0.01f ? 0.01f : factor);
}
void WidePlugin::setTrebleMult(float factor) {
    trebleExponent.target = wide::bandExponent(factor < 0.01f ? 0.01f : factor);
}
void WidePlugin::setEarlyLevel(float db) { earlyGain.target = dbToGain(db); }
void WidePlugin::setLateLevel(float db) { lateGain.target = dbToGain(db); }
// Rates below 0.1 Hz count as 0.1 Hz (hzToLog2 counts anything below 1 Hz as 1 Hz).
void WidePlugin::setModRate(float hz) { modRateLog2.target = std::log2(hz < 0.1f ? 0.1f : hz); }
// Each wet filter's lowest (low cut) or highest (high cut) setting is Off:
// the filter fades out of the wet signal.
void WidePlugin::setWetLowCut(float hz) {
    wetLowCutLog2.target = hzToLog2(hz);
    wetLowCutMix.target = hz > WidePortTable[5].minimum ? 1.0f : 0.0f;
}
void WidePlugin::setWetHighCut(float hz) {
    wetHighCutLog2.target = hzToLog2(hz);
    wetHighCutMix.target = hz < WidePortTable[6].maximum ? 1.0f : 0.0f;
}

void WidePlugin::applyBandMults() {
    network.bassExponent = bassExponent.current;
    network.trebleExponent = trebleExponent.current;
}

void WidePlugin::applyLevels() {
    network.earlyGain = earlyGain.current;
    network.lateGain = lateGain.current;
}

void WidePlugin::applyModRate() { wide::WideNetwork::setModRate(*engine, std::exp2(modRateLog2.current)); }

void WidePlugin::applyWetLowCut() { wetLowCutFilter.setCorner(std::exp2(wetLowCutLog2.current), sampleRate, false); }
void WidePlugin::applyWetHighCut() { wetHighCutFilter.setCorner(std::exp2(wetHighCutLog2.current), sampleRate, true); }

void WidePlugin::applyWetMix() {
    wetLowCutFilter.mix = wetLowCutMix.current;
    wetHighCutFilter.mix = wetHighCutMix.current;
}

void WidePlugin::restNetwork() {
    for (const WideSmoother& s : WideSmoothers) {
        (this->*s.value).snap();
        (this->*s.apply)();
    }
    wideMoving = false;
    // The swing the rate asks for at once, as the engine's rest does for the depth.
    for (auto& v : engine->vibrato) v.depth = v.depthTarget;
    wetLowCutFilter.clear();
    wetHighCutFilter.clear();
    network.decaySeconds = std::exp2(decayLog2.current);
    network.dampingHz = std::exp2(dampingLog2.current);
    network.lowCutHz = std::exp2(lowCutLog2.current);
    network.reset(*engine);
}

TS_MULTIPATH
TS_HOT_CODE
void WidePlugin::processAudioWide(const float* const in[3], float* const out[2], std::uint64_t count) {
    WideStage stage{*this};
    stageAudio(stage, in, out, count);
}

TS_MULTIPATH
TS_HOT_CODE
void WidePlugin::processBlockBoundaryWide() {
    WideBlockNetwork n{*this, *engine};
    blockBoundary(n);
}
