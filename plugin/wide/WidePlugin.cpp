// The Wide voicing's lifecycle, run cycle and audio stage. The per-sample
// layer and the run cycle are the classic voicing's, line for line; only the
// block boundary differs: the diffuser stages are summed into the early
// feed, and the block goes through the Wide network.
#include "plugin/wide/WidePlugin.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "blocks/Platform.h"
#include "blocks/Simd.h"
#include "plugin/FloatingPointScope.h"
#include "params/Units.h"

namespace run_cycle {
// The run cycle's silence scans, as the classic voicing runs them.

inline bool isSilent(float x) { return std::fabs(x) <= SilenceThreshold; }  // NaN is loud

// All 16 samples silent; a whole block is tested at once so the scans of a
// silent stretch run as vector code.
inline __attribute__((always_inline)) bool blockSilent(const float* x) {
    int loud = 0;
    for (std::size_t k = 0; k < BlockSize; ++k) loud |= isSilent(x[k]) ? 0 : 1;
    return loud == 0;
}

// Consecutive silent samples at the end of buffer[0..count).
TS_MULTIPATH
std::uint64_t trailingSilence(const float* buffer, std::uint64_t count) {
    std::uint64_t run = 0;
    while (run + BlockSize <= count && blockSilent(buffer + (count - run - BlockSize))) run += BlockSize;
    while (run < count && isSilent(buffer[count - 1 - run])) ++run;
    return run;
}

// All of a[0..n), b[0..n), c[0..n) silent, tested with one reduction.
template <std::size_t N>
inline __attribute__((always_inline)) bool spanSilent(const float* a, const float* b, const float* c) {
    int loud = 0;
    for (std::size_t k = 0; k < N; ++k) {
        loud |= static_cast<int>(!isSilent(a[k])) | static_cast<int>(!isSilent(b[k])) | static_cast<int>(!isSilent(c[k]));
    }
    return loud == 0;
}

// Index of the first sample that is loud in any of the three buffers, or count.
TS_MULTIPATH
std::uint64_t leadingSilence(const float* a, const float* b, const float* c, std::uint64_t count) {
    std::uint64_t i = 0;
    while (i + BlockSize <= count && blockSilent(a + i) && blockSilent(b + i) && blockSilent(c + i)) i += BlockSize;
    while (i < count && isSilent(a[i]) && isSilent(b[i]) && isSilent(c[i])) ++i;
    return i;
}

// The two buffers are the same or do not overlap at all over count samples.
bool sameOrApart(const float* a, const float* b, std::uint64_t count) {
    const auto x = reinterpret_cast<std::uintptr_t>(a);
    const auto y = reinterpret_cast<std::uintptr_t>(b);
    const std::uintptr_t bytes = count * sizeof(float);
    return x == y || x + bytes <= y || y + bytes <= x;
}

// While idle: copies the main inputs to the outputs up to the first loud
// sample of any input and returns its index (count if none). Each silent
// block is copied as soon as it has been scanned, while it is in cache.
TS_MULTIPATH
std::uint64_t copySilentStart(const float* const in[3], float* const out[2], std::uint64_t count) {
    const bool copyLeft = out[0] != in[0];
    const bool copyRight = out[1] != in[1];
    std::uint64_t i = 0;
    if (sameOrApart(in[0], out[0], count) && sameOrApart(in[1], out[1], count)) {
        constexpr std::size_t Span = 4 * BlockSize;
        while (i + Span <= count && spanSilent<Span>(in[0] + i, in[1] + i, in[2] + i)) {
            if (copyLeft) std::memcpy(out[0] + i, in[0] + i, sizeof(float) * Span);
            if (copyRight) std::memcpy(out[1] + i, in[1] + i, sizeof(float) * Span);
            i += Span;
        }
    }
    const std::uint64_t copied = i;
    const std::uint64_t loudAt = copied + leadingSilence(in[0] + copied, in[1] + copied, in[2] + copied, count - copied);
    const std::uint64_t rest = loudAt - copied;
    if (copyLeft) std::memmove(out[0] + copied, in[0] + copied, sizeof(float) * rest);
    if (copyRight) std::memmove(out[1] + copied, in[1] + copied, sizeof(float) * rest);
    return loudAt;
}

}  // namespace run_cycle

namespace {

constexpr float DefaultRate = 48000.0f;
constexpr float GlideMs = 20.0f;
constexpr float ModDepthGlideMs = 500.0f;

void prepare(SmoothedValue& s, float rateHz, float timeMs, float target) {
    s.sampleRate = rateHz;
    s.setTime(timeMs);
    s.target = target;
    s.current = target;
}

}  // namespace

