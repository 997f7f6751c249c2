#!/usr/bin/env python3
"""Compares Ardour's DSP statistics with tessaron-bench --paced, per plug-in.

Both figures are mean wall time of one run() call per cycle, in us. Each
host adds its own cost around the call (Ardour: port and buffer mapping;
tessaron-bench: two clock reads), which the pass-through shows; the "net"
columns take it out."""
import json
import statistics
import sys

PASSTHROUGH = "https://tessaron.org/lv2/bench-passthrough"


def rows(ardour_path, bench_path):
    with open(ardour_path) as f, open(bench_path) as g:
        return rows_from(json.load(f), json.load(g))


def rows_from(ardour_run, bench_run):
    """One row per plug-in both hosts ran."""
    ardour = {p["uri"]: p for p in ardour_run["plugins"] if p["mean_us"]}
    bench = {p["uri"]: p for p in bench_run["plugins"]}
    a0 = statistics.median(ardour[PASSTHROUGH]["mean_us"]) if PASSTHROUGH in ardour else 0.0
    b0 = bench[PASSTHROUGH]["wall_us_mean"] if PASSTHROUGH in bench else 0.0
    out = []
    for uri, a in ardour.items():
        if uri not in bench:
            continue
        b = bench[uri]
        am = statistics.median(a["mean_us"])
        out.append({"uri": uri, "name": b["name"], "block": b["block"], "ardour_us": am,
                    "ardour_rounds_us": a["mean_us"], "bench_us": b["wall_us_mean"],
                    "bench_cpu_median_us": b["cpu_us_median"], "tight_us": b["tight_us"],
                    "ardour_net_us": am - a0, "bench_net_us": b["wall_us_mean"] - b0})
    return out


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: calibrate.py ardour-BLOCK.json calibrate-BLOCK.json")
    data = rows(sys.argv[1], sys.argv[2])
    print(f"{'plug-in':<28} {'Ardour':>8} {'paced':>8} {'ratio':>6} {'Ardour net':>11} {'paced net':>10} "
          f"{'ratio':>6} {'tight':>7}")
    for r in data:
        ratio = r["bench_us"] / r["ardour_us"] if r["ardour_us"] else float("nan")
        net = r["bench_net_us"] / r["ardour_net_us"] if r["ardour_net_us"] > 0 else float("nan")
        print(f"{r['name'][:28]:<28} {r['ardour_us']:8.1f} {r['bench_us']:8.1f} {ratio:6.2f} "
              f"{r['ardour_net_us']:11.1f} {r['bench_net_us']:10.1f} {net:6.2f} {r['tight_us']:7.1f}")
    print("us per cycle, mean wall time of run(); Ardour: median over rounds of its DSP statistics' mean;\n"
          "net: less the pass-through's figure in the same host; tight: tessaron-bench back to back.")


if __name__ == "__main__":
    main()
