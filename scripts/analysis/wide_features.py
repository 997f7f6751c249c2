#!/usr/bin/env python3
"""Tessaron Wide's own controls and live features, measured through
tessaron-render (lilv, as a host runs the plug-in), for docs/sound.md:

- T30 per octave (63 Hz .. 8 kHz) at two multiplier settings, the corners
  at lowCut 250 Hz and damping 2 kHz;
- C80 at three earlyLevel / lateLevel settings;
- the wet cut filters' responses: the impulse response with the filter over
  the one without (the rest of the render is the same, bit for bit), the
  -3 dB point and the levels an octave either side, at 44.1 / 48 / 192 kHz;
- freeze: pink noise for 1.8 s, freeze at 2 s, the 1 s RMS level over 60 s
  frozen re the first frozen second and re the 200 ms before engaging;
- bypass: the dry glide and the tail after `enabled` goes off;
- ducking: wet gain (the ducked render over the unducked one) over time,
  drawn to docs/images/wide-ducking.png;
- predelay in note values at three tempos.

All at 48 kHz unless a line names the rate; dry off, wet 0 dB, an impulse
of 1000 then the output divided by 1000 (as sound_report.py does).

Usage: wide_features.py [--render PATH] [--out DIR] [--images DIR]
"""

import argparse
import os
import subprocess
import sys

import numpy as np
from scipy.io import wavfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
import soundmetrics as sm  # noqa: E402

WIDE = "https://tessaron.org/lv2/tessaron-wide"
WET = {"dry": -60, "wet": 0}


class Renderer:
    def __init__(self, program, folder):
        self.program, self.folder, self.count = program, folder, 0

    def __call__(self, x, rate, sets=(), changes=(), tempo=None):
        self.count += 1
        inp = os.path.join(self.folder, f"in{self.count}.wav")
        out = os.path.join(self.folder, f"out{self.count}.wav")
        wavfile.write(inp, rate, np.asarray(x, dtype=np.float32))
        cmd = [self.program, inp, out, "--plugin", WIDE, "--tail", "0"]
        for k, v in dict(WET, **dict(sets)).items():
            cmd += ["--set", f"{k}={v}"]
        for t, k, v in changes:
            cmd += ["--at", f"{t:g}", f"{k}={v}"]
        if tempo is not None:
            cmd += ["--tempo", f"{tempo:g}"]
        subprocess.run(cmd, check=True, capture_output=True)
        _, y = wavfile.read(out)
        return y.astype(np.float64)


def impulse(rate, seconds=7.0, at=0):
    x = np.zeros(at + int(seconds * rate))
    x[at] = 1000.0
    return x


def ir(render, rate=48000, sets=(), tempo=None, seconds=7.0, settle=0.0):
    """The impulse response; with `settle`, the impulse comes that late (a
    predelay glides to a tempo's note value first) and the response starts
    at the impulse."""
    at = int(round(settle * rate))
    y = render(impulse(rate, seconds, at), rate, sets, tempo=tempo)[at:] / 1000.0
    return y[:, 0], y[:, 1]


def multipliers(render):
    rows = []
    base = {"lowCut": 250, "damping": 2000, "decay": 3}
    for bass, treble in ((2.0, 0.5), (1.0, 1.0)):
        left, right = ir(render, 48000, dict(base, bassMult=bass, trebleMult=treble), seconds=14.0)
        t = sm.octave_t30(left + right, 48000)
        rows.append((bass, treble, [t[fc] for fc in sm.OCTAVES_HZ]))
    return rows


def c80s(render):
    rows = []
    for early, late in ((0, 0), (-6, 0), (0, -6)):
        left, right = ir(render, 48000, {"earlyLevel": early, "lateLevel": late})
        rows.append((early, late, sm.c80_db(left, right, 48000)))
    return rows


def power_spectrum(h, rate, n):
    p = np.abs(np.fft.rfft(h, n)) ** 2
    f = np.fft.rfftfreq(n, 1.0 / rate)
    return f, p


