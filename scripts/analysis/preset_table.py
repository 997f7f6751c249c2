#!/usr/bin/env python3
"""Measures every preset and prints the README's two Markdown tables.

For each preset (and the defaults), through `tessaron-render` as a host runs
the plug-in, at 48 kHz:

- the impulse response (`--impulse-response`, wet only), run through the
  impulse-response report: broadband RT60 (T30), EDT, the 500 Hz and 4 kHz
  RT60 and the time the echo density first reaches 0.95;
- the onset: the first non-zero sample of that response, in ms after the
  impulse (the predelay plus the network's shortest path);
- the wet loudness: 40 s of seeded pink noise fed to both inputs, dry off
  (-60 dB), the preset's wet level; the K-weighted loudness (ITU-R BS.1770)
  of the output over the last 20 s, once the tail has built up, minus that of
  the input as a stereo pair, in LU;
- the pitch wobble: a 1 kHz sine the same way; the instantaneous frequency
  of each output channel over 10 ms windows (power-weighted), its RMS
  deviation from 1 kHz in cents over the last 30 s.

Usage: preset_table.py [--render PATH] [--out DIR]
"""

import argparse
import json
import math
import os
import re
import subprocess
import sys
import warnings

import numpy as np
from scipy import signal
from scipy.io import wavfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
import loudness  # noqa: E402

RATE = 48000
NOISE_SECONDS = 40.0
SETTLED_SECONDS = 20.0      # loudness measured from here to the end
SINE_SECONDS = 40.0
WOBBLE_FROM_SECONDS = 10.0  # wobble measured from here to the end
WOBBLE_WINDOW_S = 0.010
NOISE_RMS_DBFS = -20.0
SINE_PEAK = 0.25            # -12 dBFS


def presets(render):
    listing = subprocess.run([render, "--list"], check=True, capture_output=True, text=True).stdout
    after = listing.split("\npresets:", 1)[1]
    return re.findall(r"^  (.+?)\s+<(\S+)>$", after, re.MULTILINE)


