// The reverberation core: a 16-line feedback delay network with a predelay
// and six all-pass input diffusers in front of it.
//
// Built for one sample rate: every buffer is acquired by create() and held
// until destruction, so processing never allocates. Lengths, counts and ring
// positions are samples (u64); audio and coefficients are f32.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "blocks/BlockFilters.h"
#include "blocks/BlockProcessor.h"
#include "blocks/BlockVibrato.h"
#include "blocks/Platform.h"
#include "blocks/Simd.h"

inline constexpr std::size_t LineCount = 16;
inline constexpr std::size_t DiffuserCount = 6;

// Samples per metre per Hz of sample rate: sound travels 333.3 m/s. Scales
// room sizes into line lengths and diffuser sizes into diffuser delays.
//
// Numeric trap: the silence gate's tail (plugin/GateTail.h) spells 1/333.3 as
// 0.0030003f, a different float (one unit in the last place lower). Each is
// the value its formula is defined with; using one for both moves the line
// lengths or the gate's tail.
inline constexpr float SamplesPerMetrePerHz = 0.0030003001f;

// The output taps lie up to this far (seconds) from a line's loop tap:
// tapSpread = round(fs * 0.33 ms).
inline constexpr float TapSpreadSeconds = 0.00033f;
// The shortest line leaves room behind the loop tap for both output taps and
// the two blocks of loop delay: tapSpread + 33 = tapSpread + 1 + 2 blocks.
// The longest is at least one sample more, so the range is never empty.
inline constexpr std::uint64_t MinLineMargin = 33;
inline constexpr std::uint64_t MaxLineMargin = 34;

// A ring position one block on; a position that reaches the ring length has
// the length subtracted (positions and lengths are multiples of 16).
TS_INLINE std::uint64_t advanceBlock(std::uint64_t pos, std::uint64_t ringLength) {
    pos += BlockSize;
    return pos >= ringLength ? pos - ringLength : pos;
}

// The mirror behind a ring of ringLength floats: its first block again, so
// that a block read that starts near the end runs on without wrapping. It is
// refreshed once a ring cycle and read at the earliest a block later, so the
// 16-byte stores of a memcpy are long in the cache by then. (A copy in two
// 32-byte halves here made GCC build the Wide network's whole block function
// 1.5 KiB larger and that voicing 5% slower.)
TS_INLINE void refreshRingMirror(float* ring, std::uint64_t ringLength) {
    std::memcpy(ring + ringLength, ring, sizeof(float) * BlockSize);
}

// Each of the 16 positions (one per line) one block on, as one loop the
// compiler turns into vector code.
TS_INLINE void advanceBlocks(std::uint64_t* __restrict pos, std::uint64_t ringLength) {
    for (std::size_t j = 0; j < LineCount; ++j) pos[j] = advanceBlock(pos[j], ringLength);
}

// One block of a running block-wise crossfade (network or predelay):
// fraction[k] = (pos + k + 1) / span, the weight of the new read position at
// sample k; pos moves one block on. Returns whether this block reaches the
// span, i.e. the crossfade is done.
TS_INLINE bool fadeFractions(float* fraction, std::uint64_t& pos, std::uint64_t span) {
    const float inverse = 1.0f / static_cast<float>(span);
    for (std::size_t k = 0; k < BlockSize; ++k) fraction[k] = static_cast<float>(pos + k + 1) * inverse;
    const bool done = span <= pos + BlockSize;
    pos += BlockSize;
    return done;
}

