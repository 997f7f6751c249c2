// The Wide voicing's lifecycle and its block network in the shared audio
// stage. The run cycle, the per-sample layer, the refresh of the block-rate
// smoothers, the predelay and aux routes and the wet-output defence are the
// classic voicing's own code (plugin/RunCycle.cpp, plugin/AudioStage.h);
// what differs: the stage stages the feed's side too, the early feeds are
// the predelayed left and right feeds, the shelves follow decay, damping and
// lowCut, and the block goes through the Wide network.
#include "plugin/wide/WidePlugin.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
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
    for (std::size_t i = 0; i < std::size(WideBlockRateSmoothers); ++i)
        if (WideBlockRateSmoothers[i].value == value) return 1u << i;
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

// Peaks in lanes: the largest magnitude of each lane so far. The compare
// is false for a NaN, so a NaN never wins; infinities do.
using simd::Half8;
using simd::HalfMask8;
TS_INLINE void accumulatePeak(Half8& peak, const Half8& x) {
    const Half8 a = (Half8)((HalfMask8)x & 0x7FFFFFFF);
    peak = a > peak ? a : peak;
}
TS_INLINE float lanesPeak(const float* lanes) {
    float best = 0.0f;
    for (int i = 0; i < 8; ++i) best = best < lanes[i] ? lanes[i] : best;
    return best;
}

// The largest magnitude of n samples: four lanes of accumulators, so the
// maxima do not wait on each other.
TS_INLINE float peakOf(const float* x, std::uint64_t n) {
    Half8 p0 = {}, p1 = {}, p2 = {}, p3 = {};
    std::uint64_t i = 0;
    for (; i + 32 <= n; i += 32) {
        Half8 v0, v1, v2, v3;
        simd::loadHalf(v0, x + i);
        simd::loadHalf(v1, x + i + 8);
        simd::loadHalf(v2, x + i + 16);
        simd::loadHalf(v3, x + i + 24);
        accumulatePeak(p0, v0);
        accumulatePeak(p1, v1);
        accumulatePeak(p2, v2);
        accumulatePeak(p3, v3);
    }
    for (; i + 8 <= n; i += 8) {
        Half8 v;
        simd::loadHalf(v, x + i);
        accumulatePeak(p0, v);
    }
    float rest[8] = {};
    std::memcpy(rest, x + i, sizeof(float) * (n - i));
    Half8 v;
    simd::loadHalf(v, rest);
    accumulatePeak(p0, v);
    accumulatePeak(p0, p1);
    accumulatePeak(p2, p3);
    accumulatePeak(p0, p2);
    float lanes[8];
    simd::storeHalf(lanes, p0);
    return lanesPeak(lanes);
}

// 20 log10(x) as 20 log10(2) log2(x): log2 costs a third less.
float peakDb(float peak) { return std::clamp(6.0205999f * std::log2(peak), MeterFloorDb, MeterCeilingDb); }

// The wet block as the output mix will scale it, with the Wet and Width
// values of the boundary (exact at rest; within one block's glide
// otherwise), into the cycle's lane peaks, which are reduced once a cycle.
TS_INLINE void meterWetBlock(WidePlugin& p, const float* left, const float* right) {
    const float g = p.wetGain.current, w = p.widthFraction.current;
    Half8 blockL = {}, blockR = {};
    for (std::size_t h = 0; h < BlockSize; h += 8) {
        Half8 l, r;
        simd::loadHalf(l, left + h);
        simd::loadHalf(r, right + h);
        const Half8 mid = (l + r) * 0.5f;
        const Half8 side = (l - r) * 0.5f;
        accumulatePeak(blockL, (mid + side * w) * g);
        accumulatePeak(blockR, (mid - side * w) * g);
    }
    Half8 cycleL, cycleR;
    simd::loadHalf(cycleL, p.wetLanes[0]);
    simd::loadHalf(cycleR, p.wetLanes[1]);
    simd::storeHalf(p.wetLanesBefore[0], cycleL);
    simd::storeHalf(p.wetLanesBefore[1], cycleR);
    simd::storeHalf(p.wetBlockLanes[0], blockL);
    simd::storeHalf(p.wetBlockLanes[1], blockR);
    accumulatePeak(cycleL, blockL);
    accumulatePeak(cycleR, blockR);
    simd::storeHalf(p.wetLanes[0], cycleL);
    simd::storeHalf(p.wetLanes[1], cycleR);
}

