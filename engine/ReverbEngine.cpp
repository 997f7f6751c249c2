// Construction and destruction of the engine.
#include "engine/ReverbEngine.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>

#include "engine/Rounding.h"

namespace {

// Counter-free seeding: SplitMix64 turns one 64-bit seed into the four state
// words of xoshiro256**. Used only while an engine is built.
struct SplitMix64 {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
};

struct Xoshiro256StarStar {
    std::uint64_t s[4];
    explicit Xoshiro256StarStar(std::uint64_t seed) {
        SplitMix64 sm{seed};
        for (auto& word : s) word = sm.next();
    }
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::uint64_t next() {
        const std::uint64_t result = rotl(s[1] * 5, 7) * 9;
        const std::uint64_t t = s[1] << 17;
        s[2] ^= s[0];
        s[3] ^= s[1];
        s[1] ^= s[2];
        s[0] ^= s[3];
        s[2] ^= t;
        s[3] = rotl(s[3], 45);
        return result;
    }
};

// Largest float count a buffer may hold; anything beyond is refused up front
// (it could not be allocated anyway, and n + 16 must not overflow).
constexpr std::uint64_t MaxBufferFloats = std::uint64_t{1} << 40;

// Diffuser delay spacing of the first construction pass, a lengthCurve shape.
constexpr float FirstPassShape = 0.6f;

// Everything a block touches in one zeroed region: the engine record
// itself, the vibrato rings, the optional auxiliary ring, and the rings of
// the network, the predelay and the diffusers. Every block visits 46 ring
// streams (16 + 1 + 6 written, as many read) besides the record; after a
// host cycle of other work each 4 KiB page of them would need its own page
// walk, in a 2 MiB huge page they share one TLB entry. A region of at least
// HugeRegionFloor bytes (from 30.6 kHz, Wide 28.9 kHz) is therefore a whole
// number of 2 MiB pages on a 2 MiB boundary, offered to the kernel for huge
// pages: all of it becomes resident, at most twice what it needs. A
// smaller region takes ordinary pages and only what it needs, so memory
// follows the rate below: in a huge page it would hold up to 7 times its
// size resident (0.29 MB at 8 kHz) for a few page walks per cycle, which
// measured no faster at 16 kHz. Each part starts on a cache line, so a
// block's write fills one line.
constexpr std::size_t HugePage = std::size_t{2} << 20;
constexpr std::size_t HugeRegionFloor = HugePage / 2;
constexpr std::size_t CacheLine = 64;

// A zeroed region of at least `bytes` on a cache line (at least
// HugeRegionFloor: whole 2 MiB pages on a 2 MiB boundary); null when it
// cannot be had.
void* acquireRegion(std::uint64_t bytes) {
    const bool huge = bytes >= HugeRegionFloor;
    const std::size_t alignment = huge ? HugePage : CacheLine;
    const std::size_t size = (static_cast<std::size_t>(bytes) + alignment - 1) / alignment * alignment;
    void* region = std::aligned_alloc(alignment, size);
    if (region == nullptr) return nullptr;
#ifdef MADV_HUGEPAGE
    if (huge) madvise(region, size, MADV_HUGEPAGE);  // a hint; refused, the region still works
#endif
    std::memset(region, 0, size);
    return region;
}

// The engine record at the region's start, a whole number of cache lines.
constexpr std::uint64_t RecordBytes = (sizeof(ReverbEngine) + CacheLine - 1) / CacheLine * CacheLine;

// Diffuser delay spacing for the second construction pass (shape 0.4), as
// stored values: the curve's single-precision evaluation may differ in the
// last bit on another maths library.
constexpr float SecondPassFractions[DiffuserCount] = {0.0f, 0.06067678f, 0.20283654f, 0.41090262f, 0.67806274f, 1.0f};

}  // namespace

