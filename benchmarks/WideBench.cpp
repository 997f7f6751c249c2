// The Wide voicing's network, one 16-sample block per iteration, at 48 kHz
// with the default settings, over seeded noise.
#include <benchmark/benchmark.h>

#include "benchmarks/Fixture.h"
#include "plugin/wide/WidePlugin.h"

namespace {

using WideFixture = bench::FixtureOf<WidePlugin>;

// The whole Wide network: line inputs, early ring, loop taps, vibratos,
// absorption, output taps.
void BM_WideProcessBlock(benchmark::State& state) {
    WideFixture f;
    WidePlugin& p = *f.plugin;
    float l[BlockSize], r[BlockSize];
    for (auto _ : state) {
        p.network.processBlock(*p.engine, f.block, l, r);
        benchmark::DoNotOptimize(l);
    }
    state.SetItemsProcessed(state.iterations() * BlockSize);
}
BENCHMARK(BM_WideProcessBlock);

// One host cycle, the meters connected as a host with a window connects them.
void BM_WideRun(benchmark::State& state) {
    const auto frames = static_cast<std::size_t>(state.range(0));
    WideFixture f(frames);
    float meters[MeterCount] = {};
    for (std::uint32_t m = 0; m < MeterCount; ++m) f.plugin->connectPort(FirstMeterPort + m, &meters[m]);
    for (auto _ : state) {
        f.plugin->run(static_cast<std::uint32_t>(frames));
        benchmark::DoNotOptimize(meters);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(frames));
}
BENCHMARK(BM_WideRun)->Arg(256);

// The same frozen (after the glide): the shelves and the all-pass vibrato
// read run, the input is faded out.
void BM_WideRunFrozen(benchmark::State& state) {
    const auto frames = static_cast<std::size_t>(state.range(0));
    WideFixture f(frames);
    f.plugin->setFreeze(1.0f);
    for (int k = 0; k < 20; ++k) f.plugin->run(static_cast<std::uint32_t>(frames));
    for (auto _ : state) f.plugin->run(static_cast<std::uint32_t>(frames));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(frames));
}
BENCHMARK(BM_WideRunFrozen)->Arg(256);

// As BM_WideRun with every one of the voicing's own controls engaged: both
// decay multipliers off their default, early and late levels below 0 dB, a
// faster modulation, both wet filters in.
void BM_WideRunEngaged(benchmark::State& state) {
    const auto frames = static_cast<std::size_t>(state.range(0));
    WideFixture f(frames);
    // The live controls (rows 7 on) as they are by default but for ducking.
    float wide[WidePortRows] = {2.0f, 0.5f, -3.0f, -3.0f, 2.0f, 100.0f, 8000.0f, 0.0f, 1.0f, 12.0f, 250.0f, 0.0f};
    for (std::size_t i = 0; i < WidePortRows; ++i) f.plugin->connectPort(WidePortTable[i].port, &wide[i]);
    f.plugin->activate();
    f.plugin->run(static_cast<std::uint32_t>(frames));
    for (auto _ : state) f.plugin->run(static_cast<std::uint32_t>(frames));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(frames));
}
BENCHMARK(BM_WideRunEngaged)->Arg(256);

}  // namespace
namespace {

// As BM_WideRunEngaged with one control engaged (its row in WidePortTable),
// the others at their defaults: what each costs on its own.
void BM_WideRunOne(benchmark::State& state) {
    const std::size_t frames = 256;
    WideFixture f(frames);
    // Freeze on, bypass off (enabled stays on: bypassed, the instance passes
    // its inputs through), ducking, a note-value predelay without a tempo.
    const float engaged[WidePortRows] = {2.0f,    0.5f, -3.0f, -3.0f, 2.0f,   100.0f,
                                         8000.0f, 1.0f, 1.0f,  12.0f, 250.0f, 7.0f};
    float wide[WidePortRows];
    for (std::size_t i = 0; i < WidePortRows; ++i) wide[i] = WidePortTable[i].defaultValue;
    wide[state.range(0)] = engaged[state.range(0)];
    for (std::size_t i = 0; i < WidePortRows; ++i) f.plugin->connectPort(WidePortTable[i].port, &wide[i]);
    f.plugin->activate();
    f.plugin->run(static_cast<std::uint32_t>(frames));
    for (auto _ : state) f.plugin->run(static_cast<std::uint32_t>(frames));
}
BENCHMARK(BM_WideRunOne)->DenseRange(0, static_cast<int>(WidePortRows) - 1);

}  // namespace
