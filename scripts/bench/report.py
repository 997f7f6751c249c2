#!/usr/bin/env python3
"""Writes docs/performance.md from the JSON files of scripts/bench/run.sh."""
import argparse
import datetime
import json
import math
import os
import platform
import subprocess
import sys

SWH_PLATE = "http://plugin.org.uk/swh-plugins/plate"
SWH_GVERB = "http://plugin.org.uk/swh-plugins/gverb"
DRAGONFLY_HALL = "https://github.com/michaelwillis/dragonfly-reverb"
PASSTHROUGH = "https://tessaron.org/lv2/bench-passthrough"
WIDE = "https://tessaron.org/lv2/tessaron-wide"
ZAMVERB = "urn:zamaudio:ZamVerb"


# Changes tried against the cold and hot cost (issue 16), measured as
# interleaved runs against the code before them; figures as measured then.
TRIED = """## What paid and what did not

Host-like figures: `--paced --evict 8`, medians over three interleaved runs of 16 rounds (64 instances: 5
rounds) of the code before and after the change, as ratios to swh Plate and GVerb measured in the same rounds.
Tight-loop figures: micro-benchmark medians of 5 to 10 interleaved runs, each binary pinned to one CPU; for the
network's rows below, the fastest of 11 to 21 interleaved runs (the machine was shared; medians agree within 2%).
A ratio is the time after over the time before: below 1 the change is faster.

| change | measured (before -> after) | kept |
|---|---|---|
| Network rings in one region on 2 MiB boundaries, offered for huge pages | block 256: x Plate 1.06 -> 0.95, x GVerb 1.37 -> 1.24; block 64: x Plate 0.93 -> 0.86, x GVerb 1.30 -> 1.24; 64 instances, us per instance: 30.2 -> 20.7 (block 256), 10.5 -> 7.7 (block 64); `run(256)` after 32 MiB of other work 0.98x | yes |
| Predelay and diffuser rings in the same region | block 256: x Plate 1.01 -> 0.91, x GVerb 1.34 -> 1.29; block 64: x Plate 0.81 -> 0.77, x GVerb 1.16 -> 1.17 | yes |
| Every cache line of the cycle's ring spans (up to 16 blocks) asked for at the start of `run` | 4 KiB pages: `run(256)` cold 1.03x (2 MiB of other work), 1.01x (32 MiB); on the huge-page region: block 256 x Plate 0.91 -> 0.88, x GVerb 1.21 -> 1.15, block 64 x Plate 0.79 -> 0.79, x GVerb 1.10 -> 1.15, 64 instances 23.9 -> 25.9 us per instance | no: within the noise, worse at 64 instances |
| Network in one pass per line (line input, loop tap, output taps) | `processBlock` without processors 1.08x, with them 1.05x | no |
| Vibratos: the next block's sincos issued at the end of the block (its latency off the chain) | `vibratoBlocks` 1.01x, six processors 1.07x | no: the sincos cost is throughput, not latency |
| Vibratos in three stages: oscillator chain, read offsets and all-pass coefficients as vector code, then the recurrence | `vibratoBlocks` 1.04x, `run(256)` 0.98x | no: within the noise |
| Feedback mix formed in the line-input pass from the taps two calls before, eight samples at a time (no feedback block stored and read back) | alone: `processBlock` without processors 0.98x (2308 -> 1995 instructions per block), with them 0.99x; against the final code with the mix stored as before: without processors 0.81x, with them 0.90x, `run(256)` 0.89x | yes |
| Network taps: a path without crossfade branches when none runs, loop taps copied as two 32-byte halves, line 0 starts the output sums, the 48 positions advanced as vector code | `processBlock` without processors 0.75x, with them 0.89x, during a crossfade 0.91x, `run(256)` 0.91x; taken back out of the final code one at a time, the 32-byte copies (against memcpy's 16-byte moves, which a 32-byte load cannot forward from) are worth 0.92x and the vector positions 0.96x | yes |
| Line inputs: each line's gain step computed once per block, 16 at a time | `processBlock` without processors 0.84x, with them 0.93x, `run(256)` 0.95x | yes |
| Line inputs: the gain ramp skipped while every gain is at rest (exact: g0 + k * 0 is g0 for any gain but -0 and NaN, which ramp as written) | `processBlock` without processors 0.95x (repeat 0.93x), with them 0.97x, `run(256)` 0.98x | yes |
| Wide network: the shared line inputs and mix, its loop taps as the classic ones, positions as vector code | `BM_WideProcessBlock` 0.90x (the shared part 0.96x, its own taps 0.97x), `BM_WideRun/256` 0.91x | yes |
| Ring blocks asked for before they are written (for writing 1, 4 or 8 blocks ahead, for reading 2 ahead) | `processBlock` without processors 1.09x to 1.14x | no |
| Loop-tap and output-tap loops fully unrolled | `processBlock` without processors 1.09x (with 4% fewer instructions) | no |
| One output-tap prefetch per line (one of the two taps lies on the loop tap, already asked for) | `processBlock` without processors 1.03x | no |
| Output sums before the processors, next to the loop-tap reads | `processBlock` with processors 0.99x, `run(256)` 1.05x | no |
| Loop taps and output taps in one pass per line (line inputs apart) | `processBlock` without processors 1.04x, `run(256)` 1.04x | no |
| (for the record) the 48 read prefetches left out | `processBlock` without processors 0.98x: their hot cost is small beside what they save cold | kept |
| Audio stage: a resting block's host inputs loaded once into half-block vectors, its outputs written before the boundary; the boundary built per instruction-set path; the predelay writing straight into the diffuser block (6 staging blocks instead of 8), its output read back in 16-byte pieces and the sum stored in 32-byte halves (memcpy and memset store 16 bytes at a time, which a later 32-byte load cannot forward from); the resting test skipped once every smoother rests | the stage without the network (`BM_AudioStage` less the input section) 95 -> 44 ns per block | yes |
| Silence gate: each buffer scanned only over the silent stretch common to those before it | the gate's scans 0.6% -> under 0.06% of `run`'s samples (about 2.7 ns per block at 256) | yes |
| Audio stage: a resting block whose inputs are all finite and within the feed limit skips the clamps (one largest-magnitude test for the three inputs) | `BM_AudioStage` 0.89x, the stage alone 0.79x, `run(256)` 0.97x | yes |
| All of the audio stage's changes above together | the stage alone (`BM_AudioStage` less the input section) 71.9 -> 15.7 ns per block; `run(256)` 437 -> 420 ns per 16 frames (0.96x; medians of 40 interleaved runs): inside `run` the engine then waits on the network's last stores | yes |
| Audio stage: the clamps as max/min with shared masks | the stage alone 0.985x, `BM_AudioStage` 1.006x | no |
| Audio stage: the block-rate refresh skipped in calls that start settled | `BM_AudioStage` 0.98x, the stage alone 1.00x | no |
| Audio stage: the block boundary inlined into the stage | `run(256)` 0.98x to 0.99x | no: within the noise |
| Engine record, vibrato rings and the Wide voicing's early ring in the same region (with the next-block prefetch below) | block 256: x Plate 0.78 -> 0.74, x GVerb 1.08 -> 1.02; block 64: x Plate 0.69 -> 0.64, x GVerb 0.99 -> 0.92 | yes |
| The next block's lines asked for where the hardware does not follow: line writes, predelay and diffuser spans (Wide: line writes, early ring); with the row above, against the code before both | block 256: x Plate 0.99 -> 0.79, x GVerb 1.31 -> 1.04; block 64: x Plate 0.80 -> 0.67, x GVerb 1.17 -> 1.00; Wide against the classic voicing 1.37 -> 1.32 (block 256), 1.37 -> 1.25 (block 64) | yes |
| The first block's lines (engine record, vibrato rings, every ring span at its position) asked for at the start of `run` | block 256: x Plate 0.77 -> 0.77, x GVerb 1.03 -> 1.00; block 64: x Plate 0.70 -> 0.65, x GVerb 1.01 -> 0.93 | yes |
| The instance record and the cycle's first 256 host frames asked for at the start of `run` (7 runs each) | block 256: x Plate 0.73 -> 0.72, x GVerb 0.96 -> 0.93; block 64: x Plate 0.62 -> 0.59, x GVerb 0.90 -> 0.85 | yes |
| The cycle's code in one text section (`TS_HOT_CODE`): the AVX2 and AVX-512 clones on 6 pages instead of spread over 16 (7 runs each) | block 256: x Plate 0.79 -> 0.75, x GVerb 1.00 -> 0.97; block 64: x Plate 0.63 -> 0.61, x GVerb 0.89 -> 0.85 | yes |
| That code section (23 KiB) asked into the L2 cache at the start of `run` | block 256: x Plate 0.71 -> 0.74, x GVerb 0.99 -> 0.98; block 64: x Plate 0.61 -> 0.65, x GVerb 0.90 -> 0.91 | no: worse at block 64 |
| The second block's ring lines also asked for at the start of `run` | block 256: x Plate 0.76 -> 0.77, x GVerb 0.91 -> 0.93; block 64: x Plate 0.62 -> 0.63, x GVerb 0.87 -> 0.90 | no |
| Vibratos as one pipeline: both oscillators the lanes of one vector, a run of four samples ahead of the all-pass recursions; each run's delays, read positions and coefficients as 8-lane vector code (one division per 8 samples); each run's input written into the ring just ahead of its recursion | `vibratoBlocks` 135.5 -> 114.3 ns (0.84x), six processors 173.3 -> 145.3 (0.84x), `processBlock` 345.5 -> 303.9 (0.88x), `run(256)` 7572 -> 7376 ns (0.97x; 0.92x in a quieter run) | yes |
| The same with the oscillator values passed through memory (stored a sample at a time, read as vectors) | `vibratoBlocks` 1.45x | no: a vector load of several smaller stores waits for them to reach the cache |
| The same in runs of 2 or of 8 samples instead of 4 | `vibratoBlocks` 1.64x (2), 1.49x (8) | no |
| The sincos of 16 block starts computed back to back (phases predicted, each used only for a phase of the same bits) | `vibratoBlocks` 1.05x | no: the library's sincos costs the same back to back (17 ns a call here, 7 of them its read of the floating-point control register); batching only moves it |
| With the pipeline: the next block's sincos at the end of the block | six processors 0.97x, `run(256)` 1.04x | no |
| The six processors in one pass: filter runs between the vibrato stages; or the filters first in the same function; or the vibratos before the filters | six processors 1.08x; 1.00x; 1.00x | no |
| Wide voicing: the cubic reads as the same pipeline (positions and fractions as vector code, input written first) | `vibratoBlocksCubic` 1.05x | no: the cubic read has no recursion to overlap, and loading four positions costs more than computing them |
| Wide network: the 16 x 16 transposes around the absorption fully unrolled (GCC had kept the 8 x 8 tiles' vectors in stack arrays, each shuffle stage stored and loaded back) | `BM_WideProcessBlock` 487 -> 419 ns (0.86x), `BM_WideRun/256` 9419 -> 8362 ns (0.89x) | yes |
| Wide network: the DC blocker's outputs handed to the line inputs in registers (not stored a sample at a time and loaded back as halves) | `BM_WideProcessBlock` 0.997x, `BM_WideRun/256` 0.99x | no: the blocker's recursion, not the reload, sets the time |
| Wide network: the early feed written into the early ring as two 32-byte halves (line 0's first early tap, 14 samples back at 48 kHz, reads the end of the block just written; memcpy's 16-byte stores cannot forward to its 32-byte loads) | `BM_WideProcessBlock` 0.94x (0.90x in a second set), `BM_WideRun/256` 0.94x (0.96x) | yes |
| Wide audio stage: the first diffuser's output copied into the early feed as two halves | `BM_WideRun/256` 1.00x | no |
| Wide network: both eight-lane halves of the absorption in one loop (the two recursions side by side) | states in stack arrays: `BM_WideProcessBlock` 1.18x, `BM_WideRun/256` 1.14x; states in registers, coefficients read as memory operands: 1.02x, 1.01x | no: the two halves' loops already overlap |
| Wide network: the output sums over all 16 lines unrolled, the signs applied as adds and subtracts (fma(+-1, c, sum) rounds as sum +- c), the sums kept in registers up to the host outputs | `BM_WideProcessBlock` 1.03x, `BM_WideRun/256` 1.01x | no |
| Wide vibratos: the 16-sample loop of the two cubic reads fully unrolled | `BM_WideProcessBlock` 1.03x, `BM_WideRun/256` 1.03x | no |
| Wide network: the transposes in tiles of 8 rows by 4 columns, each vector loaded as two 4-sample rows (no shuffles across 128-bit lanes) | `BM_WideProcessBlock` 1.05x, `BM_WideRun/256` 1.03x | no |
| The two kept Wide rows above together (tessaron-bench, noise, block 256, five interleaved runs of 20 rounds, CPUs 6 and 7) | Wide 36.6 -> 31.3 ns per frame, against the classic voicing in the same rounds 1.67 -> 1.43x; `BM_WideProcessBlock` 461 -> 376 ns (0.81x), `BM_WideRun/256` 9149 -> 7689 ns (0.84x) | yes |
| The engine's first-block prefetch (some 240 prefetches) only in cycles of four blocks or more | `run(16)` 520 -> 395 ns per call (0.76x); `run(64)` and `run(256)` unchanged (they still prefetch) | yes: a 16-frame cycle spent a fifth of its time issuing them |
| Diffusers: the block through all six in registers while each is ready for whole blocks (no store and load back between two of them, one call instead of six) | `BM_Diffusers` 40.6 -> 27.7 ns (0.68x; its stream floor is 22 ns), `BM_AudioStage` 0.80x, `run(256)` 0.97x; host-like (seven interleaved runs of 16 rounds, CPUs 12 and 13): block 256 x Plate 0.68 -> 0.64, x GVerb 0.82 -> 0.77 (19.3 -> 17.2 us per cycle), block 64 x Plate 0.52 -> 0.53, x GVerb 0.72 -> 0.72 (4.99 -> 4.73 us) | yes |
| Predelay built per instruction-set path, its ring write and output copied in 32-byte halves | two sets of 7 runs: `BM_Predelay` 0.88x, 0.96x; `BM_AudioStage` 1.01x, 0.99x; `run(256)` 1.05x, 0.99x | no: within the noise |
| Wide voicing: its diffusers through the same register pass, the early sum of their outputs formed in it (no 16-byte copy read back 32 bytes at a time) | `BM_WideRun/256` 0.99x, `BM_WideProcessBlock` 1.01x | no: within the noise |
| Wide network: the ring mirrors (each ring's first block again behind its end, refreshed once a ring cycle) copied with memcpy instead of two 32-byte halves; the halves had made GCC build the whole block function 1.5 KiB larger | tessaron-bench, noise, block 256, Wide against the classic voicing in the same rounds (nine interleaved runs of 100 rounds, one CPU): 1.55-1.58x -> 1.48-1.50x | yes |
| The network's rings interleaved block by block, so that the 16 line writes of a block are one 1 KiB run (measured on the floor only: the streams at a running engine's positions, paced) | 20.2 -> 44.1 us per 256-frame cycle: every read stream then strides 1 KiB, which the hardware does not follow | no: not built |

The seven rows from the engine record to the second block's ring lines: four to seven interleaved runs each of 50 rounds (CPUs 10
and 11 only), medians of the runs' same-round ratios. All of them together against the code before them (five
runs each): block 256 x Plate 0.98 -> 0.79, x GVerb 1.14 -> 0.92 (22.8 against 28.3 us per cycle); block 64
x Plate 0.82 -> 0.64, x GVerb 1.13 -> 0.89; 64 instances, us per instance 18.3-28.6 -> 12.6-19.3 (block
256), 5.2-7.4 -> 3.3-4.9 (block 64), still 0.66-0.91x a single instance; the Wide voicing 1.23 -> 1.00x Plate
(block 256), 1.00 -> 0.79x (block 64). The machine offers no hardware counters (a virtual machine), so cache
and TLB misses could not be counted; only times are given.

"""


