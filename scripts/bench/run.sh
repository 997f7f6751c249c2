#!/usr/bin/env bash
# Measures this plug-in against the installed peer reverbs and writes the
# performance figures: docs/performance.md (tables) and docs/images/bench.png
# (chart); the README quotes a few of them by hand. Host-like runs first (one call per period,
# other work between calls), then the tight loop, then the micro-benchmarks
# and their floors. Takes about a quarter of an hour; keep the machine quiet.
#
# Usage: scripts/bench/run.sh            (build dir: $BUILD_DIR, default build/)
#        ROUNDS=10 scripts/bench/run.sh  (quicker, noisier)
# The figures of the run land in $BUILD_DIR/bench/*.json as well. The Ardour
# calibration is scripts/bench/ardour.sh; where its results lie in the same
# folder, the report shows them.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
rounds=${ROUNDS:-50}

bash "$root/scripts/deps.sh" core bench
# Only what the benchmark runs: this plug-in, the pass-through, the bench.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSANITIZE=OFF >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target tessaron-bench tessaron_micro_bench
bench="$build/tools/bench/tessaron-bench"
micro="$build/benchmarks/tessaron_micro_bench"
out="$build/bench"
mkdir -p "$out" "$root/docs/images"

# The interpreter that has matplotlib: the system one first.
python=python3
for p in /usr/bin/python3 python3; do
  if "$p" -c 'import matplotlib' 2>/dev/null; then python=$p; break; fi
done

common=(--rate 48000 --rounds "$rounds" --seconds 2)
# Host-like: 8 MiB of other work between calls matches Ardour's own DSP
# statistics best (docs/performance.md, calibration).
evict=${EVICT:-8}
hostlike=(--rate 48000 --paced --cycles 16 --block 256,64)
set -x
"$bench" "${hostlike[@]}" --evict "$evict" --rounds "$(( (rounds + 1) / 2 ))" passthrough --peers \
  --label "host-like, evict $evict MiB" --json "$out/hostlike.json"
"$bench" "${hostlike[@]}" --rounds "$(( (rounds + 1) / 2 ))" passthrough --peers \
  --label "host-like, nothing between calls" --json "$out/hostlike-alone.json"
"$bench" "${hostlike[@]}" --evict "$evict" --instances 64 --rounds "$(( (rounds + 4) / 5 ))" passthrough --peers \
  --label "host-like, 64 instances" --json "$out/hostlike-64.json"
# The second voicing against the classic one, in the same rounds: in a host
# and back to back.
wide=https://tessaron.org/lv2/tessaron-wide
"$bench" "${hostlike[@]}" --evict "$evict" --rounds "$(( (rounds + 1) / 2 ))" --keep-dry "$wide" \
  --label "Wide, host-like, evict $evict MiB" --json "$out/wide-hostlike.json"
"$bench" "${common[@]}" --block 256 --signal noise --keep-dry "$wide" --label "Wide, noise, block 256" --json "$out/wide-noise-256.json"
# All plug-ins at default settings (peers' dry paths off), noise.
"$bench" "${common[@]}" --block 256 --signal noise passthrough --peers --label "noise, block 256" --json "$out/noise-256.json"
"$bench" "${common[@]}" --block 64 --signal noise passthrough --peers --label "noise, block 64" --json "$out/noise-64.json"
"$bench" "${common[@]}" --block 16 --signal noise passthrough --peers --label "noise, block 16" --json "$out/noise-16.json"
# This plug-in at three block sizes in the same rounds: the block-size goal.
"$bench" "${common[@]}" --block 256,64,16 --signal noise --label "noise, blocks 256/64/16" --json "$out/blocks.json"
# Digital silence, ratios to the pass-through: the idle goal.
"$bench" "${common[@]}" --block 256 --signal silence passthrough --peers --ref passthrough --label "silence, block 256" --json "$out/silence-256.json"
# Phrases with digital-silence gaps.
"$bench" "${common[@]}" --block 256 --signal music passthrough --peers --label "music, block 256" --json "$out/music-256.json"
# Scale, layout-change spike, memory.
"$bench" --rate 48000 --rounds 20 --seconds 1 --block 256 --instances 64 --label "64 instances" --json "$out/instances.json"
"$bench" --rate 48000 --rounds 20 --seconds 2 --block 256 --spike 32 --label "layout change" --json "$out/spike.json"
"$bench" --memory --json "$out/memory.json"
"$bench" --memory --no-self "$wide" --json "$out/memory-wide.json"
# Parts of the engine and their floors.
# Medians of nine repetitions, all benchmarks' repetitions in one shuffled
# order: the parts are compared by differences and ratios, which one noisy
# repetition, or a noisy minute that catches one benchmark's repetitions
# together, would move.
"$micro" --benchmark_min_time=0.2 --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true \
  --benchmark_format=console --benchmark_out_format=json --benchmark_out="$out/micro.json"
set +x

"$python" "$root/scripts/bench/chart.py" --out "$root/docs/images/bench.png" \
  "$out/noise-256.json" "$out/noise-16.json" "$out/silence-256.json" "$out/music-256.json"
"$python" "$root/scripts/bench/report.py" --dir "$out" --out "$root/docs/performance.md" --rounds "$rounds"
echo "wrote docs/performance.md and docs/images/bench.png"