// The buffer lengths for a rate, and where each buffer lies in the region
// (floats after the engine record). Every part starts on a 64-byte line (16
// floats): the vibrato rings, the auxiliary ring, the network rings and the
// predelay with their mirrors, then the diffusers. False when a length is
// beyond what can be held.
bool ReverbEngine::Geometry::plan(float fs, bool withAuxRing) {
    tapSpread = roundCount(fs * TapSpreadSeconds);
    if (tapSpread > MaxBufferFloats) return false;
    maxLineLength = std::max(roundCount(fs * 0.5f), tapSpread + MaxLineMargin);
    if (maxLineLength > MaxBufferFloats) return false;
    ringLength = std::max<std::uint64_t>(32, roundUp16(maxLineLength));
    // Predelay: 200 ms plus one block. Diffusers: 50 ms rings.
    predelayRingLength = std::max<std::uint64_t>(32, roundUp16(ceilCount(fs * 0.2f) + 16));
    if (predelayRingLength > MaxBufferFloats) return false;
    capacity = std::max<std::uint64_t>(2, roundCount(fs * 0.05f));
    if (capacity > MaxBufferFloats) return false;
    vibratoLength = ts::BlockVibrato<BlockSize>::bufferLengthFor(fs);
    if (vibratoLength > ts::BlockVibrato<BlockSize>::MaxRing) return false;

    const std::uint64_t vibratoStride = roundUp16(vibratoLength);
    const std::uint64_t ringStride = ringLength + BlockSize;
    const std::uint64_t predelayStride = predelayRingLength + BlockSize;
    const std::uint64_t diffuserStride = roundUp16(capacity);
    // Each stride is below 2^41, so the sums cannot overflow; beyond
    // MaxBufferFloats the region is refused.
    vibratoAt[0] = 0;
    vibratoAt[1] = vibratoStride;
    auxRingAt = 2 * vibratoStride;
    const std::uint64_t ringsAt = auxRingAt + (withAuxRing ? ringStride : 0);
    for (std::size_t j = 0; j < LineCount; ++j) ringAt[j] = ringsAt + j * ringStride;
    predelayAt = ringsAt + LineCount * ringStride;
    for (std::size_t k = 0; k < DiffuserCount; ++k) diffuserAt[k] = predelayAt + predelayStride + k * diffuserStride;
    floats = diffuserAt[DiffuserCount - 1] + diffuserStride;
    return floats <= MaxBufferFloats;
}

ReverbEngine* ReverbEngine::create(std::uint64_t seed, float sampleRateHz, bool withAuxRing) {
    Geometry g;
    if (!g.plan(sampleRateHz, withAuxRing)) return nullptr;
    // g.floats is at most MaxBufferFloats, so the sum cannot overflow.
    void* region = acquireRegion(RecordBytes + g.floats * sizeof(float));
    if (region == nullptr) return nullptr;
    auto* engine = new (region) ReverbEngine;
    if (!engine->construct(seed, sampleRateHz, g, reinterpret_cast<float*>(static_cast<char*>(region) + RecordBytes),
                           withAuxRing)) {
        destroy(engine);  // releases what construct acquired, then the region
        return nullptr;
    }
    return engine;
}

void ReverbEngine::destroy(ReverbEngine* engine) {
    if (engine == nullptr) return;
    engine->~ReverbEngine();
    std::free(engine);  // the record lies at the start of the region it owns
}

ReverbEngine::~ReverbEngine() { releaseBuffers(); }

// Reverse order of construction: vibrato B, vibrato A, the rings. The
// region itself goes with the record (destroy). Safe on a partly built
// engine.
void ReverbEngine::releaseBuffers() {
    vibrato[1].releaseBuffer();
    vibrato[0].releaseBuffer();
    for (auto& d : diffusers) d.buffer = nullptr;
    predelayRing = nullptr;
    for (auto& ring : rings) ring = nullptr;
    auxRing = nullptr;
    ringRegion = nullptr;
}