struct WideBlockNetwork {
    static constexpr const auto& BlockRate = WideBlockRateSmoothers;
    WidePlugin& p;
    ReverbEngine& e;

    TS_INLINE void refreshed(unsigned moved) {
        p.bypassFade();
        const bool wideShelves = p.wideMoving && refreshWide(p, std::make_index_sequence<std::size(WideSmoothers)>{});
        if ((moved & ShelfSmoothers) == 0 && !wideShelves) return;
        wide::WideNetwork& n = p.network;
        n.decaySeconds = std::exp2(p.decayLog2.current);
        n.dampingHz = std::exp2(p.dampingLog2.current);
        n.lowCutHz = std::exp2(p.lowCutLog2.current);
        n.updateAbsorption(e);
    }

    // A diffuser-size move retunes a second chain and crossfades to it
    // (WideNetwork::diffuse).
    TS_INLINE void layoutDiffusers(float size, float rateHz) { p.network.layoutDiffusers(e, size, rateHz); }

    // The early feeds: the predelayed feed plus and minus its side (so
    // feedA · L and feedB · R, twice, with the aux routes in both), behind
    // the tone filter, with the aux after the diffusers; the diffusers feed
    // the late network only.
    TS_INLINE void diffuse(float* block, const float* auxAfter) {
        wide::WideNetwork& n = p.network;
        alignas(64) float side[BlockSize];
        n.predelaySide(e, p.sideStage, side);
        n.toneFilter(block, n.toneHist);
        n.toneFilter(side, n.toneHistSide);
        for (std::size_t k = 0; k < BlockSize; ++k) {
            const float common = block[k] + auxAfter[k];
            n.earlyFeed[k] = (common + side[k]) * wide::EarlyFeedScale;
            n.earlyFeedR[k] = (common - side[k]) * wide::EarlyFeedScale;
        }
        n.diffuse(e, block);
        audio_stage::toNetworkInput(block, auxAfter);
    }

    // The network, then the wet filters on its output (each only while
    // faded in), then ducking.
    TS_INLINE void process(const float* in, float* left, float* right) {
        p.network.glideLive();
        p.network.processBlock(e, in, left, right);
        if (!p.wetLowCutFilter.bypassed()) p.wetLowCutFilter.process(left, right);
        if (!p.wetHighCutFilter.bypassed()) p.wetHighCutFilter.process(left, right);
        p.liveBlock(p.stageBlocks[0], left, right);
        meterWetBlock(p, left, right);
    }
};

struct WideStage {
    WidePlugin& p;
    TS_INLINE void boundary() { p.processBlockBoundaryWide(); }
    TS_INLINE float* side() { return p.sideStage; }
};

}  // namespace

const Voicing WideVoicing = {
    [](ReverbPlugin& p, const float* const in[3], float* const out[2], std::uint64_t count) {
        static_cast<WidePlugin&>(p).processAudioWide(in, out, count);
    },
    [](const ReverbPlugin& p) {
        // A frozen tail never ends: no idling while freezing, frozen or releasing.
        const auto& w = static_cast<const WidePlugin&>(p);
        if (w.freezeOn || w.network.freeze != 0.0f) return 0.0f;
        return wideGateTailSeconds(p.predelayMs, p.diffuserSizeSetting, p.sizeSetting, p.spreadSetting);
    },
    [](ReverbPlugin& p) { static_cast<WidePlugin&>(p).restNetwork(); },
    sizeof(WidePlugin),
    [](ReverbPlugin& p, std::uint32_t port, void* data) { static_cast<WidePlugin&>(p).connectWidePort(port, data); },
    [](ReverbPlugin& p, bool afresh) { static_cast<WidePlugin&>(p).pollWidePorts(afresh); },
    [](const ReverbPlugin& p) { return static_cast<const WidePlugin&>(p).bypassIdle; },
    WideBlockRateSmoothers,
    [](ReverbPlugin& p, std::uint64_t count) { static_cast<WidePlugin&>(p).meterInputs(count); },
};

