// Modulated delay for the two pitch-modulated delay lines: a delay moved
// around a fixed centre by a slow sine, read through a first-order all-pass
// fractional interpolator.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>

#include "blocks/BlockProcessor.h"
#include "blocks/Platform.h"

namespace ts {

template <std::size_t N>
class BlockVibrato;

// One block of the modulated delay, built for every instruction-set path
// (BlockKernels.cpp).
void vibratoBlock(BlockVibrato<BlockSize>& v, float* block);
// Two vibratos side by side, each exactly as vibratoBlock would run it.
TS_HOT_CODE
void vibratoBlocks(BlockVibrato<BlockSize>& v0, float* block0, BlockVibrato<BlockSize>& v1, float* block1);

// Swing in samples per Hz of sample rate that gives 20 cents at 0.5 Hz:
// (2^(20/1200) - 1) / (2 pi * 0.5).
inline constexpr float VibratoDepthPerHz = 0.0036985853f;
inline constexpr double TwoPiDouble = 6.283185307179586;
inline constexpr float CentsPerOctaveInverse = 0.00083333335f;  // 1/1200, single precision
inline constexpr float InverseTwoPi = 0.15915494f;              // 1/(2 pi), single precision

//   sampleRate      Hz (construction)
//   maxDepth        largest swing, samples: ceil(sampleRate * VibratoDepthPerHz)
//   centreDelay     centre of the delay, samples: maxDepth + 2; the engine
//                   counts it as the line's latency
//   buffer/mask     power-of-two ring, at least 2 * maxDepth + 6 and 8 long
//   writeIndex      next write position
//   allpassState    interpolator's previous output
//   phase           oscillator phase in turns, [0, 1), at the next block's start
//   startPhase      phase restored by reset
//   phaseIncrement  turns per sample: rateHz / sampleRate
//   rotationSin/Cos one-sample rotation of the oscillator
//   rateHz          oscillator frequency
//   depthCents      requested peak pitch deviation, >= 0
//   depth           swing in force, samples, [0, maxDepth]
//   depthTarget     swing reached at the end of the next block
template <std::size_t N>
class BlockVibrato final : public BlockProcessorBase<N> {
public:
    float sampleRate = 0.0f;
    float maxDepth = 0.0f;
    std::uint64_t centreDelay = 2;
    float* buffer = nullptr;
    std::uint64_t bufferLength = 0;
    std::uint64_t mask = 0;
    std::uint64_t writeIndex = 0;
    float allpassState = 0.0f;
    double phase = 0.0;
    double startPhase = 0.0;
    double phaseIncrement = 0.0;
    double rotationSin = 0.0;
    double rotationCos = 1.0;
    float rateHz = 0.0f;
    float depthCents = 0.0f;
    float depth = 0.0f;
    float depthTarget = 0.0f;
    bool ownsBuffer = false;  // buffer from the init that allocates

    // Longest ring, floats: positions in it fit 32-bit arithmetic.
    static constexpr std::uint64_t MaxRing = std::uint64_t{1} << 30;

    BlockVibrato() = default;
    BlockVibrato(const BlockVibrato&) = delete;
    BlockVibrato& operator=(const BlockVibrato&) = delete;
    ~BlockVibrato() override { releaseBuffer(); }

    // Floats of the ring for sampleRateHz: a power of two, at least
    // 2 * maxDepth + 6 and 8.
    static std::uint64_t bufferLengthFor(float sampleRateHz) {
        const std::uint64_t depthSamples = static_cast<std::uint64_t>(std::ceil(sampleRateHz * VibratoDepthPerHz));
        std::uint64_t length = 8;
        while (length < 2 * depthSamples + 6) length <<= 1;
        return length;
    }

    // Builds the processor for sampleRateHz; false when the buffer cannot be
    // acquired or would be longer than MaxRing (nothing is then held).
    bool init(float sampleRateHz, double startPhaseTurns) {
        const std::uint64_t length = bufferLengthFor(sampleRateHz);
        if (length > MaxRing) return false;
        float* owned = new (std::nothrow) float[length]();
        if (owned == nullptr) return false;
        init(sampleRateHz, startPhaseTurns, owned);
        ownsBuffer = true;
        return true;
    }

    // The same on a ring the caller holds: bufferLengthFor(sampleRateHz)
    // zeroed floats, at most MaxRing, that outlive the processor (the engine keeps its two
    // beside its other state, where a cold cycle finds them in the same page).
    void init(float sampleRateHz, double startPhaseTurns, float* storage) {
        releaseBuffer();
        sampleRate = sampleRateHz;
        maxDepth = std::ceil(sampleRateHz * VibratoDepthPerHz);
        const std::uint64_t depthSamples = static_cast<std::uint64_t>(maxDepth);
        centreDelay = depthSamples + 2;
        const std::uint64_t length = bufferLengthFor(sampleRateHz);
        buffer = storage;
        ownsBuffer = false;
        bufferLength = length;
        mask = length - 1;
        writeIndex = 0;
        allpassState = 0.0f;
        phase = 0.0;
        startPhase = startPhaseTurns;
        depthCents = 0.0f;
        depth = 0.0f;
        setRate(0.5f);
    }