def load(directory, name):
    path = os.path.join(directory, name)
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return json.load(f)


def command(*argv):
    try:
        return subprocess.run(argv, capture_output=True, text=True, check=False).stdout
    except OSError:
        return ""


def machine():
    model, cores, sockets, threads = "unknown", "?", "1", "1"
    for line in command("lscpu").splitlines():
        key, _, value = line.partition(":")
        value = value.strip()
        if key == "Model name":
            model = value
        elif key == "CPU(s)":
            cores = value
        elif key == "Socket(s)":
            sockets = value
        elif key == "Thread(s) per core":
            threads = value
    compiler = (command("c++", "--version").splitlines() or ["unknown"])[0]
    return model, cores, sockets, threads, compiler


def fmt(x, digits=3):
    return f"{x:.{digits}g}" if abs(x) < 10 ** digits else f"{x:.0f}"


def table(run, ratio_title):
    rows = [f"| plug-in | ns/frame (median) | ns/frame (p10) | x real time | {ratio_title} |",
            "|---|---:|---:|---:|---:|"]
    for p in run["plugins"]:
        rows.append(f"| {p['label']} | {p['ns_per_frame_median']:.2f} | {p['ns_per_frame_p10']:.2f} | "
                    f"{p['realtime_factor']:.0f} | {p['ratio_to_reference_median']:.4g} |")
    return "\n".join(rows)