// As the classic instance is created, then the network is added for the
// engine's rate and the whole instance brought to rest once more (vibrato B
// has changed its rate and start phase).
WidePlugin* WidePlugin::create(double hostSampleRate) {
    const float rateHz = static_cast<float>(hostSampleRate);  // checked as the instance holds it
    if (!(rateHz > 0.0f) || !(rateHz <= MaxSampleRate)) return nullptr;
    auto* p = new (std::nothrow) WidePlugin;
    if (p == nullptr) return nullptr;
    const float perSample = DefaultRate;
    const float perBlock = DefaultRate * 0.0625f;
    prepare(p->dryGain, perSample, GlideMs, dbToGain(0.0f));
    prepare(p->wetGain, perSample, GlideMs, dbToGain(-30.0f));
    prepare(p->widthFraction, perSample, GlideMs, widthToFraction(100.0f));
    prepare(p->inputSwitch, perSample, GlideMs, 0.0f);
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
    p->sampleRate = 0.0f;  // so applySampleRate builds the engine
    p->predelayFadeLength = 2400;
    p->gate = SilenceGate{};
    if (!p->applySampleRate(rateHz) || !p->network.init(*p->engine)) {
        destroy(p);
        return nullptr;
    }
    p->bringToRest();
    return p;
}

void WidePlugin::destroy(WidePlugin* p) {
    if (p == nullptr) return;
    ReverbEngine::destroy(p->engine);
    p->engine = nullptr;
    p->network.release();
    delete p;
}

void WidePlugin::bringToRest() {
    updateCoefficients();
    network.decaySeconds = std::exp2(decayLog2.current);
    network.dampingHz = std::exp2(dampingLog2.current);
    network.lowCutHz = std::exp2(lowCutLog2.current);
    network.reset(*engine);
}

void WidePlugin::activate() {
    ReverbPlugin::activate();
    bringToRest();
}

void WidePlugin::run(std::uint32_t sampleCount) {
    if (audioIn[0] == nullptr || audioIn[1] == nullptr || audioIn[2] == nullptr || audioOut[0] == nullptr ||
        audioOut[1] == nullptr) {
        return;
    }
    FloatingPointScope floatingPoint(FloatingPointScope::FlushToZero);

    pollParameters();

    gate.setTailSeconds(wideGateTailSeconds(predelayMs, diffuserSizeSetting, sizeSetting, spreadSetting));

    const std::uint64_t n = sampleCount;
    if (n == 0) return;

    std::uint64_t start = 0;
    if (gate.idle) {
        const std::uint64_t loudAt = run_cycle::copySilentStart(audioIn, audioOut, n);
        if (loudAt == n) return;
        gate.clear();
        start = loudAt;
    }

    const std::uint64_t m = n - start;
    std::uint64_t inRun = m;
    for (const float* in : audioIn) inRun = std::min(inRun, run_cycle::trailingSilence(in + start, m));

    if (start == 0) {
        processAudioWide(audioIn, audioOut, m);
    } else {
        const float* const in[3] = {audioIn[0] + start, audioIn[1] + start, audioIn[2] + start};
        float* const out[2] = {audioOut[0] + start, audioOut[1] + start};
        processAudioWide(in, out, m);
    }

    if (gate.tailSamples == 0) {
        gate.silentRun = 0;
        return;
    }
    std::uint64_t outRun = m;
    for (float* out : audioOut) outRun = std::min(outRun, run_cycle::trailingSilence(out + start, m));
    const std::uint64_t s = std::min(inRun, outRun);
    gate.silentRun = s < m ? s : gate.silentRun + m;
    if (gate.silentRun >= gate.tailSamples) gate.idle = true;
}

namespace {

// Non-finite input never enters the reverb feed: one bad sample would keep
// the feedback network non-finite until the next activation. The dry path
// passes it on as it is.
TS_INLINE float feedSafe(float x) { return simd::finiteClamped(x, 1.0e6f); }

// A smoother that stands exactly on a finite target: stepping it returns
// the target again, bit for bit, so it may be read without stepping.
TS_INLINE bool atRest(const SmoothedValue& s) {
    return std::memcmp(&s.current, &s.target, sizeof(float)) == 0 && std::isfinite(s.current);
}

// The per-sample parameters of one stretch of samples.
struct SampleGains {
    float input, feedA, feedB, aux, routeA, routeB, routeC, width, dry, wet;
};

}  // namespace

