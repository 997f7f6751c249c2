// Floors: what the engine's parts would cost if only what cannot be removed
// were left.
//
//  - Loop-carried chains: each recursive processor keeps one value from
//    sample to sample, and no reordering can overlap two samples of the same
//    chain. A low-pass carries y through a subtraction and a fused
//    multiply-add, a high-pass through a multiply and a fused multiply-add,
//    a vibrato its oscillator (s, c) through a double-precision multiply and
//    fused multiply-add (both rotated from the old pair) and its all-pass
//    state through a subtraction and a fused multiply-add. The kernels below
//    run exactly those chains over 16 samples, each input that does not
//    depend on the chain (filter input, all-pass coefficient and taps) read
//    from a block, each chain's value stored as the processor would.
//    Independent chains in one loop overlap, so a group costs its longest
//    chain, as long as the processor has ports enough.
//  - Memory streams: a block writes one 16-float block into each line's
//    ring, reads one at each loop tap and two at the output taps (64 streams
//    of one cache line each), and the input section reads and writes the
//    predelay ring and six diffuser rings. The kernels below make exactly
//    those accesses at the positions of a running engine, advancing them as
//    the engine does, and nothing else: loads are only folded into a bitwise
//    OR, stores write a block held in registers.
//  - Host streams: the audio stage reads three host inputs and writes two
//    outputs per frame.
//
// Cold variants walk a buffer of the argument's size (MiB) between cycles of
// 256 frames, as a host's other work does, and time only the cycle. Paced
// variants also sleep to the next cycle period, as a host's audio thread
// waits for the next interrupt.
#include <benchmark/benchmark.h>

#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "benchmarks/Fixture.h"
#include "blocks/Platform.h"

namespace {

using bench::Fixture;

#define FLOOR_INLINE inline __attribute__((always_inline))

typedef float Half8 __attribute__((vector_size(32)));
typedef float UnalignedHalf8 __attribute__((vector_size(32), aligned(4)));
typedef std::uint32_t Bits8 __attribute__((vector_size(32)));
typedef std::uint32_t UnalignedBits8 __attribute__((vector_size(32), aligned(4), may_alias));

// --- Loop-carried chains ------------------------------------------------------

// State and chain-independent inputs of the six processors, at values of
// the default settings' range (poles in (0, 1), |eta| < 1/3).
struct Chains {
    alignas(64) float x[4][BlockSize];    // filter inputs
    alignas(64) float eta[2][BlockSize];  // all-pass coefficients
    alignas(64) float a[2][BlockSize];    // all-pass taps k and k + 1 behind the write
    alignas(64) float b[2][BlockSize];
    alignas(64) float y[6][BlockSize];  // what the processors store
    float lp[2] = {0.1f, -0.2f};
    float hp[2] = {0.05f, 0.3f};
    float hpPrev[2] = {0.0f, 0.1f};
    float ap[2] = {0.0f, 0.0f};
    float lpPole[2] = {0.6752f, 0.7f};
    float hpPole[2] = {0.98f, 0.985f};
    float hpGain[2] = {0.99f, 0.9925f};
    double s[2] = {0.0, 1.0};
    double c[2] = {1.0, 0.0};
    double rs = 6.5449846949787e-05;  // sin(2 pi 0.5 / 48000)
    double rc = 0.99999999785808;