def wet_filters(render):
    rows = []
    for rate in (44100, 48000, 192000):
        n = 1 << int(np.ceil(np.log2(3.0 * rate)))
        ref_l, ref_r = ir(render, rate, {}, seconds=3.0)
        f, p0 = power_spectrum(ref_l, rate, n)
        p0 += power_spectrum(ref_r, rate, n)[1]
        for symbol, fc in (("wetLowCut", 100.0), ("wetLowCut", 500.0), ("wetHighCut", 2000.0),
                           ("wetHighCut", 8000.0)):
            left, right = ir(render, rate, {symbol: fc}, seconds=3.0)
            _, p = power_spectrum(left, rate, n)
            p += power_spectrum(right, rate, n)[1]
            # 1/24-octave power averages of both before the ratio: the tail's
            # own spectral scatter cancels in the ratio, the average only
            # keeps near-nulls from dividing badly
            grid = fc * 2.0 ** np.arange(-3.0, 3.0001, 1.0 / 48.0)
            grid = grid[grid < 0.45 * rate]
            ratio = []
            for g in grid:
                m = (f >= g * 2 ** (-1 / 48)) & (f < g * 2 ** (1 / 48))
                ratio.append(10 * np.log10(p[m].sum() / p0[m].sum()))
            ratio = np.array(ratio)
            pass_band = grid > 2 * fc if symbol == "wetLowCut" else grid < fc / 2
            ratio -= np.median(ratio[pass_band & (np.abs(np.log2(grid / fc)) > 1.5)])
            below = ratio < -3.0
            # -3 dB point: the crossing nearest fc
            idx = np.where(np.diff(below.astype(int)) != 0)[0]
            k = idx[np.argmin(np.abs(np.log2(grid[idx] / fc)))]
            a, b = ratio[k], ratio[k + 1]
            f3 = grid[k] * (grid[k + 1] / grid[k]) ** ((-3.0 - a) / (b - a))

            def at(v):
                return float(np.interp(np.log2(v), np.log2(grid), ratio))

            far = fc / 2 if symbol == "wetLowCut" else fc * 2
            farther = fc / 4 if symbol == "wetLowCut" else fc * 4
            rows.append((rate, symbol, fc, f3, at(far), at(farther) if farther < 0.45 * rate else np.nan))
    return rows


def rms_db(x, rate, t0, t1):
    a, b = int(t0 * rate), int(t1 * rate)
    return 10 * np.log10(np.mean(x[a:b] ** 2))


def freeze(render, rate=48000, hold=60.0):
    x = sm.pink_noise(int((2.0 + hold + 1.0) * rate), rate) * 0.1
    x[int(1.8 * rate):] = 0.0
    y = render(x, rate, {}, [(2.0, "freeze", 1)])
    e = np.sqrt(0.5 * (y[:, 0] ** 2 + y[:, 1] ** 2))  # both channels' power as one signal
    first = rms_db(e, rate, 2.0, 3.0)
    before = rms_db(e, rate, 1.8, 2.0)
    secs = np.array([rms_db(e, rate, 2.0 + s, 3.0 + s) for s in range(int(hold))]) - first
    return {"drift_min": secs.min(), "drift_max": secs.max(), "above_before": first - before + secs.max(),
            "last": secs[-1]}


def bypass(render, rate=48000):
    # the dry glide: wet off, so the output is the dry path alone
    x = sm.pink_noise(6 * rate, rate) * 0.1
    y = render(np.stack([x, x], 1), rate, {"wet": -60}, [(2.0, "enabled", 0)])
    win = int(0.001 * rate)
    g = np.sqrt(np.convolve(y[:, 0] ** 2, np.ones(win) / win, "same")
                / np.convolve(x ** 2, np.ones(win) / win, "same"))
    t = np.arange(len(g)) / rate
    seg = (t > 1.99) & (t < 2.1)
    glide = [(t[seg][np.argmax(g[seg] >= level)] - 2.0) * 1000 for level in (0.5, 10 ** (-1 / 20), 0.99)]
    # the tail: input stops at 2 s (enabled) against enabled off at 2 s with the
    # input playing on (dry off): after the input fade both are the tail alone
    stop = x.copy()
    stop[2 * rate:] = 0.0
    a = render(np.stack([x, x], 1), rate, {"dry": -60}, [(2.0, "enabled", 0)])
    # with bypass the dry glides to unity whatever `dry` is: remove it
    b = render(np.stack([stop, stop], 1), rate, {"dry": -60})
    tail_a = a[:, 0] - x
    tail_b = b[:, 0]
    diffs = [rms_db(tail_a, rate, s, s + 0.1) - rms_db(tail_b, rate, s, s + 0.1)
             for s in np.arange(2.1, 4.0, 0.1)]
    # then the inputs pass through bit for bit: a render long enough for the tail to die
    long = sm.pink_noise(20 * rate, rate) * 0.1
    c = render(np.stack([long, long], 1), rate, {}, [(1.0, "enabled", 0)])
    exact = np.flatnonzero(c[:, 0] != np.float32(long))
    passes = (exact[-1] + 1) / rate if len(exact) else 0.0
    return {"dry_glide_ms_to_-6_-1_-0.1dB": glide, "tail_db": (min(diffs), max(diffs)), "bit_exact_from_s": passes}


