// The per-sample layer between the host's buffers and a block network:
// input mode, feed and auxiliary routing into staging blocks, the block-rate
// refresh and input chain every 16 samples, and the dry / wet output mix.
// Shared by the voicings: each instantiates the templates with its own
// network (the classic one in plugin/AudioStage.cpp).
//
// The wet path runs exactly one block (16 samples) behind the dry path: a
// sample staged at position c of one block is heard at position c of the next.
//
// A Network for blockBoundary provides:
//   BlockRate              its voicing's block-rate table (Voicing::blockRate)
//   refreshed(moved)       after the block-rate refresh; bit I of `moved` is
//                          set where BlockRate[I] stepped
//   layoutDiffusers(s, fs) the diffusers follow diffuser size s at rate fs
//   diffuse(block, aux)    the predelayed block through the diffusers, then
//                          toNetworkInput(block, aux)
//   process(in, l, r)      one block of the network, its wet sums added to l, r
// A Stage for stageAudio provides boundary(): blockBoundary with its network.
// A stage that also provides side() gets the feed's side, (feedA · L −
// feedB · R) × input (0 at `input` Mono: a mono source has no side; without
// aux), staged into that block sample for sample beside the feed in stage
// block 0; a stage without it costs nothing.
#pragma once

#include <cmath>
#include <concepts>
#include <cstring>
#include <iterator>
#include <utility>

#include "blocks/Simd.h"
#include "plugin/ReverbPlugin.h"

namespace audio_stage {

// The largest feed sample, 120 dB above full scale: no real signal comes
// near it, and from there the worst gain of the wet path (aux at +12 dB
// added to the feed, the diffusers, the network's resonance at a 30 s decay
// in the smallest room; measured: DC on every input reaches 2e3 times the
// sample in the delay lines, 1.5e4 times at the output with wet +6 dB and
// width 150 %) keeps every value some 28 orders of magnitude below the float
// limit. A finite sample beyond it is clamped, a non-finite one becomes 0:
// either would otherwise overflow the feedback network and keep it
// non-finite until the next activation. Samples within it keep their bits.
inline constexpr float FeedLimit = 1.0e6f;
TS_INLINE float feedSafe(float x) { return simd::finiteClamped(x, FeedLimit); }

// The largest dry sample, 2^127: times the largest dry gain (+6 dB, 1.9953)
// plus the wet signal it is still below the float limit, so a finite input
// never gives an infinite output. NaN and infinities pass as they are.
inline constexpr float DryLimit = 0x1.0p127f;
TS_INLINE float drySafe(float x) { return simd::finiteLimited(x, DryLimit); }

// A smoother that stands exactly on a finite target: stepping it returns
// the target again, bit for bit, so it may be read without stepping.
TS_INLINE bool atRest(const SmoothedValue& s) {
    return std::memcmp(&s.current, &s.target, sizeof(float)) == 0 && std::isfinite(s.current);
}

// Every per-sample smoother at rest. Unrolled over the table at compile
// time, so each test reads its field directly and the chain stops at the
// first moving smoother, as a hand-written && chain does (a loop over the
// table stays a loop: the DSP code is built with complete peeling off).
template <std::size_t... I>
TS_INLINE bool allAtRest(const ReverbPlugin& p, std::index_sequence<I...>) {
    return (atRest(p.*PerSampleSmoothers[I]) && ...);
}

// The network's input level relative to the feed: each of the 16 lines takes
// the whole block and both outputs sum all 16 lines, so the block enters at a
// quarter of the feed's level.
inline constexpr float NetworkInputScale = 0.25f;

// The diffused block and the aux signal after the diffusers, as the network takes them.
TS_INLINE void toNetworkInput(float* block, const float* auxAfter) {
    for (std::size_t k = 0; k < BlockSize; ++k) block[k] = (block[k] + auxAfter[k]) * NetworkInputScale;
}

// Steps block-rate smoother I of a voicing's table if it is not settled and
// carries its value into the engine by the table's formula (none where the
// formula is null); sets bit I of `moved` where it stepped.
template <const auto& Table, std::size_t I>
TS_INLINE void refreshBlockRate(ReverbPlugin& p, unsigned& moved) {
    constexpr BlockRateSmoother s = Table[I];
    SmoothedValue& v = p.*s.value;
    if (!v.settled()) {
        v.step();
        if (s.apply != nullptr) (p.*s.apply)();  // folded: s is a constant
        moved |= 1u << I;
    }
}

// Every row of a voicing's table; bit I of the result is set where row I
// stepped. Unrolled over the table (see allAtRest), so each formula is a
// direct call.
template <const auto& Table, std::size_t... I>
TS_INLINE unsigned refreshBlockRate(ReverbPlugin& p, std::index_sequence<I...>) {
    unsigned moved = 0;
    (refreshBlockRate<Table, I>(p, moved), ...);
    return moved;
}

template <class Stage>
concept StagesSide = requires(Stage& s) {
    { s.side() } -> std::same_as<float*>;
};

// The per-sample parameters of one stretch of samples.
struct SampleGains {
    float input, feedA, feedB, aux, routeA, routeB, routeC, width, dry, wet;
};

// The classic voicing's network as blockBoundary sees it (the stage
// benchmark runs it with process left out).
struct ClassicNetwork {
    static constexpr const auto& BlockRate = BlockRateSmoothers;
    ReverbEngine& e;
    TS_INLINE void refreshed(unsigned) {}
    TS_INLINE void layoutDiffusers(float size, float rateHz) { e.layoutDiffusers(size, rateHz); }
    TS_INLINE void diffuse(float* block, const float* auxAfter) {
        e.processDiffusers(block);
        toNetworkInput(block, auxAfter);
    }
    TS_INLINE void process(const float* in, float* left, float* right) { e.processBlock(in, left, right); }
};

}  // namespace audio_stage

