// The reverberation core: a 16-line feedback delay network with a predelay
// and six all-pass input diffusers in front of it.
//
// Built for one sample rate: every buffer is acquired by create() and held
// until destruction, so processing never allocates. Lengths, counts and ring
// positions are samples (u64); audio and coefficients are f32.
#pragma once

#include <cstddef>
#include <cstdint>

#include "blocks/BlockFilters.h"
#include "blocks/BlockProcessor.h"
#include "blocks/BlockVibrato.h"
#include "blocks/Platform.h"

inline constexpr std::size_t LineCount = 16;
inline constexpr std::size_t DiffuserCount = 6;

// Samples per metre per Hz of sample rate: sound travels 333.3 m/s. Scales
// room sizes into line lengths and diffuser sizes into diffuser delays.
inline constexpr float SamplesPerMetrePerHz = 0.0030003001f;

// A ring position one block on; a position that reaches the ring length has
// the length subtracted (positions and lengths are multiples of 16).
TS_INLINE std::uint64_t advanceBlock(std::uint64_t pos, std::uint64_t ringLength) {
    pos += BlockSize;
    return pos >= ringLength ? pos - ringLength : pos;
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
    bool atRest() const { return fadeRemaining == 0 && pendingDelay == 0; }
};

struct ReverbEngine {
    // --- Settings and limits (construction; the room fields by the setters) ---
    float sampleRate = 0.0f;
    std::uint64_t tapSpread = 0;        // largest loop-tap to output-tap distance
    std::uint64_t minLineLength = 0;    // tapSpread + 33
    std::uint64_t maxLineLength = 0;    // half a second, at least tapSpread + 34
    float gainScale = 0.25f;            // 1/4 normalises the unscaled Hadamard mix
    float decayMs = 100.0f;             // RT60 behind the line gains
    float sizeMin = 10.0f;              // metres of the shortest line
    float sizeMax = 20.0f;              // metres of the longest line
    float bulge = -0.6f;                // length curve shape, -1..1
    bool uniqueLengths = true;
    bool layoutDirty = false;           // set by the room setters, cleared by applyLayout
    bool smoothChanges = false;         // a block ran since construction or reset
    bool gainCrossfade = false;         // gains travel with the delay crossfade
    std::uint64_t fadeLengthSetting = 16;  // 50 ms in whole blocks

    // --- Per-line loop state ---
    std::uint64_t lineLength[LineCount] = {};
    std::uint64_t oldLineLength[LineCount] = {};
    std::uint64_t lineLatency[LineCount] = {};  // the processor's delay, vibrato lines only
    float gain[LineCount] = {};                 // loop gain at the end of this block
    float prevGain[LineCount] = {};             // ... at the end of the previous block
    float oldGain[LineCount] = {};
    float newGain[LineCount] = {};

    // --- Block work areas, line-major ---
    alignas(64) float loopTaps[2][LineCount][BlockSize] = {};
    std::uint64_t loopTapIndex = 0;  // the half this block fills
    alignas(64) float feedback[LineCount][BlockSize] = {};

    // --- Ring geometry ---
    std::uint64_t ringLength = 0;  // multiple of 16, >= 32; each ring has 16 mirror floats more
    std::uint64_t writePos = 0;    // shared by all rings, multiple of 16
    std::uint64_t ringDelay[LineCount] = {};
    std::int32_t tapOffsetA[LineCount] = {};  // 0..tapSpread; at most one of A, B nonzero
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
    ts::BlockProcessorBase<BlockSize>* processors[LineCount] = {};

    // --- Predelay ---
    std::uint64_t predelayRingLength = 0;  // 200 ms plus one block, multiple of 16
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
    std::uint64_t diffuserLo = 100;  // delay range of the last layout, samples
    std::uint64_t diffuserHi = 1000;
    float diffuserShape = 0.6f;
    float diffuserFractions[DiffuserCount] = {};  // spacing within [lo, hi], fixed after construction
    AllpassDiffuser diffusers[DiffuserCount];

    // --- Embedded processors (lines 0..5) ---
    ts::BlockLowpass<BlockSize> lowpass[2];
    ts::BlockHighpass<BlockSize> highpass[2];
    ts::BlockVibrato<BlockSize> vibrato[2];

    // Builds an engine for sampleRateHz; null when memory cannot be had (or a
    // buffer length is beyond what can be held). Nothing is left behind then.
    static ReverbEngine* create(std::uint64_t seed, float sampleRateHz);
    static void destroy(ReverbEngine* engine);

    // Delay-length layout.
    void applyLayout();
    void computeLayout(std::uint64_t out[LineCount]) const;
    void placeLine(std::size_t line, std::uint64_t length);
    float lineGainFor(std::uint64_t length) const;

    // One block through the network; wet sums are added into left and right.
    void processBlock(const float* input, float* left, float* right);

    // Input section, driven by the audio stage once per block.
    void processPredelay(const float* input, float* output, bool& changeRequested,
                         float predelayMs, float rateHz, std::uint64_t fadeLengthSamples);
    void processDiffusers(float* block);
    void layoutDiffusers(float diffuserSize, float rateHz);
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
    // Rings, loop taps, feedback and processors silent; no line crossfade;
    // every gain at the current decay's value for its line.
    void silenceNetwork();
    // The line crossfade and the predelay crossfade back to idle.
    void retireLineFade();
    void retirePredelayFade();

    ReverbEngine() = default;
    ReverbEngine(const ReverbEngine&) = delete;
    ReverbEngine& operator=(const ReverbEngine&) = delete;

private:
    ~ReverbEngine();
    bool construct(std::uint64_t seed, float sampleRateHz);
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