// The line inputs of one block, written straight into the rings at
// writePos: in - g * fb, where g moves linearly from prevGain and reaches
// gain on the block's last sample, and fb is the feedback, the unnormalised
// Sylvester-Hadamard transform across the 16 lines of the processed loop
// taps in mixIn (read two calls before; the half this call refills). The
// four butterfly passes (spans 1, 2, 4, 8) run as two passes of two levels
// each, four lines at a time, eight samples at a time, the second feeding
// the ring writes: no feedback block is stored. Shared by every network
// built on these lines, so each forms its feedback with the same bits.
template <bool Ramped>
TS_INLINE void writeLineInputsWith(float* const* rings, std::uint64_t writePos, const float (*mixIn)[BlockSize],
                                   const float* prevGain, const float* step, const simd::Half8 (&in)[2]) {
    using simd::Half8;
#pragma GCC unroll 2
    for (std::size_t h = 0; h < 2; ++h) {
        Half8 s[LineCount];
#pragma GCC unroll 4
        for (std::size_t base = 0; base < LineCount; base += 4) {
            Half8 m0, m1, m2, m3;
            simd::loadHalf(m0, mixIn[base] + 8 * h);
            simd::loadHalf(m1, mixIn[base + 1] + 8 * h);
            simd::loadHalf(m2, mixIn[base + 2] + 8 * h);
            simd::loadHalf(m3, mixIn[base + 3] + 8 * h);
            const Half8 a0 = m0 + m1;
            const Half8 a1 = m0 - m1;
            const Half8 a2 = m2 + m3;
            const Half8 a3 = m2 - m3;
            s[base] = a0 + a2;
            s[base + 1] = a1 + a3;
            s[base + 2] = a0 - a2;
            s[base + 3] = a1 - a3;
        }
        Half8 ramp;
        simd::loadHalf(ramp, simd::RampSteps + 8 * h);
#pragma GCC unroll 4
        for (std::size_t base = 0; base < 4; ++base) {
            const Half8 a0 = s[base] + s[base + 4];
            const Half8 a1 = s[base] - s[base + 4];
            const Half8 a2 = s[base + 8] + s[base + 12];
            const Half8 a3 = s[base + 8] - s[base + 12];
            const Half8 fb[4] = {a0 + a2, a1 + a3, a0 - a2, a1 - a3};
#pragma GCC unroll 4
            for (std::size_t r = 0; r < 4; ++r) {
                const std::size_t j = base + 4 * r;
                Half8 g;
                if constexpr (Ramped) {
                    g = prevGain[j] + ramp * step[j];
                } else {
                    const float g0 = prevGain[j];
                    g = Half8{g0, g0, g0, g0, g0, g0, g0, g0};
                }
                simd::storeHalf(rings[j] + writePos + 8 * h, in[h] - g * fb[r]);
            }
        }
    }
}

TS_INLINE void writeLineInputs(float* const* rings, std::uint64_t writePos, const float (*mixIn)[BlockSize],
                               const float* prevGain, const float* gain, const simd::Half8 (&in)[2]) {
    alignas(32) float step[LineCount];
    for (std::size_t j = 0; j < LineCount; ++j) step[j] = (gain[j] - prevGain[j]) * 0.0625f;
    // A gain at rest is its own ramp: g0 + k * 0 is g0 for every g0 but -0
    // (and NaN, whose step is NaN), so those lines ramp as written.
    int ramped = 0;
    for (std::size_t j = 0; j < LineCount; ++j) {
        ramped |= static_cast<int>(step[j] != 0.0f) | static_cast<int>(std::signbit(prevGain[j]));
    }
    if (!Shortcuts || ramped != 0) {
        writeLineInputsWith<true>(rings, writePos, mixIn, prevGain, step, in);
    } else {
        writeLineInputsWith<false>(rings, writePos, mixIn, prevGain, step, in);
    }
}

// Lines that carry a processor, in assignment order: vibrato A and B on the
// first two entries, high-pass A and B on the next two, low-pass A and B on
// the last two. The six shortest lines get them.
inline constexpr std::size_t ProcessorSlots[6] = {4, 5, 2, 3, 0, 1};