def median(values):
    v = sorted(values)
    n = len(v)
    return 0.0 if n == 0 else (v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) / 2)


def same_round_ratio(p, q):
    """Median over rounds of p's round median over q's (host-like runs)."""
    return median([a / b for a, b in zip(p["rounds_cpu_us"], q["rounds_cpu_us"]) if b > 0])


def hostlike_rows(run, instances):
    """{uri: {block: entry}} of the entries with that many instances."""
    rows = {}
    for p in run["plugins"]:
        if p["instances"] == instances:
            rows.setdefault(p["uri"], {})[p["block"]] = p
    return rows


def per_block_table(rows, blocks, columns, cells):
    """A host-like table: a row per plug-in, for each block the given column
    titles, filled by cells(entry, block) (a list of strings)."""
    out = ["| plug-in |" + "".join(f" block {b}: {columns[0]} |" + "".join(f" {c} |" for c in columns[1:])
                                   for b in blocks),
           "|---|" + "---:|" * (len(columns) * len(blocks))]
    for by_block in rows.values():
        line = f"| {next(iter(by_block.values()))['name']} |"
        for b in blocks:
            p = by_block.get(b)
            line += " |" * len(columns) if not p else "".join(f" {c} |" for c in cells(p, b))
        out.append(line)
    return "\n".join(out)


def hostlike_table(run, self_uri, self_name, blocks):
    rows = hostlike_rows(run, 1)
    me = rows.get(self_uri, {})

    def cells(p, b):
        r = same_round_ratio(p, me[b]) if b in me else float("nan")
        return [f"{p['cpu_us_median']:.1f}", f"{p['cpu_us_p99']:.1f}", f"{p['cpu_us_max']:.1f}", f"{r:.3g}",
                f"{p['tight_us']:.1f}"]
    return per_block_table(rows, blocks, ["median", "p99", "max", f"x {self_name}", "tight"], cells)


def instances_table(run, blocks):
    def cells(p, b):
        return [f"{p['cpu_us_median']:.1f}", f"{p['cpu_us_p99']:.1f}", f"{p['cpu_us_max']:.1f}",
                f"{p['ratio_to_single_median']:.3g}"]
    return per_block_table(hostlike_rows(run, run["instances"]), blocks, ["median", "p99", "max", "x single"], cells)


def micro_times(run):
    """Benchmark name -> ns per iteration (manual time where the benchmark uses it); the median of the
    repetitions where there were several."""
    times = {}
    for b in run.get("benchmarks", []):
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
        name = b.get("run_name", b["name"])
        times[name.replace("/manual_time", "").replace("/iterations:400", "")] = b["real_time"] * scale
    return times


