// The Wide voicing's network: the classic engine's rings, layout, gains,
// Hadamard feedback, predelay, diffusers and vibratos, with absorption
// shelves on every line, signed output rows, early taps on the predelayed
// left and right feeds, a DC blocker on the input and a cubic vibrato read.
//
// The classic ReverbEngine holds everything the two voicings share; this
// record holds what the Wide voicing adds. Both are built for one rate, and
// every buffer is acquired by init(), so processing never allocates.
#pragma once

#include <cstddef>
#include <cstdint>

#include "blocks/Simd.h"
#include "engine/ReverbEngine.h"

namespace wide {

// Weights of one line's absorbed loop tap and of its two early taps in
// the output, before the line's sign. The early taps are set against the
// loop so that the heard decay follows `decay` (EDT at least 0.85 of the
// broadband T30 at the defaults, C80 -1.3 dB) and the loop so that the wet
// loudness at the defaults matches the classic voicing's (within 0.1 dB).
// The early energy is fixed and the late energy grows with `decay`, so a
// short room has relatively more early energy (C80 +8 dB at decay 0.5 s).
inline constexpr float LoopOutputGain = 1.1f;
inline constexpr float EarlyGainA = 0.7f;
inline constexpr float EarlyGainB = 0.35f;

// The early part is true stereo: the left output's early taps read the left
// feed, the right output's the right feed (feedA · L and feedB · R, from the
// predelayed feed and its side), so a source stays on its side early while the
// late network takes the mono feed. Each early feed is (feed ± side + aux
// after the diffusers) times this scale, set for the early/late balance.
inline constexpr float EarlyFeedScale = 0.42f;

// The tone filter on the predelayed block, before the diffusers (so on the
// network input and the early feed alike), (x[n] + x[n - m]) / 2 with m = round(fs / WetToneNullHz) (1 .. 16): a null
// at 24 kHz and -3 dB at 12 kHz at every rate (above 24 kHz it repeats, at the higher rates). A white impulse puts most
// of its energy above 10 kHz, where every line decays in a fifth of `decay`; without it the broadband early decay (EDT)
// followed those bands rather than the mid band's 3 s.
inline constexpr float WetToneNullHz = 48000.0f;

// Output signs per line, +1 or -1. Each row has eight of each (orthogonal
// to the all-ones input vector, so what is common to all lines, DC
// included, cancels in each output), the two rows are orthogonal, and
// neither is a Hadamard row: H times either has entries 0, +-4 and +-8
// only, so the feedback maps no output combination back onto one line.
inline constexpr float SignL[LineCount] = {1, -1, 1, 1, -1, -1, -1, 1, -1, -1, -1, 1, -1, 1, 1, 1};
inline constexpr float SignR[LineCount] = {1, 1, -1, -1, 1, -1, -1, 1, -1, 1, -1, 1, 1, -1, 1, -1};

// Corner of the DC blocker (first-order high-pass on the network input), Hz.
inline constexpr float DcBlockHz = 15.0f;
// The high shelf's corner is this times `damping`; the low shelf's is
// `lowCut` divided by LowCutCornerDivisor. Beyond them each band decays in
// its multiplier times decay (bassMult below, trebleMult above): the shelf
// gain is the mid-band gain to the power 1 / multiplier - 1, so the default
// x0.2 (decay / 5) is the fourth power, x1 a flat shelf and above 1 a boost.
inline constexpr float DampingCornerFactor = 5.0f;
inline constexpr float LowCutCornerDivisor = 1.5f;
// Largest bilinear constant of the high shelf (reached only at rates far
// below audio rates).
inline constexpr float ShelfTangentLimit = 1.0e4f;
// Smallest square root of a shelf's gain: G >= 1e-4 per pass.
inline constexpr float ShelfSigmaFloor = 0.01f;
// The high shelf's bilinear transform is matched here (or at 0.4 fs).
inline constexpr float ShelfMatchHz = 6000.0f;
// Line-length crossfade of a layout move, seconds (whole blocks at the rate).
inline constexpr float LineFadeSeconds = 0.25f;
// A diffuser-size move: the retuned diffuser chain runs unheard for
// RetuneWarmSeconds (its all-passes fill), then takes over in a crossfade of
// RetuneFadeSeconds (whole blocks at the rate).
inline constexpr float RetuneWarmSeconds = 0.2f;
inline constexpr float RetuneFadeSeconds = 0.15f;
inline constexpr float ShelfCornerLimit = 0.4f;
// Default multiplier of both bands, and the longest decay any band may
// have, seconds (the longest `decay`): a multiplier above 1 is lowered to
// keep the band within it, so no band's loop gain reaches 1.
inline constexpr float DefaultBandMult = 0.2f;
inline constexpr float LongestBandDecay = 30.0f;

// Half the exponent of the mid-band gain that makes a shelf's gain: a band
// decays in `mult` times `decay` when its gain per pass is the mid band's
// to the power 1 / mult, the shelf's gain G = sigma^2 the rest of it, so
// sigma = exp(l e) for a mid-band log gain l per pass. Linear in the band's
// rate of decay, so it is what glides.
inline float bandExponent(float mult) { return (1.0f / mult - 1.0f) * 0.5f; }
inline constexpr float DefaultBandExponent = 2.0f;  // bandExponent(0.2f), exactly

// Freeze and the input fade (engaged by the plug-in, block by block): the
// line input and early feed are scaled by a gain gliding 1 -> 0 in
// InputFadeSeconds, and the loop gains and absorption glide to the frozen
// loop in FreezeGlideSeconds. Frozen, each loop gain is gainScale: with the
// unscaled Hadamard mix (norm 4) the loop is orthonormal, neither growing nor
// dying but for rounding, and the shelves' output is replaced by their input.
inline constexpr float InputFadeSeconds = 0.02f;
inline constexpr float FreezeGlideSeconds = 0.03f;
// The frozen loop's level keeper (WideStages::holdEnergy): the span its
// energy is averaged over, and the trim of the loop gains per unit of log
// energy ratio and at most.
inline constexpr float FrozenEnergySeconds = 4.0f;
inline constexpr float FrozenTrimGain = 2.0e-4f;
inline constexpr float FrozenTrimLimit = 1.0e-4f;

// Early diffusion: Schroeder all-passes on each early feed, after the tone
// filter. Delays in samples at 48 kHz, scaled with the rate (at least one
// block, so a block's output depends only on earlier blocks' states).
// Each early feed is an undiffused predelayed input: with three stages
// (19, 31, 47) its 32 taps carried too few echoes per sample at 192 kHz to
// read as noise (echo density 0.95 only 150 ms after the onset), and the
// early part thinned out before the late part built up (25-40 ms).
inline constexpr std::size_t EarlyAllpassCount = 4;
inline constexpr float EarlyAllpassDelays48k[EarlyAllpassCount] = {23, 37, 53, 79};
inline constexpr float EarlyAllpassGain = 0.6f;

// Vibrato B (line 5) of this voicing: its rate and the phase reset restores.
// The modulation rate moves both vibratos, B at VibratoRateRatio times A's
// (exact: A's default rate is 0.5 Hz).
inline constexpr float VibratoRateA = 0.5f;
inline constexpr float VibratoRateB = 0.79f;
inline constexpr float VibratoRateRatio = VibratoRateB / VibratoRateA;
inline constexpr double VibratoPhaseB = 0.5;

struct WideNetwork {
    // Absorption per line: low shelf, then high shelf, y = b0 x + b1 x1 - a1 y1
    // (a1 stored negated).
    alignas(64) float lsB0[LineCount] = {};
    alignas(64) float lsB1[LineCount] = {};
    alignas(64) float lsNegA1[LineCount] = {};
    alignas(64) float hsB0[LineCount] = {};
    alignas(64) float hsB1[LineCount] = {};
    alignas(64) float hsNegA1[LineCount] = {};
    alignas(64) float lsX[LineCount] = {};
    alignas(64) float lsY[LineCount] = {};
    alignas(64) float hsX[LineCount] = {};
    alignas(64) float hsY[LineCount] = {};

