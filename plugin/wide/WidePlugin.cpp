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
#include <iterator>
#include <new>

#include "plugin/AudioStage.h"
#include "plugin/FloatingPointScope.h"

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

struct WideBlockNetwork {
    static constexpr const auto& BlockRate = WideBlockRateSmoothers;
    WidePlugin& p;
    ReverbEngine& e;

    TS_INLINE void refreshed(unsigned moved) {
        if ((moved & ShelfSmoothers) == 0) return;
        wide::WideNetwork& n = p.network;
        n.decaySeconds = std::exp2(p.decayLog2.current);
        n.dampingHz = std::exp2(p.dampingLog2.current);
        n.lowCutHz = std::exp2(p.lowCutLog2.current);
        n.updateAbsorption(e);
    }

    // The early feeds: the predelayed feed plus and minus its side (so
    // feedA · L and feedB · R, twice, with the aux routes in both), behind
    // the tone filter, with the aux after the diffusers.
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
        e.processDiffusers(block);
        audio_stage::toNetworkInput(block, auxAfter);
    }

    TS_INLINE void process(const float* in, float* left, float* right) { p.network.processBlock(e, in, left, right); }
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
        return wideGateTailSeconds(p.predelayMs, p.diffuserSizeSetting, p.sizeSetting, p.spreadSetting);
    },
    [](ReverbPlugin& p) { static_cast<WidePlugin&>(p).restNetwork(); },
    sizeof(WidePlugin),
    WideBlockRateSmoothers,
};

// As the classic instance is created, with this voicing's formulas from the
// start; then the network is added for the engine's rate (it moves vibrato B
// to its own rate and start phase) and the whole instance brought to rest
// once more, this time with the network.
WidePlugin* WidePlugin::create(double hostSampleRate) {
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
    p->updateCoefficients();
    return p;
}

void WidePlugin::destroy(WidePlugin* p) {
    if (p == nullptr) return;
    ReverbEngine::destroy(p->engine);
    p->engine = nullptr;
    delete p;
}

void WidePlugin::restNetwork() {
    if (network.earlyRing == nullptr) return;  // initialise's own rest, before the network is built
    network.decaySeconds = std::exp2(decayLog2.current);
    network.dampingHz = std::exp2(dampingLog2.current);
    network.lowCutHz = std::exp2(lowCutLog2.current);
    network.reset(*engine);
    std::fill(sideStage, sideStage + BlockSize, 0.0f);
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
