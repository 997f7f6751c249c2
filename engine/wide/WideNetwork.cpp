// One block through the Wide network, its coefficients and its rest state.
//
// The line inputs, ring writes, length crossfades, loop taps and Hadamard
// feedback are the line step both voicings share (engine/LineNetwork.h);
// what this voicing adds are its stages: the DC blocker in front, the early
// ring, the cubic vibratos and the absorption after the loop taps, and the
// output.
#include "engine/wide/WideNetwork.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "blocks/Simd.h"
#include "engine/LineNetwork.h"
#include "engine/Rounding.h"
#include "params/DecayLaw.h"

namespace wide {

namespace {

// 16 x 16 transpose in 8 x 8 tiles of vector shuffles (data movement only,
// so exact on every instruction-set path): out[c][r] = in[r][c].
using V8 = simd::Half8;
using UnalignedV8 = simd::UnalignedHalf8;

// Vectors go through references, never by value: a by-value vector wider
// than the baseline's registers would change the function's ABI.
TS_INLINE void load8(V8& v, const float* p) { v = *reinterpret_cast<const UnalignedV8*>(p); }
TS_INLINE void store8(float* p, const V8& v) { *reinterpret_cast<UnalignedV8*>(p) = v; }

TS_INLINE void transpose16(float (*__restrict out)[BlockSize], const float (*__restrict in)[BlockSize]) {
#pragma GCC unroll 8
    for (std::size_t r = 0; r < 16; r += 8) {
#pragma GCC unroll 8
        for (std::size_t c = 0; c < 16; c += 8) {
            V8 a[8], b[8];
#pragma GCC unroll 8
            for (std::size_t i = 0; i < 8; ++i) load8(a[i], &in[r + i][c]);
#pragma GCC unroll 8
            for (std::size_t i = 0; i < 8; i += 2) {
                b[i] = __builtin_shufflevector(a[i], a[i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
                b[i + 1] = __builtin_shufflevector(a[i], a[i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
            }
#pragma GCC unroll 8
            for (std::size_t i = 0; i < 8; i += 4) {
                a[i] = __builtin_shufflevector(b[i], b[i + 2], 0, 1, 8, 9, 4, 5, 12, 13);
                a[i + 1] = __builtin_shufflevector(b[i], b[i + 2], 2, 3, 10, 11, 6, 7, 14, 15);
                a[i + 2] = __builtin_shufflevector(b[i + 1], b[i + 3], 0, 1, 8, 9, 4, 5, 12, 13);
                a[i + 3] = __builtin_shufflevector(b[i + 1], b[i + 3], 2, 3, 10, 11, 6, 7, 14, 15);
            }
#pragma GCC unroll 8
            for (std::size_t i = 0; i < 4; ++i) {
                const V8 lo = __builtin_shufflevector(a[i], a[i + 4], 0, 1, 2, 3, 8, 9, 10, 11);
                const V8 hi = __builtin_shufflevector(a[i], a[i + 4], 4, 5, 6, 7, 12, 13, 14, 15);
                store8(&out[c + i][r], lo);
                store8(&out[c + i + 4][r], hi);
            }
        }
    }
}

constexpr float Pi = 3.1415927f;
constexpr float MinusTwoPi = -6.2831855f;

// Delay of early tap A or B of line j at rate fs, in samples: A spreads
// 0.3 .. 8 ms, B 4 .. 20 ms, each over the lines in a scrambled order.
std::uint64_t earlyDelay(float fs, std::size_t j, bool tapB) {
    const std::size_t slot = tapB ? (11 * j + 5) % 16 : (7 * j) % 16;
    const float f = static_cast<float>(slot) / 15.0f;
    const float seconds = tapB ? std::fma(0.016f, f, 0.004f) : std::fma(0.0077f, f, 0.0003f);
    return roundCount(fs * seconds);
}

}  // namespace

WideNetwork::~WideNetwork() { release(); }

void WideNetwork::release() {
    earlyRing = nullptr;
    delete[] earlyRingR;
    earlyRingR = nullptr;
    delete[] sideRing;
    sideRing = nullptr;
    delete[] earlyAllpass;
    earlyAllpass = nullptr;
    earlyAllpassLength = 0;
    delete[] spareStore;
    spareStore = nullptr;
    for (AllpassDiffuser& d : spare) d = AllpassDiffuser{};
}

bool WideNetwork::init(ReverbEngine& e) {
    release();
    const float fs = e.sampleRate;
    // The early ring is the engine's auxiliary ring: it lives and goes with
    // the engine (built once per instance, before this), in the same region
    // as the line rings.
    earlyRing = e.auxRing;
    if (earlyRing == nullptr) return false;

    shelfMatchHz = std::min(ShelfMatchHz, ShelfCornerLimit * fs);
    shelfMatchTan = std::tan((shelfMatchHz * Pi) / fs);
    toneLag = std::clamp<std::uint64_t>(roundCount(fs / WetToneNullHz), 1, BlockSize);
    dcPole = std::exp((DcBlockHz * MinusTwoPi) / fs);
    dcGain = (1.0f + dcPole) * 0.5f;
    std::uint64_t longest = 0;
    for (std::size_t i = 0; i < EarlyAllpassCount; ++i) {
        const std::uint64_t d = roundCount(fs * (EarlyAllpassDelays48k[i] / 48000.0f));
        earlyAllpassDelay[i] = std::max<std::uint64_t>(d, BlockSize);
        longest = std::max(longest, earlyAllpassDelay[i]);
    }
    // Whole blocks, so a block's write never wraps; longer than any delay
    // plus a block, so a read never meets this block's write.
    earlyAllpassLength = (longest / BlockSize + 2) * BlockSize;
    earlyAllpass = new (std::nothrow) float[2 * EarlyAllpassCount * (earlyAllpassLength + BlockSize)];
    earlyRingR = new (std::nothrow) float[e.ringLength + BlockSize];
    sideRing = new (std::nothrow) float[e.predelayRingLength + BlockSize];
    if (earlyAllpass == nullptr || earlyRingR == nullptr || sideRing == nullptr) return false;
    // The spare diffuser chain, rings as long as the engine's (plus a block:
    // the vector step's read hints run past a ring's end).
    const std::uint64_t capacity = e.diffusers[0].capacity;
    spareStore = new (std::nothrow) float[DiffuserCount * capacity + BlockSize];
    if (spareStore == nullptr) return false;
    for (std::size_t i = 0; i < DiffuserCount; ++i) {
        spare[i].capacity = capacity;
        spare[i].buffer = spareStore + i * capacity;
    }
    std::fill(spareStore, spareStore + DiffuserCount * capacity + BlockSize, 0.0f);
    retuneWarm = std::max<std::uint64_t>(16, roundUp16(truncCount(fs * RetuneWarmSeconds)));
    retuneSpan = retuneWarm + std::max<std::uint64_t>(16, roundUp16(truncCount(fs * RetuneFadeSeconds)));
    for (std::size_t j = 0; j < LineCount; ++j) {
        earlyDelayA[j] = std::min(earlyDelay(fs, j, false), e.ringLength - 1);
        earlyDelayB[j] = std::min(earlyDelay(fs, j, true), e.ringLength - 1);
    }

    // Lines 0..3 lose their one-pole filters (every line is absorbed here);
    // vibrato B runs at its own rate, half a cycle from vibrato A.
    for (std::size_t j = 0; j < 4; ++j) e.processors[j] = nullptr;
    e.vibrato[1].startPhase = VibratoPhaseB;
    e.vibrato[1].setRate(VibratoRateB);
    // Line-length crossfades of LineFadeSeconds: the loop taps of a moved
    // layout are far apart in phase, and a shorter fade leaves their beat
    // on a steady tone as junk.
    e.fadeLengthSetting = std::max<std::uint64_t>(16, roundUp16(truncCount(fs * LineFadeSeconds)));
    inputStep = static_cast<float>(BlockSize) / std::max(InputFadeSeconds * fs, 1.0f);
    freezeStep = static_cast<float>(BlockSize) / std::max(FreezeGlideSeconds * fs, 1.0f);
    energyBlocks = std::max<std::uint64_t>(1, roundCount(FrozenEnergySeconds * fs / static_cast<float>(BlockSize)));
    energyFollow = 1.0f / static_cast<float>(energyBlocks);
    return true;
}

namespace {

// The band exponent with the band's decay held to LongestBandDecay: a
// multiplier m counts as at most LongestBandDecay / decay.
float cappedExponent(float exponent, float decaySeconds) {
    const float least = (decaySeconds / LongestBandDecay - 1.0f) * 0.5f;
    return exponent > least ? exponent : least;
}

}  // namespace

void WideNetwork::updateAbsorption(const ReverbEngine& e) {
    const float fs = e.sampleRate;
    // 2 at the default multipliers (x0.2): sigma = exp(2 l).
    const float bassE = cappedExponent(bassExponent, decaySeconds);
    const float trebleE = cappedExponent(trebleExponent, decaySeconds);
    const float k = 0.001f / decaySeconds;
    const float q = MsPerSecond / fs;
    // At a sample rate far below any audio rate the corner lies far above
    // Nyquist; the limit keeps the coefficients finite (the shelf is then 1).
    const float kh = std::min(((DampingCornerFactor * dampingHz) / shelfMatchHz) * shelfMatchTan, ShelfTangentLimit);
    const float fl = std::min(lowCutHz / LowCutCornerDivisor, ShelfCornerLimit * fs);
    const float kl = std::tan((fl * Pi) / fs);
    for (std::size_t j = 0; j < LineCount; ++j) {
        const float l = ((static_cast<float>(e.lineLength[j]) * k) * q) * LnThousandth;
        // The shelf gain G = sigma^2 is floored at 1e-4 (-80 dB a pass): at
        // short decays on long lines it would reach 0, or round a pole onto
        // +-1; a band that loses more than 100 dB a pass is gone either way.
        const float sigma = std::max(std::exp(l * trebleE), ShelfSigmaFloor);
        const float g = sigma * sigma;
        const float t = kh * sigma;
        float inv = 1.0f / (t + 1.0f);
        hsB0[j] = (t + g) * inv;
        hsB1[j] = (t - g) * inv;
        hsNegA1[j] = (1.0f - t) * inv;
        const float sigmaLow = std::max(std::exp(l * bassE), ShelfSigmaFloor);
        const float u = kl * sigmaLow;
        const float r = kl / sigmaLow;
        inv = 1.0f / (r + 1.0f);
        lsB0[j] = (u + 1.0f) * inv;
        lsB1[j] = (u - 1.0f) * inv;
        lsNegA1[j] = (1.0f - r) * inv;
    }
    if (shelfGlide) {
        const float* live[6] = {lsB0, lsB1, lsNegA1, hsB0, hsB1, hsNegA1};
        for (std::size_t c = 0; c < 6; ++c) std::copy(live[c], live[c] + LineCount, glideTo[c]);
    }
}

void WideNetwork::setModRate(ReverbEngine& e, float hz) {
    // An unchanged rate is left as it is (every rest applies it again). A
    // subnormal engine rate reads as 0 while subnormals are flushed (a rest
    // from within a cycle): the vibratos keep the rates they have, as the
    // increment per sample would be infinite.
    if (e.vibrato[0].rateHz == hz || !(e.vibrato[0].sampleRate > 0.0f)) return;
    e.vibrato[0].setRate(hz);
    e.vibrato[1].setRate(hz * VibratoRateRatio);
}

void WideNetwork::toneFilterAnyLag(float* block, float* hist) {
    const std::size_t m = toneLag;
    alignas(64) float out[BlockSize];
    for (std::size_t k = 0; k < BlockSize; ++k) {
        const float earlier = k >= m ? block[k - m] : hist[BlockSize + k - m];
        out[k] = (block[k] + earlier) * 0.5f;
    }
    simd::copy(hist, block);
    simd::copy(block, out);
}

void WideNetwork::predelaySide(const ReverbEngine& e, const float* in, float* out) {
    const std::uint64_t p = e.predelayRingLength;
    // Every predelay position moved on by one block (modulo p) in this block.
    const auto before = [p](std::uint64_t pos) { return pos >= BlockSize ? pos - BlockSize : pos + p - BlockSize; };
    const std::uint64_t w = before(e.predelayWritePos);
    simd::copy(sideRing + w, in);
    if (w == 0) simd::copy(sideRing + p, sideRing);
    const float* now = sideRing + before(e.predelayReadPos);
    if (e.predelayFadeActive && e.predelayFading) {
        simd::blend(out, now, sideRing + before(e.predelayOldReadPos), e.predelayFraction);
    } else {
        simd::copy(out, now);
    }
}

void WideNetwork::reset(const ReverbEngine& e) {
    updateAbsorption(e);
    std::fill(lsX, lsX + LineCount, 0.0f);
    std::fill(lsY, lsY + LineCount, 0.0f);
    std::fill(hsX, hsX + LineCount, 0.0f);
    std::fill(hsY, hsY + LineCount, 0.0f);
    dcX1 = dcY1 = 0.0f;
    shelfGlide = false;
    retunePending = retuneActive = false;
    inputGainPrev = inputGain = inputTarget;
    freezePrev = freeze = freezeTarget;
    std::fill(toneHist, toneHist + BlockSize, 0.0f);
    std::fill(toneHistSide, toneHistSide + BlockSize, 0.0f);
    std::fill(sideRing, sideRing + e.predelayRingLength + BlockSize, 0.0f);
    std::fill(earlyAllpass, earlyAllpass + 2 * EarlyAllpassCount * (earlyAllpassLength + BlockSize), 0.0f);
    earlyAllpassPos = 0;
    shelvesHeld = false;
    frozenBlocks = 0;
    frozenEnergy = frozenReference = frozenTrim = 0.0f;
    std::fill(earlyRing, earlyRing + e.ringLength + BlockSize, 0.0f);
    std::fill(earlyRingR, earlyRingR + e.ringLength + BlockSize, 0.0f);
    std::fill(earlyFeed, earlyFeed + BlockSize, 0.0f);
    earlyGainFrom = earlyGain;
    lateGainFrom = lateGain;
    std::fill(earlyFeedR, earlyFeedR + BlockSize, 0.0f);
    for (std::size_t j = 0; j < LineCount; ++j) {
        earlyPosA[j] = (e.writePos + e.ringLength - earlyDelayA[j]) % e.ringLength;
        earlyPosB[j] = (e.writePos + e.ringLength - earlyDelayB[j]) % e.ringLength;
    }
}

void WideNetwork::layoutDiffusers(ReverbEngine& e, float s, float fs) {
    e.diffuserTargets(s, fs, retuneTarget);
    retunePending = true;
}

// Each block of a retune: the engine's chain and the spare one on the same
// input, mixed with a smoothstep weight that is 0 through the warm-up and
// reaches 1 on the span's last sample.
void WideNetwork::diffuseRetuning(ReverbEngine& e, float* block) {
    if (!retuneActive) {
        retunePending = false;
        if (std::equal(retuneTarget, retuneTarget + DiffuserCount, e.diffusers,
                       [](std::uint64_t t, const AllpassDiffuser& d) { return t == d.delay; })) {
            return e.processDiffusers(block);
        }
        for (std::size_t i = 0; i < DiffuserCount; ++i) {
            AllpassDiffuser& d = spare[i];
            std::fill(d.buffer, d.buffer + d.capacity, 0.0f);
            d.delay = retuneTarget[i];
            d.writeIndex = d.delay;
            d.readIndex = 0;
            d.fadeRemaining = d.pendingDelay = d.queuedDelay = 0;
        }
        retunePos = 0;
        retuneActive = true;
    }
    for (std::size_t i = 0; i < DiffuserCount; ++i) spare[i].coef = e.diffusers[i].coef;
    alignas(64) float block2[BlockSize];
    simd::copy(block2, block);
    for (AllpassDiffuser& d : e.diffusers) d.process(block);
    for (AllpassDiffuser& d : spare) d.process(block2);
    const float inverse = 1.0f / static_cast<float>(retuneSpan - retuneWarm);
    for (std::size_t k = 0; k < BlockSize; ++k) {
        const std::uint64_t at = retunePos + k + 1;
        const float f = at > retuneWarm ? static_cast<float>(at - retuneWarm) * inverse : 0.0f;
        const float w = (f * f) * std::fma(-2.0f, f, 3.0f);
        block[k] = std::fma(w, block2[k] - block[k], block[k]);
    }
    retunePos += BlockSize;
    if (retunePos >= retuneSpan) {
        for (std::size_t i = 0; i < DiffuserCount; ++i) std::swap(e.diffusers[i], spare[i]);
        retuneActive = false;
    }
}

namespace {

// A linear glide from `from` towards `to` (0 or 1) by `step`, landing on it exactly.
float glideTowards(float from, float to, float step) {
    if (from < to) return std::min(from + step, to);
    if (from > to) return std::max(from - step, to);
    return from;
}

}  // namespace

void WideNetwork::glideLive() {
    inputGainPrev = inputGain;
    freezePrev = freeze;
    inputGain = glideTowards(inputGain, inputTarget, inputStep);
    freeze = glideTowards(freeze, freezeTarget, freezeStep);
}

namespace {

// The Wide stages of the shared line step (engine/LineNetwork.h): the DC
// blocker in front, the early ring beside the line rings, the cubic
// vibratos and the absorption on the loop taps, and the signed output of
// absorbed loop taps and early taps.
struct WideStages {
    WideNetwork& w;
    const std::uint64_t ringLength;
    bool inputFading = false;           // this block's input is scaled by fade
    alignas(64) float fade[BlockSize];  // the input fade per sample, written before it is read

    WideStages(WideNetwork& network, std::uint64_t length) : w(network), ringLength(length) {}

    // A new layout brings new lengths; the shelves follow them, gliding with
    // the length crossfade as the gains do (a shelf that jumps steps the
    // level of every loop tap at once: a click on a steady tone).
    TS_INLINE void layout(ReverbEngine& e) {
        std::uint64_t before[LineCount];
        std::copy(e.lineLength, e.lineLength + LineCount, before);
        e.applyLayout();
        if (std::equal(before, before + LineCount, e.lineLength)) return;
        const bool glide = e.fadeActive && !e.fadeDone;
        if (glide) {
            const float* live[6] = {w.lsB0, w.lsB1, w.lsNegA1, w.hsB0, w.hsB1, w.hsNegA1};
            for (std::size_t c = 0; c < 6; ++c) std::copy(live[c], live[c] + LineCount, w.glideFrom[c]);
        }
        w.shelfGlide = glide;
        w.updateAbsorption(e);
    }

    // DC blocker: a first-order high-pass y = g (x - x1) + p y1, whose zero
    // at DC is exact (x - x1 sums to zero) and whose rounding noise is raised
    // only by 1 / (1 - p), about 500 at 15 Hz.
    TS_INLINE void lineInput(const float* input, simd::Half8 (&lineIn)[2]) {
        alignas(64) float in[BlockSize];
        float x1 = w.dcX1, y1 = w.dcY1;
        const float p = w.dcPole, g = w.dcGain;
        for (std::size_t k = 0; k < BlockSize; ++k) {
            const float a = input[k];
            y1 = std::fma(p, y1, g * (a - x1));
            x1 = a;
            in[k] = y1;
        }
        w.dcX1 = x1;
        w.dcY1 = y1;
        // The input fade, per sample from the block's first to its last
        // fraction; at rest (1 throughout) the block passes untouched.
        inputFading = w.inputGainPrev != 1.0f || w.inputGain != 1.0f;
        if (inputFading) {
            const float g0 = w.inputGainPrev, d = (w.inputGain - w.inputGainPrev) * 0.0625f;
            for (std::size_t k = 0; k < BlockSize; ++k) {
                fade[k] = std::fma(d, static_cast<float>(k + 1), g0);
                in[k] *= fade[k];
            }
        }
        simd::loadHalf(lineIn[0], in);
        simd::loadHalf(lineIn[1], in + 8);
    }

    // Freezing, each gain glides from the decay's towards gainScale (exactly
    // that once frozen).
    TS_INLINE const float* loopGains(const ReverbEngine& e) {
        const float f = w.freeze;
        if (f == 0.0f) return e.gain;
        for (std::size_t j = 0; j < LineCount; ++j)
            w.frozenGain[j] =
                f >= 1.0f ? e.gainScale * (1.0f + w.frozenTrim) : std::fma(f, e.gainScale - e.gain[j], e.gain[j]);
        return w.frozenGain;
    }

    // The early feeds, diffused, enter their rings at the lines' write
    // position, mirrored as they are.
    TS_INLINE void ringsWritten(std::uint64_t writePos, bool refreshMirror) {
        alignas(64) float early[2][BlockSize];
        simd::copy(early[0], w.earlyFeed);
        simd::copy(early[1], w.earlyFeedR);
        // Early diffusion: v = x + g v[n - d], y = v[n - d] - g v. Every delay is
        // at least a block, so a stage reads only earlier blocks' v, in one
        // contiguous block (each ring's first block is mirrored past its end).
        {
            const std::uint64_t length = w.earlyAllpassLength;
            const std::uint64_t at = w.earlyAllpassPos;
            for (std::size_t i = 0; i < EarlyAllpassCount; ++i) {
                const std::uint64_t d = w.earlyAllpassDelay[i];
                const std::uint64_t r = at >= d ? at - d : at + length - d;
                for (std::size_t side = 0; side < 2; ++side) {
                    float* const v = w.earlyAllpass + (side * EarlyAllpassCount + i) * (length + BlockSize);
                    const float* __restrict vd = v + r;
                    alignas(64) float vn[BlockSize];
                    float* const x = early[side];
                    for (std::size_t k = 0; k < BlockSize; ++k) {
                        vn[k] = std::fma(EarlyAllpassGain, vd[k], x[k]);
                        x[k] = std::fma(-EarlyAllpassGain, vn[k], vd[k]);
                    }
                    simd::copy(v + at, vn);
                    if (at == 0) simd::copy(v + length, vn);
                }
            }
            w.earlyAllpassPos = at + BlockSize < length ? at + BlockSize : 0;
        }
        // In halves: line 0's first early tap reads the end of this block back in 32-byte loads.
        // The input fade applies to the diffused feeds, so the all-passes
        // run on undisturbed and a faded-out feed leaves the rings silent.
        if (inputFading) {
            for (std::size_t k = 0; k < BlockSize; ++k) {
                w.earlyRing[writePos + k] = early[0][k] * fade[k];
                w.earlyRingR[writePos + k] = early[1][k] * fade[k];
            }
        } else {
            simd::copy(w.earlyRing + writePos, early[0]);
            simd::copy(w.earlyRingR + writePos, early[1]);
        }
        if (refreshMirror) {
            refreshRingMirror(w.earlyRing, ringLength);
            refreshRingMirror(w.earlyRingR, ringLength);
        }
        __builtin_prefetch(w.earlyRing + writePos + BlockSize, 1);
        __builtin_prefetch(w.earlyRingR + writePos + BlockSize, 1);
    }

    // Smoothstep, 3f^2 - 2f^3: the weights start and end with zero slope,
    // so the crossfade's own spectrum falls off fast beside a steady tone.
    TS_INLINE void fadeShape(float* f) {
        for (std::size_t k = 0; k < BlockSize; ++k) f[k] = (f[k] * f[k]) * std::fma(-2.0f, f[k], 3.0f);
    }

    // The shelves at the crossfade's weight on this block's last sample,
    // exactly the new lengths' once it is done.
    TS_INLINE void glideShelves(const ReverbEngine& e) {
        float* live[6] = {w.lsB0, w.lsB1, w.lsNegA1, w.hsB0, w.hsB1, w.hsNegA1};
        if (!e.fadeActive || e.fadeDone) {
            for (std::size_t c = 0; c < 6; ++c) std::copy(w.glideTo[c], w.glideTo[c] + LineCount, live[c]);
            w.shelfGlide = false;
            return;
        }
        const float f = e.fadeFraction[BlockSize - 1];
        for (std::size_t c = 0; c < 6; ++c) {
            for (std::size_t j = 0; j < LineCount; ++j)
                live[c][j] = std::fma(f, w.glideTo[c][j] - w.glideFrom[c][j], w.glideFrom[c][j]);
        }
    }

    TS_INLINE void processLines(ReverbEngine& e, float (*taps)[BlockSize]) {
        if (w.shelfGlide) glideShelves(e);
        const float f = w.freeze;
        if (f != 0.0f && e.processors[4] == &e.vibrato[0] && e.processors[5] == &e.vibrato[1]) {
            vibratoBlocksFreezing(e.vibrato[0], taps[4], e.vibrato[1], taps[5], f);
        } else if (f != 0.0f) {
            for (std::size_t j = 0; j < LineCount; ++j) {
                if (e.processors[j] == &e.vibrato[0] || e.processors[j] == &e.vibrato[1]) {
                    vibratoBlockFreezing(*static_cast<ts::BlockVibrato<BlockSize>*>(e.processors[j]), taps[j], f);
                }
            }
        } else if (e.processors[4] == &e.vibrato[0] && e.processors[5] == &e.vibrato[1]) {
            vibratoBlocksCubic(e.vibrato[0], taps[4], e.vibrato[1], taps[5]);
        } else {
            for (std::size_t j = 0; j < LineCount; ++j) {
                if (e.processors[j] == &e.vibrato[0] || e.processors[j] == &e.vibrato[1]) {
                    vibratoBlockCubic(*static_cast<ts::BlockVibrato<BlockSize>*>(e.processors[j]), taps[j]);
                }
            }
        }
        if (w.freeze == 0.0f) {
            if (w.frozenBlocks != 0) {
                w.frozenBlocks = 0;
                w.frozenEnergy = w.frozenTrim = 0.0f;
            }
            absorb<false>(taps, 0.0f);
        } else if (w.freeze >= 1.0f) {
            // Frozen: the shelves' output would be replaced by their input,
            // so they rest; releasing, they start from a state in which they
            // pass the signal as it stood (every state the lane's last
            // sample), and their output is still mostly replaced then.
            for (std::size_t j = 0; j < LineCount; ++j) w.frozenLast[j] = taps[j][BlockSize - 1];
            w.shelvesHeld = true;
            holdEnergy(taps);
        } else {
            w.frozenBlocks = 0;
            w.frozenEnergy = w.frozenTrim = 0.0f;
            if (w.shelvesHeld) {
                std::copy(w.frozenLast, w.frozenLast + LineCount, w.lsX);
                std::copy(w.frozenLast, w.frozenLast + LineCount, w.lsY);
                std::copy(w.frozenLast, w.frozenLast + LineCount, w.hsX);
                std::copy(w.frozenLast, w.frozenLast + LineCount, w.hsY);
                w.shelvesHeld = false;
            }
            absorb<true>(taps, w.freeze);
        }
    }

    // The frozen loop's level keeper. The moving vibrato read is not quite
    // lossless (some 1.5 dB in five minutes at the deepest modulation in the
    // smallest room), so the loop's energy, as the loop taps show it
    // averaged over FrozenEnergySeconds, is held at what it was over the
    // first of those spans: the loop gains are gainScale (1 + c), c in
    // +-FrozenTrimLimit, proportional to the log ratio.
    TS_INLINE void holdEnergy(float (*taps)[BlockSize]) {
        // Sixteen partial sums, one per sample of the block (vector lanes).
        alignas(64) float partial[BlockSize] = {};
        for (std::size_t j = 0; j < LineCount; ++j)
            for (std::size_t k = 0; k < BlockSize; ++k) partial[k] = std::fma(taps[j][k], taps[j][k], partial[k]);
        float sum = 0.0f;
        for (std::size_t k = 0; k < BlockSize; ++k) sum += partial[k];
        // The average starts from the first block, so the reference is the
        // first span's level, not a one-pole's rise from 0.
        w.frozenEnergy = w.frozenBlocks == 0 ? sum : std::fma(w.energyFollow, sum - w.frozenEnergy, w.frozenEnergy);
        if (w.frozenBlocks < w.energyBlocks) {
            if (++w.frozenBlocks == w.energyBlocks) w.frozenReference = w.frozenEnergy;
            return;
        }
        const float ratio = w.frozenReference / w.frozenEnergy;
        const float trim = std::isfinite(ratio) && ratio > 0.0f ? FrozenTrimGain * std::log(ratio) : 0.0f;
        w.frozenTrim = std::clamp(trim, -FrozenTrimLimit, FrozenTrimLimit);
    }

    // Absorption: every line one lane, sample after sample. Freezing, the
    // output glides from the shelves' towards their input by `frozen`, while
    // the shelves keep running.
    template <bool Freezing>
    TS_INLINE void absorb(float (*taps)[BlockSize], float frozen) {
        alignas(64) float col[BlockSize][LineCount];
        transpose16(col, taps);
        // Eight lanes at a time, so states and coefficients stay in registers
        // on 16-register vector sets; only the last fma of each section waits
        // for its previous output.
        for (std::size_t half = 0; half < LineCount; half += 8) {
            V8 lb0, lb1, la1, hb0, hb1, ha1, lx, ly, hx, hy;
            load8(lb0, w.lsB0 + half);
            load8(lb1, w.lsB1 + half);
            load8(la1, w.lsNegA1 + half);
            load8(hb0, w.hsB0 + half);
            load8(hb1, w.hsB1 + half);
            load8(ha1, w.hsNegA1 + half);
            load8(lx, w.lsX + half);
            load8(ly, w.lsY + half);
            load8(hx, w.hsX + half);
            load8(hy, w.hsY + half);
            for (std::size_t k = 0; k < BlockSize; ++k) {
                V8 a;
                load8(a, &col[k][half]);
                V8 l, h;
                for (std::size_t i = 0; i < 8; ++i)
                    l[i] = std::fma(la1[i], ly[i], std::fma(lb0[i], a[i], lb1[i] * lx[i]));
                for (std::size_t i = 0; i < 8; ++i)
                    h[i] = std::fma(ha1[i], hy[i], std::fma(hb0[i], l[i], hb1[i] * hx[i]));
                lx = a;
                ly = l;
                hx = l;
                hy = h;
                if constexpr (Freezing) {
                    const float kept = 1.0f - frozen;
                    for (std::size_t i = 0; i < 8; ++i) h[i] = std::fma(frozen, a[i], kept * h[i]);
                }
                store8(&col[k][half], h);
            }
            store8(w.lsX + half, lx);
            store8(w.lsY + half, ly);
            store8(w.hsX + half, hx);
            store8(w.hsY + half, hy);
        }
        transpose16(taps, col);
    }

    // The output sums with the early and late levels: each part scaled by
    // its gain, which moves linearly from the last block's value to this
    // block's over the block.
    TS_INLINE void levelledSums(float (*taps)[BlockSize], float* sumL, float* sumR) {
        float early[BlockSize], late[BlockSize];
        const float earlyStep = (w.earlyGain - w.earlyGainFrom) * 0.0625f;  // 1 / BlockSize
        const float lateStep = (w.lateGain - w.lateGainFrom) * 0.0625f;
        for (std::size_t k = 0; k < BlockSize; ++k) {
            const bool last = k + 1 == BlockSize;
            early[k] = last ? w.earlyGain : std::fma(static_cast<float>(k + 1), earlyStep, w.earlyGainFrom);
            late[k] =
                (last ? w.lateGain : std::fma(static_cast<float>(k + 1), lateStep, w.lateGainFrom)) * LoopOutputGain;
        }
        for (std::size_t j = 0; j < LineCount; ++j) {
            const float* __restrict eaL = w.earlyRing + w.earlyPosA[j];
            const float* __restrict ebL = w.earlyRing + w.earlyPosB[j];
            const float* __restrict eaR = w.earlyRingR + w.earlyPosA[j];
            const float* __restrict ebR = w.earlyRingR + w.earlyPosB[j];
            const float* __restrict h = taps[j];
            const float sl = SignL[j], sr = SignR[j];
            for (std::size_t k = 0; k < BlockSize; ++k) {
                const float loop = late[k] * h[k];
                const float cl = std::fma(early[k], std::fma(EarlyGainA, eaL[k], EarlyGainB * ebL[k]), loop);
                const float cr = std::fma(early[k], std::fma(EarlyGainA, eaR[k], EarlyGainB * ebR[k]), loop);
                sumL[k] = j == 0 ? sl * cl : std::fma(sl, cl, sumL[k]);
                sumR[k] = j == 0 ? sr * cr : std::fma(sr, cr, sumR[k]);
            }
        }
        w.earlyGainFrom = w.earlyGain;
        w.lateGainFrom = w.lateGain;
    }

    // Absorbed loop taps and each side's early taps, signed, lines in
    // ascending order, at unit levels: eight lanes at a time, the sums in
    // registers.
    TS_INLINE void unitSums(float (*taps)[BlockSize], float* sumL, float* sumR) {
        for (std::size_t half = 0; half < BlockSize; half += 8) {
            V8 accL, accR;
            for (std::size_t j = 0; j < LineCount; ++j) {
                V8 h, eaL, ebL, eaR, ebR;
                load8(h, taps[j] + half);
                load8(eaL, w.earlyRing + w.earlyPosA[j] + half);
                load8(ebL, w.earlyRing + w.earlyPosB[j] + half);
                load8(eaR, w.earlyRingR + w.earlyPosA[j] + half);
                load8(ebR, w.earlyRingR + w.earlyPosB[j] + half);
                const float sl = SignL[j], sr = SignR[j];
                for (std::size_t i = 0; i < 8; ++i) {
                    const float loop = LoopOutputGain * h[i];
                    const float cl = std::fma(EarlyGainA, eaL[i], std::fma(EarlyGainB, ebL[i], loop));
                    const float cr = std::fma(EarlyGainA, eaR[i], std::fma(EarlyGainB, ebR[i], loop));
                    // sl * c is exact (sl is +-1): the fma adds or subtracts c.
                    accL[i] = j == 0 ? sl * cl : std::fma(sl, cl, accL[i]);
                    accR[i] = j == 0 ? sr * cr : std::fma(sr, cr, accR[i]);
                }
            }
            store8(sumL + half, accL);
            store8(sumR + half, accR);
        }
    }

    TS_INLINE void output(ReverbEngine&, float (*taps)[BlockSize], float* left, float* right) {
        alignas(64) float sumL[BlockSize];
        alignas(64) float sumR[BlockSize];
        if (w.earlyGain == 1.0f && w.lateGain == 1.0f && w.earlyGainFrom == 1.0f && w.lateGainFrom == 1.0f) {
            unitSums(taps, sumL, sumR);
        } else {
            levelledSums(taps, sumL, sumR);
        }
        advanceBlocks(w.earlyPosA, ringLength);
        advanceBlocks(w.earlyPosB, ringLength);
        for (std::size_t j = 0; j < LineCount; ++j) {  // the next call's early taps (a hint)
            __builtin_prefetch(w.earlyRing + w.earlyPosA[j] + BlockSize - 1);
            __builtin_prefetch(w.earlyRing + w.earlyPosB[j] + BlockSize - 1);
            __builtin_prefetch(w.earlyRingR + w.earlyPosA[j] + BlockSize - 1);
            __builtin_prefetch(w.earlyRingR + w.earlyPosB[j] + BlockSize - 1);
        }
        for (std::size_t k = 0; k < BlockSize; ++k) {
            left[k] += sumL[k];
            right[k] += sumR[k];
        }
    }
};

}  // namespace

TS_MULTIPATH
TS_HOT_CODE
void WideNetwork::processBlock(ReverbEngine& e, const float* input, float* left, float* right) {
    WideStages stages(*this, e.ringLength);
    stepLineNetwork(e, stages, input, left, right);
}

}  // namespace wide