// One all-pass diffuser (-g + z^-M) / (1 - g z^-M) on a ring without mirror.
// Invariant outside a crossfade: (writeIndex - readIndex) mod capacity = delay,
// 1 <= delay <= capacity - 1.
//   capacity        ring size, samples (50 ms, at least 2)
//   coef            g, within +-0.99999 (block-rate refresh, coefficient update)
//   fadeIndex       read position of the incoming delay while fading
//   fadeRemaining   samples left in the running crossfade, 0 when none
//   fadeInGain/fadeOutGain/fadeStep  crossfade weights and their per-sample step
//   pendingDelay    delay to fade to next (0: none); queuedDelay: the one after
struct AllpassDiffuser {
    std::uint64_t capacity = 0;
    float* buffer = nullptr;
    float coef = 0.0f;
    std::uint64_t writeIndex = 0;
    std::uint64_t readIndex = 0;
    std::uint64_t fadeIndex = 0;
    std::uint64_t fadeRemaining = 0;
    float fadeInGain = 0.0f;
    float fadeOutGain = 0.0f;
    float fadeStep = 0.0f;
    std::uint64_t pendingDelay = 0;
    std::uint64_t queuedDelay = 0;
    std::uint64_t delay = 1;

    // A delay from the layout as this ring can hold it: 1 .. capacity - 1.
    std::uint64_t fitDelay(std::uint64_t samples) const {
        return samples == 0 ? 1 : (samples < capacity - 1 ? samples : capacity - 1);
    }
    // A new delay to glide to: pending if none is, else queued (replacing
    // an earlier queued one).
    void requestDelay(std::uint64_t d) {
        if (pendingDelay == 0) {
            pendingDelay = d;
        } else {
            queuedDelay = d;
        }
    }
    void process(float* block);           // BlockSize samples in place
    void processPerSample(float* block);  // the same, one sample at a time
    // The block in two halves through the diffuser while blockReady(): both
    // halves of the read span are loaded before the write span is stored,
    // which equals the per-sample rule because the two spans do not overlap.
    TS_INLINE void stepBlock(simd::Half8 (&x)[2]) {
        const simd::Half8 g = {coef, coef, coef, coef, coef, coef, coef, coef};
        const float* read = buffer + readIndex;
        float* write = buffer + writeIndex;
        simd::Half8 r[2];
        simd::loadHalf(r[0], read);
        simd::loadHalf(r[1], read + 8);
        for (std::size_t h = 0; h < 2; ++h) {
            const simd::Half8 y = r[h] - g * x[h];
            simd::storeHalf(write + 8 * h, x[h] + g * y);
            x[h] = y;
        }
        readIndex = readIndex + BlockSize == capacity ? 0 : readIndex + BlockSize;
        writeIndex = writeIndex + BlockSize == capacity ? 0 : writeIndex + BlockSize;
        // The lines the next block adds to each span (hints; past the ring's
        // end they fall on the next buffer of the region).
        __builtin_prefetch(buffer + readIndex + BlockSize - 1);
        __builtin_prefetch(buffer + writeIndex + BlockSize - 1, 1);
    }
    bool atRest() const { return fadeRemaining == 0 && pendingDelay == 0; }
    // The block can run as one vector (see process).
    bool blockReady() const {
        return Shortcuts && atRest() && delay >= BlockSize && capacity - delay >= BlockSize &&
               readIndex + BlockSize <= capacity && writeIndex + BlockSize <= capacity;
    }
};