    Chains() {
        std::uint32_t seed = 7;
        auto noise = [&] {
            seed = seed * 1664525u + 1013904223u;
            return static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
        };
        for (auto& row : x)
            for (float& v : row) v = noise();
        for (auto& row : eta)
            for (float& v : row) v = noise() * 0.6f;
        for (auto& row : a)
            for (float& v : row) v = noise();
        for (auto& row : b)
            for (float& v : row) v = noise();
    }
};

FLOOR_INLINE void filterStep(Chains& k, std::size_t i, float& y0, float& y1, float& y2, float& y3, float& p2,
                             float& p3) {
    const float x0 = k.x[0][i], x1 = k.x[1][i], x2 = k.x[2][i], x3 = k.x[3][i];
    y0 = std::fma(y0 - x0, k.lpPole[0], x0);
    y1 = std::fma(y1 - x1, k.lpPole[1], x1);
    y2 = std::fma(x2 - p2, k.hpGain[0], k.hpPole[0] * y2);
    y3 = std::fma(x3 - p3, k.hpGain[1], k.hpPole[1] * y3);
    p2 = x2;
    p3 = x3;
    k.y[0][i] = y0;
    k.y[1][i] = y1;
    k.y[2][i] = y2;
    k.y[3][i] = y3;
}

FLOOR_INLINE void vibratoStep(Chains& k, std::size_t v, std::size_t i, double& s, double& c, float& state) {
    const double sNext = std::fma(k.rc, s, k.rs * c);
    const double cNext = std::fma(k.rc, c, -(k.rs * s));
    s = sNext;
    c = cNext;
    state = std::fma(k.eta[v][i], k.a[v][i] - state, k.b[v][i]);
    k.y[4 + v][i] = state;
}

TS_MULTIPATH __attribute__((noinline)) void filterChains(Chains& k) {
    float y0 = k.lp[0], y1 = k.lp[1], y2 = k.hp[0], y3 = k.hp[1], p2 = k.hpPrev[0], p3 = k.hpPrev[1];
    for (std::size_t i = 0; i < BlockSize; ++i) filterStep(k, i, y0, y1, y2, y3, p2, p3);
    k.lp[0] = y0, k.lp[1] = y1, k.hp[0] = y2, k.hp[1] = y3, k.hpPrev[0] = p2, k.hpPrev[1] = p3;
}

TS_MULTIPATH __attribute__((noinline)) void vibratoChains(Chains& k) {
    double s0 = k.s[0], c0 = k.c[0], s1 = k.s[1], c1 = k.c[1];
    float a0 = k.ap[0], a1 = k.ap[1];
    for (std::size_t i = 0; i < BlockSize; ++i) {
        vibratoStep(k, 0, i, s0, c0, a0);
        vibratoStep(k, 1, i, s1, c1, a1);
    }
    k.s[0] = s0, k.c[0] = c0, k.s[1] = s1, k.c[1] = c1, k.ap[0] = a0, k.ap[1] = a1;
}

TS_MULTIPATH __attribute__((noinline)) void sixChains(Chains& k) {
    float y0 = k.lp[0], y1 = k.lp[1], y2 = k.hp[0], y3 = k.hp[1], p2 = k.hpPrev[0], p3 = k.hpPrev[1];
    double s0 = k.s[0], c0 = k.c[0], s1 = k.s[1], c1 = k.c[1];
    float a0 = k.ap[0], a1 = k.ap[1];
    for (std::size_t i = 0; i < BlockSize; ++i) {
        filterStep(k, i, y0, y1, y2, y3, p2, p3);
        vibratoStep(k, 0, i, s0, c0, a0);
        vibratoStep(k, 1, i, s1, c1, a1);
    }
    k.lp[0] = y0, k.lp[1] = y1, k.hp[0] = y2, k.hp[1] = y3, k.hpPrev[0] = p2, k.hpPrev[1] = p3;
    k.s[0] = s0, k.c[0] = c0, k.s[1] = s1, k.c[1] = c1, k.ap[0] = a0, k.ap[1] = a1;
}

// The oscillator restarts each block from an exact sincos of its phase: not
// a chain, but a fixed cost of every block of each vibrato.
TS_MULTIPATH __attribute__((noinline)) void vibratoSincos(double phase[2], double out[4]) {
    ts::BlockVibrato<16>::sincosTurns(phase[0], out[0], out[1]);
    ts::BlockVibrato<16>::sincosTurns(phase[1], out[2], out[3]);
    for (int v = 0; v < 2; ++v) {
        const double next = std::fma(16.0, 1.0416666666666666e-05, phase[v]);
        phase[v] = next - std::floor(next);
    }
}

template <void (*Kernel)(Chains&)>
void BM_FloorChains(benchmark::State& state) {
    Chains k;
    for (auto _ : state) {
        Kernel(k);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * BlockSize);
}
BENCHMARK_TEMPLATE(BM_FloorChains, filterChains)->Name("BM_FloorFilterChains");
BENCHMARK_TEMPLATE(BM_FloorChains, vibratoChains)->Name("BM_FloorVibratoChains");
BENCHMARK_TEMPLATE(BM_FloorChains, sixChains)->Name("BM_FloorSixChains");

void BM_VibratoSincos(benchmark::State& state) {
    double phase[2] = {0.1, 0.35}, out[4];
    for (auto _ : state) {
        vibratoSincos(phase, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * BlockSize);
}
BENCHMARK(BM_VibratoSincos);

// --- Memory streams -------------------------------------------------------------

FLOOR_INLINE std::uint64_t advance(std::uint64_t pos, std::uint64_t length) {
    pos += BlockSize;
    return pos >= length ? pos - length : pos;
}

// A rings-only copy of a running engine's positions; the rings are the
// engine's own.
struct Streams {
    float* rings[LineCount];
    std::uint64_t ringLength, writePos;
    std::uint64_t readPos[LineCount], tapAPos[LineCount], tapBPos[LineCount];
    float* predelayRing;
    std::uint64_t predelayLength, predelayWrite, predelayRead;
    float* diffuser[DiffuserCount];
    std::uint64_t diffuserLength[DiffuserCount], diffuserRead[DiffuserCount], diffuserWrite[DiffuserCount];
    alignas(64) float block[BlockSize];
    Bits8 sink[4] = {};

    explicit Streams(const ReverbEngine& e) {
        ringLength = e.ringLength;
        writePos = e.writePos;
        for (std::size_t j = 0; j < LineCount; ++j) {
            rings[j] = e.rings[j];
            readPos[j] = e.readPos[j];
            tapAPos[j] = e.tapAPos[j];
            tapBPos[j] = e.tapBPos[j];
        }
        predelayRing = e.predelayRing;
        predelayLength = e.predelayRingLength;
        predelayWrite = e.predelayWritePos;
        predelayRead = e.predelayReadPos;
        for (std::size_t d = 0; d < DiffuserCount; ++d) {
            // Whole blocks on a ring without mirror: the block-aligned part.
            diffuser[d] = e.diffusers[d].buffer;
            diffuserLength[d] = e.diffusers[d].capacity / BlockSize * BlockSize;
            diffuserRead[d] = e.diffusers[d].readIndex / BlockSize * BlockSize % diffuserLength[d];
            diffuserWrite[d] = e.diffusers[d].writeIndex / BlockSize * BlockSize % diffuserLength[d];
        }
        for (std::size_t k = 0; k < BlockSize; ++k) block[k] = 0.25f * static_cast<float>(k);
    }

    // Floats every ring takes, mirrors included.
    std::size_t floats() const {
        std::size_t n = LineCount * (ringLength + BlockSize) + predelayLength + BlockSize;
        for (std::uint64_t len : diffuserLength) n += len;
        return n;
    }
    // Points every ring into `base` (floats() floats, one after another; the
    // contents are not copied: the floor only moves data).
    void relocate(float* base) {
        for (float*& ring : rings) {
            ring = base;
            base += ringLength + BlockSize;
        }
        predelayRing = base;
        base += predelayLength + BlockSize;
        for (std::size_t d = 0; d < DiffuserCount; ++d) {
            diffuser[d] = base;
            base += diffuserLength[d];
        }
    }
};

template <typename T>
T* align64(T* p) {
    return reinterpret_cast<T*>((reinterpret_cast<std::uintptr_t>(p) + 63) & ~std::uintptr_t{63});
}

// Zeroed memory on 2 MiB boundaries, a whole number of 2 MiB long and
// offered for huge pages (granted where the kernel has them), as the engine
// holds its rings; floats is null when there is no memory.
struct HugeRegion {
    static constexpr std::size_t Huge = std::size_t{2} << 20;
    std::size_t bytes;
    float* floats = nullptr;
    explicit HugeRegion(std::size_t atLeast) : bytes((atLeast + Huge - 1) / Huge * Huge) {
        void* p = std::aligned_alloc(Huge, bytes);
        if (p == nullptr) return;
        madvise(p, bytes, MADV_HUGEPAGE);
        std::memset(p, 0, bytes);
        floats = static_cast<float*>(p);
    }
    ~HugeRegion() { std::free(floats); }
    HugeRegion(const HugeRegion&) = delete;
    HugeRegion& operator=(const HugeRegion&) = delete;
};

FLOOR_INLINE Bits8 loadBits(const float* p) { return *reinterpret_cast<const UnalignedBits8*>(p); }
FLOOR_INLINE void storeBlock(float* p, Half8 lo, Half8 hi) {
    *reinterpret_cast<UnalignedHalf8*>(p) = lo;
    *reinterpret_cast<UnalignedHalf8*>(p + 8) = hi;
}

// One block of the network's ring streams: 16 writes (and the mirror while
// the write position is 0), 16 loop-tap reads, 32 output-tap reads. State in
// locals, as the engine keeps it.
TS_MULTIPATH __attribute__((noinline)) void ringStreams(Streams& s) {
    const Half8 lo = *reinterpret_cast<const UnalignedHalf8*>(s.block);
    const Half8 hi = *reinterpret_cast<const UnalignedHalf8*>(s.block + 8);
    const std::uint64_t length = s.ringLength, w = s.writePos;
    Bits8 s0 = s.sink[0], s1 = s.sink[1], s2 = s.sink[2], s3 = s.sink[3];
    for (std::size_t j = 0; j < LineCount; ++j) {
        float* ring = s.rings[j];
        storeBlock(ring + w, lo, hi);
        if (w == 0) storeBlock(ring + length, lo, hi);
        const float* r = ring + s.readPos[j];
        const float* a = ring + s.tapAPos[j];
        const float* b = ring + s.tapBPos[j];
        s0 |= loadBits(r) | loadBits(a);
        s1 |= loadBits(r + 8) | loadBits(a + 8);
        s2 |= loadBits(b);
        s3 |= loadBits(b + 8);
        s.readPos[j] = advance(s.readPos[j], length);
        s.tapAPos[j] = advance(s.tapAPos[j], length);
        s.tapBPos[j] = advance(s.tapBPos[j], length);
    }
    s.sink[0] = s0, s.sink[1] = s1, s.sink[2] = s2, s.sink[3] = s3;
    s.writePos = advance(w, length);
}

// One block of the input section's streams: the predelay ring written and
// read, each diffuser ring read and written.
TS_MULTIPATH __attribute__((noinline)) void inputStreams(Streams& s) {
    const Half8 lo = *reinterpret_cast<const UnalignedHalf8*>(s.block);
    const Half8 hi = *reinterpret_cast<const UnalignedHalf8*>(s.block + 8);
    Bits8 s0 = s.sink[0], s1 = s.sink[1];
    storeBlock(s.predelayRing + s.predelayWrite, lo, hi);
    s0 |= loadBits(s.predelayRing + s.predelayRead);
    s1 |= loadBits(s.predelayRing + s.predelayRead + 8);
    s.predelayWrite = advance(s.predelayWrite, s.predelayLength);
    s.predelayRead = advance(s.predelayRead, s.predelayLength);
    for (std::size_t d = 0; d < DiffuserCount; ++d) {
        float* ring = s.diffuser[d];
        s0 |= loadBits(ring + s.diffuserRead[d]);
        s1 |= loadBits(ring + s.diffuserRead[d] + 8);
        storeBlock(ring + s.diffuserWrite[d], lo, hi);
        s.diffuserRead[d] = advance(s.diffuserRead[d], s.diffuserLength[d]);
        s.diffuserWrite[d] = advance(s.diffuserWrite[d], s.diffuserLength[d]);
    }
    s.sink[0] = s0, s.sink[1] = s1;
}

// Asks for every cache line one cycle of `blocks` blocks will touch, reads
// and writes alike, before the first block runs: the misses of the whole
// cycle then overlap instead of queuing block by block.
TS_MULTIPATH __attribute__((noinline)) void prefetchCycle(const Streams& s, std::size_t blocks) {
    for (std::size_t j = 0; j < LineCount; ++j) {
        std::uint64_t w = s.writePos, r = s.readPos[j], a = s.tapAPos[j], b = s.tapBPos[j];
        for (std::size_t k = 0; k < blocks; ++k) {
            __builtin_prefetch(s.rings[j] + w, 1);
            __builtin_prefetch(s.rings[j] + r);
            __builtin_prefetch(s.rings[j] + a);
            __builtin_prefetch(s.rings[j] + b);
            w = advance(w, s.ringLength);
            r = advance(r, s.ringLength);
            a = advance(a, s.ringLength);
            b = advance(b, s.ringLength);
        }
    }
    std::uint64_t pw = s.predelayWrite, pr = s.predelayRead;
    for (std::size_t k = 0; k < blocks; ++k) {
        __builtin_prefetch(s.predelayRing + pw, 1);
        __builtin_prefetch(s.predelayRing + pr);
        pw = advance(pw, s.predelayLength);
        pr = advance(pr, s.predelayLength);
    }
    for (std::size_t d = 0; d < DiffuserCount; ++d) {
        std::uint64_t r = s.diffuserRead[d], w = s.diffuserWrite[d];
        for (std::size_t k = 0; k < blocks; ++k) {
            __builtin_prefetch(s.diffuser[d] + r);
            __builtin_prefetch(s.diffuser[d] + w, 1);
            r = advance(r, s.diffuserLength[d]);
            w = advance(w, s.diffuserLength[d]);
        }
    }
}

// The audio stage's host buffers for `frames` frames: three inputs read, two
// outputs written (their sum, so every input is used).
TS_MULTIPATH __attribute__((noinline)) void hostStreams(const float* a, const float* b, const float* c, float* l,
                                                        float* r, std::size_t frames) {
    for (std::size_t i = 0; i < frames; ++i) {
        const float v = a[i] + b[i] + c[i];
        l[i] = v;
        r[i] = v;
    }
}

void BM_FloorRingStreams(benchmark::State& state) {
    Fixture f;
    Streams s(*f.plugin->engine);
    for (auto _ : state) ringStreams(s);
    benchmark::DoNotOptimize(s.sink);
    state.SetItemsProcessed(state.iterations() * BlockSize);
}
BENCHMARK(BM_FloorRingStreams);

void BM_FloorInputStreams(benchmark::State& state) {
    Fixture f;
    Streams s(*f.plugin->engine);
    for (auto _ : state) inputStreams(s);
    benchmark::DoNotOptimize(s.sink);
    state.SetItemsProcessed(state.iterations() * BlockSize);
}
BENCHMARK(BM_FloorInputStreams);

void BM_FloorHostStreams(benchmark::State& state) {
    const auto frames = static_cast<std::size_t>(state.range(0));
    std::vector<float> in[3], out[2];
    for (auto& v : in) v.assign(frames, 0.5f);
    for (auto& v : out) v.assign(frames, 0.0f);
    for (auto _ : state) {
        hostStreams(in[0].data(), in[1].data(), in[2].data(), out[0].data(), out[1].data(), frames);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(frames));
}
BENCHMARK(BM_FloorHostStreams)->Arg(256);

// --- Cold: a host cycle of 256 frames after other work --------------------------

constexpr std::uint32_t CycleFrames = 256;
constexpr std::size_t CycleBlocks = CycleFrames / BlockSize;

// The host's other work: every 64-byte line of the buffer read and written.
struct Evictor {
    std::vector<std::uint64_t> words;
    explicit Evictor(std::int64_t mebibytes) : words(static_cast<std::size_t>(mebibytes) << 17, 0) {}
    void walk() {
        for (std::size_t i = 0; i < words.size(); i += 8) words[i] += 1;
        benchmark::DoNotOptimize(words.data());
        benchmark::ClobberMemory();
    }
};

template <typename Cycle>
void coldLoop(benchmark::State& state, Cycle&& cycle) {
    Evictor evictor(state.range(0));
    for (auto _ : state) {
        evictor.walk();
        const auto t0 = std::chrono::steady_clock::now();
        cycle();
        const auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.SetItemsProcessed(state.iterations() * CycleFrames);
}

void BM_RunCold(benchmark::State& state) {
    Fixture f(CycleFrames);
    coldLoop(state, [&] { f.plugin->run(CycleFrames); });
}

void BM_FloorStreamsCold(benchmark::State& state) {
    Fixture f;
    Streams s(*f.plugin->engine);
    coldLoop(state, [&] {
        for (std::size_t k = 0; k < CycleBlocks; ++k) {
            inputStreams(s);
            ringStreams(s);
        }
    });
    benchmark::DoNotOptimize(s.sink);
}

void BM_FloorStreamsColdPrefetched(benchmark::State& state) {
    Fixture f;
    Streams s(*f.plugin->engine);
    coldLoop(state, [&] {
        prefetchCycle(s, CycleBlocks);
        for (std::size_t k = 0; k < CycleBlocks; ++k) {
            inputStreams(s);
            ringStreams(s);
        }
    });
    benchmark::DoNotOptimize(s.sink);
}

// The streams with every ring in one region on 2 MiB pages (transparent
// huge pages, where the kernel grants them): one TLB entry instead of one per
// 4 KiB page, so after other work no stream waits for a page walk.
void BM_FloorStreamsColdHugePages(benchmark::State& state) {
    Fixture f;
    Streams s(*f.plugin->engine);
    const HugeRegion region(s.floats() * sizeof(float));
    if (region.floats == nullptr) {
        state.SkipWithError("no memory");
        return;
    }
    s.relocate(region.floats);
    coldLoop(state, [&] {
        for (std::size_t k = 0; k < CycleBlocks; ++k) {
            inputStreams(s);
            ringStreams(s);
        }
    });
    benchmark::DoNotOptimize(s.sink);
}

// --- Paced: one cycle per period, as a host calls it -------------------------------

// Host cycles of the second argument's frames, one per period (5.33 ms for
// 256 frames at 48 kHz) on an absolute deadline that restarts after an
// overrun, the first argument's MiB walked after each; only the cycles are
// timed. With several cycles, each iteration runs them in turn, each in a
// period of its own, so that they are measured in the same rounds. Reports
// each cycle's median over the iterations as a counter (a woken thread's
// cycles have a long tail, which a mean follows) and, for two, the median
// of the second's time over the first's within an iteration.
struct PacedCycle {
    const char* name;
    std::function<void()> run;
};

void pacedLoop(benchmark::State& state, std::initializer_list<PacedCycle> cycles) {
    Evictor evictor(state.range(0));
    const auto frames = static_cast<long>(state.range(1));
    const auto period = std::chrono::nanoseconds(1'000'000'000L * frames / 48000);
    std::vector<std::vector<double>> us(cycles.size());
    std::vector<double> ratios;
    auto deadline = std::chrono::steady_clock::now();
    for (auto _ : state) {
        double total = 0.0;
        std::size_t c = 0;
        for (const PacedCycle& cycle : cycles) {
            std::this_thread::sleep_until(deadline);
            const auto t0 = std::chrono::steady_clock::now();
            cycle.run();
            const auto t1 = std::chrono::steady_clock::now();
            const double seconds = std::chrono::duration<double>(t1 - t0).count();
            total += seconds;
            us[c++].push_back(seconds * 1e6);
            evictor.walk();
            deadline = std::max(deadline + period, std::chrono::steady_clock::now());
        }
        state.SetIterationTime(total);
        if (cycles.size() == 2) ratios.push_back(us[1].back() / us[0].back());
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    std::size_t c = 0;
    for (const PacedCycle& cycle : cycles) state.counters[std::string(cycle.name) + "_us"] = median(us[c++]);
    if (!ratios.empty()) state.counters["ratio"] = median(ratios);
    state.SetItemsProcessed(state.iterations() * frames * static_cast<std::int64_t>(cycles.size()));
}

// What every block keeps whatever the code: its streams, the six chains
// and the two oscillators' sincos, in one stretch so that they overlap.
struct WholeFloor {
    Fixture f;
    Streams s{*f.plugin->engine};
    Chains k;
    double phase[2] = {0.1, 0.35};
    double out[4] = {};
    void block() {
        inputStreams(s);
        vibratoSincos(phase, out);
        sixChains(k);
        ringStreams(s);
        benchmark::DoNotOptimize(out);
    }
};

void BM_FloorWhole(benchmark::State& state) {
    WholeFloor w;
    for (auto _ : state) w.block();
    benchmark::DoNotOptimize(w.s.sink);
    state.SetItemsProcessed(state.iterations() * BlockSize);
}
BENCHMARK(BM_FloorWhole);

// run and the whole floor in the same rounds.
void BM_RunAndFloorPaced(benchmark::State& state) {
    const auto frames = static_cast<std::uint32_t>(state.range(1));
    Fixture f(frames);
    WholeFloor w;
    const std::size_t blocks = frames / BlockSize;
    pacedLoop(state, {{"run", [&] { f.plugin->run(frames); }}, {"floor", [&] {
                                                                    for (std::size_t b = 0; b < blocks; ++b) w.block();
                                                                }}});
    benchmark::DoNotOptimize(w.s.sink);
}

// The streams alone, with nothing computed.
void BM_FloorStreamsPaced(benchmark::State& state) {
    Fixture f;
    Streams s(*f.plugin->engine);
    const auto blocks = static_cast<std::size_t>(state.range(1)) / BlockSize;
    pacedLoop(state, {{"streams", [&] {
                           for (std::size_t k = 0; k < blocks; ++k) {
                               inputStreams(s);
                               ringStreams(s);
                           }
                       }}});
    benchmark::DoNotOptimize(s.sink);
}

// A woken thread with nothing to do: the cycle touches nothing.
void BM_EmptyPaced(benchmark::State& state) {
    pacedLoop(state, {{"nothing", [] { benchmark::ClobberMemory(); }}});
}

// As many cache lines as the streams make per block (23 blocks written, 55
// read) in two sequential runs instead of 78 streams at the lines' delays.
void BM_FloorLinesPaced(benchmark::State& state) {
    constexpr std::size_t Writes = 23, Reads = 55;
    const auto blocks = static_cast<std::size_t>(state.range(1)) / BlockSize;
    std::vector<float> written(Writes * BlockSize * blocks + 16), read(Reads * BlockSize * blocks + 16, 0.5f);
    float* const w = align64(written.data());
    const float* const r = align64(read.data());
    const float block[BlockSize] = {};
    const Half8 lo = *reinterpret_cast<const UnalignedHalf8*>(block);
    const Half8 hi = *reinterpret_cast<const UnalignedHalf8*>(block + 8);
    Bits8 sink = {};
    pacedLoop(state, {{"lines", [&] {
                           float* wp = w;
                           const float* rp = r;
                           for (std::size_t b = 0; b < blocks; ++b) {
                               for (std::size_t k = 0; k < Writes; ++k, wp += BlockSize) storeBlock(wp, lo, hi);
                               for (std::size_t k = 0; k < Reads; ++k, rp += BlockSize)
                                   sink |= loadBits(rp) | loadBits(rp + 8);
                               benchmark::ClobberMemory();
                           }
                       }}});
    benchmark::DoNotOptimize(sink);
}

// The network's rings interleaved block by block (block b of line j at
// floats (b * 16 + j) * 16, on 2 MiB pages where granted): the 16 writes of
// a block become one 1 KiB run, but each read stream then strides 1 KiB. A
// read at an unaligned position touches its block's slot and the next
// block's slot of the same line.
void BM_FloorInterleavedPaced(benchmark::State& state) {
    Fixture f;
    Streams s(*f.plugin->engine);
    const auto blocks = static_cast<std::size_t>(state.range(1)) / BlockSize;
    const std::uint64_t length = s.ringLength, ringBlocks = length / BlockSize;
    const HugeRegion region(length * LineCount * sizeof(float));
    if (region.floats == nullptr) {
        state.SkipWithError("no memory");
        return;
    }
    float* const base = region.floats;
    const float block[BlockSize] = {};
    const Half8 lo = *reinterpret_cast<const UnalignedHalf8*>(block);
    const Half8 hi = *reinterpret_cast<const UnalignedHalf8*>(block + 8);
    Bits8 sink = {};
    auto slot = [&](std::uint64_t b, std::size_t j) {
        return base + ((b < ringBlocks ? b : b - ringBlocks) * LineCount + j) * BlockSize;
    };
    auto touch = [&](std::uint64_t pos, std::size_t j) {
        const std::uint64_t b = pos / BlockSize;
        sink |= loadBits(slot(b, j) + 8);
        if (pos % BlockSize != 0) sink |= loadBits(slot(b + 1, j));
    };
    pacedLoop(state, {{"interleaved", [&] {
                           for (std::size_t k = 0; k < blocks; ++k) {
                               inputStreams(s);
                               float* out = slot(s.writePos / BlockSize, 0);
                               for (std::size_t j = 0; j < LineCount; ++j) storeBlock(out + j * BlockSize, lo, hi);
                               for (std::size_t j = 0; j < LineCount; ++j) {
                                   touch(s.readPos[j], j);
                                   touch(s.tapAPos[j], j);
                                   touch(s.tapBPos[j], j);
                                   s.readPos[j] = advance(s.readPos[j], length);
                                   s.tapAPos[j] = advance(s.tapAPos[j], length);
                                   s.tapBPos[j] = advance(s.tapBPos[j], length);
                               }
                               s.writePos = advance(s.writePos, length);
                           }
                       }}});
    benchmark::DoNotOptimize(sink);
}

// The same after 2 MiB (the core's own caches gone, the shared cache
// mostly kept) and 32 MiB (everything from memory) of other work.
BENCHMARK(BM_RunCold)->Arg(2)->Arg(32)->UseManualTime()->Iterations(400);
BENCHMARK(BM_FloorStreamsCold)->Arg(2)->Arg(32)->UseManualTime()->Iterations(400);
BENCHMARK(BM_FloorStreamsColdPrefetched)->Arg(2)->Arg(32)->UseManualTime()->Iterations(400);
BENCHMARK(BM_FloorStreamsColdHugePages)->Arg(2)->Arg(32)->UseManualTime()->Iterations(400);
BENCHMARK(BM_FloorStreamsPaced)->Args({8, 256})->Args({8, 64})->UseManualTime()->Iterations(400);
BENCHMARK(BM_EmptyPaced)->Args({8, 256})->Args({8, 64})->UseManualTime()->Iterations(400);
BENCHMARK(BM_FloorLinesPaced)->Args({8, 256})->Args({8, 64})->UseManualTime()->Iterations(400);
BENCHMARK(BM_FloorInterleavedPaced)->Args({8, 256})->Args({8, 64})->UseManualTime()->Iterations(400);
BENCHMARK(BM_RunAndFloorPaced)->Args({8, 256})->Args({8, 64})->UseManualTime()->Iterations(400);

}  // namespace