template <class Stage>
TS_INLINE void ReverbPlugin::stageAudio(Stage& stage, const float* const in[3], float* const out[2],
                                        std::uint64_t count) {
    using namespace audio_stage;
    const float* inL = in[0];
    const float* inR = in[1];
    const float* inAux = in[2];
    float* outL = out[0];
    float* outR = out[1];
    float* const stage0 = stageBlocks[0];
    float* const stage1 = stageBlocks[1];
    float* const stage2 = stageBlocks[2];

    std::uint64_t i = 0;
    // Once every per-sample smoother is at rest it stays so for the rest of
    // the call: only the setters, before the stage runs, move a target, and
    // the full update (after a non-finite wet block) snaps each smoother
    // onto its target.
    bool resting = false;
    while (i < count) {
        // One stretch runs to the next block boundary or the end of the call.
        const std::uint64_t c0 = blockFill;
        const std::uint64_t stretch = std::min<std::uint64_t>(count - i, BlockSize - c0);
        if (!resting)
            resting = Shortcuts && allAtRest(*this, std::make_index_sequence<std::size(PerSampleSmoothers)>{});

        if (resting && stretch == BlockSize) {
            // Whole blocks with every per-sample parameter at rest: the same
            // per-sample formulas, eight samples at a time in registers. The
            // outputs mix a block's dry input with the wet block of the last
            // boundary, so they are written before the block's boundary; all
            // inputs of a block are read before any output is written, so
            // outputs on the inputs' buffers change nothing.
            using simd::Half8;
            const float s = inputSwitch.current, a = feedGainA.current, b = feedGainB.current;
            const float x = auxGain.current, w = widthFraction.current, d = dryGain.current, g = wetGain.current;
            const float rA = auxRouteA.current, rB = auxRouteB.current, rC = auxRouteC.current;
            const float mono = 1.0f - s;
            do {
                // Named halves, not arrays: an array of vectors may be copied
                // through memory in narrower pieces than it is read back.
                Half8 inL0, inL1, inR0, inR1, inAux0, inAux1;
                simd::loadHalf(inL0, inL + i);
                simd::loadHalf(inL1, inL + i + 8);
                simd::loadHalf(inR0, inR + i);
                simd::loadHalf(inR1, inR + i + 8);
                simd::loadHalf(inAux0, inAux + i);
                simd::loadHalf(inAux1, inAux + i + 8);
                // A block whose samples are all finite and within the feed
                // limit (so within the dry limit too) passes the guards
                // unchanged, and skips them.
                simd::HalfMask8 m0, m1, m2, m3, m4, m5, top;
                simd::magnitudeBits(m0, inL0);
                simd::magnitudeBits(m1, inL1);
                simd::magnitudeBits(m2, inR0);
                simd::magnitudeBits(m3, inR1);
                simd::magnitudeBits(m4, inAux0);
                simd::magnitudeBits(m5, inAux1);
                simd::maxLanes(m0, m0, m1);
                simd::maxLanes(m2, m2, m3);
                simd::maxLanes(m4, m4, m5);
                simd::maxLanes(top, m0, m2);
                simd::maxLanes(top, top, m4);
                const bool guarded = !simd::allWithin(top, FeedLimit);
                const auto half = [&](const Half8& inLeft, const Half8& inRight, const Half8& inAuxiliary,
                                      std::size_t h, bool guard) {
                    Half8 lFeed = inLeft, rFeed = inRight, aux = inAuxiliary, l = inLeft, r = inRight, wetL, wetR;
                    if (guard) {
                        simd::finiteClamped(lFeed, inLeft, FeedLimit);
                        simd::finiteClamped(rFeed, inRight, FeedLimit);
                        simd::finiteClamped(aux, inAuxiliary, FeedLimit);
                        simd::finiteLimited(l, inLeft, DryLimit);
                        simd::finiteLimited(r, inRight, DryLimit);
                    }
                    const Half8 right = rFeed * s + lFeed * mono;
                    const Half8 feed = lFeed * a + right * b;
                    const Half8 auxScaled = aux * x;
                    simd::storeHalf(stage0 + h, feed + auxScaled * rA);
                    if constexpr (StagesSide<Stage>) simd::storeHalf(stage.side() + h, (lFeed * a - right * b) * s);
                    simd::storeHalf(stage1 + h, auxScaled * rB);
                    simd::storeHalf(stage2 + h, auxScaled * rC);

                    simd::loadHalf(wetL, stageBlocks[4] + h);
                    simd::loadHalf(wetR, stageBlocks[5] + h);
                    const Half8 rMix = r * s + l * mono;
                    const Half8 mid = (wetL + wetR) * 0.5f;
                    const Half8 side = (wetL - wetR) * 0.5f;
                    simd::storeHalf(outL + i + h, l * d + (mid + side * w) * g);
                    simd::storeHalf(outR + i + h, rMix * d + (mid - side * w) * g);
                };
                if (guarded) {
                    half(inL0, inR0, inAux0, 0, true);
                    half(inL1, inR1, inAux1, 8, true);
                } else {
                    half(inL0, inR0, inAux0, 0, false);
                    half(inL1, inR1, inAux1, 8, false);
                }
                stage.boundary();
                i += BlockSize;
            } while (count - i >= BlockSize);
            continue;
        }

        std::uint64_t c = c0;
        for (std::uint64_t end = i + stretch; i < end; ++i) {
            SampleGains k;
            const float l = drySafe(inL[i]);
            k.input = resting ? inputSwitch.current : inputSwitch.step();
            const float r = drySafe(inR[i]);
            const float rMix = r * k.input + l * (1.0f - k.input);
            const float wetL = stageBlocks[4][c];
            const float wetR = stageBlocks[5][c];

            k.feedA = resting ? feedGainA.current : feedGainA.step();
            k.feedB = resting ? feedGainB.current : feedGainB.step();
            const float lFeed = feedSafe(l);
            const float rFeed = feedSafe(r) * k.input + lFeed * (1.0f - k.input);
            const float feed = lFeed * k.feedA + rFeed * k.feedB;

            const float aux = feedSafe(inAux[i]);
            k.aux = resting ? auxGain.current : auxGain.step();
            k.routeA = resting ? auxRouteA.current : auxRouteA.step();
            k.routeB = resting ? auxRouteB.current : auxRouteB.step();
            k.routeC = resting ? auxRouteC.current : auxRouteC.step();
            const float auxScaled = aux * k.aux;
            stage0[c] = feed + auxScaled * k.routeA;
            if constexpr (StagesSide<Stage>) stage.side()[c] = (lFeed * k.feedA - rFeed * k.feedB) * k.input;
            stage1[c] = auxScaled * k.routeB;
            stage2[c] = auxScaled * k.routeC;

            if (++c == BlockSize) {
                stage.boundary();
                c = 0;
            }

            const float mid = (wetL + wetR) * 0.5f;
            const float side = (wetL - wetR) * 0.5f;
            k.width = resting ? widthFraction.current : widthFraction.step();
            k.dry = resting ? dryGain.current : dryGain.step();
            k.wet = resting ? wetGain.current : wetGain.step();
            outL[i] = l * k.dry + (mid + side * k.width) * k.wet;
            outR[i] = rMix * k.dry + (mid - side * k.width) * k.wet;
        }
        blockFill = c;
    }
}