// The engine record. Writers: "construction" is create(); "rest" is rest()
// (the instance's coefficient update: instantiate, activate, a rate change,
// a non-finite wet block); "setters" run from activate and from run's
// polling; everything else runs from processBlock and the input section, once
// per block on the audio thread. "placeholder" marks a construction value
// that the instance overwrites before any audio (instantiate pushes its
// settings and runs the coefficient update right after construction).
//
// Block-wise crossfades (the network: fadeActive, fadeDone, fadePos,
// fadeLength; the predelay: predelayFadeActive, predelayFadeDone,
// predelayFadePos, predelayFadeSpan) have three states:
//   idle     active false: every read comes from the current positions.
//   running  active, not done: each block blends the old and the new read
//            position with fadeFractions, (pos + k + 1) / span at sample k.
//            The block that reaches the span sets done; its last sample
//            already reads the new position at weight 1.
//   done     active and done: finished in the previous block; retired to
//            idle at the start of the next block (or by the change that
//            starts the next crossfade). A change that arrives while running
//            waits (layoutDirty, the predelay's change flag) for done.
// The line gains travel with the network's crossfade (gainCrossfade); the
// diffusers fade per sample instead (AllpassDiffuser).
//
//   field               unit / range              written by, when
//   sampleRate          Hz                        construction
//   tapSpread           samples, round(fs*0.33 ms) construction
//   minLineLength       samples, tapSpread + 33   construction
//   maxLineLength       samples, 0.5 s, at least tapSpread + 34   construction
//   gainScale           0.25                      construction
//   decayMs             ms, RT60 of the gains     applyDecay (100: placeholder)
//   sizeMin, sizeMax    metres                    setters (10, 20: placeholders)
//   bulge               -1..1                     setters (-0.6: placeholder)
//   uniqueLengths       layout's duplicate pass   construction (tests clear it)
//   layoutDirty         a room setting moved      setters set; applyLayout clears
//   smoothChanges       a block ran since rest    processBlock sets; rest clears
//   gainCrossfade       gains follow the fade     applyLayout sets; processBlock
//                                                 clears at the fade's end; rest
//   fadeLengthSetting   samples, 50 ms in blocks  construction (Wide: 250 ms,
//                                                 its network's init)
//   lineLength          samples, prime            applyLayout
//   oldLineLength       samples, before the fade  applyLayout; processBlock at
//                                                 the fade's end; rest
//   lineLatency         samples                   construction (vibrato lines)
//   gain, prevGain      loop gain at the end of this / the last block:
//                       processBlock (ramp), applyDecay (outside a fade),
//                       applyLayout, rest
//   oldGain, newGain    gains of the old / new lengths: applyDecay,
//                       applyLayout, rest
//   loopTaps[2]         two halves, line-major    processBlock (one per call);
//                       the half filled next holds the taps the next
//                       call mixes into its line inputs
//   loopTapIndex        0 or 1, the half filled   processBlock
//   ringLength          samples, multiple of 16, >= 32  construction
//   writePos            samples, multiple of 16   processBlock
//   ringDelay           samples behind writePos   placeLine, applyLayout
//   tapOffsetA/B        samples, 0..tapSpread     construction (seeded)
//   readPos, tapAPos, tapBPos       ring positions: placeLine, applyLayout,
//                                   processBlock (one block on per call)
//   oldReadPos, oldTapAPos/BPos     positions fading out: applyLayout at a
//                                   fade's start, processBlock while fading
//   lineFading          line is in the crossfade  applyLayout, retireLineFade
//   fadeFraction        weight of the new position, per sample   processBlock
//   fadeLength          samples, whole blocks     applyLayout at a fade's start
//   fadePos, fadeActive, fadeDone   crossfade state (above)
//   rings, processors   rings (16 mirror floats each) one after another in
//                       ringRegion, the region this record heads (with the
//                       vibrato rings and auxRing); processor per line, not
//                       owned                     construction
//   predelayRingLength  samples, 200 ms + 1 block, multiple of 16   construction
//   predelayWritePos    samples, multiple of 16   processPredelay
//   predelaySamples     samples, < ring length    processPredelay, rest
//   predelayReadPos, predelayOldReadPos   ring positions   processPredelay, rest
//   predelayFading      old position is blended   processPredelay, rest
//   predelayFraction    weight of the new position, per sample   processPredelay
//   predelayFadeSpan, predelayFadePos, predelayFadeActive, predelayFadeDone
//                       crossfade state (above)   processPredelay, rest
//   diffuserLo, diffuserHi   samples, the range of the last layout
//                       layoutDiffusers (100, 1000: placeholders)
//   diffuserFractions   spacing within [lo, hi]   construction
//   diffusers           see AllpassDiffuser       input section, rest
//   lowpass, highpass, vibrato   embedded processors of lines 0..5; their
//                       settings by the coefficient update (the cutoffs 1000
//                       and 20 Hz and depth 0 of construction are placeholders)
struct ReverbEngine {
    // --- Settings and limits ---
    float sampleRate = 0.0f;
    std::uint64_t tapSpread = 0;
    std::uint64_t minLineLength = 0;
    std::uint64_t maxLineLength = 0;
    float gainScale = 0.25f;  // 1/4 normalises the unscaled Hadamard mix
    float decayMs = 100.0f;
    float sizeMin = 10.0f;
    float sizeMax = 20.0f;
    float bulge = -0.6f;
    bool uniqueLengths = true;
    bool layoutDirty = false;
    bool smoothChanges = false;
    bool gainCrossfade = false;
    std::uint64_t fadeLengthSetting = 16;

