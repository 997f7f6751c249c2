#!/usr/bin/env python3
"""Measures every preset's impulse response and prints a Markdown table.

Renders each preset with `tessaron-render --impulse-response` (wet only) and
runs the impulse-response report on it, then prints label, broadband RT60
(T30), EDT, the 500 Hz and 4 kHz RT60 and the time the echo density first
reaches 0.95.

Usage: preset_table.py [--render PATH] [--out DIR] [--rate HZ]
"""

import argparse
import json
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def presets(render):
    listing = subprocess.run([render, "--list"], check=True, capture_output=True, text=True).stdout
    after = listing.split("\npresets:", 1)[1]
    return re.findall(r"^  (.+?)\s+<(\S+)>$", after, re.MULTILINE)


def figures(render, out_dir, name, rate, extra):
    wav = os.path.join(out_dir, name + ".wav")
    js = os.path.join(out_dir, name + ".json")
    subprocess.run([render, "--impulse-response", wav, "--rate", str(rate)] + extra,
                   check=True, capture_output=True)
    subprocess.run([sys.executable, os.path.join(HERE, "ir_report.py"), wav, "--json", js,
                    "--png", os.path.join(out_dir, name + ".png")],
                   check=True, capture_output=True)
    with open(js) as f:
        return json.load(f)


def cell(v):
    return "n/a" if v is None else f"{v:.2f}"


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--render", default=os.path.join(ROOT, "build", "tools", "render", "tessaron-render"))
    p.add_argument("--out", default=os.path.join(ROOT, "build", "preset-ir"))
    p.add_argument("--rate", type=int, default=48000)
    args = p.parse_args()
    os.makedirs(args.out, exist_ok=True)
    rows = [("(defaults)", "defaults", [])]
    rows += [(label, uri.rsplit("#", 1)[-1], ["--preset", uri]) for label, uri in presets(args.render)]
    print("| Preset | decay setting (s) | RT60 T30 (s) | EDT (s) | RT60 500 Hz (s) | RT60 4 kHz (s) | echo density 0.95 at (ms) |")
    print("|---|---|---|---|---|---|---|")
    for label, name, extra in rows:
        r = figures(args.render, args.out, name, args.rate, extra)
        bands = {b["band"]: b for b in r["bands"]}
        mixing = r["mixing_time_s"]
        decay = decay_setting(args.out, name)
        print(f"| {label} | {decay} | {cell(bands['broadband']['t30_s'])} | "
              f"{cell(bands['broadband']['edt_s'])} | {cell(bands['500 Hz']['t30_s'])} | "
              f"{cell(bands['4 kHz']['t30_s'])} | "
              f"{'n/a' if mixing is None else round(1000 * mixing)} |")


def decay_setting(out_dir, name):
    """The preset's decay control, read back from presets.ttl."""
    if name == "defaults":
        return "3"
    with open(os.path.join(ROOT, "bundle", "presets.ttl")) as f:
        text = f.read()
    block = text.split("#" + name + ">", 1)[1].split("\n\n", 1)[0]
    m = re.search(r'"decay" ; pset:value ([0-9.]+)', block)
    return m.group(1).rstrip("0").rstrip(".") if m else "?"


if __name__ == "__main__":
    main()