def micro_counter(run, name, counter):
    """A benchmark's counter: the median aggregate where there were repetitions, else the one run; or NaN."""
    runs = run.get("benchmarks", [])
    medians = [b for b in runs if b.get("aggregate_name") == "median"]
    for b in medians or runs:
        if b.get("run_name", b["name"]).replace("/manual_time", "").replace("/iterations:400", "") == name:
            return b.get(counter, float("nan"))
    return float("nan")


def by_uri(run):
    return {p["uri"]: p for p in run["plugins"]} if run else {}


def verdict(ok):
    return "met" if ok else "**not met**"


class Report:
    """The runs of one benchmark folder, the Markdown written so far, and
    what later sections use of earlier ones: the goals in the order they
    were met, and this plug-in's same-round ratios to the swh peers in a
    host (the floors read them)."""

    def __init__(self, d, rounds):
        self.dir = d
        self.rounds = rounds
        self.n256, self.n64, self.n16 = (load(d, f"noise-{b}.json") for b in (256, 64, 16))
        self.blocks, self.silence, self.music = (load(d, n) for n in ("blocks.json", "silence-256.json",
                                                                      "music-256.json"))
        self.inst, self.spike, self.memory = (load(d, n) for n in ("instances.json", "spike.json", "memory.json"))
        self.memory_wide = load(d, "memory-wide.json")
        self.hostlike, self.alone, self.many = (load(d, n) for n in ("hostlike.json", "hostlike-alone.json",
                                                                     "hostlike-64.json"))
        self.micro = load(d, "micro.json")
        self.wide_host, self.wide_tight = load(d, "wide-hostlike.json"), load(d, "wide-noise-256.json")
        self.calibration = {b: (load(d, f"ardour-{b}.json"),
                                load(d, f"calibrate-{b}-{self.hostlike['evict_bytes'] >> 20}.json")
                                if self.hostlike else None) for b in (256, 64)}
        self.self_name = self.n256["plugins"][0]["name"] if self.n256 else "Tessaron"
        self.self_uri = self.hostlike["plugins"][0]["uri"] if self.hostlike else None
        first_json = os.path.join(d, "noise-256.json")
        self.stamp = os.path.getmtime(first_json) if os.path.exists(first_json) else None
        self.host_blocks = (256, 64)
        self.host_ratio = {}  # block -> peer URI -> (peer name, this plug-in's per-cycle time over the peer's)
        self.goals = []
        self.out = []

    def w(self, text):
        self.out.append(text)

    def goal(self, what, measured, ok):
        self.goals.append((what, measured, verdict(ok)))


def write_header(r):
    model, cores, sockets, threads, compiler = machine()
    measured = datetime.datetime.fromtimestamp(r.stamp, datetime.timezone.utc) if r.stamp else \
        datetime.datetime.now(datetime.timezone.utc)
    r.w("# Performance\n")
    r.w("Measured with `tessaron-bench` (tools/bench/), the project's own LV2 host on lilv, and the engine's "
        "micro-benchmarks (benchmarks/). 48 kHz, default settings. Every plug-in runs in one process, in "
        "interleaved rounds, the starting plug-in rotating each round.\n")
    r.w("**Only ratios from one run are comparable.** Absolute times on a shared machine drift by up to about 2x "
        "from run to run; the *ratio* columns are medians of same-round ratios, which hold still. Compare figures "
        "across tables only as ratios to a plug-in measured in the same table. How far the ratios move between "
        "runs, and what these tables come to in a few sentences: "
        "[development.md](development.md#reading-the-figures-the-run-of-2026-12-31).\n")
    r.w("Machine: " + f"{model}, {cores} logical CPUs ({sockets} socket(s), {threads} thread(s) per core), "
        f"{platform.system()} {platform.release()}, {compiler}. "
        f"Measured {measured:%Y-%m-%d %H:%M} UTC, all tables from one run of `bash scripts/bench/run.sh` "
        "(the Ardour calibration from `bash scripts/bench/ardour.sh`).\n")


def write_host_tables(r):
    """In a host: one instance with and without other work between calls,
    and many instances."""
    hostlike, alone, many = r.hostlike, r.alone, r.many
    ev = hostlike["evict_bytes"] >> 20
    r.w("## In a host\n")
    r.w("A host does not call `run` back to back: its audio thread calls every plug-in once per period and "
        "waits for the next interrupt, and between two calls of one plug-in the host and the other plug-ins "
        "work through the caches. `tessaron-bench --paced --evict MB` does the same: one call per cycle "
        "period (5.33 ms at block 256, 1.33 ms at 64), sleeping to the period on an absolute deadline, and "
        f"{ev} MiB walked (read and written, line by line) between calls. Each round runs every plug-in for "
        f"{hostlike['cycles']} timed cycles after one settling cycle; then a second of audio back to back "
        "and as many cycles again, timed as a whole (*tight*: the tight-loop figure of the same rounds). "
        "A cycle's CPU time is the monotonic clock around its call, less any time the thread spent "
        "off the processor (from the thread CPU clock read just outside). µs per cycle; median, 99th "
        f"percentile and maximum over all {hostlike['rounds'] * hostlike['cycles']} timed cycles; the ratio "
        "column is the median of same-round ratios. Peers' dry paths off as in the tight loop. How close this "
        "comes to a real host: see the calibration below.\n")
    r.w(f"### One instance, {ev} MiB of other work between calls\n\n"
        f"{hostlike_table(hostlike, r.self_uri, r.self_name, r.host_blocks)}\n")
    if alone:
        r.w("### One instance, nothing between calls\n\nAs above, the sleep alone between calls (a lone track in "
            "an otherwise idle host).\n\n"
            f"{hostlike_table(alone, r.self_uri, r.self_name, r.host_blocks)}\n")
    if many:
        n = many["instances"]
        r.w(f"### {n} instances\n\nEach plug-in as {n} instances at its default settings, all {n} run in every "
            f"cycle as a host runs {n} tracks, paced, {many['evict_bytes'] >> 20} MiB walked after each cycle. "
            f"Figures per instance (the cycle's time / {n}); *x single* is per instance-frame against one instance "
            "of the same plug-in run in the same rounds. It is below 1 where a lone instance pays, in each "
            "cycle, for waking up after the sleep (cold code, address translations and predictors, which the "
            f"pass-through's own figure shows) and {n} instances in a row share that; each instance's data is "
            f"cold either way ({n} working sets do not fit the caches).\n\n"
            f"{instances_table(many, r.host_blocks)}\n")