bool ReverbEngine::construct(std::uint64_t seed, float fs, const Geometry& g, float* region, bool withAuxRing) {
    // Settings.
    sampleRate = fs;
    tapSpread = g.tapSpread;
    minLineLength = tapSpread + MinLineMargin;
    maxLineLength = g.maxLineLength;
    gainScale = 0.25f;
    // Placeholders: the instance pushes its decay and room settings before
    // any audio; these give the engine's own first layout below.
    decayMs = 100.0f;
    sizeMin = 10.0f;
    sizeMax = 20.0f;
    bulge = -0.6f;
    uniqueLengths = true;
    layoutDirty = smoothChanges = gainCrossfade = false;

    // Loop state and work areas start zeroed (member initialisers).
    ringLength = g.ringLength;
    writePos = 0;
    fadeLength = 16;

    predelayRingLength = g.predelayRingLength;
    const std::uint64_t capacity = g.capacity;

    ringRegion = region;
    for (std::size_t j = 0; j < LineCount; ++j) rings[j] = region + g.ringAt[j];
    predelayRing = region + g.predelayAt;
    auxRing = withAuxRing ? region + g.auxRingAt : nullptr;

    // Output-tap offsets: one signed offset r - h per line in -h..h; a negative
    // one moves the first output tap towards the write position, a positive
    // one the second.
    Xoshiro256StarStar random(seed);
    const std::uint64_t h = tapSpread;
    for (std::size_t j = 0; j < LineCount; ++j) {
        const std::uint64_t r = (random.next() >> 32) % (2 * h + 1);
        tapOffsetA[j] = r < h ? static_cast<std::int32_t>(h - r) : 0;
        tapOffsetB[j] = r >= h ? static_cast<std::int32_t>(r - h) : 0;
    }

    fadeLengthSetting = std::max<std::uint64_t>(16, roundUp16(truncCount(fs * 0.05f)));

    // The engine's own first layout; the instance pushes its settings later.
    layoutDirty = true;
    applyLayout();

    predelayWritePos = 0;
    predelayFadeSpan = 16;
    restPredelay(predelayRingLength / 8);

    // Diffusers: the range 100..1000 is a placeholder until the instance
    // lays them out for its diffuser size.
    diffuserLo = 100;
    diffuserHi = 1000;
    for (std::size_t k = 0; k < DiffuserCount; ++k) {
        AllpassDiffuser& d = diffusers[k];
        d = AllpassDiffuser{};
        d.capacity = capacity;
        d.buffer = region + g.diffuserAt[k];
        d.delay = std::min<std::uint64_t>(300, capacity - 1);
        d.readIndex = capacity - d.delay;
    }

    // First pass, installed at once.
    for (std::size_t k = 0; k < DiffuserCount; ++k) {
        diffuserFractions[k] = lengthCurve(static_cast<float>(k) / 5.0f, FirstPassShape);
    }
    installDiffuserDelays();

    // Filters and modulators, with placeholder settings (1000 Hz, 20 Hz,
    // depth 0) until the coefficient update derives the parameter-driven ones.
    for (auto& lp : lowpass) {
        lp.sampleRate = fs;
        lp.setCutoff(1000.0f);
        lp.state = 0.0f;
    }
    for (auto& hp : highpass) {
        hp.sampleRate = fs;
        hp.setCutoff(20.0f);
        hp.lastOutput = hp.lastInput = 0.0f;
    }
    vibrato[0].init(fs, 0.0, region + g.vibratoAt[0]);
    vibrato[1].init(fs, 0.25, region + g.vibratoAt[1]);

    // Processor assignment onto the six shortest lines.
    auto assign = [this](std::size_t line, ts::BlockProcessorBase<BlockSize>* p, std::uint64_t latency) {
        processors[line] = p;
        lineLatency[line] = latency;
        if (lineLength[line] != 0) {
            placeLine(line, lineLength[line]);
            lineFading[line] = false;
        }
    };
    for (std::size_t j = 0; j < 2; ++j) {
        assign(ProcessorSlots[4 + j], &lowpass[j], 0);
        assign(ProcessorSlots[2 + j], &highpass[j], 0);
        assign(ProcessorSlots[j], &vibrato[j], vibrato[j].centreDelay);
    }

    // Second pass (shape 0.4, as stored fractions), requested as glides.
    for (std::size_t k = 0; k < DiffuserCount; ++k) diffuserFractions[k] = SecondPassFractions[k];
    std::uint64_t delays[DiffuserCount];
    diffuserDelays(delays);
    for (std::size_t k = 0; k < DiffuserCount; ++k) {
        AllpassDiffuser& d = diffusers[k];
        const std::uint64_t delay = d.fitDelay(delays[k]);
        if (delay != d.delay) d.requestDelay(delay);
    }
    return true;
}

void ReverbEngine::silenceNetwork() {
    for (float* ring : rings) std::fill(ring, ring + ringLength + BlockSize, 0.0f);
    retireLineFade();
    std::memset(loopTaps, 0, sizeof loopTaps);
    for (auto* processor : processors) {
        if (processor != nullptr) processor->reset();
    }

    std::copy(lineLength, lineLength + LineCount, oldLineLength);
    gainCrossfade = false;
    for (std::size_t j = 0; j < LineCount; ++j) {
        const float g = lineGainFor(lineLength[j]);
        gain[j] = oldGain[j] = newGain[j] = g;
    }
    std::copy(gain, gain + LineCount, prevGain);
    smoothChanges = false;
}

void ReverbEngine::retireLineFade() {
    fadePos = 0;
    fadeActive = fadeDone = false;
    std::fill(lineFading, lineFading + LineCount, false);
}

void ReverbEngine::retirePredelayFade() {
    predelayFadePos = 0;
    predelayFading = predelayFadeActive = predelayFadeDone = false;
}

void ReverbEngine::rest(float predelayMs, float rateHz) {
    installDiffuserDelays();
    restPredelay(predelayFor(predelayMs, rateHz));
    silenceNetwork();
}