def ducking(render, images, rate=48000):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    n = int(5.0 * rate)
    x = sm.pink_noise(n, rate)
    x *= 0.1 / np.sqrt(np.mean(x ** 2))  # -20 dBFS RMS
    x[int(2.0 * rate):] = 0.0
    stereo = np.stack([x, x], 1)
    ref = render(stereo, rate, {"duckAmount": 0})
    win = int(0.005 * rate)
    fig, ax = plt.subplots(figsize=(7, 3.2))
    rows = []
    for release in (100, 500, 2000):
        y = render(stereo, rate, {"duckAmount": 12, "duckRelease": release})
        # the ducking gain is one factor on both wet channels: the ratio of
        # 5 ms powers is that gain
        p = np.convolve(y[:, 0] ** 2 + y[:, 1] ** 2, np.ones(win), "valid")[::win]
        q = np.convolve(ref[:, 0] ** 2 + ref[:, 1] ** 2, np.ones(win), "valid")[::win]
        gain = 10 * np.log10(np.maximum(p, 1e-30) / np.maximum(q, 1e-30))
        t = np.arange(len(gain)) * win / rate
        steady = np.median(gain[(t > 0.5) & (t < 1.9)])
        after = (t > 2.0) & (gain > -1.0)
        back = (t[after][0] - 2.0) * 1000 if after.any() else np.nan
        rows.append((release, steady, back))
        ax.plot(t, gain, label=f"release {release} ms")
    ax.axvline(2.0, color="grey", lw=0.8, ls=":")
    ax.set_xlim(0, 4.6)
    ax.set_ylim(-14, 1)
    ax.set_xlabel("time (s); the input (pink, −20 dBFS RMS) stops at 2 s")
    ax.set_ylabel("wet gain (dB)")
    ax.set_title("Tessaron Wide ducking, 12 dB")
    ax.grid(alpha=0.3)
    ax.legend(loc="lower right")
    fig.tight_layout()
    fig.savefig(os.path.join(images, "wide-ducking.png"), dpi=100)
    return rows


def predelays(render, rate=48000):
    def onset(sets, tempo=None):
        left, right = ir(render, rate, sets, tempo=tempo, seconds=1.0, settle=2.0)
        return sm.first_arrival(left, right, rate) / rate * 1000

    zero = onset({"predelay": 0})
    rows = []
    for label, note, quarters in (("1/16", 7, 0.25), ("1/8 triplet", 12, 1.0 / 3.0), ("1/8 dotted", 11, 0.75)):
        for bpm in (90, 120, 150):
            want = min(quarters * 60000.0 / bpm, 200.0)
            rows.append((label, bpm, want, onset({"predelayNote": note}, bpm) - zero))
    rows.append(("1/16, no tempo (ms value 20)", None, 20.0, onset({"predelayNote": 7}) - zero))
    return rows


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--render", default=os.path.join(ROOT, "build", "tools", "render", "tessaron-render"))
    ap.add_argument("--out", default=os.path.join(ROOT, "build", "wide-features"))
    ap.add_argument("--images", default=os.path.join(ROOT, "docs", "images"))
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)
    render = Renderer(a.render, a.out)
    print("multipliers (lowCut 250, damping 2000, decay 3): T30 63 .. 8k")
    for bass, treble, t in multipliers(render):
        print(f"  bass x{bass:g} treble x{treble:g}: " + " / ".join(f"{v:.2f}" for v in t))
    print("C80")
    for early, late, c in c80s(render):
        print(f"  early {early} late {late}: {c:+.1f} dB")
    print("wet filters: rate symbol fc f3 level_oct level_2oct")
    for rate, symbol, fc, f3, l1, l2 in wet_filters(render):
        print(f"  {rate} {symbol} {fc:g}: -3 dB at {f3:.1f} Hz ({100 * (f3 / fc - 1):+.1f} %), "
              f"octave out {l1:.1f} dB, two octaves {l2:.1f} dB")
    print("freeze", freeze(render))
    print("bypass", bypass(render))
    print("ducking (release, steady dB, back within 1 dB ms)")
    for row in ducking(render, a.images):
        print("  ", row)
    print("predelay (label, bpm, expected ms, measured ms)")
    for row in predelays(render):
        print("  ", row)


if __name__ == "__main__":
    main()
