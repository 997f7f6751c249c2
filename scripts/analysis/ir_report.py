#!/usr/bin/env python3
"""Impulse-response report.

Reads a WAV impulse response (as `tessaron-render --impulse-response` writes
it) and prints, broadband and per octave band, the reverberation time from the
Schroeder energy-decay curve (T30: the line fitted from -5 dB to -35 dB,
extended to 60 dB), the early decay time (EDT: 0 dB to -10 dB, times 6), and
the normalized echo-density profile of Abel & Huang (2006). With --png it
draws one picture: the response, the per-band energy-decay curves, a
spectrogram and the echo density.

Usage: ir_report.py IR.wav [--png OUT.png] [--json OUT.json]
"""

import argparse
import json
import math
import os
import sys
import warnings

import numpy as np
from scipy import signal
from scipy.io import wavfile
from scipy.special import erfc

# Octave-band centres in Hz; a band is used while its upper edge stays below
# 0.45 of the sample rate.
OCTAVE_CENTRES_HZ = (63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000)

# Decay-curve ranges in dB: (start, end) of the fitted stretch.
T30_RANGE_DB = (-5.0, -35.0)
T20_RANGE_DB = (-5.0, -25.0)
EDT_RANGE_DB = (0.0, -10.0)

# Echo density: window length in seconds and the hop between estimates.
ECHO_WINDOW_S = 0.020
ECHO_HOP_S = 0.001
# Times after the onset at which the echo density is printed, in seconds
# (those the first window's centre has reached).
ECHO_REPORT_S = (0.010, 0.020, 0.050, 0.100, 0.200, 0.500)
# Echo density this close to 1 counts as "fully mixed" (Gaussian-like).
MIXED_DENSITY = 0.95


def load(path):
    """Samples as float64, shape (frames, channels), and the rate in Hz."""
    with warnings.catch_warnings():
        # libsndfile adds a PEAK chunk that scipy does not know; harmless.
        warnings.simplefilter("ignore", wavfile.WavFileWarning)
        rate, data = wavfile.read(path)
    if np.issubdtype(data.dtype, np.integer):
        data = data.astype(np.float64) / float(np.iinfo(data.dtype).max)
    else:
        data = data.astype(np.float64)
    if data.ndim == 1:
        data = data[:, np.newaxis]
    return data, int(rate)


def onset_index(energy):
    """First sample within 20 dB of the energy peak (ISO 3382-1 style)."""
    peak = float(np.max(energy))
    if peak <= 0.0:
        return 0
    return int(np.argmax(energy >= peak * 0.01))


def decay_curve_db(energy):
    """Schroeder backward integral, in dB relative to its start."""
    remaining = np.cumsum(energy[::-1])[::-1]
    if remaining[0] <= 0.0:
        return np.full(len(energy), -np.inf)
    with np.errstate(divide="ignore"):
        return 10.0 * np.log10(remaining / remaining[0])


def dynamic_range_db(energy, rate):
    """How far the response falls before it ends: the peak of its 10 ms
    energy envelope over the envelope's level just before the last non-zero
    sample. A response cut off while still loud (too short a recording, or a
    gate that closed early) bends the decay curve down at its end; fits are
    only trusted to 10 dB above this level (ISO 3382-1 asks the same of the
    noise floor)."""
    nonzero = np.nonzero(energy)[0]
    if len(nonzero) == 0:
        return 0.0
    end = int(nonzero[-1]) + 1
    n = max(1, int(0.010 * rate))
    envelope = np.convolve(energy[:end], np.ones(n) / n, mode="valid")
    if len(envelope) == 0:
        return 0.0
    tail = float(np.mean(envelope[-n:]))
    peak = float(np.max(envelope))
    if tail <= 0.0:
        return math.inf
    return 10.0 * math.log10(peak / tail)


def decay_time(edc_db, rate, range_db, dynamic_db=math.inf):
    """Seconds for a 60 dB fall, from a least-squares line through the curve
    between the two levels of `range_db`; None if it never gets that low, or
    if the response's dynamic range does not reach 10 dB past the lower one."""
    hi, lo = range_db
    if dynamic_db < -lo + 10.0:
        return None
    below_hi = np.nonzero(edc_db <= hi)[0]
    below_lo = np.nonzero(edc_db <= lo)[0]
    if len(below_hi) == 0 or len(below_lo) == 0:
        return None
    i0, i1 = int(below_hi[0]), int(below_lo[0])
    if i1 - i0 < 2:
        return None
    t = np.arange(i0, i1 + 1) / rate
    slope_db_per_s = np.polyfit(t, edc_db[i0:i1 + 1], 1)[0]
    if slope_db_per_s >= 0.0:
        return None
    return -60.0 / slope_db_per_s