def read(path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", wavfile.WavFileWarning)
        rate, data = wavfile.read(path)
    return np.asarray(data, dtype=np.float64), rate


def pink_noise(seconds, seed=1):
    """Gaussian noise shaped to a 1/f power spectrum, at NOISE_RMS_DBFS."""
    n = int(seconds * RATE)
    spectrum = np.fft.rfft(np.random.default_rng(seed).standard_normal(n))
    f = np.fft.rfftfreq(n, 1.0 / RATE)
    f[0] = f[1]
    x = np.fft.irfft(spectrum / np.sqrt(f), n)
    return (x / np.sqrt(np.mean(x * x)) * 10.0 ** (NOISE_RMS_DBFS / 20.0)).astype(np.float32)


def sine(seconds):
    t = np.arange(int(seconds * RATE)) / RATE
    return (SINE_PEAK * np.sin(2.0 * math.pi * 1000.0 * t)).astype(np.float32)


def render_wet(render, source, out, extra):
    subprocess.run([render, source, out, "--tail", "0", "--set", "dry=-60"] + extra,
                   check=True, capture_output=True)
    return read(out)[0]


def wobble_cents(y):
    """RMS deviation from 1 kHz, in cents, of each channel's instantaneous
    frequency over 10 ms windows, the channels' RMS averaged. The frequency
    of a window is the angle of the summed phase steps z[n+1] z*[n] of the
    analytic signal: a power-weighted mean, so the brief phase jumps where
    the reverberant sum passes near zero do not dominate it."""
    n = int(WOBBLE_WINDOW_S * RATE)
    result = []
    for c in range(y.shape[1]):
        z = signal.hilbert(y[:, c])
        steps = np.cumsum(z[1:] * np.conj(z[:-1]))
        hz = np.angle(steps[n:] - steps[:-n]) * RATE / (2.0 * math.pi)
        result.append(math.sqrt(float(np.mean((1200.0 * np.log2(hz / 1000.0)) ** 2))))
    return float(np.mean(result))


def measure(render, out_dir, name, extra, inputs):
    wav = os.path.join(out_dir, name + ".wav")
    js = os.path.join(out_dir, name + ".json")
    subprocess.run([render, "--impulse-response", wav, "--rate", str(RATE)] + extra,
                   check=True, capture_output=True)
    subprocess.run([sys.executable, os.path.join(HERE, "ir_report.py"), wav, "--json", js,
                    "--png", os.path.join(out_dir, name + ".png")],
                   check=True, capture_output=True)
    with open(js) as f:
        r = json.load(f)
    h, _ = read(wav)
    loud = np.nonzero(np.max(np.abs(h), axis=1) > 0.0)[0]
    r["onset_ms"] = 1000.0 * loud[0] / RATE if len(loud) else None

    noise, noise_in = inputs["noise"]
    y = render_wet(render, noise, os.path.join(out_dir, name + "-noise.wav"), extra)
    settled = int(SETTLED_SECONDS * RATE)
    r["wet_lu"] = loudness.integrated(y[settled:], RATE) - noise_in
    y = render_wet(render, inputs["sine"], os.path.join(out_dir, name + "-sine.wav"), extra)
    r["wobble_cents"] = wobble_cents(y[int(WOBBLE_FROM_SECONDS * RATE):])
    return r


def preset_values(name):
    """The preset's rdfs:comment and its port values, read from presets.ttl."""
    if name == "defaults":
        return "the plug-in as it loads", {"decay": "3", "wet": "-30", "predelay": "20",
                                           "modDepth": "4"}
    with open(os.path.join(ROOT, "bundle", "presets.ttl")) as f:
        text = f.read()
    block = text.split("#" + name + ">", 1)[1].split("\n\n", 1)[0]
    comment = re.search(r'rdfs:comment "([^"]*)"', block).group(1).rstrip(".")
    values = {m.group(1): m.group(2).rstrip("0").rstrip(".") if "." in m.group(2) else m.group(2)
              for m in re.finditer(r'"(\w+)" ; pset:value (-?[0-9.]+)', block)}
    return comment, values


def cell(v, digits=2):
    return "n/a" if v is None else f"{v:.{digits}f}"


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--render", default=os.path.join(ROOT, "build", "tools", "render", "tessaron-render"))
    p.add_argument("--out", default=os.path.join(ROOT, "build", "preset-ir"))
    args = p.parse_args()
    os.makedirs(args.out, exist_ok=True)
    noise_path = os.path.join(args.out, "pink-noise.wav")
    sine_path = os.path.join(args.out, "sine-1k.wav")
    noise = pink_noise(NOISE_SECONDS)
    wavfile.write(noise_path, RATE, noise)
    wavfile.write(sine_path, RATE, sine(SINE_SECONDS))
    # The input as the plug-in gets it: the same signal on both inputs.
    pair = np.stack([noise, noise], axis=1).astype(np.float64)
    noise_in = loudness.integrated(pair[int(SETTLED_SECONDS * RATE):], RATE)
    inputs = {"noise": (noise_path, noise_in), "sine": sine_path}

    with open(os.path.join(ROOT, "bundle", "presets.ttl")) as f:
        order = f.read()
    found = sorted(presets(args.render), key=lambda p: order.find("#" + p[1].rsplit("#", 1)[-1] + ">"))
    rows = [(label, uri.rsplit("#", 1)[-1], ["--preset", uri]) for label, uri in found]
    rows.append(("*(defaults)*", "defaults", []))
    measured = []
    for label, name, extra in rows:
        r = measure(args.render, args.out, name, extra, inputs)
        comment, v = preset_values(name)
        measured.append((label, comment, v, r))

    print("| Preset | What it is for | decay (s) | RT60 (s) | RT60 500 Hz (s) | RT60 4 kHz (s) "
          "| EDT (s) | fully dense after (ms) |")
    print("|---|---|---|---|---|---|---|---|")
    for label, comment, v, r in measured:
        bands = {b["band"]: b for b in r["bands"]}
        mixing = r["mixing_time_s"]
        print(f"| {label} | {comment} | {v.get('decay', '?')} | {cell(bands['broadband']['t30_s'])} | "
              f"{cell(bands['500 Hz']['t30_s'])} | {cell(bands['4 kHz']['t30_s'])} | "
              f"{cell(bands['broadband']['edt_s'])} | "
              f"{'n/a' if mixing is None else round(1000 * mixing)} |")
    print()
    print("| Preset | wet (dB) | wet loudness (LU) | predelay (ms) | onset (ms) | modDepth (cent) "
          "| wobble (cent RMS) |")
    print("|---|---|---|---|---|---|---|")
    for label, comment, v, r in measured:
        print(f"| {label} | {v.get('wet', '?')} | {r['wet_lu']:+.1f} | {v.get('predelay', '?')} | "
              f"{cell(r['onset_ms'], 1)} | {v.get('modDepth', '?')} | {r['wobble_cents']:.1f} |")

if __name__ == "__main__":
    main()