// As the classic instance is created, with this voicing's formulas from the
// start; then the network is added for the engine's rate (it moves vibrato B
// to its own rate and start phase), the voicing's own ports take their
// defaults and the whole instance is brought to rest once more, this time
// with the network.
WidePlugin* WidePlugin::create(double hostSampleRate, const LV2_Feature* const* features) {
    FloatingPointScope floatingPoint(FloatingPointScope::KeepCallers);
    const float rateHz = acceptedRate(hostSampleRate);
    if (rateHz == 0.0f) return nullptr;
    auto* p = new (std::nothrow) WidePlugin;
    if (p == nullptr) return nullptr;
    p->voicing = &WideVoicing;
    p->engineAuxRing = true;  // the early ring, in the engine's region
    if (!p->initialise(rateHz) || !p->network.init(*p->engine)) {
        destroy(p);
        return nullptr;
    }
    for (const WideSmoother& s : WideSmoothers) {
        (p->*s.value).sampleRate = rateHz * 0.0625f;  // rateHz / BlockSize
        (p->*s.value).setTime(s.glideMs);
    }
    for (std::size_t i = 0; i < WidePortRows; ++i) {
        // A named copy, then the call (as for ParameterSetters): the
        // sanitizer build's GCC miscompiles an indexed member-pointer call.
        const auto set = WidePortSetters[i];
        (p->*set)(WidePortTable[i].defaultValue);
    }
    p->tempo.map(features);
    p->applyLiveControls();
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
    if (port == ControlAtomPort) {
        controlAtom = data;
    } else if (port >= FirstWidePort && port < ControlAtomPort) {
        widePort[port - FirstWidePort] = static_cast<const float*>(data);
    } else if (port >= FirstMeterPort && port < WidePortCount) {
        meterPort[port - FirstMeterPort] = static_cast<float*>(data);
    }
}

TS_HOT_CODE
void WidePlugin::pollWidePorts(bool afresh) {
    for (std::size_t i = 0; i < WidePortRows; ++i) {
        const WidePortSpec& row = WidePortTable[i];
        if (afresh) wideValueSeen[i] = false;
        const float v = widePort[i] != nullptr ? *widePort[i] : row.defaultValue;
        float c;
        if (port_polling::changed(v, row.minimum, row.maximum, wideLastValue[i], wideValueSeen[i], c)) {
            const auto set = WidePortSetters[i];
            (this->*set)(c);
            wideMoving = true;
        }
    }
    // The atom buffer holds this cycle's events only in run (activate: none).
    if (!afresh && controlAtom != nullptr) {
        const float bpm = tempo.read(controlAtom);
        if (bpm > 0.0f) hostBpm = bpm;
    }
    applyLiveControls();
}

float noteQuarters(int choice) {
    if (choice < 1 || choice > 15) return 0.0f;
    const int value = (choice - 1) / 3;    // 0 = 1/64 .. 4 = 1/4
    const int variant = (choice - 1) % 3;  // straight, dotted, triplet
    const float straight = std::ldexp(1.0f, value - 4);
    return variant == 0 ? straight : (variant == 1 ? straight * 1.5f : straight * (2.0f / 3.0f));
}

