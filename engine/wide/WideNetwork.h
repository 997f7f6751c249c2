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
// decay / 5 (the shelf gain is the mid-band gain to the fourth power).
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
inline constexpr float VibratoRateB = 0.79f;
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
    // Brings the Wide state to rest; run after the engine's own reset.
    void reset(const ReverbEngine& e);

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

}  // namespace wide