    void releaseBuffer() {
        if (ownsBuffer) delete[] buffer;
        buffer = nullptr;
        ownsBuffer = false;
    }

    void setRate(float hz) {
        rateHz = hz;
        phaseIncrement = static_cast<double>(hz) / static_cast<double>(sampleRate);
        // A rate set on the audio thread at an absurd (subnormal) sample rate
        // divides by a rate that flushes to 0; the oscillator then stands
        // still rather than turning NaN.
        if (!std::isfinite(phaseIncrement)) phaseIncrement = 0.0;
        rotationSin = std::sin(TwoPiDouble * phaseIncrement);
        rotationCos = std::cos(TwoPiDouble * phaseIncrement);
        setDepthCents(depthCents);
    }

    // A pitch ratio of 2^(c/1200) at the oscillator's steepest point needs a
    // swing of (2^(c/1200) - 1) * sampleRate / (2 pi rateHz) samples.
    void setDepthCents(float cents) {
        depthCents = cents < 0.0f ? 0.0f : cents;
        float swing = 0.0f;
        if (rateHz > 0.0f) {
            swing = ((std::exp2(depthCents * CentsPerOctaveInverse) - 1.0f) * (sampleRate * InverseTwoPi)) / rateHz;
        }
        depthTarget = swing < maxDepth ? swing : maxDepth;
    }

    void process(float* block) override {
        static_assert(N == BlockSize, "the kernel is built for the engine's block size");
        vibratoBlock(*this, block);
    }

    void reset() override {
        for (std::uint64_t i = 0; i < bufferLength; ++i) buffer[i] = 0.0f;
        writeIndex = 0;
        allpassState = 0.0f;
        phase = startPhase;
        depth = depthTarget;
    }

    // Every kernel's block start: the oscillator's sine and cosine at the
    // stored phase (s, c), the phase moved on by the block, and the depth
    // glide's step per sample (returned).
    TS_INLINE float startBlock(double& s, double& c) {
        static_assert(N == 16, "the glide step 0.0625 is 1 / N");
        sincosTurns(phase, s, c);
        const double next = std::fma(static_cast<double>(N), phaseIncrement, phase);
        phase = next - std::floor(next);
        return (depthTarget - depth) * 0.0625f;
    }

    static void sincosTurns(double turns, double& s, double& c) {
        const double x = TwoPiDouble * turns;
        s = std::sin(x);
        c = std::cos(x);
    }
};

// One block of one vibrato's read with its state in locals, the part every
// single-vibrato reader shares: the oscillator (an exact sincos of the
// stored phase at the block start, rotated sample by sample in double
// precision), the depth glide (a step a sample, the target on the last) and
// the ring write. A reader derives from it, calls delayAfterWriting once a
// sample and reads the ring around w - delay with its own interpolator,
// then moves w on; finish() stores what carries to the next block.
template <std::size_t N>
struct VibratoSweep {
    BlockVibrato<N>& v;
    double s = 0.0;
    double c = 0.0;
    float step;
    float centre;
    float target;
    std::uint64_t length;
    std::uint64_t mask;
    double rs;
    double rc;
    float* buf;
    std::uint64_t w;
    float depth;

    TS_INLINE explicit VibratoSweep(BlockVibrato<N>& vibrato)
        : v(vibrato),
          step(vibrato.startBlock(s, c)),
          centre(static_cast<float>(vibrato.centreDelay)),
          target(vibrato.depthTarget),
          length(vibrato.bufferLength),
          mask(vibrato.mask),
          rs(vibrato.rotationSin),
          rc(vibrato.rotationCos),
          buf(vibrato.buffer),
          w(vibrato.writeIndex),
          depth(vibrato.depth) {}

    // Sample i (0 .. N - 1): x into the ring at w, and the delay in samples
    // (centre + depth sin); the oscillator moves one sample on.
    TS_INLINE float delayAfterWriting(std::size_t i, float x) {
        buf[w] = x;
        depth = (i + 1 < N) ? depth + step : target;
        const float delay = std::fma(static_cast<float>(s), depth, centre);
        const double sNext = std::fma(rc, s, rs * c);
        const double cNext = std::fma(rc, c, -(rs * s));
        s = sNext;
        c = cNext;
        return delay;
    }

    // The first-order all-pass read at `delay` from the previous output y,
    // w not moved: k = trunc(D - 0.5), f = D - k in [0.5, 1.5),
    // eta = (1 - f) / (1 + f). The delay stays below 2 maxDepth + 3 samples,
    // far inside the signed range, so the signed conversions (single
    // instructions) give the same values as unsigned ones.
    TS_INLINE float allpassRead(float delay, float y) const {
        const float shifted = delay - 0.5f;
        const std::int64_t whole64 = shifted > 0.0f ? static_cast<std::int64_t>(shifted) : 0;
        const auto k = static_cast<std::uint64_t>(whole64);
        const float whole = static_cast<float>(whole64);
        const float eta = ((1.0f - delay) + whole) / ((delay + 1.0f) - whole);
        const float a = buf[(length + w - k) & mask];
        const float b = buf[(length + w - k - 1) & mask];
        return std::fma(eta, a - y, b);
    }

    TS_INLINE void finish() {
        v.writeIndex = w;
        v.depth = depth;
    }
};

}  // namespace ts
