// Costs of the engine's parts, one 16-sample block (or one call) each, at
// 48 kHz with the default settings. Inputs are seeded noise, never zeros,
// so no idle path is timed.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "benchmarks/Fixture.h"
#include "plugin/AudioStage.h"

namespace {

using bench::Fixture;

// The fixture lives outside the loop, so the engine's state carries on from one iteration to the
// next as it does between blocks in a host.
void BM_ProcessBlock(benchmark::State& state) {
    Fixture f;
    float l[BlockSize], r[BlockSize];
    for (auto _ : state) {
        f.plugin->engine->processBlock(f.block, l, r);
        benchmark::DoNotOptimize(l);
    }
    // Items are samples, so the reported rate compares directly with the sample rate: 48,000,000
    // items per second would be 1000 times real time.
    state.SetItemsProcessed(state.iterations() * BlockSize);
}
BENCHMARK(BM_ProcessBlock);

void BM_ProcessBlockDuringCrossfade(benchmark::State& state) {
    Fixture f;
    ReverbEngine& e = *f.plugin->engine;
    float l[BlockSize], r[BlockSize];
    bool grow = true;
    for (auto _ : state) {
        // The size alternates between 13 and 12 so that each restart asks for a different layout
        // from the one before. The timer is paused only in iterations that restart a fade, which
        // keeps the set-up out of the result.
        if (!e.fadeActive) {  // keep a line crossfade running
            state.PauseTiming();
            e.sizeMin = grow ? 13.0f : 12.0f;
            e.layoutDirty = true;
            grow = !grow;
            state.ResumeTiming();
        }
        e.processBlock(f.block, l, r);
        benchmark::DoNotOptimize(l);
    }
    state.SetItemsProcessed(state.iterations() * BlockSize);
}
BENCHMARK(BM_ProcessBlockDuringCrossfade);

void BM_Predelay(benchmark::State& state) {
    Fixture f;
    float out[BlockSize];
    bool changed = false;
    for (auto _ : state) {
        f.plugin->engine->processPredelay(f.block, out, changed, 20.0f, 48000.0f, 2400);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * BlockSize);
}
BENCHMARK(BM_Predelay);

// The diffusers work in place, so after the first iteration the input is the previous iteration's
// output, not fresh noise.
void BM_Diffusers(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) {
        f.plugin->engine->processDiffusers(f.block);
        benchmark::DoNotOptimize(f.block);
    }
    state.SetItemsProcessed(state.iterations() * BlockSize);
}
BENCHMARK(BM_Diffusers);

// Runs the diffusers one after another through their per-sample path on the same block, for
// comparison with BM_Diffusers.
void BM_DiffusersPerSampleRule(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) {
        for (auto& d : f.plugin->engine->diffusers) d.processPerSample(f.block);
        benchmark::DoNotOptimize(f.block);
    }
    state.SetItemsProcessed(state.iterations() * BlockSize);
}
BENCHMARK(BM_DiffusersPerSampleRule);

// Times one processor through its base-class pointer, in place on the fixture's block. Line must
// index a line that has a processor; 0, 2 and 4 each take the first of a pair, matching the tap
// rows used by the side-by-side benchmarks below.
template <int Line>
void BM_Processor(benchmark::State& state) {
    Fixture f;
    ts::BlockProcessorBase<BlockSize>* p = f.plugin->engine->processors[Line];
    for (auto _ : state) {
        p->process(f.block);
        benchmark::DoNotOptimize(f.block);
    }
    state.SetItemsProcessed(state.iterations() * BlockSize);
}
BENCHMARK_TEMPLATE(BM_Processor, 0)->Name("BM_Lowpass");
BENCHMARK_TEMPLATE(BM_Processor, 2)->Name("BM_Highpass");
BENCHMARK_TEMPLATE(BM_Processor, 4)->Name("BM_Vibrato");