    // --- Per-line loop state ---
    std::uint64_t lineLength[LineCount] = {};
    std::uint64_t oldLineLength[LineCount] = {};
    std::uint64_t lineLatency[LineCount] = {};
    float gain[LineCount] = {};
    float prevGain[LineCount] = {};
    float oldGain[LineCount] = {};
    float newGain[LineCount] = {};

    // --- Block work areas, line-major ---
    alignas(64) float loopTaps[2][LineCount][BlockSize] = {};
    std::uint64_t loopTapIndex = 0;

    // --- Ring geometry and the network's crossfade ---
    std::uint64_t ringLength = 0;
    std::uint64_t writePos = 0;
    std::uint64_t ringDelay[LineCount] = {};
    std::int32_t tapOffsetA[LineCount] = {};  // at most one of A, B nonzero per line
    std::int32_t tapOffsetB[LineCount] = {};
    std::uint64_t readPos[LineCount] = {};
    std::uint64_t tapAPos[LineCount] = {};
    std::uint64_t tapBPos[LineCount] = {};
    std::uint64_t oldReadPos[LineCount] = {};
    std::uint64_t oldTapAPos[LineCount] = {};
    std::uint64_t oldTapBPos[LineCount] = {};
    bool lineFading[LineCount] = {};
    alignas(64) float fadeFraction[BlockSize] = {};
    std::uint64_t fadeLength = 16;
    std::uint64_t fadePos = 0;
    bool fadeActive = false;
    bool fadeDone = false;
    float* rings[LineCount] = {};
    float* ringRegion = nullptr;  // the buffers after this record, in the region it heads
    float* auxRing = nullptr;     // ringLength + BlockSize floats for a voicing's own use, or null
    ts::BlockProcessorBase<BlockSize>* processors[LineCount] = {};

    // --- Predelay ---
    std::uint64_t predelayRingLength = 0;
    std::uint64_t predelayWritePos = 0;
    std::uint64_t predelaySamples = 0;
    std::uint64_t predelayReadPos = 0;
    std::uint64_t predelayOldReadPos = 0;
    bool predelayFading = false;
    alignas(64) float predelayFraction[BlockSize] = {};
    std::uint64_t predelayFadeSpan = 16;
    std::uint64_t predelayFadePos = 0;
    bool predelayFadeActive = false;
    bool predelayFadeDone = false;
    float* predelayRing = nullptr;

    // --- Diffusers ---
    std::uint64_t diffuserLo = 100;
    std::uint64_t diffuserHi = 1000;
    float diffuserFractions[DiffuserCount] = {};
    AllpassDiffuser diffusers[DiffuserCount];

    // --- Embedded processors (lines 0..5) ---
    ts::BlockLowpass<BlockSize> lowpass[2];
    ts::BlockHighpass<BlockSize> highpass[2];
    ts::BlockVibrato<BlockSize> vibrato[2];