    // While a line-length crossfade runs, the shelves glide from the
    // coefficients before the layout moved (glideFrom) to those of the new
    // lengths (glideTo, which updateAbsorption keeps current), with the
    // crossfade's weight; the six arrays in the order above.
    alignas(64) float glideFrom[6][LineCount] = {};
    alignas(64) float glideTo[6][LineCount] = {};
    bool shelfGlide = false;

    float decaySeconds = 3.0f;  // as the decay update last applied it
    float dampingHz = 3000.0f;
    float lowCutHz = 20.0f;
    // Decay beyond the low / high shelf's corner, as the exponent
    // bandExponent(multiplier) (2: decay / 5).
    float bassExponent = DefaultBandExponent;
    float trebleExponent = DefaultBandExponent;
    float shelfMatchHz = ShelfMatchHz;  // min(ShelfMatchHz, 0.4 fs)
    float shelfMatchTan = 0.0f;         // tan(pi shelfMatchHz / fs)

    // The tone filter's lag in samples and the last block of its input, on
    // the feed and on the side.
    std::uint64_t toneLag = 1;
    alignas(64) float toneHist[BlockSize] = {};
    alignas(64) float toneHistSide[BlockSize] = {};

    // The side of the feed, delayed beside the engine's predelay: a ring as
    // long as the predelay's, with its mirror; owned.
    float* sideRing = nullptr;