// The filters and vibratos run as two grouped calls on rows 0 to 5 of the loop taps, in place.
// BM_FloorSixChains gives the lower bound for the same six recursions.
void BM_SixProcessorsSideBySide(benchmark::State& state) {
    Fixture f;
    ReverbEngine& e = *f.plugin->engine;
    auto* t = e.loopTaps[0];
    for (auto _ : state) {
        ts::filterBlocks(e.lowpass[0], t[0], e.lowpass[1], t[1], e.highpass[0], t[2], e.highpass[1], t[3]);
        ts::vibratoBlocks(e.vibrato[0], t[4], e.vibrato[1], t[5]);
        benchmark::DoNotOptimize(t);
    }
    state.SetItemsProcessed(state.iterations() * BlockSize);
}
BENCHMARK(BM_SixProcessorsSideBySide);

// The two groups of BM_SixProcessorsSideBySide on their own.
void BM_FilterBlocks(benchmark::State& state) {
    Fixture f;
    ReverbEngine& e = *f.plugin->engine;
    auto* t = e.loopTaps[0];
    for (auto _ : state) {
        ts::filterBlocks(e.lowpass[0], t[0], e.lowpass[1], t[1], e.highpass[0], t[2], e.highpass[1], t[3]);
        benchmark::DoNotOptimize(t);
    }
    state.SetItemsProcessed(state.iterations() * BlockSize);
}
BENCHMARK(BM_FilterBlocks);

void BM_VibratoBlocks(benchmark::State& state) {
    Fixture f;
    ReverbEngine& e = *f.plugin->engine;
    auto* t = e.loopTaps[0];
    for (auto _ : state) {
        ts::vibratoBlocks(e.vibrato[0], t[4], e.vibrato[1], t[5]);
        benchmark::DoNotOptimize(t);
    }
    state.SetItemsProcessed(state.iterations() * BlockSize);
}
BENCHMARK(BM_VibratoBlocks);

// The network without its processors: line inputs, ring writes, loop and
// output taps, Hadamard mix, output sums (BM_ProcessBlock less the six).
void BM_Network(benchmark::State& state) {
    Fixture f;
    ReverbEngine& e = *f.plugin->engine;
    // Cleared only after the fixture has run, so the rings already hold signal that passed through
    // the processors. The change affects this benchmark's own engine alone.
    for (auto& p : e.processors) p = nullptr;
    float l[BlockSize], r[BlockSize];
    for (auto _ : state) {
        e.processBlock(f.block, l, r);
        benchmark::DoNotOptimize(l);
    }
    state.SetItemsProcessed(state.iterations() * BlockSize);
}
BENCHMARK(BM_Network);

void BM_SmootherMoving(benchmark::State& state) {
    SmoothedValue s;
    s.sampleRate = 48000.0f;
    s.setTime(20.0f);
    float target = 1.0f;
    for (auto _ : state) {
        s.target = target;
        for (int i = 0; i < 16; ++i) benchmark::DoNotOptimize(s.step());
        // Turning the target round on arrival keeps the smoother travelling between 1 and -1. The
        // test comes once per 16 steps, so the group in which it arrives can include up to 15
        // steps at rest.
        if (s.settled()) target = -target;
    }
    state.SetItemsProcessed(state.iterations() * 16);
}
BENCHMARK(BM_SmootherMoving);

void BM_SmootherAtRest(benchmark::State& state) {
    SmoothedValue s;
    s.setTime(20.0f);
    // Equal target and current leave no distance to cover, so each step takes the resting case
    // that BM_SmootherMoving avoids.
    s.target = s.current = 0.5f;
    for (auto _ : state) {
        for (int i = 0; i < 16; ++i) benchmark::DoNotOptimize(s.step());
    }
    state.SetItemsProcessed(state.iterations() * 16);
}
BENCHMARK(BM_SmootherAtRest);

// One iteration is one call that fills the local array of line lengths. No item count is set,
// because the cost belongs to a call and not to a number of samples.
void BM_ComputeLayout(benchmark::State& state) {
    Fixture f;
    std::uint64_t lengths[LineCount];
    for (auto _ : state) {
        f.plugin->engine->computeLayout(lengths);
        benchmark::DoNotOptimize(lengths);
    }
}
BENCHMARK(BM_ComputeLayout);