    // Builds an engine for sampleRateHz; null when memory cannot be had (or a
    // buffer length is beyond what can be held). Nothing is left behind then.
    // The record heads one region that holds every buffer of the engine
    // (and, withAuxRing, a zeroed ring as long as a line's, auxRing).
    static ReverbEngine* create(std::uint64_t seed, float sampleRateHz, bool withAuxRing = false);
    static void destroy(ReverbEngine* engine);

    // Delay-length layout.
    void applyLayout();
    void computeLayout(std::uint64_t out[LineCount]) const;
    void placeLine(std::size_t line, std::uint64_t length);
    float lineGainFor(std::uint64_t length) const;

    // One block through the network; wet sums are added into left and right.
    void processBlock(const float* input, float* left, float* right);

    // Asks for the cache lines the next block touches (this record, the
    // vibrato rings and every ring span at the current positions), so that
    // after a host's other work the cycle's first misses overlap. Each block
    // asks for its successor's lines itself; this covers the first block of a
    // cycle. A hint: no effect on results.
    void prefetchNextBlock() const;

    // Input section, driven by the audio stage once per block.
    void processPredelay(const float* input, float* output, bool& changeRequested, float predelayMs, float rateHz,
                         std::uint64_t fadeLengthSamples);
    void processDiffusers(float* block);
    void layoutDiffusers(float diffuserSize, float rateHz);
    // The layout's range for diffuserSize at rateHz, stored, and the delay of
    // every diffuser for it (as its ring holds it); layoutDiffusers glides
    // each diffuser there.
    void diffuserTargets(float diffuserSize, float rateHz, std::uint64_t out[DiffuserCount]);
    // The predelay in samples for predelayMs at rateHz, as the ring holds it.
    std::uint64_t predelayFor(float predelayMs, float rateHz) const;
    // The six increasing prime delays for the stored range and fractions.
    void diffuserDelays(std::uint64_t out[DiffuserCount]) const;

    // Bringing the engine to rest (activation, a rate change, a non-finite
    // wet block): every delay installed at once, every buffer silent, no
    // crossfade, and the line gains of the current decay.
    void rest(float predelayMs, float rateHz);
    // Each diffuser on its delay from the stored layout, ring silent, no glide.
    void installDiffuserDelays();
    // The predelay ring silent and the read position samples behind the write
    // position, no crossfade.
    void restPredelay(std::uint64_t samples);
    // Rings, loop taps and processors silent; no line crossfade;
    // every gain at the current decay's value for its line.
    void silenceNetwork();
    // The line crossfade and the predelay crossfade back to idle.
    void retireLineFade();
    void retirePredelayFade();

    ReverbEngine() = default;
    ReverbEngine(const ReverbEngine&) = delete;
    ReverbEngine& operator=(const ReverbEngine&) = delete;

private:
    // Buffer lengths for a rate and their offsets in the region, floats
    // after the record.
    struct Geometry {
        std::uint64_t tapSpread, maxLineLength, ringLength, predelayRingLength, capacity, vibratoLength;
        std::uint64_t vibratoAt[2], auxRingAt, ringAt[LineCount], predelayAt, diffuserAt[DiffuserCount];
        std::uint64_t floats;
        bool plan(float sampleRateHz, bool withAuxRing);
    };
    ~ReverbEngine();
    bool construct(std::uint64_t seed, float sampleRateHz, const Geometry& g, float* region, bool withAuxRing);
    void releaseBuffers();
};

// Bulge curve from 0 to 1 over x in 0..1: shape 0 is the straight line, a
// positive shape crowds values towards 0, a negative one towards 1.
float lengthCurve(float x, float shape);

// First prime among start|1, start|1 + 2, ... (250 odd candidates), or the
// next odd number after them; starts above 1e9 are returned as they are.
std::uint64_t nextPrimeBounded(std::uint64_t start);

// Six increasing primes (at least 11) from six values, sorted first.
void increasingPrimes(std::uint64_t values[DiffuserCount]);
