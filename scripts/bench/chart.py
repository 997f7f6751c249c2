#!/usr/bin/env python3
"""Bar chart of tessaron-bench results: ns per frame of every plug-in, one bar
per run (JSON file from `tessaron-bench --json`), log scale. The first run's
bars carry their same-round ratio to that run's reference plug-in.

Usage: chart.py --out bench.png RUN.json [RUN.json ...]
"""
import argparse
import json

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", required=True)
    ap.add_argument("runs", nargs="+")
    args = ap.parse_args()

    runs = []
    for path in args.runs:
        with open(path) as f:
            runs.append(json.load(f))
    # Plug-ins in the first run's order; later runs may lack some.
    order, names = [], {}
    for run in runs:
        for p in run["plugins"]:
            if p["uri"] not in names:
                order.append(p["uri"])
                names[p["uri"]] = p["name"]

    n_runs = len(runs)
    height = 0.8 / n_runs
    fig, ax = plt.subplots(figsize=(10, 0.45 * len(order) * max(2, n_runs) / 2 + 1.6))
    colours = plt.rcParams["axes.prop_cycle"].by_key()["color"]
    ref0 = runs[0]["plugins"][runs[0]["reference"]]["name"]
    for r, run in enumerate(runs):
        by_uri = {p["uri"]: p for p in run["plugins"]}
        ys, xs = [], []
        for i, uri in enumerate(order):
            if uri in by_uri:
                ys.append(i + (r - (n_runs - 1) / 2) * height)
                xs.append(by_uri[uri]["ns_per_frame_median"])
        label = run.get("label") or f"{run['signal']}"
        ax.barh(ys, xs, height=height * 0.95, color=colours[r % len(colours)], label=label)
        if r == 0:
            for y, uri in zip(ys, [u for u in order if u in by_uri]):
                p = by_uri[uri]
                ax.text(p["ns_per_frame_median"] * 1.08, y, f"{p['ratio_to_reference_median']:.3g}x",
                        va="center", fontsize=8)
    ax.set_yticks(range(len(order)))
    ax.set_yticklabels([names[u] for u in order])
    ax.invert_yaxis()
    ax.set_xscale("log")
    widest = max(p["ns_per_frame_median"] for run in runs for p in run["plugins"])
    ax.set_xlim(right=widest * 2.5)  # room for the ratio labels
    ax.set_xlabel("CPU time per stereo frame, ns (median over rounds; log scale)")
    first = runs[0]
    ax.set_title(f"tessaron-bench, {first['rate'] / 1000:g} kHz, {first['cpu']}\n"
                 f"labels: cost relative to {ref0} in the same rounds ({runs[0].get('label', '')})",
                 fontsize=10)
    ax.grid(axis="x", which="both", alpha=0.3)
    ax.legend(loc="upper center", bbox_to_anchor=(0.5, -0.07), ncol=min(n_runs, 4), fontsize=8, frameon=False)
    fig.tight_layout()
    fig.savefig(args.out, dpi=110)


if __name__ == "__main__":
    main()
