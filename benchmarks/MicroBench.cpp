// Costs of the engine's parts, one 16-sample block (or one call) each, at
// 48 kHz with the default settings. Inputs are seeded noise, never zeros,
// so no idle path is timed.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "plugin/ReverbPlugin.h"

namespace {

struct PluginDeleter {
    void operator()(ReverbPlugin* p) const { ReverbPlugin::destroy(p); }
};
using PluginPtr = std::unique_ptr<ReverbPlugin, PluginDeleter>;

struct Fixture {
    PluginPtr plugin{ReverbPlugin::create(48000.0)};
    float control[ParameterCount];
    std::vector<float> in[3], out[2];
    float block[BlockSize];
    std::uint32_t seed = 1;

    float noise() {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    }

    explicit Fixture(std::size_t frames = 4096) {
        for (std::size_t i = 0; i < ParameterCount; ++i) {
            control[i] = ParameterTable[i].defaultValue;
            plugin->connectPort(FirstControlPort + static_cast<std::uint32_t>(i), &control[i]);
        }
        for (int c = 0; c < 3; ++c) {
            in[c].resize(frames);
            for (float& x : in[c]) x = c == 2 ? 0.0f : noise();
            plugin->connectPort(static_cast<std::uint32_t>(c), in[c].data());
        }
        for (int c = 0; c < 2; ++c) {
            out[c].resize(frames);
            plugin->connectPort(3 + static_cast<std::uint32_t>(c), out[c].data());
        }
        plugin->activate();
        plugin->run(static_cast<std::uint32_t>(frames));  // fill the network
        for (float& x : block) x = noise();
    }
};

void BM_ProcessBlock(benchmark::State& state) {
    Fixture f;
    float l[BlockSize], r[BlockSize];
    for (auto _ : state) {
        f.plugin->engine->processBlock(f.block, l, r);
        benchmark::DoNotOptimize(l);
    }
    state.SetItemsProcessed(state.iterations() * BlockSize);
}
BENCHMARK(BM_ProcessBlock);

void BM_ProcessBlockDuringCrossfade(benchmark::State& state) {
    Fixture f;
    ReverbEngine& e = *f.plugin->engine;
    float l[BlockSize], r[BlockSize];
    bool grow = true;
    for (auto _ : state) {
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

void BM_Diffusers(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) {
        f.plugin->engine->processDiffusers(f.block);
        benchmark::DoNotOptimize(f.block);
    }
    state.SetItemsProcessed(state.iterations() * BlockSize);
}
BENCHMARK(BM_Diffusers);

void BM_DiffusersPerSampleRule(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) {
        for (auto& d : f.plugin->engine->diffusers) d.processPerSample(f.block);
        benchmark::DoNotOptimize(f.block);
    }
    state.SetItemsProcessed(state.iterations() * BlockSize);
}
BENCHMARK(BM_DiffusersPerSampleRule);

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

void BM_SixProcessorsSideBySide(benchmark::State& state) {
    Fixture f;
    ReverbEngine& e = *f.plugin->engine;
    float (*t)[BlockSize] = e.loopTaps[0];
    for (auto _ : state) {
        ts::filterBlocks(e.lowpass[0], t[0], e.lowpass[1], t[1], e.highpass[0], t[2], e.highpass[1], t[3]);
        ts::vibratoBlocks(e.vibrato[0], t[4], e.vibrato[1], t[5]);
        benchmark::DoNotOptimize(t);
    }
    state.SetItemsProcessed(state.iterations() * BlockSize);
}
BENCHMARK(BM_SixProcessorsSideBySide);

void BM_SmootherMoving(benchmark::State& state) {
    SmoothedValue s;
    s.sampleRate = 48000.0f;
    s.setTime(20.0f);
    float target = 1.0f;
    for (auto _ : state) {
        s.target = target;
        for (int i = 0; i < 16; ++i) benchmark::DoNotOptimize(s.step());
        if (s.settled()) target = -target;
    }
    state.SetItemsProcessed(state.iterations() * 16);
}
BENCHMARK(BM_SmootherMoving);

void BM_SmootherAtRest(benchmark::State& state) {
    SmoothedValue s;
    s.setTime(20.0f);
    s.target = s.current = 0.5f;
    for (auto _ : state) {
        for (int i = 0; i < 16; ++i) benchmark::DoNotOptimize(s.step());
    }
    state.SetItemsProcessed(state.iterations() * 16);
}
BENCHMARK(BM_SmootherAtRest);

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
        size = size < 30.0f ? size + 1.0f : 12.0f;
        e.sizeMin = size;
        e.sizeMax = size * 3.0f;
        e.layoutDirty = true;
        e.fadeActive = e.fadeDone = false;
        state.ResumeTiming();
        e.applyLayout();
    }
}
BENCHMARK(BM_ApplyLayoutCrossfaded);

void BM_UpdateCoefficients(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) f.plugin->updateCoefficients();
}
BENCHMARK(BM_UpdateCoefficients);

void BM_BlockRateRefresh(benchmark::State& state) {
    Fixture f;
    ReverbPlugin& p = *f.plugin;
    for (auto _ : state) {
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
    Fixture f(frames);
    for (auto _ : state) f.plugin->run(static_cast<std::uint32_t>(frames));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(frames));
}
BENCHMARK(BM_Run)->Arg(16)->Arg(64)->Arg(256)->Arg(1024);

}  // namespace

BENCHMARK_MAIN();