template <class Network>
TS_INLINE void ReverbPlugin::blockBoundary(Network& network) {
    using namespace audio_stage;
    ReverbEngine& e = *engine;

    // Slow parameters move once per block, and cost nothing while at rest.
    const unsigned moved =
        refreshBlockRate<Network::BlockRate>(*this, std::make_index_sequence<BlockRateSmootherCount>{});
    network.refreshed(moved);

    if (diffuserSizeChanged) {
        diffuserSizeChanged = false;
        network.layoutDiffusers(diffuserSizeSetting, sampleRate);
    }

    // The predelay reads the feed block where the stage left it, and its
    // output block goes on through the diffusers into the network.
    float* const block = stageBlocks[3];
    e.processPredelay(stageBlocks[0], block, predelayChanged, predelayMs, sampleRate, predelayFadeLength);
    simd::addByQuarters(block, stageBlocks[1]);
    network.diffuse(block, stageBlocks[2]);
    simd::zeroHalves(stageBlocks[4]);
    simd::zeroHalves(stageBlocks[5]);
    network.process(block, stageBlocks[4], stageBlocks[5]);
    // Last line of defence: no input can make the wet signal non-finite (see
    // FeedLimit), but should anything else ever do it, the engine is brought
    // to rest as an activation does (the voicing's own state too), this
    // block's wet output included,
    // rather than staying poisoned until the host re-activates.
    if (!simd::allFinite(stageBlocks[4], stageBlocks[5])) updateCoefficients();
    blockFill = 0;
}