void BM_ApplyLayoutCrossfaded(benchmark::State& state) {
    Fixture f;
    ReverbEngine& e = *f.plugin->engine;
    float size = 12.0f;
    for (auto _ : state) {
        state.PauseTiming();
        // Sizes go 13, 14, up to 30, then back to 12, so no two calls in a row get the same one.
        // The maximum follows at three times the minimum, for example 39 for 13.
        size = size < 30.0f ? size + 1.0f : 12.0f;
        e.sizeMin = size;
        e.sizeMax = size * 3.0f;
        e.layoutDirty = true;
        // Clearing both flags lets each call start as if no earlier fade were running or waiting
        // to be finished, since no block is processed here to complete one.
        e.fadeActive = e.fadeDone = false;
        state.ResumeTiming();
        e.applyLayout();
    }
}
BENCHMARK(BM_ApplyLayoutCrossfaded);

// Nothing changes the controls between iterations, so this is the cost of a call on unchanged
// settings.
void BM_UpdateCoefficients(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) f.plugin->updateCoefficients();
}
BENCHMARK(BM_UpdateCoefficients);

void BM_BlockRateRefresh(benchmark::State& state) {
    Fixture f;
    ReverbPlugin& p = *f.plugin;
    for (auto _ : state) {
        // Without this reset, repeated steps would bring the smoother to its target and later
        // iterations would time it at rest.
        p.decayLog2.current = 1.0f;  // one moving step of each slow parameter
        p.decayLog2.step();
        p.applyDecay();
        p.applyDiffusion();
        p.applyDamping();
        p.applyLowCut();
        p.applyModDepth();
    }
}
BENCHMARK(BM_BlockRateRefresh);

void BM_Run(benchmark::State& state) {
    const auto frames = static_cast<std::size_t>(state.range(0));
    // The fixture's host buffers are exactly as long as the run, so frames must be the same in
    // both. The arguments span 1 to 64 blocks, which shows how far the fixed cost of a call is
    // spread.
    Fixture f(frames);
    for (auto _ : state) f.plugin->run(static_cast<std::uint32_t>(frames));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(frames));
}
BENCHMARK(BM_Run)->Arg(16)->Arg(64)->Arg(256)->Arg(1024);

// The audio stage and the input section: the classic stage and its block
// boundary (refresh, predelay, diffusers, staging) with the network left out,
// over 256 frames of noise per call; the rest of run (polling, the gate) left
// out too. Less BM_Predelay and BM_Diffusers, the audio stage's own cost.
struct StageOnlyNetwork : audio_stage::ClassicNetwork {
    // Does nothing and leaves the output blocks as they were.
    TS_INLINE void process(const float*, float*, float*) {}
};

__attribute__((noinline)) TS_MULTIPATH void stageOnlyBoundary(ReverbPlugin& p) {
    // The inner braces initialise the ClassicNetwork base with the engine; the derived type adds
    // no data.
    StageOnlyNetwork network{{*p.engine}};
    p.blockBoundary(network);
}

// Passed to stageAudio, which calls boundary() at block boundaries. It only refers to the plug-in,
// which must outlive it.
struct StageOnly {
    ReverbPlugin& p;
    TS_INLINE void boundary() { stageOnlyBoundary(p); }
};

TS_MULTIPATH void stageOnly(ReverbPlugin& p, const float* const in[3], float* const out[2], std::uint64_t count) {
    StageOnly stage{p};
    p.stageAudio(stage, in, out, count);
}

void BM_AudioStage(benchmark::State& state) {
    constexpr std::size_t Frames = 256;
    Fixture f(Frames);
    ReverbPlugin& p = *f.plugin;
    const float* const in[3] = {f.in[0].data(), f.in[1].data(), f.in[2].data()};
    float* const out[2] = {f.out[0].data(), f.out[1].data()};
    for (auto _ : state) {
        // Calls the stage directly with the fixture's buffers, bypassing run and the connected
        // ports. 256 frames make 16 blocks per call.
        stageOnly(p, in, out, Frames);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(Frames));
}
BENCHMARK(BM_AudioStage);

}  // namespace

// Defines main for the whole program, so it may appear only once. FloorBench.cpp registers
// benchmarks without a main of its own.
BENCHMARK_MAIN();