void WidePlugin::applyLiveControls() {
    // Bypassed, the dry path goes to unity; enabled again, back to the Dry
    // port's value (the shared polling keeps the last one applied).
    constexpr std::size_t DryRow = 1;
    constexpr std::size_t PredelayRow = 4;
    static_assert(PortCount == 22, "the shared rows as ParameterTable.cpp lists them");
    if (!enabledOn) {
        dryGain.target = 1.0f;
    } else {
        bypassIdle = false;
        bypassSilent = 0;
        if (valueSeen[DryRow]) setDry(lastValue[DryRow]);
    }
    const float quarters = noteQuarters(predelayNote);
    if (quarters > 0.0f && hostBpm > 0.0f) {
        const float ms = std::min(quarters * (60000.0f / hostBpm), 200.0f);
        if (!predelayFromTempo || predelayMs != ms) setPredelay(ms);
        predelayFromTempo = true;
    } else if (predelayFromTempo) {
        predelayFromTempo = false;
        setPredelay(valueSeen[PredelayRow] ? lastValue[PredelayRow] : ParameterTable[PredelayRow].defaultValue);
    }
}

void WidePlugin::setFreeze(float on) { freezeOn = on >= 0.5f; }
void WidePlugin::setEnabled(float on) { enabledOn = on >= 0.5f; }
void WidePlugin::setDuckAmount(float db) { duckAmountDb = db; }
void WidePlugin::setDuckRelease(float ms) { duckReleaseMs = ms; }
void WidePlugin::setPredelayNote(float choice) { predelayNote = static_cast<int>(std::lround(choice)); }

// The bypass fade on what the stage gathered for the reverb (the feed and
// the aux routes), before the predelay: bypassing is the input stopping,
// gently, and everything already inside (predelay and diffusers too) rings
// out. Per sample over the block, from the last block's gain; at rest (1)
// the blocks pass untouched.
void WidePlugin::bypassFade() {
    bypassGainPrev = bypassGain;
    const float target = enabledOn ? 1.0f : 0.0f;
    const float step = static_cast<float>(BlockSize) / (wide::InputFadeSeconds * sampleRate);
    bypassGain = target > bypassGain ? std::min(bypassGain + step, target) : std::max(bypassGain - step, target);
    if (bypassGainPrev == 1.0f && bypassGain == 1.0f) return;
    const float g0 = bypassGainPrev, d = (bypassGain - bypassGainPrev) * 0.0625f;
    for (std::size_t k = 0; k < BlockSize; ++k) {
        const float g = std::fma(d, static_cast<float>(k + 1), g0);
        stageBlocks[0][k] *= g;
        stageBlocks[1][k] *= g;
        stageBlocks[2][k] *= g;
        sideStage[k] *= g;  // the early part's side: it stops with the feed
    }
}

// Bypassed with the input faded out and the dry path at unity: once the wet
// block has been silent for as long as the gate waits, the instance passes
// its inputs through.
void WidePlugin::bypassBlock(const float* left, const float* right) {
    if (bypassGain != 0.0f || bypassGainPrev != 0.0f || dryGain.current != 1.0f || dryGain.target != 1.0f) {
        bypassSilent = 0;
        return;
    }
    bool silent = true;
    for (std::size_t k = 0; k < BlockSize; ++k)
        silent = silent && std::fabs(left[k]) <= SilenceThreshold && std::fabs(right[k]) <= SilenceThreshold;
    bypassSilent = silent ? bypassSilent + BlockSize : 0;
    if (bypassSilent >= gate.tailSamples && gate.tailSamples > 0) bypassIdle = true;
}