def host_goals(r):
    """The host-like goals, and the same-round ratios to the swh peers."""
    singles = hostlike_rows(r.hostlike, 1)
    for b in r.host_blocks:
        me = singles.get(r.self_uri, {}).get(b)
        for uri in (SWH_PLATE, SWH_GVERB):
            peer = singles.get(uri, {}).get(b)
            if me and peer:
                ratio = same_round_ratio(me, peer)
                r.host_ratio.setdefault(b, {})[uri] = (peer["name"], ratio)
                r.goal(f"In a host, block {b}: at most 0.7x {peer['name']} per cycle", f"{ratio:.2f}x", ratio <= 0.7)
    if r.many:
        for b in r.host_blocks:
            p = hostlike_rows(r.many, r.many["instances"]).get(r.self_uri, {}).get(b)
            if p:
                ratio = p["ratio_to_single_median"]
                r.goal(f"In a host, {r.many['instances']} instances, block {b}: at most 1.3x a single "
                       "instance per instance-frame", f"{ratio:.2f}x", ratio <= 1.3)


def write_overruns(r):
    over = [f"{p['label']} {p['overruns']}" for run in (r.hostlike, r.alone, r.many) if run for p in run["plugins"]
            if p["overruns"]]
    if over:
        r.w("Cycles that ended after their period (a host would have dropped out): " + "; ".join(over) + ".\n")


def write_host(r):
    if r.hostlike:
        write_host_tables(r)
        host_goals(r)
        write_overruns(r)


def write_calibration(r):
    cal = [(b, a, c) for b, (a, c) in r.calibration.items() if a and c]
    if not cal:
        return
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import calibrate
    r.w("## Calibration against Ardour\n")
    cal_stamp = os.path.getmtime(os.path.join(r.dir, "ardour-256.json"))
    cal_time = datetime.datetime.fromtimestamp(cal_stamp, datetime.timezone.utc)
    if r.stamp is not None and r.stamp - cal_stamp > 3600:
        r.w(f"Measured {cal_time:%Y-%m-%d %H:%M} UTC, on an earlier build of the plug-in than the tables above: "
            "it calibrates the host-like method against a real host, not this build's figures.\n")
    elif r.stamp is not None and abs(cal_stamp - r.stamp) > 600:
        r.w(f"Measured {cal_time:%Y-%m-%d %H:%M} UTC, in a run of its own apart from the tables above: "
            "compare its figures with each other.\n")
    r.w("Ardour 7.3 headless (`ardour7-lua`, None (Dummy) backend feeding uniform white noise, which calls the "
        "process graph once per period in real time): each plug-in alone on a stereo track, input monitored, "
        "the other plug-ins bypassed; the mean of its DSP statistics (wall time of its run per cycle, as the "
        "plug-in's DSP window shows it) over a few seconds, median of rounds; right after, "
        "`tessaron-bench --paced --evict MB` on the same plug-ins at their default settings. Ardour spends "
        "time of its own inside that measurement (port and buffer mapping, cold as everything else), which "
        "the pass-through shows; the *net* columns take each host's pass-through figure out.\n")
    for b, a, c in cal:
        write_calibration_block(r, b, calibrate.rows_from(a, c), c["evict_bytes"] >> 20)


def write_calibration_block(r, b, rows, evict):
    r.w(f"Block {b}, {evict} MiB walked between calls:\n")
    r.w("| plug-in | Ardour us | paced us | Ardour net | paced net | paced net / Ardour net |\n"
        "|---|---:|---:|---:|---:|---:|")
    for row in rows:
        ratio = f"{row['bench_net_us'] / row['ardour_net_us']:.2f}" if row["ardour_net_us"] > 0 else ""
        r.w(f"| {row['name']} | {row['ardour_us']:.1f} | {row['bench_us']:.1f} | {row['ardour_net_us']:.1f} | "
            f"{row['bench_net_us']:.1f} | {ratio} |")
    r.w("")
    # ZamVerb's work depends on the block length a host announces, so
    # the two hosts need not give it the same work.
    fits = sorted(row["bench_net_us"] / row["ardour_net_us"] for row in rows
                  if row["uri"] not in (PASSTHROUGH, ZAMVERB) and row["ardour_net_us"] > 0)
    base = next((row["ardour_us"] for row in rows if row["uri"] == PASSTHROUGH), None)
    me = next((row for row in rows if row["uri"] == r.self_uri), None)
    if fits:
        r.w(f"At block {b}, net of each host's own share, the paced figure is {fits[0]:.2f} to {fits[-1]:.2f} "
            f"of Ardour's (median {median(fits):.2f}, ZamVerb left out)"
            + (f"; for {r.self_name} {me['bench_net_us'] / me['ardour_net_us']:.2f}" if me else "") + ". "
            + (f"Ardour's own share is what its DSP window shows for a plug-in that only copies: "
               f"{base:.0f} us per cycle here." if base else "") + "\n")


def write_floor_parts(r, get):
    """Each part of the engine in a tight loop against its floor; returns
    `run(256)`'s time per 16-frame block."""
    r.w("## Floors of the engine's parts\n")
    r.w("`build/benchmarks/tessaron_micro_bench`, median of 9 repetitions in one shuffled order, one 16-sample block per "
        "iteration unless noted, default settings, hot caches (a tight loop), the instruction-set path this machine takes. Each floor keeps "
        "only what the part cannot shed (benchmarks/FloorBench.cpp): for the recursive processors the "
        "loop-carried chains (low-pass: subtract + fma per sample; high-pass: multiply + fma; vibrato: the "
        "oscillator's double-precision rotation, multiply + fma, and the all-pass state, subtract + fma), "
        "independent chains in one loop; for the network and the input section the ring reads and writes a "
        "block makes at a running engine's positions (loads folded into a bitwise OR, stores of a block in "
        "registers), nothing computed; for the audio stage the host buffers read and written. *Distance* is "
        "the part's time over its floor.\n")
    per_block_run = get("BM_Run/256") / 16
    input_now = get("BM_Predelay") + get("BM_Diffusers")
    stage_now = per_block_run - get("BM_ProcessBlock") - input_now
    floors = [
        ("Filters: 2 low-pass, 2 high-pass (`filterBlocks`)", get("BM_FilterBlocks"),
         get("BM_FloorFilterChains"), "4 chains side by side"),
        ("Vibratos: 2 (`vibratoBlocks`)", get("BM_VibratoBlocks"), get("BM_FloorVibratoChains"),
         f"of the distance, {get('BM_VibratoSincos'):.0f} ns are the two sincos per block"),
        ("Six processors as the engine runs them", get("BM_SixProcessorsSideBySide"), get("BM_FloorSixChains"),
         "all 6 chains in one loop"),
        ("Network without processors (`processBlock`)", get("BM_Network"), get("BM_FloorRingStreams"),
         "64 ring streams: 16 writes, 16 loop taps, 32 output taps"),
        ("Input section: predelay and 6 diffusers", input_now, get("BM_FloorInputStreams"), "14 ring streams"),
        ("Audio stage, smoothers, gate (`run` less the engine and input section)", stage_now,
         get("BM_FloorHostStreams/256") / 16, "3 host inputs read, 2 outputs written"),
    ]
    total_floor = get("BM_FloorSixChains") + get("BM_FloorRingStreams") + get("BM_FloorInputStreams") + \
        get("BM_FloorHostStreams/256") / 16
    floors.append(("Whole `run`, block 256, per 16 frames", per_block_run, total_floor,
                   "sum of the floors above (chains and streams not overlapped)"))
    r.w("| part | now, ns per block | floor, ns | distance | floor kernel |\n|---|---:|---:|---:|---|")
    for name, now, floor, note in floors:
        r.w(f"| {name} | {now:.1f} | {floor:.1f} | {now / floor:.2f}x | {note} |")
    r.w("")
    return per_block_run