def octave_filter(centre_hz, rate):
    """Third-order Butterworth band-pass, one octave wide, or None when the
    band does not fit below the Nyquist frequency."""
    lo, hi = centre_hz / math.sqrt(2.0), centre_hz * math.sqrt(2.0)
    if hi >= 0.45 * rate:
        return None
    return signal.butter(3, [lo, hi], btype="bandpass", fs=rate, output="sos")


def echo_density(h, rate):
    """Normalized echo density (Abel & Huang 2006): in each 20 ms Hann
    window, the weighted fraction of samples whose magnitude exceeds the
    window's standard deviation, divided by erfc(1/sqrt 2), the fraction a
    Gaussian would give. About 1 for a fully mixed tail, near 0 for sparse
    early reflections. Returns (window-centre times in s, densities)."""
    n = max(3, int(round(ECHO_WINDOW_S * rate)) | 1)
    hop = max(1, int(round(ECHO_HOP_S * rate)))
    w = np.hanning(n + 2)[1:-1]
    w /= w.sum()
    if len(h) < n:
        return np.array([]), np.array([])
    frames = np.lib.stride_tricks.sliding_window_view(h, n)[::hop]
    sigma = np.sqrt(frames ** 2 @ w)
    above = (np.abs(frames) > sigma[:, np.newaxis]).astype(np.float64) @ w
    density = above / erfc(1.0 / math.sqrt(2.0))
    density[sigma <= 0.0] = 0.0
    times = (np.arange(len(frames)) * hop + n // 2) / rate
    return times, density


def analyse(data, rate):
    """Everything the report prints, as a dict (times in seconds)."""
    energy = np.sum(data ** 2, axis=1)
    start = onset_index(energy)
    bands = [("broadband", None, energy)]
    for centre in OCTAVE_CENTRES_HZ:
        sos = octave_filter(centre, rate)
        if sos is None:
            continue
        # Filtered backwards in time, so the filter's own ringing lands
        # before the onset instead of lengthening short low-band decays.
        filtered = signal.sosfilt(sos, data[::-1], axis=0)[::-1]
        bands.append((f"{centre} Hz" if centre < 1000 else f"{centre // 1000} kHz", centre,
                      np.sum(filtered ** 2, axis=1)))

    result = {"rate_hz": rate, "channels": int(data.shape[1]),
              "length_s": len(data) / rate, "onset_s": start / rate, "bands": []}
    for name, centre, e in bands:
        edc = decay_curve_db(e[start:])
        dyn = dynamic_range_db(e[start:], rate)
        t30 = decay_time(edc, rate, T30_RANGE_DB, dyn)
        t20 = decay_time(edc, rate, T20_RANGE_DB, dyn) if t30 is None else None
        result["bands"].append({"band": name, "centre_hz": centre,
                                "t30_s": t30, "t20_s": t20,
                                "edt_s": decay_time(edc, rate, EDT_RANGE_DB, dyn),
                                "dynamic_range_db": dyn, "edc_db": edc})

    times, density = echo_density(data[start:, 0], rate)
    result["echo_times_s"] = times
    result["echo_density"] = density
    mixed = np.nonzero(density >= MIXED_DENSITY)[0]
    result["mixing_time_s"] = float(times[mixed[0]]) if len(mixed) else None
    result["echo_at"] = {}
    for t in ECHO_REPORT_S:
        if len(times) and times[0] <= t <= times[-1]:
            result["echo_at"][t] = float(np.interp(t, times, density))
    return result


def fmt_seconds(value):
    return "   n/a" if value is None else f"{value:6.2f}"


def print_table(path, r, out=None):
    out = out or sys.stdout
    print(f"impulse response {path}: {r['rate_hz']} Hz, {r['channels']} ch, "
          f"{r['length_s']:.2f} s, onset at {1000.0 * r['onset_s']:.1f} ms", file=out)
    print("band          RT60 T30 (s)   EDT (s)", file=out)
    for b in r["bands"]:
        rt = fmt_seconds(b["t30_s"])
        if b["t30_s"] is None and b["t20_s"] is not None:
            rt = f"{b['t20_s']:6.2f} (T20)"
        print(f"{b['band']:<12}  {rt:>12}   {fmt_seconds(b['edt_s']):>7}", file=out)
    parts = [f"{v:.2f} at {1000.0 * t:g} ms" for t, v in r["echo_at"].items()]
    print("echo density (Abel & Huang, 20 ms window): " + ", ".join(parts), file=out)
    if r["mixing_time_s"] is None:
        print(f"echo density stays below {MIXED_DENSITY}", file=out)
    else:
        print(f"echo density reaches {MIXED_DENSITY} at {1000.0 * r['mixing_time_s']:.0f} ms "
              "after the onset", file=out)


def draw(path, data, rate, r, png_path):
    import matplotlib
    matplotlib.use("Agg")   # headless: no display needed
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(2, 2, figsize=(13, 9))
    t = np.arange(len(data)) / rate

    ax = axes[0, 0]
    for c, label in zip(range(data.shape[1]), ("left", "right")):
        ax.plot(t, data[:, c], lw=0.4, label=label, alpha=0.8)
    ax.set(title="Response", xlabel="time (s)", ylabel="amplitude")
    ax.legend(loc="upper right")

    ax = axes[0, 1]
    start = int(round(r["onset_s"] * rate))
    for b in r["bands"]:
        edc = b["edc_db"]
        te = (np.arange(len(edc)) + start) / rate
        rt = b["t30_s"] if b["t30_s"] is not None else b["t20_s"]
        label = b["band"] + (f"  {rt:.2f} s" if rt is not None else "")
        ax.plot(te, edc, lw=1.6 if b["centre_hz"] is None else 0.9,
                color="black" if b["centre_hz"] is None else None, label=label)
    for level in T30_RANGE_DB:
        ax.axhline(level, color="grey", lw=0.6, ls="--")
    ax.set(title="Energy decay (Schroeder), RT60 from T30", xlabel="time (s)",
           ylabel="level (dB)", ylim=(-80, 3))
    ax.legend(fontsize=8, loc="upper right")

    ax = axes[1, 0]
    nfft = 2048 if rate <= 50000 else 4096
    f, ts, sxx = signal.spectrogram(data[:, 0], fs=rate, nperseg=nfft, noverlap=nfft * 3 // 4)
    level = 10.0 * np.log10(sxx / max(float(np.max(sxx)), 1e-300) + 1e-30)
    mesh = ax.pcolormesh(ts, f, level, vmin=-90.0, vmax=0.0, shading="auto", cmap="magma")
    ax.set(title="Spectrogram (left)", xlabel="time (s)", ylabel="frequency (Hz)", yscale="symlog")
    ax.set_ylim(20, rate / 2)
    fig.colorbar(mesh, ax=ax, label="dB re peak")

    ax = axes[1, 1]
    times, density = r["echo_times_s"], r["echo_density"]
    limit = min(len(times), int(0.5 / ECHO_HOP_S))
    ax.plot(1000.0 * times[:limit], density[:limit], lw=1.0)
    ax.axhline(1.0, color="grey", lw=0.6, ls="--")
    ax.set(title="Normalized echo density (Abel & Huang)", xlabel="time after onset (ms)",
           ylabel="density", ylim=(0, 1.3))

    broadband = r["bands"][0]["t30_s"]
    fig.suptitle(f"{os.path.basename(path)}: RT60 {fmt_seconds(broadband).strip()} s (T30), "
                 f"EDT {fmt_seconds(r['bands'][0]['edt_s']).strip()} s")
    fig.tight_layout()
    fig.savefig(png_path, dpi=100)
    plt.close(fig)


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("wav", help="impulse response (WAV)")
    p.add_argument("--png", help="write the picture here")
    p.add_argument("--json", help="write the figures here (no curves)")
    args = p.parse_args(argv)
    try:
        data, rate = load(args.wav)
    except (OSError, ValueError) as e:
        print(f"ir_report: cannot read {args.wav}: {e}", file=sys.stderr)
        return 1
    if not np.any(data):
        print(f"ir_report: {args.wav} is silent", file=sys.stderr)
        return 1
    r = analyse(data, rate)
    print_table(args.wav, r)
    if args.json:
        figures = {k: v for k, v in r.items() if k not in ("echo_times_s", "echo_density", "bands")}
        figures["bands"] = [{k: v for k, v in b.items() if k != "edc_db"} for b in r["bands"]]
        figures["echo_at"] = {f"{1000.0 * t:g} ms": v for t, v in r["echo_at"].items()}
        with open(args.json, "w") as f:
            json.dump(figures, f, indent=1)
    if args.png:
        draw(args.wav, data, rate, r, args.png)
        print(f"picture: {args.png}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