    // The early all-passes' delay lines (v[n] = x[n] + g v[n - d]), one ring
    // of earlyAllpassLength floats and a 16-float mirror per stage, the left
    // feed's stages first; owned.
    float* earlyAllpass = nullptr;
    std::uint64_t earlyAllpassLength = 0;  // whole blocks, above every delay + 16
    std::uint64_t earlyAllpassDelay[EarlyAllpassCount] = {};
    std::uint64_t earlyAllpassPos = 0;

    float dcPole = 0.0f;
    float dcGain = 1.0f;
    float dcX1 = 0.0f, dcY1 = 0.0f;

    // The early feeds, diffused, mirrored like a line ring: the left one in
    // the engine's auxiliary ring (not owned), the right one owned.
    float* earlyRing = nullptr;
    float* earlyRingR = nullptr;
    std::uint64_t earlyDelayA[LineCount] = {};
    std::uint64_t earlyDelayB[LineCount] = {};
    std::uint64_t earlyPosA[LineCount] = {};
    std::uint64_t earlyPosB[LineCount] = {};
    alignas(64) float earlyFeed[BlockSize] = {};
    alignas(64) float earlyFeedR[BlockSize] = {};

    // A diffuser-size move retunes a second chain and crossfades to it
    // instead of gliding each delay (a gliding delay bends the pitch by its
    // rate of change): the spare chain (its rings owned, in spareStore) gets
    // the newest target, runs beside the engine's chain, and at the fade's
    // end the two trade places, so the engine's diffusers always hold the
    // chain that is heard. A move during a retune waits for its end.
    AllpassDiffuser spare[DiffuserCount];
    float* spareStore = nullptr;
    std::uint64_t retuneTarget[DiffuserCount] = {};
    std::uint64_t retuneWarm = 16;  // samples, whole blocks
    std::uint64_t retuneSpan = 32;  // warm-up plus crossfade, samples, whole blocks
    std::uint64_t retunePos = 0;
    bool retunePending = false;
    bool retuneActive = false;

    // The input fade and the freeze, each as the fraction the block starts
    // from (...Prev) and the one it reaches on its last sample; 1 / 0 at rest
    // (the voicing's plain sound). Written by glideLive, snapped by reset.
    float inputGainPrev = 1.0f, inputGain = 1.0f;
    float freezePrev = 0.0f, freeze = 0.0f;
    float inputTarget = 1.0f, freezeTarget = 0.0f;  // 0 / 1, set by the plug-in
    float inputStep = 0.0f, freezeStep = 0.0f;      // fraction per block, init
    alignas(64) float frozenGain[LineCount] = {};   // this block's loop gains while freezing
    // Frozen, the shelves rest (shelvesHeld); each lane's last sample, the
    // state they resume from.
    alignas(64) float frozenLast[LineCount] = {};
    bool shelvesHeld = false;
    // The level keeper: blocks frozen so far (up to energyBlocks, when the
    // reference is taken), the averaged tap energy, its reference, the
    // loop-gain trim; energyFollow = 1 / energyBlocks (init).
    std::uint64_t frozenBlocks = 0, energyBlocks = 1;
    float energyFollow = 1.0f;
    float frozenEnergy = 0.0f, frozenReference = 0.0f, frozenTrim = 0.0f;

    // Levels of the early taps and of the absorbed loop taps in the output,
    // linear: the values a block ends on, and those it starts from (the last
    // block's); between them the gain moves linearly sample by sample.
    float earlyGain = 1.0f, lateGain = 1.0f;
    float earlyGainFrom = 1.0f, lateGainFrom = 1.0f;

    WideNetwork() = default;
    WideNetwork(const WideNetwork&) = delete;
    WideNetwork& operator=(const WideNetwork&) = delete;
    ~WideNetwork();