TS_MULTIPATH
void WidePlugin::processAudioWide(const float* const in[3], float* const out[2], std::uint64_t count) {
    const float* inL = in[0];
    const float* inR = in[1];
    const float* inAux = in[2];
    float* outL = out[0];
    float* outR = out[1];
    float* const stage0 = stageBlocks[0];
    float* const stage1 = stageBlocks[1];
    float* const stage2 = stageBlocks[2];

    std::uint64_t i = 0;
    while (i < count) {
        // One stretch runs to the next block boundary or the end of the call.
        const std::uint64_t c0 = blockFill;
        const std::uint64_t stretch = std::min<std::uint64_t>(count - i, BlockSize - c0);
        const bool resting = Shortcuts && atRest(inputSwitch) && atRest(feedGainA) && atRest(feedGainB) && atRest(auxGain) &&
                             atRest(auxRouteA) && atRest(auxRouteB) && atRest(auxRouteC) && atRest(widthFraction) &&
                             atRest(dryGain) && atRest(wetGain);

        if (resting && stretch == BlockSize) {
            // A whole block with every per-sample parameter at rest: the same
            // per-sample formulas, sixteen samples at a time.
            const float s = inputSwitch.current, a = feedGainA.current, b = feedGainB.current;
            const float x = auxGain.current, w = widthFraction.current, d = dryGain.current, g = wetGain.current;
            const float rA = auxRouteA.current, rB = auxRouteB.current, rC = auxRouteC.current;
            alignas(64) float l[BlockSize], r[BlockSize], aux[BlockSize], wetL[BlockSize], wetR[BlockSize];
            alignas(64) float lFeed[BlockSize], rFeed[BlockSize];
            simd::copy(l, inL + i);
            simd::copy(r, inR + i);
            simd::copy(wetL, stageBlocks[6]);
            simd::copy(wetR, stageBlocks[7]);
            simd::finiteClamped(lFeed, l, 1.0e6f);
            simd::finiteClamped(rFeed, r, 1.0e6f);
            simd::finiteClamped(aux, inAux + i, 1.0e6f);
            simd::finiteLimited(l, 0x1.0p127f);
            simd::finiteLimited(r, 0x1.0p127f);
            for (std::size_t k = 0; k < BlockSize; ++k) {
                const float right = rFeed[k] * s + lFeed[k] * (1.0f - s);
                const float feed = lFeed[k] * a + right * b;
                const float auxScaled = aux[k] * x;
                stage0[k] = feed + auxScaled * rA;
                stage1[k] = auxScaled * rB;
                stage2[k] = auxScaled * rC;
            }
            processBlockBoundaryWide();
            float* __restrict left = outL + i;
            float* __restrict right = outR + i;
            for (std::size_t k = 0; k < BlockSize; ++k) {
                const float rMix = r[k] * s + l[k] * (1.0f - s);
                const float mid = (wetL[k] + wetR[k]) * 0.5f;
                const float side = (wetL[k] - wetR[k]) * 0.5f;
                left[k] = l[k] * d + (mid + side * w) * g;
                right[k] = rMix * d + (mid - side * w) * g;
            }
            i += BlockSize;
            continue;
        }

        std::uint64_t c = c0;
        for (std::uint64_t end = i + stretch; i < end; ++i) {
            SampleGains k;
            const float l = simd::finiteLimited(inL[i], 0x1.0p127f);
            k.input = resting ? inputSwitch.current : inputSwitch.step();
            const float r = simd::finiteLimited(inR[i], 0x1.0p127f);
            const float rMix = r * k.input + l * (1.0f - k.input);
            const float wetL = stageBlocks[6][c];
            const float wetR = stageBlocks[7][c];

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
            stage1[c] = auxScaled * k.routeB;
            stage2[c] = auxScaled * k.routeC;

            if (++c == BlockSize) {
                processBlockBoundaryWide();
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

void WidePlugin::processBlockBoundaryWide() {
    ReverbEngine& e = *engine;
    wide::WideNetwork& n = network;

    if (!decayLog2.settled()) {
        decayLog2.step();
        applyDecay();
        n.decaySeconds = std::exp2(decayLog2.current);
        n.updateAbsorption(e);
    }
    if (!diffusionAmount.settled()) {
        diffusionAmount.step();
        applyDiffusion();
    }
    if (!dampingLog2.settled()) {
        dampingLog2.step();
        n.dampingHz = std::exp2(dampingLog2.current);
        n.updateAbsorption(e);
    }
    if (!lowCutLog2.settled()) {
        lowCutLog2.step();
        n.lowCutHz = std::exp2(lowCutLog2.current);
        n.updateAbsorption(e);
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
    simd::copy(stageBlocks[5], stageBlocks[4]);
    float* const early = n.earlyFeed;
    e.diffusers[0].process(stageBlocks[5]);
    simd::copy(early, stageBlocks[5]);
    for (std::size_t d = 1; d < DiffuserCount; ++d) {
        e.diffusers[d].process(stageBlocks[5]);
        for (std::size_t k = 0; k < BlockSize; ++k) early[k] += stageBlocks[5][k];
    }
    for (std::size_t k = 0; k < BlockSize; ++k) {
        stageBlocks[5][k] = (stageBlocks[5][k] + stageBlocks[2][k]) * 0.25f;
        early[k] = (early[k] + stageBlocks[2][k]) * 0.25f;
    }
    std::memset(stageBlocks[6], 0, sizeof stageBlocks[6]);
    std::memset(stageBlocks[7], 0, sizeof stageBlocks[7]);
    n.processBlock(e, stageBlocks[5], stageBlocks[6], stageBlocks[7]);
    blockFill = 0;
}
