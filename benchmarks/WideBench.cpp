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

}  // namespace