    // For engine e (built at its rate): the constants, the early ring, and
    // e's processors rearranged for this voicing (no filters on lines 0..3,
    // vibrato B at its own rate and phase). False when memory cannot be had.
    bool init(ReverbEngine& e);
    void release();

    // Shelf coefficients of every line for decaySeconds, dampingHz,
    // lowCutHz and e's current line lengths (during a shelf glide, its
    // target: the next block resumes the glide towards them).
    void updateAbsorption(const ReverbEngine& e);
    // Both vibratos' rates for a modulation rate of hz (vibrato A's), their
    // depths in cents kept (the swing follows the rate).
    static void setModRate(ReverbEngine& e, float hz);
    // Brings the Wide state to rest; run after the engine's own reset.
    void reset(const ReverbEngine& e);
    // One block's step of the input fade and the freeze towards their targets.
    void glideLive();

    // The diffusers' next layout, for diffuser size s at rate fs.
    void layoutDiffusers(ReverbEngine& e, float s, float fs);
    // The block through the six diffuser stages, in place; a retune's two
    // chains when one runs.
    TS_INLINE void diffuse(ReverbEngine& e, float* block) {
        if (retunePending || retuneActive) return diffuseRetuning(e, block);
        e.processDiffusers(block);
    }
    void diffuseRetuning(ReverbEngine& e, float* block);

    // The side block `in` through sideRing at the positions and crossfade
    // the engine's predelay used for this block: run after processPredelay
    // (which has moved them one block on).
    void predelaySide(const ReverbEngine& e, const float* in, float* out);

    // The tone filter, in place on one block in front of the diffusers, with
    // the history of that signal (toneHist or toneHistSide).
    TS_INLINE void toneFilter(float* block, float* hist) {
        switch (toneLag) {
            case 1: return toneFilterLag<1>(block, hist);
            case 2: return toneFilterLag<2>(block, hist);
            case 3: return toneFilterLag<3>(block, hist);
            case 4: return toneFilterLag<4>(block, hist);
            default: return toneFilterAnyLag(block, hist);
        }
    }
    // Lags within a half block, in registers: x[n - M] is a shuffle of this
    // half and the one before, so no load straddles the stores that wrote
    // the block a moment ago.
    template <int M>
    TS_INLINE void toneFilterLag(float* block, float* hist) {
        simd::Half8 before, h0, h1;
        simd::loadHalf(before, hist + 8);
        simd::loadHalf(h0, block);
        simd::loadHalf(h1, block + 8);
        simd::storeHalf(hist, h0);
        simd::storeHalf(hist + 8, h1);
        simd::Half8 s0, s1;
        lagged<M>(s0, before, h0);
        lagged<M>(s1, h0, h1);
        simd::storeHalf(block, (h0 + s0) * 0.5f);
        simd::storeHalf(block + 8, (h1 + s1) * 0.5f);
    }
    template <int M>
    static TS_INLINE void lagged(simd::Half8& out, const simd::Half8& a, const simd::Half8& b) {
        // element i: a[8 - M + i] for i < M, else b[i - M] (by reference: a
        // vector by value would change the ABI on the baseline path)
        out = __builtin_shufflevector(a, b, 8 - M, 9 - M, 10 - M, 11 - M, 12 - M, 13 - M, 14 - M, 15 - M);
    }
    void toneFilterAnyLag(float* block, float* hist);

    // One block: `input` into the network, earlyFeed and earlyFeedR into the
    // early rings;
    // wet sums added into left and right.
    void processBlock(ReverbEngine& e, const float* input, float* left, float* right);
};

// The two vibratos side by side, each with the cubic (Catmull-Rom) read.
void vibratoBlocksCubic(ts::BlockVibrato<BlockSize>& v0, float* block0, ts::BlockVibrato<BlockSize>& v1, float* block1);
void vibratoBlockCubic(ts::BlockVibrato<BlockSize>& v, float* block);
// The same while freezing: the output glides towards the lossless all-pass
// read by `frozen` (0 .. 1; the all-pass read alone at 1).
void vibratoBlocksFreezing(ts::BlockVibrato<BlockSize>& v0, float* block0, ts::BlockVibrato<BlockSize>& v1,
                           float* block1, float frozen);
void vibratoBlockFreezing(ts::BlockVibrato<BlockSize>& v, float* block, float frozen);

}  // namespace wide
