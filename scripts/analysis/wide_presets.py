#!/usr/bin/env python3
"""Wet levels for the Tessaron Wide presets: each factory preset's wet
loudness on both voicings, and the Wide wet level that gives the classic
preset's loudness.

The two voicings are equally loud at the defaults, but their loudness
follows the controls differently (decay, size and diffusion change the
Wide voicing's early/late balance otherwise than the classic network's
level). Each classic preset's values
(bundle/presets.ttl) are rendered through both plug-ins with `--set`, on the
pink noise and with the loudness measure of preset_table.py (40 s, both
inputs, dry off, BS.1770 over the last 20 s against the input). A Wide
preset of the same name takes the classic values with `wet` moved by the
difference, rounded to 0.5 dB; where the difference rounds to 0 the classic
preset serves both. A Wide copy may set its own `width`, `size` and
`spread` (WIDE_OWN): the Wide renders take those from the Wide copy.

Usage: wide_presets.py [--render PATH] [--out DIR]   (LV2_PATH: the build's lv2 folder)
"""

import argparse
import os
import re
import subprocess
import sys

import numpy as np
from scipy.io import wavfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
import loudness  # noqa: E402
import preset_table  # noqa: E402

CLASSIC = "https://tessaron.org/lv2/tessaron"
WIDE = "https://tessaron.org/lv2/tessaron-wide"
# The settings a Wide copy of a preset may hold apart from its classic twin
# (Wide's tail is decorrelated already, so it needs no width above 100 %).
WIDE_OWN = ("width", "size", "spread")


def presets(uri_tag="@TESSARON_URI@"):
    """(name, label, values) of every preset that applies to the voicing
    whose URI placeholder is uri_tag."""
    with open(os.path.join(ROOT, "bundle", "presets.ttl")) as f:
        text = f.read()
    found = []
    for block in text.split("\n\n"):
        m = re.search(r"<https://tessaron.org/lv2/presets#(\w+)>", block)
        if not m or f"<{uri_tag}>" not in block:
            continue
        label = re.search(r'rdfs:label "([^"]*)"', block).group(1)
        values = dict(re.findall(r'"(\w+)" ; pset:value (-?[0-9.]+)', block))
        found.append((m.group(1), label, values))
    return found


def wet_lu(render, plugin, noise, noise_in, values, out):
    sets = []
    for symbol, value in values.items():
        sets += ["--set", f"{symbol}={value}"]
    subprocess.run([render, noise, out, "--plugin", plugin, "--tail", "0"] + sets + ["--set", "dry=-60"],
                   check=True, capture_output=True)
    y, _ = preset_table.read(out)
    return loudness.integrated(y[int(preset_table.SETTLED_SECONDS * preset_table.RATE):],
                               preset_table.RATE) - noise_in


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--render", default=os.path.join(ROOT, "build", "tools", "render", "tessaron-render"))
    p.add_argument("--out", default=os.path.join(ROOT, "build", "wide-presets"))
    args = p.parse_args()
    os.makedirs(args.out, exist_ok=True)
    rate = preset_table.RATE
    noise = preset_table.pink_noise(preset_table.NOISE_SECONDS)
    noise_path = os.path.join(args.out, "pink-noise.wav")
    wavfile.write(noise_path, rate, noise)
    pair = np.stack([noise, noise], axis=1).astype(np.float64)
    noise_in = loudness.integrated(pair[int(preset_table.SETTLED_SECONDS * rate):], rate)
    out = os.path.join(args.out, "out.wav")

    print("| preset | wet (dB) | classic (LU) | Wide at the same wet (LU) | Wide wet (dB) | Wide (LU) |")
    print("|---|---|---|---|---|---|")
    wide_copies = {label: values for _, label, values in presets("@TESSARON_WIDE_URI@")}
    for name, label, values in presets():
        own = {k: v for k, v in wide_copies.get(label, {}).items() if k in WIDE_OWN}
        classic = wet_lu(args.render, CLASSIC, noise_path, noise_in, values, out)
        wide = wet_lu(args.render, WIDE, noise_path, noise_in, dict(values, **own), out)
        wet = float(values["wet"])
        matched = wet + round(2.0 * (classic - wide)) / 2.0
        again = wet_lu(args.render, WIDE, noise_path, noise_in, dict(values, **own, wet=f"{matched:g}"), out)
        print(f"| {label} | {wet:g} | {classic:+.1f} | {wide:+.1f} | {matched:g} | {again:+.1f} |")


if __name__ == "__main__":
    main()