def write_floor_cold(r, get):
    r.w("Cold: one host cycle of 256 frames after other work walked 2 MiB (the core's own caches gone) or "
        "32 MiB (everything from memory), timed alone. The floor makes the cycle's ring accesses (network and "
        "input section) and nothing else: block by block as the engine orders them; with every cache line of "
        "the cycle asked for at its start, so the misses overlap; or block by block with all rings in one "
        "region on 2 MiB pages (one TLB entry instead of one per 4 KiB page).\n")
    r.w("| after | `run(256)` now, us | streams, us | streams, cycle prefetched, us | streams, 2 MiB pages, us | "
        "distance to the lowest |\n|---:|---:|---:|---:|---:|---:|")
    for mb in (2, 32):
        now, seq, pre, huge = (get(f"{n}/{mb}") / 1e3 for n in (
            "BM_RunCold", "BM_FloorStreamsCold", "BM_FloorStreamsColdPrefetched", "BM_FloorStreamsColdHugePages"))
        r.w(f"| {mb} MiB | {now:.1f} | {seq:.1f} | {pre:.1f} | {huge:.1f} | {now / min(seq, pre, huge):.2f}x |")
    r.w("")


def write_floor_paced(r, get, per_block_run):
    """The whole floor in a host cycle, and where this plug-in would stand
    against the peers at it."""
    def paced(name, block, counter):
        return micro_counter(r.micro, f"{name}/8/{block}", counter)

    if any(math.isnan(paced("BM_RunAndFloorPaced", b, "ratio")) for b in r.host_blocks):
        return
    r.w("In a host cycle: cycles paced as `tessaron-bench --paced --evict 8` paces them (one cycle per "
        "period, sleeping to the next period on an absolute deadline, 8 MiB walked after each), median over "
        "400 cycles. The *whole floor* is what every block keeps whatever the code: its ring streams, the "
        "six chains and the two oscillators' sincos, one block after another so that they overlap; `run` "
        "and the whole floor take turns, each in a period of its own, and *floor / run* is the median of "
        "their same-round ratios. Beside them, as cycles of their own: the streams alone; as many cache "
        "lines (23 blocks written and 55 read per block) in two sequential runs instead of 78 streams at "
        "the lines' delays; the network's rings interleaved block by block (the 16 writes of a block one "
        "1 KiB run, every read stream then striding 1 KiB); and a cycle that touches nothing. *At the "
        "floor* is where this plug-in would stand against each peer of the host-like table above if `run` "
        "cost no more than the whole floor: floor / run times the same-round ratio there.\n")
    host_ratio = r.host_ratio
    peers = sorted({uri for b in host_ratio for uri in host_ratio[b]})
    names = {uri: host_ratio[b][uri][0] for b in host_ratio for uri in host_ratio[b]}
    r.w("| block | `run` now, us | whole floor, us | floor / run | streams alone, us | same lines in two runs, "
        "us | rings interleaved, us | nothing, us | "
        + " | ".join(f"x {names[u]} now | x {names[u]} at the floor" for u in peers) + " |\n"
        "|---:|---:|---:|---:|---:|---:|---:|---:|" + "---:|---:|" * len(peers))
    for b in r.host_blocks:
        share = paced("BM_RunAndFloorPaced", b, "ratio")
        cells = []
        for u in peers:
            ratio = host_ratio.get(b, {}).get(u, (None, float("nan")))[1]
            cells += [f"{ratio:.2f}", f"{ratio * share:.2f}"]
        r.w(f"| {b} | {paced('BM_RunAndFloorPaced', b, 'run_us'):.1f} | "
            f"{paced('BM_RunAndFloorPaced', b, 'floor_us'):.1f} | {share:.2f} | "
            f"{paced('BM_FloorStreamsPaced', b, 'streams_us'):.1f} | "
            f"{paced('BM_FloorLinesPaced', b, 'lines_us'):.1f} | "
            f"{paced('BM_FloorInterleavedPaced', b, 'interleaved_us'):.1f} | "
            f"{paced('BM_EmptyPaced', b, 'nothing_us'):.2f} | " + " | ".join(cells) + " |")
    r.w("")
    whole = get("BM_FloorWhole")
    r.w(f"Back to back the same whole floor costs {whole:.1f} ns per block against {per_block_run:.1f} for "
        f"`run(256)` ({per_block_run / whole:.2f}x); 15 ns/frame is {15 * 16:.0f} ns per block "
        f"({15 * 16 / whole:.2f}x the floor).\n")


def write_floors(r):
    if not r.micro:
        return
    t = micro_times(r.micro)

    def get(name):
        return t.get(name, float("nan"))

    per_block_run = write_floor_parts(r, get)
    write_floor_cold(r, get)
    write_floor_paced(r, get, per_block_run)


def write_tried(r):
    r.w(TRIED)


