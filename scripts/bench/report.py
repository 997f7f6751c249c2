#!/usr/bin/env python3
"""Writes docs/performance.md from the JSON files of scripts/bench/run.sh."""
import argparse
import datetime
import json
import os
import platform
import subprocess

SWH_PLATE = "http://plugin.org.uk/swh-plugins/plate"
SWH_GVERB = "http://plugin.org.uk/swh-plugins/gverb"
DRAGONFLY_HALL = "https://github.com/michaelwillis/dragonfly-reverb"
PASSTHROUGH = "https://tessaron.org/lv2/bench-passthrough"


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


def by_uri(run):
    return {p["uri"]: p for p in run["plugins"]} if run else {}


def verdict(ok):
    return "met" if ok else "**not met**"


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--dir", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--rounds", default="50")
    args = ap.parse_args()
    d = args.dir
    n256, n64, n16 = (load(d, f"noise-{b}.json") for b in (256, 64, 16))
    blocks, silence, music = load(d, "blocks.json"), load(d, "silence-256.json"), load(d, "music-256.json")
    inst, spike, memory = load(d, "instances.json"), load(d, "spike.json"), load(d, "memory.json")
    model, cores, sockets, threads, compiler = machine()
    self_name = n256["plugins"][0]["name"] if n256 else "Tessaron"
    first_json = os.path.join(d, "noise-256.json")
    stamp = os.path.getmtime(first_json) if os.path.exists(first_json) else None
    measured = datetime.datetime.fromtimestamp(stamp, datetime.timezone.utc) if stamp else \
        datetime.datetime.now(datetime.timezone.utc)

    out = []
    w = out.append
    w("# Performance\n")
    w(f"Measured with `tessaron-bench` (tools/bench/), the project's own LV2 host on lilv. Every plug-in runs in "
      f"one process, in interleaved rounds of 2 s of audio ({args.rounds} rounds, the starting plug-in rotating "
      "each round), timed by the thread's CPU clock around its cycle loop. Peers run at their default settings "
      f"with their dry path switched off where they have a control for it; {self_name} runs at its default "
      "settings. 48 kHz.\n")
    w("The host gives each plug-in URID map and unmap, options (block lengths, sequence size, sample rate), "
      "bounded block length and a worker that runs synchronously, restores a default state where the plug-in "
      "declares one, feeds left/right noise (or silence, or music) to the first two audio inputs and silence to "
      "any others, and connects every other port (atom ports to empty sequences). Before timing, every plug-in "
      "is tried once in a child process, so one that crashes is skipped with a message instead of ending the "
      "run. The pass-through is the project's own trivial plug-in (tools/bench/passthrough/): its figure is "
      "the cost of a run() call that only copies the audio.\n")
    w("**Only ratios from one run are comparable.** Absolute times on a shared machine drift by up to about 2x "
      "from run to run; the *ratio* columns are medians of same-round ratios, which hold still. Compare figures "
      "across tables only as ratios to a plug-in measured in the same table.\n")
    w("Machine: " + f"{model}, {cores} logical CPUs ({sockets} socket(s), {threads} thread(s) per core), "
      f"{platform.system()} {platform.release()}, {compiler}. "
      f"Measured {measured:%Y-%m-%d %H:%M} UTC.\n")
    w("Reproduce: `bash scripts/bench/run.sh` (installs the peers from scripts/deps/bench.txt, builds, runs the "
      "commands below and rewrites this file and docs/images/bench.png). Single runs, e.g.\n")
    w("```\nbuild/tools/bench/tessaron-bench --block 256 --signal noise passthrough --peers\n"
      "build/tools/bench/tessaron-bench --block 256,64,16\n"
      "build/tools/bench/tessaron-bench --signal silence --ref passthrough passthrough --peers\n"
      "build/tools/bench/tessaron-bench --instances 64 --seconds 1 --rounds 20\n"
      "build/tools/bench/tessaron-bench --spike 32\n```\n")
    w("![ns per frame, log scale](images/bench.png)\n")

    goals = []
    if n256:
        u = by_uri(n256)
        me = n256["plugins"][0]
        w(f"## Noise, block 256\n\n{table(n256, 'ratio to ' + self_name)}\n")
        dry = [f"{p['name']} `{p['dry_control']}`" for p in n256["plugins"] if p["dry_control"]]
        if dry:
            w("Dry paths switched off: " + "; ".join(dry) + ". Where a peer has a wet/dry blend instead of a dry "
              "level, the blend is fully wet.\n")
        cheap = [u[x] for x in (SWH_PLATE, SWH_GVERB) if x in u]
        if cheap:
            c = min(cheap, key=lambda p: p["ratio_to_reference_median"])
            r = c["ratio_to_reference_median"]
            goals.append((f"Block 256: at most 1/6 the cost of the cheapest swh tail reverb",
                          f"1/{fmt(r)} of {c['name']}", verdict(r >= 6)))
        if DRAGONFLY_HALL in u:
            r = u[DRAGONFLY_HALL]["ratio_to_reference_median"]
            goals.append(("Block 256: at most 1/50 the cost of Dragonfly Hall", f"1/{fmt(r)}", verdict(r >= 50)))
        goals.append(("Aim: within 2x of the 2-2.6 ns/frame limit (<= 5.2 ns/frame)",
                      f"{me['ns_per_frame_median']:.2f} ns/frame (p10 {me['ns_per_frame_p10']:.2f})",
                      verdict(me["ns_per_frame_median"] <= 5.2)))
    if n64 or n16:
        w("## Noise, blocks 64 and 16\n")
        for run in (n64, n16):
            if run:
                w(f"Block {run['plugins'][0]['block']}:\n\n{table(run, 'ratio to ' + self_name)}\n")
        # A peer whose cost per frame moves by 3x or more with the block size
        # is doing different work, not the same work at another speed.
        base = by_uri(n256)
        for run in (n64, n16):
            for uri, p in by_uri(run).items():
                if uri in base and uri != PASSTHROUGH:
                    f = p["ns_per_frame_median"] / base[uri]["ns_per_frame_median"]
                    if f > 3 or f < 1 / 3:
                        w(f"{p['name']} at block {p['block']} costs {f:.3g}x its block-256 figure per frame: its "
                          "work depends on the host's block length (a convolution partitioned by it, or skipped "
                          "below some length), so that figure does not compare like with like.\n")
    if blocks:
        w(f"## {self_name} at three block sizes, same rounds\n\n"
          f"{table(blocks, 'ratio to block ' + str(blocks['plugins'][0]['block']))}\n")
        for p in blocks["plugins"][1:]:
            r = p["ratio_to_reference_median"]
            goals.append((f"Block {p['block']}: at most 1.2x the block-256 cost per frame", f"{r:.3f}x",
                          verdict(r <= 1.2)))
    if silence:
        w(f"## Digital silence, block 256 (ratios to the pass-through)\n\n"
          f"{table(silence, 'ratio to pass-through')}\n")
        me = silence["plugins"][0]
        r = me["ratio_to_reference_median"]
        goals.append(("Silence: at most 1.5x a trivial pass-through", f"{r:.2f}x", verdict(r <= 1.5)))
    if music:
        w("## Music with digital-silence gaps, block 256\n\n"
          "An 8 s loop of plucked notes in two phrases (0-3 s and 3.5-5 s) with digital silence between them.\n\n"
          f"{table(music, 'ratio to ' + self_name)}\n")
    if inst:
        rtf = inst["per_instance_realtime_factor"]
        n = inst["instances"]
        w(f"## {n} instances, seeded random settings, block {inst['block']}\n")
        w(f"{inst['rounds']} rounds. Each round runs one default instance alone, then all {n} cycle by cycle (as a "
          "host runs its tracks), then each of them alone. The per-instance figures within the ensemble come from a "
          "monotonic clock read around each call (about 30 ns), the totals from the thread CPU clock.\n")
        w("| figure | value |\n|---|---:|")
        w(f"| single instance, default settings | {inst['single_ns_per_frame']:.2f} ns/frame |")
        w(f"| all {n}, per instance-frame | {inst['per_instance_ns_per_frame']:.2f} ns/frame |")
        w(f"| per instance-frame vs real time | {rtf:.0f}x (all {n} together: {rtf / n:.2f}x real time) |")
        w(f"| slowest instance / single instance (same-round median, per-call clock) | "
          f"{inst['slowest_over_single_median']:.3f} |")
        w(f"| slowest instance run alone / single instance (same-round median, thread CPU) | "
          f"{inst['slowest_alone_over_single_median']:.3f} |")
        w(f"| instantiate, median / max | {sorted(inst['instantiate_ns'])[len(inst['instantiate_ns']) // 2] / 1e3:.0f} us"
          f" / {max(inst['instantiate_ns']) / 1e3:.0f} us |\n")
        goals.append((f"{n} instances: at least {n}x lower cost per instance-frame than real time", f"{rtf:.0f}x",
                      verdict(rtf >= n)))
        goals.append(("No instance slower than 1.2x the single-instance figure",
                      f"{inst['slowest_over_single_median']:.3f}x", verdict(inst["slowest_over_single_median"] <= 1.2)))
    if spike:
        r = spike["worst_offset_median_ns"] / spike["ordinary_call_ns"]
        w(f"## Layout change (size, spread, bulge every {spike['every_cycles']} cycles), block {spike['block']}\n")
        w("The three geometry controls jump to seeded random values within their ranges.")
        w("Per-call monotonic clock. The worst call is the worst position after a change, taking the median over "
          f"all {spike['changes']} changes, so a stray interrupt does not count as a spike; the single worst call "
          "is shown as well, next to the single worst call of an instance whose layout never changes.\n")
        w("| figure | value |\n|---|---:|")
        w(f"| ordinary call | {spike['ordinary_call_ns'] / 1e3:.1f} us |")
        w(f"| worst call after a change (median over changes, {spike['worst_offset']} cycles after it) | "
          f"{spike['worst_offset_median_ns'] / 1e3:.1f} us = {r:.2f}x |")
        w(f"| single worst call with changes / without | {spike['worst_call_ns'] / spike['ordinary_call_ns']:.2f}x / "
          f"{spike['worst_call_without_changes_ns'] / spike['ordinary_call_ns']:.2f}x |\n")
        goals.append(("Layout change: worst call at most 10x an ordinary call", f"{r:.2f}x", verdict(r <= 10)))
    if memory:
        w("## Memory and instantiate time per instance\n")
        w("Heap held after instantiate and activate (glibc allocator statistics).\n")
        w("| rate | bytes | instantiate |\n|---:|---:|---:|")
        for m in memory["rates"]:
            w(f"| {m['rate'] / 1000:g} kHz | {m['heap_bytes']:,} | {m['instantiate_ns'] / 1e3:.0f} us |")
        w("")
    if goals:
        w("## Goals\n\n| goal | measured | |\n|---|---|---|")
        for g in goals:
            w(f"| {g[0]} | {g[1]} | {g[2]} |")
        w("")
    with open(args.out, "w") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main()
