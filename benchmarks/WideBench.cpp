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

void BM_WideRun(benchmark::State& state) {
    const auto frames = static_cast<std::size_t>(state.range(0));
    WideFixture f(frames);
    for (auto _ : state) f.plugin->run(static_cast<std::uint32_t>(frames));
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

}  // namespace