def write_wide(r):
    """The second voicing against the classic one, in a host and back to back."""
    if not (r.wide_host and r.wide_tight):
        return
    r.w("## Tessaron Wide\n")
    r.w("The second voicing against the classic one in the same rounds, one instance, noise, default settings: "
        "in a host (`--paced --evict 8`, blocks 256 and 64) and back to back (block 256); both with their dry "
        "path at its default (`--keep-dry`).\n")
    r.w("| measure | Tessaron | Tessaron Wide | Wide x classic |\n|---|---:|---:|---:|")
    rows = hostlike_rows(r.wide_host, 1)
    classic, wide = (rows.get(u, {}) for u in (r.wide_host["plugins"][0]["uri"], WIDE))
    for b in sorted(classic, reverse=True):
        if b in wide:
            ratio = same_round_ratio(wide[b], classic[b])
            r.w(f"| in a host, block {b}: us per cycle (median) | {classic[b]['cpu_us_median']:.1f} | "
                f"{wide[b]['cpu_us_median']:.1f} | {ratio:.2f} |")
            r.goal(f"Tessaron Wide in a host, block {b}: at most 1.5x the classic voicing", f"{ratio:.2f}x",
                   ratio <= 1.5)
    c, x = r.wide_tight["plugins"][0], next((p for p in r.wide_tight["plugins"] if p["uri"] == WIDE), None)
    if x:
        ratio = x["ratio_to_reference_median"]
        r.w(f"| back to back, block 256: ns/frame (median) | {c['ns_per_frame_median']:.2f} | "
            f"{x['ns_per_frame_median']:.2f} | {ratio:.2f} |")
        r.goal("Tessaron Wide back to back, block 256: at most 1.5x the classic voicing", f"{ratio:.2f}x",
               ratio <= 1.5)
    r.w("")


def write_tight_intro(r):
    r.w("## Tight loop\n")
    r.w("`run` back to back: interleaved rounds of 2 s of audio ({} rounds), timed by the thread's CPU clock "
        "around each plug-in's cycle loop. Here Tessaron's rings stay in the caches, which a host does not "
        "give it (see above).\n".format(r.rounds))
    r.w("The host gives each plug-in URID map and unmap, options (block lengths, sequence size, sample rate), "
        "bounded block length and a worker that runs synchronously, restores a default state where the plug-in "
        "declares one, feeds left/right noise (or silence, or music) to the first two audio inputs and silence to "
        "any others, and connects every other port (atom ports to empty sequences). Before timing, every plug-in "
        "is tried once in a child process, so one that crashes is skipped with a message instead of ending the "
        "run. The pass-through is the project's own trivial plug-in (tools/bench/passthrough/): its figure is "
        "the cost of a run() call that only copies the audio.\n")
    r.w("Reproduce: `bash scripts/bench/run.sh` (installs the peers from scripts/deps/bench.txt, builds, runs the "
        "commands below and rewrites this file and docs/images/bench.png). Single runs, e.g.\n")
    r.w("```\nbuild/tools/bench/tessaron-bench --paced --evict 8 --block 256,64 passthrough --peers\n"
        "build/tools/bench/tessaron-bench --paced --evict 8 --instances 64 --block 256 passthrough --peers\n"
        "build/tools/bench/tessaron-bench --block 256 --signal noise passthrough --peers\n"
        "build/tools/bench/tessaron-bench --block 256,64,16\n"
        "build/tools/bench/tessaron-bench --signal silence --ref passthrough passthrough --peers\n"
        "build/tools/bench/tessaron-bench --instances 64 --seconds 1 --rounds 20\n"
        "build/tools/bench/tessaron-bench --spike 32\n"
        "build/benchmarks/tessaron_micro_bench\n```\n")
    r.w("![ns per frame, log scale](images/bench.png)\n")


def write_noise_256(r):
    """Noise at block 256, and the cost goals against the peers."""
    if not r.n256:
        return
    u = by_uri(r.n256)
    me = r.n256["plugins"][0]
    r.w(f"### Noise, block 256\n\n{table(r.n256, 'ratio to ' + r.self_name)}\n")
    dry = [f"{p['name']} `{p['dry_control']}`" for p in r.n256["plugins"] if p["dry_control"]]
    if dry:
        r.w("Dry paths switched off: " + "; ".join(dry) + ". Where a peer has a wet/dry blend instead of a dry "
            "level, the blend is fully wet.\n")
    cheap = [u[x] for x in (SWH_PLATE, SWH_GVERB) if x in u]
    if cheap:
        c = min(cheap, key=lambda p: p["ratio_to_reference_median"])
        ratio = c["ratio_to_reference_median"]
        r.goal("Block 256: at most 1/6 the cost of the cheapest swh tail reverb", f"1/{fmt(ratio)} of {c['name']}",
               ratio >= 6)
    if DRAGONFLY_HALL in u:
        ratio = u[DRAGONFLY_HALL]["ratio_to_reference_median"]
        r.goal("Block 256: at most 1/50 the cost of Dragonfly Hall", f"1/{fmt(ratio)}", ratio >= 50)
    r.goal("Tight loop, noise, block 256: at most 15 ns/frame", f"{me['ns_per_frame_median']:.2f} ns/frame",
           me["ns_per_frame_median"] <= 15)
    r.goal("Aim: within 2x of the 2-2.6 ns/frame limit (<= 5.2 ns/frame)",
           f"{me['ns_per_frame_median']:.2f} ns/frame (p10 {me['ns_per_frame_p10']:.2f})",
           me["ns_per_frame_median"] <= 5.2)


def write_noise_small_blocks(r):
    if not (r.n64 or r.n16):
        return
    r.w("### Noise, blocks 64 and 16\n")
    for run in (r.n64, r.n16):
        if run:
            r.w(f"Block {run['plugins'][0]['block']}:\n\n{table(run, 'ratio to ' + r.self_name)}\n")
    # A peer whose cost per frame moves by 3x or more with the block size
    # is doing different work, not the same work at another speed.
    base = by_uri(r.n256)
    for run in (r.n64, r.n16):
        for uri, p in by_uri(run).items():
            if uri in base and uri != PASSTHROUGH:
                f = p["ns_per_frame_median"] / base[uri]["ns_per_frame_median"]
                if f > 3 or f < 1 / 3:
                    r.w(f"{p['name']} at block {p['block']} costs {f:.3g}x its block-256 figure per frame: its "
                        "work depends on the host's block length (a convolution partitioned by it, or skipped "
                        "below some length), so that figure does not compare like with like.\n")


def write_block_sizes(r):
    if not r.blocks:
        return
    r.w(f"### {r.self_name} at three block sizes, same rounds\n\n"
        f"{table(r.blocks, 'ratio to block ' + str(r.blocks['plugins'][0]['block']))}\n")
    for p in r.blocks["plugins"][1:]:
        ratio = p["ratio_to_reference_median"]
        r.goal(f"Block {p['block']}: at most 1.2x the block-256 cost per frame", f"{ratio:.3f}x", ratio <= 1.2)


def write_silence(r):
    if not r.silence:
        return
    r.w(f"### Digital silence, block 256 (ratios to the pass-through)\n\n"
        f"{table(r.silence, 'ratio to pass-through')}\n")
    ratio = r.silence["plugins"][0]["ratio_to_reference_median"]
    r.goal("Silence: at most 1.5x a trivial pass-through", f"{ratio:.2f}x", ratio <= 1.5)