TS_HOT_CODE
void WidePlugin::liveBlock(const float* feed, float* left, float* right) {
    wide::WideNetwork& n = network;
    n.inputTarget = freezeOn ? 0.0f : 1.0f;
    n.freezeTarget = freezeOn ? 1.0f : 0.0f;
    if (!enabledOn) bypassBlock(left, right);
    if (duckAmountDb == 0.0f && duckDb == 0.0f) return;

    // Detector: the feed's mean square over the block, followed with one pole.
    float sum = 0.0f;
    for (std::size_t k = 0; k < BlockSize; ++k) sum = std::fma(feed[k], feed[k], sum);
    const float perBlock = sampleRate * 0.0625f;
    const float follow = 1.0f - std::exp(-1000.0f / (DuckAttackMs * perBlock));
    duckLevel = std::fma(follow, sum * 0.0625f - duckLevel, duckLevel);
    duckLevel = std::isfinite(duckLevel) ? duckLevel : 0.0f;
    const float levelDb = 10.0f * std::log10(std::max(duckLevel, 1e-12f));
    const float over = std::clamp((levelDb - DuckFloorDb) / (DuckFullDb - DuckFloorDb), 0.0f, 1.0f);
    const float target = duckAmountDb * over;
    if (target > duckDb) {
        duckDb = std::fma(follow, target - duckDb, duckDb);
    } else {
        // The whole reduction reached (the amount, or more when the amount
        // has just been lowered) comes back in the release time.
        duckSpan = std::max(duckSpan, std::max(duckDb, duckAmountDb));
        const float fall = std::max(duckSpan, 1.0f) * (1000.0f / (duckReleaseMs * perBlock));
        duckDb = std::max(target, duckDb - fall);
    }
    if (duckDb < 1e-4f && target == 0.0f) duckDb = duckSpan = 0.0f;
    // The gain glides over the block's samples from the last block's.
    const float g1 = duckDb == 0.0f ? 1.0f : std::exp2(duckDb * -0.16609640f);  // 10^(-dB / 20)
    const float g0 = duckGain, d = (g1 - g0) * 0.0625f;
    for (std::size_t k = 0; k < BlockSize; ++k) {
        const float g = std::fma(d, static_cast<float>(k + 1), g0);
        left[k] *= g;
        right[k] *= g;
    }
    duckGain = g1;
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

TS_MULTIPATH
TS_HOT_CODE
void WidePlugin::meterInputs(std::uint64_t count) {
    for (std::size_t c = 0; c < 2; ++c) {
        if (meterPort[c] != nullptr) *meterPort[c] = peakDb(peakOf(audioIn[c], count));
        // The cycle starts inside the wet block the last boundary made.
        std::copy_n(wetBlockLanes[c], 8, wetLanes[c]);
        std::copy_n(wetBlockLanes[c], 8, wetLanesBefore[c]);
    }
    // A cycle that may run no stage (a bypass at rest, an idle gate) hears no
    // wet signal; otherwise the stage writes the wet meters.
    if (bypassIdle || gate.idle) {
        for (std::size_t c = 0; c < 2; ++c) {
            std::fill_n(wetLanes[c], 8, 0.0f);
            std::fill_n(wetLanesBefore[c], 8, 0.0f);
        }
        writeWetMeters();
    }
}

// After the stage: a cycle that ended on a boundary has not played the block
// made there.
void WidePlugin::writeWetMeters() {
    for (std::size_t c = 0; c < 2; ++c) {
        if (meterPort[2 + c] != nullptr)
            *meterPort[2 + c] = peakDb(lanesPeak(blockFill == 0 ? wetLanesBefore[c] : wetLanes[c]));
    }
}

void WidePlugin::restNetwork() {
    if (network.earlyRing == nullptr) return;  // initialise's own rest, before the network is built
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
    network.inputTarget = freezeOn ? 0.0f : 1.0f;
    bypassGain = bypassGainPrev = enabledOn ? 1.0f : 0.0f;
    network.freezeTarget = freezeOn ? 1.0f : 0.0f;
    network.reset(*engine);
    duckLevel = 0.0f;
    duckDb = duckSpan = 0.0f;
    duckGain = 1.0f;
    for (auto& lanes : wetBlockLanes) std::fill_n(lanes, 8, 0.0f);
    std::fill(sideStage, sideStage + BlockSize, 0.0f);
}

TS_MULTIPATH
TS_HOT_CODE
void WidePlugin::processAudioWide(const float* const in[3], float* const out[2], std::uint64_t count) {
    WideStage stage{*this};
    stageAudio(stage, in, out, count);
    writeWetMeters();
}

TS_MULTIPATH
TS_HOT_CODE
void WidePlugin::processBlockBoundaryWide() {
    WideBlockNetwork n{*this, *engine};
    blockBoundary(n);
}
