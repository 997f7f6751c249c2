// The Wide voicing's network: the classic engine's rings, layout, gains,
// Hadamard feedback, predelay, diffusers and vibratos, with absorption
// shelves on every line, signed output rows, early taps on the summed
// diffuser stages, a DC blocker on the input and a cubic vibrato read.
//
// The classic ReverbEngine holds everything the two voicings share; this
// record holds what the Wide voicing adds. Both are built for one rate, and
// every buffer is acquired by init(), so processing never allocates.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/ReverbEngine.h"

namespace wide {

// Weights of one line's absorbed loop tap and of its two early taps in
// the output, before the line's sign.
inline constexpr float LoopOutputGain = 0.3f;
inline constexpr float EarlyGainA = 0.6f;
inline constexpr float EarlyGainB = 0.3f;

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

    float decaySeconds = 3.0f;  // as the decay update last applied it
    float dampingHz = 3000.0f;
    float lowCutHz = 20.0f;
    // Decay beyond the low / high shelf's corner, as the exponent
    // bandExponent(multiplier) (2: decay / 5).
    float bassExponent = DefaultBandExponent;
    float trebleExponent = DefaultBandExponent;
    float shelfMatchHz = ShelfMatchHz;  // min(ShelfMatchHz, 0.4 fs)
    float shelfMatchTan = 0.0f;         // tan(pi shelfMatchHz / fs)

    float dcPole = 0.0f;
    float dcGain = 1.0f;
    float dcX1 = 0.0f, dcY1 = 0.0f;

    // The early feed: the six diffuser stages summed, mirrored like a line
    // ring. The engine's auxiliary ring, not owned.
    float* earlyRing = nullptr;
    std::uint64_t earlyDelayA[LineCount] = {};
    std::uint64_t earlyDelayB[LineCount] = {};
    std::uint64_t earlyPosA[LineCount] = {};
    std::uint64_t earlyPosB[LineCount] = {};
    alignas(64) float earlyFeed[BlockSize] = {};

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
    // lowCutHz and e's current line lengths.
    void updateAbsorption(const ReverbEngine& e);
    // Both vibratos' rates for a modulation rate of hz (vibrato A's), their
    // depths in cents kept (the swing follows the rate).
    static void setModRate(ReverbEngine& e, float hz);
    // Brings the Wide state to rest; run after the engine's own reset.
    void reset(const ReverbEngine& e);
    // One block's step of the input fade and the freeze towards their targets.
    void glideLive();

    // One block: `input` into the network, earlyFeed into the early ring;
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