def write_music(r):
    if not r.music:
        return
    r.w("### Music with digital-silence gaps, block 256\n\n"
        "An 8 s loop of plucked notes in two phrases (0-3 s and 3.5-5 s) with digital silence between them.\n\n"
        f"{table(r.music, 'ratio to ' + r.self_name)}\n")


def write_instances(r):
    inst = r.inst
    if not inst:
        return
    rtf = inst["per_instance_realtime_factor"]
    n = inst["instances"]
    r.w(f"### {n} instances, seeded random settings, block {inst['block']}\n")
    r.w(f"{inst['rounds']} rounds. Each round runs one default instance alone, then all {n} cycle by cycle (as a "
        "host runs its tracks), then each of them alone. The per-instance figures within the ensemble come from a "
        "monotonic clock read around each call (about 30 ns), the totals from the thread CPU clock.\n")
    r.w("| figure | value |\n|---|---:|")
    r.w(f"| single instance, default settings | {inst['single_ns_per_frame']:.2f} ns/frame |")
    r.w(f"| all {n}, per instance-frame | {inst['per_instance_ns_per_frame']:.2f} ns/frame |")
    r.w(f"| per instance-frame vs real time | {rtf:.0f}x (all {n} together: {rtf / n:.2f}x real time) |")
    r.w(f"| slowest instance / single instance (same-round median, per-call clock) | "
        f"{inst['slowest_over_single_median']:.3f} |")
    r.w(f"| slowest instance run alone / single instance (same-round median, thread CPU) | "
        f"{inst['slowest_alone_over_single_median']:.3f} |")
    r.w(f"| instantiate, median / max | {sorted(inst['instantiate_ns'])[len(inst['instantiate_ns']) // 2] / 1e3:.0f} us"
        f" / {max(inst['instantiate_ns']) / 1e3:.0f} us |\n")
    r.goal(f"{n} instances: at least {n}x lower cost per instance-frame than real time", f"{rtf:.0f}x", rtf >= n)
    r.goal("No instance slower than 1.2x the single-instance figure", f"{inst['slowest_over_single_median']:.3f}x",
           inst["slowest_over_single_median"] <= 1.2)


def write_spike(r):
    spike = r.spike
    if not spike:
        return
    ratio = spike["worst_offset_median_ns"] / spike["ordinary_call_ns"]
    r.w(f"## Layout change (size, spread, bulge every {spike['every_cycles']} cycles), block {spike['block']}\n")
    r.w("The three geometry controls jump to seeded random values within their ranges.")
    r.w("Per-call monotonic clock. The worst call is the worst position after a change, taking the median over "
        f"all {spike['changes']} changes, so a stray interrupt does not count as a spike; the single worst call "
        "is shown as well, next to the single worst call of an instance whose layout never changes.\n")
    r.w("| figure | value |\n|---|---:|")
    r.w(f"| ordinary call | {spike['ordinary_call_ns'] / 1e3:.1f} us |")
    r.w(f"| worst call after a change (median over changes, {spike['worst_offset']} cycles after it) | "
        f"{spike['worst_offset_median_ns'] / 1e3:.1f} us = {ratio:.2f}x |")
    r.w(f"| single worst call with changes / without | {spike['worst_call_ns'] / spike['ordinary_call_ns']:.2f}x / "
        f"{spike['worst_call_without_changes_ns'] / spike['ordinary_call_ns']:.2f}x |\n")
    r.goal("Layout change: worst call at most 10x an ordinary call", f"{ratio:.2f}x", ratio <= 10)


def write_memory(r):
    if not r.memory:
        return
    r.w("## Memory and instantiate time per instance\n")
    r.w("Memory held after instantiate and activate: heap from glibc's allocator statistics, resident from the "
        "process's resident set (every instance kept alive, so no freed page is handed out again). The engine "
        "record, the vibrato rings and the rings of the network, the predelay and the diffusers (and the Wide "
        "voicing's early ring) lie in one zeroed region; outside it only the instance record (1.2 KiB, Wide "
        "2.4 KiB). A region of 1 MiB or more (from 30.6 kHz, Wide 28.9 kHz) lies on 2 MiB boundaries, a whole "
        "number of 2 MiB long, offered to the kernel for huge pages, so that after other work the cycle's ring "
        "streams and state share one TLB entry: 2 MiB at 44.1 and 48 kHz, 4 MiB at 96 kHz, 8 MiB at 192 kHz, all "
        "of it resident (at most twice what the region needs), and the heap figure also counts the address "
        "space the allocator reserves to align it (up to 2 MiB more), which is never touched. A smaller region "
        "takes ordinary pages and only what it needs, so below 30 kHz memory follows the rate (in a huge page "
        "an 8 kHz instance held 2.1 MB resident instead of 0.35 MB). In the host-like benchmark (paced, 8 MiB "
        "walked between cycles, 10 to 12 interleaved runs of each build) ordinary pages cost 7 % more per cycle "
        "at 48 kHz (median of the paired ratios; single runs spread by 20 %), while at 16 kHz huge pages "
        "measured no faster.\n")
    wide_rates = {m["rate"]: m for m in r.memory_wide["rates"]} if r.memory_wide else {}
    head, rule = "| rate | heap | resident | instantiate |", "|---:|---:|---:|---:|"
    if wide_rates:
        head += " Wide heap | Wide resident |"
        rule += "---:|---:|"
    r.w(head + "\n" + rule)

    def resident(m):
        return f"{m['resident_bytes']:,}" if "resident_bytes" in m else "-"

    for m in r.memory["rates"]:
        row = f"| {m['rate'] / 1000:g} kHz | {m['heap_bytes']:,} | {resident(m)} | {m['instantiate_ns'] / 1e3:.0f} us |"
        if wide_rates:
            mw = wide_rates.get(m["rate"])
            row += f" {mw['heap_bytes']:,} | {resident(mw)} |" if mw else " - | - |"
        r.w(row)
    r.w("")


def write_goals(r):
    if not r.goals:
        return
    r.w("## Goals\n\n| goal | measured | |\n|---|---|---|")
    for g in r.goals:
        r.w(f"| {g[0]} | {g[1]} | {g[2]} |")
    r.w("")


# The sections in the order they appear; the goals table gathers what the
# ones before it measured, and the floors read the host-like ratios.
SECTIONS = (write_header, write_host, write_calibration, write_floors, write_tried, write_wide, write_tight_intro,
            write_noise_256, write_noise_small_blocks, write_block_sizes, write_silence, write_music,
            write_instances, write_spike, write_memory, write_goals)


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--dir", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--rounds", default="50")
    args = ap.parse_args()
    r = Report(args.dir, args.rounds)
    for section in SECTIONS:
        section(r)
    with open(args.out, "w") as f:
        f.write("\n".join(r.out))


if __name__ == "__main__":
    main()
