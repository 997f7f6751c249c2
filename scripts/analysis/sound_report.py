#!/usr/bin/env python3
"""Sound report: every figure of docs/sound.md for any LV2 plug-in, in one run.

Each subject is rendered through `tessaron-render --plugin URI IN OUT --set
SYMBOL=VALUE ... [--at SECONDS SYMBOL=VALUE]` (or any program that takes the
same arguments, for a prototype) on generated 48 kHz float WAV signals: an
impulse of 1000 (the output divided by 1000 again, so a silence gate does not
cut the tail), pink noise, steady 15 kHz and 1 kHz tones, and a 1 kHz tone
during control changes. The estimators are those of soundmetrics.py.

Usage:
  sound_report.py [--render PATH] [--only NAME,...] [--proto NAME=PROGRAM ...]
                  [--json OUT.json] [--markdown OUT.md] [--images DIR] [--jobs N]
  sound_report.py --floors      the estimators on synthetic decaying noise
"""

import argparse
import concurrent.futures as futures
import json
import math
import os
import subprocess
import sys
import tempfile
import warnings

import numpy as np
from scipy.io import wavfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import soundmetrics as sm  # noqa: E402

RATE = 48000
IMPULSE = 1000.0
IR_SECONDS = 7.0
TONE_SECONDS = 12.0
STEP_SECONDS = 6.0
STEP_AT = 3.0
TONE_LEVEL = 0.25
PINK_SECONDS = 8.0
PINK_RMS = 0.1
ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))

# How a Tessaron voicing is driven: wet only, and the settings each row needs.
TESSARON_WET = {"dry": -60, "wet": 0}
TESSARON_IRS = {
    "default": {},
    "flat": {"damping": 20000, "lowCut": 10},
    "damp1k": {"damping": 1000},
    "damp200": {"damping": 200},
    "lowcut500": {"lowCut": 500},
    "width0": {"width": 0},
    "width150": {"width": 150},
    "diff100": {"diffusion": 100},
}
TESSARON_RATES = (44100, 96000, 192000)
MOVE_SECONDS = 6.5
MOVE_AT = 4.0
PRESETS = ("Small Room", "Large Room", "Concert Hall", "Cathedral", "Plate", "Ambience", "Long Pad",
           "Send Hall (100% wet)")


def ramp(symbol, v0, v1, t0, t1, step=0.01):
    """Host automation: a linear ramp sent every `step` seconds."""
    n = int(round((t1 - t0) / step))
    return [(t0 + k * step, symbol, v0 + (v1 - v0) * k / n) for k in range(1, n + 1)]


# Subjects: name -> uri, base settings, per-row settings. Peers: dry path off,
# fully wet, decay near 2.4 s; the controls that stand for size, decay and
# predelay where a peer has them.
def tessaron(uri, label):
    return {
        "label": label, "uri": uri, "base": dict(TESSARON_WET), "irs": TESSARON_IRS,
        "rates": TESSARON_RATES, "decay": 3.0, "mod20": {"modDepth": 20},
        "size_step": [(STEP_AT, "size", 20)],
        "predelay_ramp": ramp("predelay", 20, 100, STEP_AT, STEP_AT + 0.5),
        "decay_step": [(STEP_AT, "decay", 1.5)],
        "presets": PRESETS, "level": {"dry": -60},
        "moves": {
            "size": [(MOVE_AT, "size", 20)],
            "diffuserSize": ramp("diffuserSize", 1.3, 2.6, MOVE_AT, MOVE_AT + 1.0),
            "spread": ramp("spread", 3, 1, MOVE_AT, MOVE_AT + 1.0),
            "bulge": ramp("bulge", 0.6, -0.6, MOVE_AT, MOVE_AT + 1.0),
        },
    }


SUBJECTS = {
    "classic": tessaron("https://tessaron.org/lv2/tessaron", "Tessaron (classic), defaults"),
    "wide": tessaron("https://tessaron.org/lv2/tessaron-wide", "Tessaron Wide, defaults"),
    "dragonfly-hall": {
        "label": "Dragonfly Hall, decay 2.4 s", "uri": "https://github.com/michaelwillis/dragonfly-reverb",
        "base": {"dry_level": 0, "decay": 2.4},
        "size_step": [(STEP_AT, "size", 40)],
        "predelay_ramp": ramp("delay", 4, 84, STEP_AT, STEP_AT + 0.5),
        "decay_step": [(STEP_AT, "decay", 1.2)],
    },
    "dragonfly-room": {
        "label": "Dragonfly Room, decay 2.4 s", "uri": "urn:dragonfly:room",
        "base": {"dry_level": 0, "decay": 2.4},
        "size_step": [(STEP_AT, "size", 20)],
        "predelay_ramp": ramp("predelay", 8, 88, STEP_AT, STEP_AT + 0.5),
        "decay_step": [(STEP_AT, "decay", 1.2)],
    },
    "dragonfly-plate": {
        "label": "Dragonfly Plate, decay 2.4 s", "uri": "urn:dragonfly:plate",
        "base": {"dry_level": 0, "decay": 2.4},
        "predelay_ramp": ramp("predelay", 0, 80, STEP_AT, STEP_AT + 0.5),
        "decay_step": [(STEP_AT, "decay", 1.2)],
    },
    "calf": {
        "label": "Calf Reverb, decay 2.4 s", "uri": "http://calf.sourceforge.net/plugins/Reverb",
        "base": {"dry": 0, "amount": 1, "decay_time": 2.4},
        "size_step": [(STEP_AT, "room_size", 4)],
        "predelay_ramp": ramp("predelay", 0, 80, STEP_AT, STEP_AT + 0.5),
        "decay_step": [(STEP_AT, "decay_time", 1.2)],
    },
    "mverb": {
        "label": "MVerb, fully wet", "uri": "http://distrho.sf.net/plugins/MVerb",
        "base": {"mix": 100},
        "size_step": [(STEP_AT, "size", 100)],
    },
    "zita-rev1": {
        "label": "zita-rev1 (guitarix), mid RT60 2.4 s",
        "uri": "http://guitarix.sourceforge.net/plugins/gx_zita_rev1_stereo#_zita_rev1_stereo",
        "base": {"DRY_WET_MIX": 1, "MID_RT60": 2.4, "LOW_RT60": 2.4},
    },
    "zamverb": {
        "label": "ZamVerb, fully wet", "uri": "urn:zamaudio:ZamVerb",
        "base": {"wetdry": 100},
    },
    "gverb": {
        "label": "GVerb, reverb time 2.4 s", "uri": "http://plugin.org.uk/swh-plugins/gverb",
        "base": {"drylevel": -70, "revtime": 2.4},
        "size_step": [(STEP_AT, "roomsize", 150)],
        "decay_step": [(STEP_AT, "revtime", 1.2)],
    },
    "swh-plate": {
        "label": "SWH Plate, time 2.4 s", "uri": "http://plugin.org.uk/swh-plugins/plate",
        "base": {"wet": 1, "time": 2.4},
        "decay_step": [(STEP_AT, "time", 1.2)],
    },
}


# ---------------------------------------------------------------- signals

def write_wav(path, x, rate=RATE):
    wavfile.write(path, rate, np.asarray(x, dtype=np.float32))


def read_wav(path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", wavfile.WavFileWarning)
        rate, data = wavfile.read(path)
    data = data.astype(np.float64)
    if data.ndim == 1:
        data = np.stack([data, data], axis=1)
    return data, rate


def tone(freq, seconds, rate=RATE, fade=0.1):
    t = np.arange(int(seconds * rate)) / rate
    x = TONE_LEVEL * np.sin(2 * np.pi * freq * t)
    n = int(fade * rate)
    x[:n] *= 0.5 - 0.5 * np.cos(np.pi * np.arange(n) / n)
    return x


def make_signals(folder, rates):
    paths = {}
    for rate in (RATE,) + tuple(rates):
        x = np.zeros(int(IR_SECONDS * rate))
        x[0] = IMPULSE
        paths[f"impulse{rate}"] = os.path.join(folder, f"impulse{rate}.wav")
        write_wav(paths[f"impulse{rate}"], x, rate)
    for side, channel in (("left", 0), ("right", 1)):
        x = np.zeros((int(IR_SECONDS * RATE), 2))
        x[0, channel] = IMPULSE
        paths[f"impulse-{side}"] = os.path.join(folder, f"impulse-{side}.wav")
        write_wav(paths[f"impulse-{side}"], x)
    paths["move1k"] = os.path.join(folder, "move1k.wav")
    write_wav(paths["move1k"], tone(1000.0, MOVE_SECONDS))
    pink = PINK_RMS * sm.pink_noise(int(PINK_SECONDS * RATE), RATE)
    paths["pink"] = os.path.join(folder, "pink.wav")
    write_wav(paths["pink"], pink)
    for name, f, s in (("tone15k", 15000.0, TONE_SECONDS), ("tone1k", 1000.0, TONE_SECONDS),
                       ("step1k", 1000.0, STEP_SECONDS)):
        paths[name] = os.path.join(folder, name + ".wav")
        write_wav(paths[name], tone(f, s))
    return paths, pink


# ---------------------------------------------------------------- rendering

PRESET = "@preset"   # key of a settings dict naming a preset, applied first

class Renderer:
    """Runs `program [--plugin URI] IN OUT --tail 0 --set ... --at ...`."""

    def __init__(self, program, uri=None):
        self.program = program
        self.uri = uri

    def __call__(self, inp, out, sets, changes=()):
        cmd = [self.program]
        if self.uri:
            cmd += ["--plugin", self.uri]
        cmd += [inp, out, "--tail", "0"]
        for k, v in sets.items():
            cmd += ["--preset", v] if k == PRESET else ["--set", f"{k}={v:g}"]
        for t, k, v in changes:
            cmd += ["--at", f"{t:.6f}", f"{k}={v:g}"]
        done = subprocess.run(cmd, capture_output=True, text=True)
        if done.returncode != 0:
            raise RuntimeError(" ".join(cmd) + "\n" + done.stderr)
        return read_wav(out)[0]


def jobs_for(name, subject, paths):
    """(key, input, settings, changes, gain) for every render a subject needs."""
    base = subject["base"]
    jobs = []
    irs = subject.get("irs", {"default": {}})
    for key, extra in irs.items():
        jobs.append((f"ir:{key}", paths[f"impulse{RATE}"], {**base, **extra}, (), 1 / IMPULSE))
    for rate in TESSARON_RATES:
        jobs.append((f"ir@{rate}", paths[f"impulse{rate}"], base, (), 1 / IMPULSE))
    for side in ("left", "right"):
        jobs.append((f"ir-{side}", paths[f"impulse-{side}"], base, (), 1 / IMPULSE))
    for preset in subject.get("presets", ()):
        jobs.append((f"preset:{preset}", paths[f"impulse{RATE}"], {PRESET: preset, **base}, (), 1 / IMPULSE))
    if "level" in subject:
        jobs.append(("pink:level", paths["pink"], subject["level"], (), 1.0))
    jobs.append(("move:none", paths["move1k"], base, (), 1.0))
    for key, changes in subject.get("moves", {}).items():
        jobs.append((f"move:{key}", paths["move1k"], base, changes, 1.0))
    jobs.append(("pink", paths["pink"], base, (), 1.0))
    jobs.append(("tone15k", paths["tone15k"], base, (), 1.0))
    jobs.append(("tone1k", paths["tone1k"], base, (), 1.0))
    if "mod20" in subject:
        jobs.append(("tone1k:mod20", paths["tone1k"], {**base, **subject["mod20"]}, (), 1.0))
    jobs.append(("step:none", paths["step1k"], base, (), 1.0))
    for row in ("size_step", "predelay_ramp", "decay_step"):
        if row in subject:
            jobs.append((f"step:{row}", paths["step1k"], base, subject[row], 1.0))
    return jobs


def render_all(selected, program, protos, paths, folder, workers):
    out = {name: {} for name in selected}
    tasks = {}
    with futures.ThreadPoolExecutor(max_workers=workers) as pool:
        for name in selected:
            subject = SUBJECTS[name]
            render = Renderer(protos[name]) if name in protos else Renderer(program, subject["uri"])
            for key, inp, sets, changes, gain in jobs_for(name, subject, paths):
                dst = os.path.join(folder, f"{name}-{key.replace(':', '-').replace('@', '-')}.wav")
                tasks[pool.submit(render, inp, dst, sets, changes)] = (name, key, gain)
        for fut in futures.as_completed(tasks):
            name, key, gain = tasks[fut]
            out[name][key] = fut.result() * gain
    return out


# ---------------------------------------------------------------- figures

def measure(name, r, pink_in):
    subject = SUBJECTS[name]
    ir = r["ir:default"]
    res = sm.analyse_ir(ir[:, 0], ir[:, 1], RATE)
    m = {"label": subject["label"], "ir": res}
    t = res["t30"]
    m["t30"] = t
    m["hf_ratio"] = t[8000] / t[1000]
    pk = r["pink"]
    m["dc_minus_pink"] = sm.dc_minus_pink_db(ir[:, 0], ir[:, 1], pink_in, pk[:, 0], pk[:, 1])
    steady = slice(int(3 * RATE), None)
    m["loudness_delta"] = (sm.loudness_lkfs([pk[steady, 0], pk[steady, 1]], RATE)
                           - sm.loudness_lkfs([pink_in[steady], pink_in[steady]], RATE))
    tone15 = r["tone15k"]
    m["junk15k"] = sm.tone_junk_db([tone15[:, 0], tone15[:, 1]], RATE)
    m["pitch"] = float(np.mean([sm.pitch_cents_rms(r["tone1k"][:, c], RATE, 1000.0) for c in (0, 1)]))
    if "tone1k:mod20" in r:
        m["pitch20"] = float(np.mean([sm.pitch_cents_rms(r["tone1k:mod20"][:, c], RATE, 1000.0)
                                      for c in (0, 1)]))
    for row in ("none", "size_step", "predelay_ramp", "decay_step"):
        if f"step:{row}" in r:
            s = r[f"step:{row}"]
            m[f"junk_{row}"] = sm.change_junk_db([s[:, 0], s[:, 1]], RATE, STEP_AT + 0.25)
    m.update(measure_mix(r))
    extra = {}
    for key, x in r.items():
        if key.startswith("ir:") and key != "ir:default":
            extra[key[3:]] = x
    if extra:
        decay = subject["decay"]
        fl = sm.octave_t30(extra["flat"].sum(axis=1), RATE)
        m["flat_dev"] = max(abs(v / decay - 1) for v in fl.values())
        m["flat_t30"] = fl
        d1 = sm.octave_t30(extra["damp1k"].sum(axis=1), RATE, (1000, 8000))
        m["damp1k_ratio"] = d1[8000] / d1[1000]
        d2 = sm.octave_t30(extra["damp200"].sum(axis=1), RATE, (250, 500, 1000, 2000, 4000, 8000))
        m["damp200_spread"] = max(d2.values()) / min(d2.values())
        lc = sm.octave_t30(extra["lowcut500"].sum(axis=1), RATE, (63, 1000))
        m["lowcut_ratio"] = lc[63] / lc[1000]
        lcx = extra["lowcut500"]
        m["dc_lowcut500"] = sm.dc_minus_pink_db(lcx[:, 0], lcx[:, 1], pink_in, pk[:, 0], pk[:, 1])
        m["width0_maxdiff"] = float(np.max(np.abs(extra["width0"][:, 0] - extra["width0"][:, 1])))
        w150 = sm.analyse_ir(extra["width150"][:, 0], extra["width150"][:, 1], RATE)
        m["iacc150"] = w150["iacc"]
        m["rho150"] = w150["rho"]
        d100 = sm.analyse_ir(extra["diff100"][:, 0], extra["diff100"][:, 1], RATE)
        m["diff100_density_after_onset"] = d100["density95"] - d100["on60"]
        rate_t = {RATE: t}
        for rate in subject["rates"]:
            x = r[f"ir@{rate}"]
            rate_t[rate] = sm.octave_t30(x.sum(axis=1), rate)
        m["t1k_by_rate"] = {k: v[1000] for k, v in rate_t.items()}
        m["rate_spreads"] = {fc: max(v[fc] for v in rate_t.values()) / min(v[fc] for v in rate_t.values()) - 1
                             for fc in sm.OCTAVES_HZ}
        m["rate_spread"] = max(m["rate_spreads"].values())
        m["t30_by_rate"] = rate_t
    return m


def ir_mix(x, rate=RATE):
    """The rows of one centred impulse response that a mix hears."""
    left, right = x[:, 0], x[:, 1]
    edt, t30 = sm.edt_t30(left, right, rate)
    out = {"edt": edt, "t30b": t30, "c80": sm.c80_db(left, right, rate)}
    out["density_after"] = sm.time_to_density(left, rate) - sm.peak_onset(left, right) / rate
    if t30 == t30 and t30 >= 1.5:
        on = sm.peak_onset(left, right) / rate
        a, b = sm.late_window(on, t30, rate, len(left))
        out["iacc"] = sm.octave_iacc(left, right, rate, a, b, t30)
        out["ringing"] = sm.ringing_db(left, right, rate, t30)
        out["modes"] = sm.persistent_modes(left, right, rate)
    return out


def measure_mix(r):
    m = {"mix": ir_mix(r["ir:default"])}
    m["density_by_rate"] = {RATE: m["mix"]["density_after"]}
    for rate in TESSARON_RATES:
        if f"ir@{rate}" in r:
            x = r[f"ir@{rate}"]
            m["density_by_rate"][rate] = sm.time_to_density(x[:, 0], rate) - sm.peak_onset(x[:, 0], x[:, 1]) / rate
    if "ir-left" in r:
        m["balance_left"] = sm.balance_db(r["ir-left"][:, 0], r["ir-left"][:, 1], RATE)
        m["balance_right"] = sm.balance_db(r["ir-right"][:, 0], r["ir-right"][:, 1], RATE)
    ir = r["ir:default"]
    m["centred"] = sm.whole_db(ir[:, 0], ir[:, 1])
    fold = sm.fold_down(ir[:, 0], ir[:, 1], RATE)
    worst = min(fold, key=fold.get)
    m["fold"] = (fold[worst], worst, max(fold.values()) - fold[worst])
    m["presets"] = {k[7:]: ir_mix(x) for k, x in r.items() if k.startswith("preset:")}
    if "pink:level" in r:
        pk = r["pink:level"][int(3 * RATE):]
        m["wet_lufs"] = sm.loudness_lkfs([pk[:, 0], pk[:, 1]], RATE)
    m["moves"] = {}
    for key, x in r.items():
        if key.startswith("move:"):
            ch = [x[:, 0], x[:, 1]]
            junk = sm.move_junk_db(ch, RATE, MOVE_AT - 0.1, MOVE_SECONDS)
            pitch = max(sm.move_pitch_cents(c, RATE, MOVE_AT, MOVE_AT + 1.5) for c in ch)
            m["moves"][key[5:]] = (pitch, junk)
    return m


def mix_rows(m):
    """Text of every mix row for one subject (the table and the report)."""
    x = m["mix"]
    rows = {}
    rows["EDT / T30 broadband (s), ratio"] = f"{f2(x['edt'])} / {f2(x['t30b'])} = {f2(x['edt'] / x['t30b'])}"
    if m["presets"]:
        rows["EDT ÷ T30 per preset"] = ", ".join(f"{k.split(' (')[0]} {f2(v['edt'] / v['t30b'])}"
                                                 for k, v in m["presets"].items())
    rows["C80 (dB)"] = f2(x["c80"], 1)
    rows["echo density 0.95 after the onset, 44.1 / 48 / 96 / 192 kHz (ms)"] = " / ".join(
        ms(m["density_by_rate"].get(k, math.nan)) for k in (44100, 48000, 96000, 192000))
    if "balance_left" in m:
        bl, br = m["balance_left"], m["balance_right"]
        rows["left-only / right-only impulse, L re R early / late (dB); centred"] = (
            f"{f2(bl[0], 1)} / {f2(bl[1], 1)}; {f2(br[0], 1)} / {f2(br[1], 1)}; {f2(m['centred'], 2)}")
    rows["mono fold-down per 1/3 octave 100 Hz–8 kHz: worst (dB) at Hz / spread (dB)"] = (
        f"{f2(m['fold'][0], 1)} at {m['fold'][1]:.0f} / {f2(m['fold'][2], 1)}")
    subjects = [("defaults", x)] + [(k, v) for k, v in m["presets"].items()]
    long = [(k, v) for k, v in subjects if "iacc" in v]
    rows["late IACC 125 Hz–4 kHz, worst octave, T30 ≥ 1.5 s"] = ", ".join(
        f"{k.split(' (')[0]} {f2(max(v['iacc'].values()))}" for k, v in long) or "–"
    rows["strongest narrow peak over the 1/3-octave smoothing (dB)"] = ", ".join(
        f"{k.split(' (')[0]} {f2(v['ringing'], 1)}" for k, v in long) or "–"
    rows["persistent modes: bins, worst T60 ratio"] = ", ".join(
        f"{k.split(' (')[0]} {v['modes'][0]} ({f2(v['modes'][1])}×)" for k, v in long) or "–"
    for key, title in (("none", "no move"), ("size", "size 12 → 20 m step"),
                       ("diffuserSize", "diffuserSize 1.3 → 2.6 over 1 s"), ("spread", "spread 3 → 1 over 1 s"),
                       ("bulge", "bulge 0.6 → −0.6 over 1 s")):
        if key in m["moves"]:
            c, j = m["moves"][key]
            rows[f"{title}: pitch deviation (cents RMS) / junk (dB)"] = f"{f2(c)} / {f2(j, 1)}"
    if "wet_lufs" in m:
        rows["wet loudness at the defaults, pink 0.1 RMS (LUFS)"] = f2(m["wet_lufs"], 1)
    return rows


def f2(v, digits=2):
    return "–" if v is None or (isinstance(v, float) and not math.isfinite(v)) else f"{v:.{digits}f}"


def ms(v):
    return "–" if v is None or not math.isfinite(v) else f"{1000 * v:.0f}"


ROWS = [
    ("T30 per octave 63 Hz … 8 kHz (s)", lambda m: " / ".join(f2(m["t30"][f], 2) for f in sm.OCTAVES_HZ)),
    ("T30(8 k) / T30(1 k)", lambda m: f2(m["hf_ratio"])),
    ("damping 20 kHz, lowCut 10 Hz: largest octave deviation from `decay` (63 Hz–8 kHz)",
     lambda m: f"{100 * m['flat_dev']:.1f} %" if "flat_dev" in m else "–"),
    ("damping 1 kHz: T30(8 k) / T30(1 k)", lambda m: f2(m.get("damp1k_ratio"))),
    ("damping 200 Hz: largest / smallest T30, 250 Hz–8 kHz", lambda m: f2(m.get("damp200_spread"))),
    ("lowCut 500 Hz: T30(63) / T30(1 k)", lambda m: f2(m.get("lowcut_ratio"))),
    ("T30 1 kHz at 44.1 / 48 / 96 / 192 kHz (s)",
     lambda m: " / ".join(f2(m["t1k_by_rate"][k]) for k in (44100, 48000, 96000, 192000))
     if "t1k_by_rate" in m else "–"),
    ("spread of each octave's T30 across those rates, 63 Hz … 8 kHz (%)",
     lambda m: " / ".join(f"{100 * m['rate_spreads'][f]:.1f}" for f in sm.OCTAVES_HZ)
     if "rate_spreads" in m else "–"),
    ("late IACC 125 / 250 / 500 / 1 k / 2 k / 4 kHz",
     lambda m: " / ".join(f2(m["ir"]["iacc"][f]) for f in sm.IACC_OCTAVES_HZ)),
    ("signed late ρ(L, R) 125 … 4 kHz, width 100 %",
     lambda m: " / ".join(f2(m["ir"]["rho"][f]) for f in sm.IACC_OCTAVES_HZ)),
    ("signed late ρ(L, R) 125 … 4 kHz, width 150 %",
     lambda m: " / ".join(f2(m["rho150"][f]) for f in sm.IACC_OCTAVES_HZ) if "rho150" in m else "–"),
    ("width 0: largest sample of L − R", lambda m: f"{m['width0_maxdiff']:.1g}" if "width0_maxdiff" in m else "–"),
    ("first wet output / −20 dB onset / echo density 0.95, after the dry sound (ms)",
     lambda m: f"{ms(m['ir']['on60'])} / {ms(m['ir']['on20'])} / {ms(m['ir']['density95'])}"),
    ("diffusion 100 %: echo density 0.95 after the first wet output (ms)",
     lambda m: ms(m["diff100_density_after_onset"]) if "diff100_density_after_onset" in m else "–"),
    ("wet DC gain minus pink-noise gain (dB)", lambda m: f2(m["dc_minus_pink"], 1)),
    ("lowCut 500 Hz: the same (dB)", lambda m: f2(m.get("dc_lowcut500"), 1)),
    ("11–22 Hz octave re the 63 Hz–1 kHz mean (dB)", lambda m: f2(m["ir"]["lf_excess"], 1)),
    ("steady 15 kHz tone: energy below 10 kHz and above 20 kHz (dB re tone)", lambda m: f2(m["junk15k"], 1)),
    ("pitch deviation of a 1 kHz tone, default / modDepth 20 (cents RMS)",
     lambda m: f2(m["pitch"]) + (" / " + f2(m["pitch20"]) if "pitch20" in m else "")),
    ("tail roughness (dB)", lambda m: f2(m["ir"]["roughness"])),
    ("tail periodicity", lambda m: f2(m["ir"]["periodicity"], 3)),
    ("1 kHz tone, no change: junk floor (dB)", lambda m: f2(m.get("junk_none"), 1)),
    ("size step junk (dB)", lambda m: f2(m.get("junk_size_step"), 1)),
    ("predelay ramp junk (dB)", lambda m: f2(m.get("junk_predelay_ramp"), 1)),
    ("decay step junk (dB)", lambda m: f2(m.get("junk_decay_step"), 1)),
    ("K-weighted wet loudness minus input (dB)", lambda m: f2(m["loudness_delta"], 1)),
]


def markdown_table(results, names):
    mixed = {n: mix_rows(results[n]) for n in names}
    titles = []
    for n in names:
        titles += [t for t in mixed[n] if t not in titles]
    head = "| measured | " + " | ".join(results[n]["label"] for n in names) + " |\n"
    head += "|---|" + "---|" * len(names) + "\n"
    body = ""
    for title, fn in ROWS:
        cells = []
        for n in names:
            try:
                cells.append(fn(results[n]))
            except (KeyError, TypeError):
                cells.append("–")
        body += f"| {title} | " + " | ".join(cells) + " |\n"
    for title in titles:
        body += f"| {title} | " + " | ".join(mixed[n].get(title, "–") for n in names) + " |\n"
    return head + body


# ---------------------------------------------------------------- pictures

def draw(results, renders, names, folder):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    def save(fig, name):
        fig.tight_layout()
        fig.savefig(os.path.join(folder, name), dpi=90)
        plt.close(fig)

    fig, ax = plt.subplots(figsize=(8, 4.5))
    for n in names:
        t = results[n]["t30"]
        ax.semilogx(sm.OCTAVES_HZ, [t[f] / t[1000] for f in sm.OCTAVES_HZ], "o-", label=results[n]["label"])
    ax.set_xticks(sm.OCTAVES_HZ, [str(f) for f in sm.OCTAVES_HZ])
    ax.set_xlabel("octave band (Hz)"), ax.set_ylabel("T30 / T30(1 kHz)"), ax.grid(True, alpha=0.3)
    ax.set_title("Decay per octave band, relative to 1 kHz"), ax.legend(fontsize=7)
    save(fig, "sound-t30-ratios.png")

    fig, ax = plt.subplots(figsize=(8, 4.5))
    for n in names:
        i = results[n]["ir"]["iacc"]
        ax.semilogx(sm.IACC_OCTAVES_HZ, [i[f] for f in sm.IACC_OCTAVES_HZ], "o-", label=results[n]["label"])
    ax.axhline(0.2, color="k", lw=0.8, ls="--")
    ax.set_xticks(sm.IACC_OCTAVES_HZ, [str(f) for f in sm.IACC_OCTAVES_HZ])
    ax.set_ylim(0, 1.02), ax.set_xlabel("octave band (Hz)"), ax.set_ylabel("late IACC")
    ax.set_title("Late-tail left/right correlation per octave band"), ax.grid(True, alpha=0.3), ax.legend(fontsize=7)
    save(fig, "sound-iacc.png")

    fig, ax = plt.subplots(figsize=(8, 4.5))
    for n in names:
        ir = renders[n]["ir:default"]
        env = sm.rms_envelope(ir[:, 0] + ir[:, 1], RATE)
        k = int(0.2 * RATE)
        ax.plot(np.arange(k) / RATE * 1000, 10 * np.log10(np.maximum(env[:k] / env.max(), 1e-10)),
                label=results[n]["label"], lw=1)
    ax.set_ylim(-80, 2), ax.set_xlabel("time after the dry impulse (ms)"), ax.set_ylabel("1 ms RMS (dB re peak)")
    ax.set_title("Onset build-up"), ax.grid(True, alpha=0.3), ax.legend(fontsize=7)
    save(fig, "sound-onset.png")

    fig, ax = plt.subplots(figsize=(8, 4.5))
    for n in names:
        ir = renders[n]["ir:default"]
        f, p = sm.lf_response(ir[:, 0], ir[:, 1], RATE)
        sel = (f >= 2) & (f <= 2000)
        ref = np.mean(p[(f >= 63 / math.sqrt(2)) & (f < 1000 * math.sqrt(2))])
        # a 1/12-octave smoothing keeps the picture readable
        fs, ps = f[sel], p[sel]
        c = np.concatenate(([0.0], np.cumsum(ps)))
        lo = np.searchsorted(fs, fs * 2 ** (-1 / 24))
        hi = np.searchsorted(fs, fs * 2 ** (1 / 24)) + 1
        sm_p = (c[np.minimum(hi, len(ps))] - c[lo]) / np.maximum(np.minimum(hi, len(ps)) - lo, 1)
        ax.semilogx(fs, 10 * np.log10(np.maximum(sm_p / ref, 1e-12)), label=results[n]["label"], lw=1)
    ax.axvspan(11, 22, color="grey", alpha=0.15)
    ax.set_ylim(-60, 30), ax.set_xlabel("frequency (Hz)"), ax.set_ylabel("power (dB re 63 Hz–1 kHz mean)")
    ax.set_title("Low-frequency response of the wet path (1/12-octave smoothed)"), ax.grid(True, alpha=0.3)
    ax.legend(fontsize=7)
    save(fig, "sound-low-frequency.png")

    fig, ax = plt.subplots(figsize=(8, 4.5))
    for n in names:
        x = renders[n]["tone15k"][:, 0]
        f, s = sm.bh_spectrum(x[int(4 * RATE):], RATE)
        ref = s.max()
        step = 64
        k = len(s) // step * step
        ax.plot(f[:k:step] / 1000, 10 * np.log10(np.maximum(s[:k].reshape(-1, step).max(axis=1) / ref, 1e-20)),
                label=results[n]["label"], lw=0.8)
    ax.set_ylim(-200, 5), ax.set_xlabel("frequency (kHz)"), ax.set_ylabel("dB re tone peak")
    ax.set_title("Steady 15 kHz tone through the wet path (Blackman-Harris, from 4 s)"), ax.grid(True, alpha=0.3)
    ax.legend(fontsize=7)
    save(fig, "sound-15k-spectrum.png")


# ---------------------------------------------------------------- floors

def synthetic_response(t_of_f, seconds, rate, onset_s, seed):
    """Two independent channels of Gaussian noise whose energy falls 60 dB
    in t_of_f(f) seconds at each frequency (64 bands per decade, built in
    the frequency domain), starting at onset_s."""
    n = int(seconds * rate)
    rng = np.random.default_rng(seed)
    f = np.fft.rfftfreq(n, 1.0 / rate)
    t = np.arange(n) / rate
    edges = np.geomspace(5.0, rate / 2, 200)
    out = np.zeros((n, 2))
    for lo, hi in zip(edges[:-1], edges[1:]):
        sel = (f >= lo) & (f < hi)
        if not sel.any():
            continue
        env = 10.0 ** (-3.0 * np.maximum(t - onset_s, 0) / t_of_f(math.sqrt(lo * hi)))
        env[t < onset_s] = 0.0
        for c in range(2):
            spectrum = np.zeros(len(f), complex)
            spectrum[sel] = rng.standard_normal(sel.sum()) + 1j * rng.standard_normal(sel.sum())
            out[:, c] += np.fft.irfft(spectrum, n) * env
    return out / np.max(np.abs(out))


def floors(rate=RATE, seeds=(1, 2, 3, 4)):
    """Every estimator on responses whose answers are known: for the
    noise-based figures, the worst value over independent noise draws."""
    def t_of_f(f):   # 3 s at 63 Hz down to 1.5 s at 8 kHz, log-linear
        return 3.0 - 1.5 * min(max(math.log2(f / 63.0) / 7.0, 0.0), 1.0)

    onset = 0.020
    runs = []
    for seed in seeds:
        h = synthetic_response(t_of_f, 6.0, rate, onset, seed=seed)
        runs.append((h, sm.analyse_ir(h[:, 0], h[:, 1], rate)))
    rows = {}
    err = np.array([[r["t30"][fc] / t_of_f(fc) - 1 for fc in sm.OCTAVES_HZ] for _, r in runs]) * 100
    rows["T30 error per octave 63 Hz … 8 kHz, worst of the draws (%)"] = " / ".join(
        f"{v:.1f}" for v in np.abs(err).max(axis=0))
    rows["T30 scatter per octave (standard deviation over the draws, %)"] = " / ".join(
        f"{v:.1f}" for v in err.std(axis=0))
    rows["onset −60 / −20 dB, error (ms)"] = " / ".join(
        f"{1000 * max(abs(r[k] - onset) for _, r in runs):.2f}" for k in ("on60", "on20"))
    rows["echo density 0.95 after onset (ms)"] = f"{1000 * max(r['density95'] - onset for _, r in runs):.0f}"
    rows["late IACC per octave 125 Hz … 4 kHz, independent channels, worst"] = " / ".join(
        f"{max(r['iacc'][fc] for _, r in runs):.2f}" for fc in sm.IACC_OCTAVES_HZ)
    rows["roughness (dB), range"] = (f"{min(r['roughness'] for _, r in runs):.2f} … "
                                     f"{max(r['roughness'] for _, r in runs):.2f}")
    rows["periodicity, worst"] = f"{max(r['periodicity'] for _, r in runs):.3f}"
    h = runs[0][0]
    same = sm.octave_iacc(h[:, 0], h[:, 0], rate, int(0.3 * rate), int(1.5 * rate), 2.0)
    rows["late IACC, identical channels (must be 1)"] = f"{min(same.values()):.3f}"
    pink = PINK_RMS * sm.pink_noise(int(PINK_SECONDS * rate), rate)
    hp = h - h.mean(axis=0)   # a response with zero DC gain (and noise gain from h)
    rows["DC minus pink, zero-DC response (dB)"] = f"{sm.dc_minus_pink_db(hp[:, 0], hp[:, 1], pink, pink, pink):.0f}"
    x = tone(15000.0, TONE_SECONDS, rate).astype(np.float32).astype(np.float64)
    rows["15 kHz junk, the tone itself (dB)"] = f"{sm.tone_junk_db([x, x], rate):.0f}"
    x1 = tone(1000.0, TONE_SECONDS, rate).astype(np.float32).astype(np.float64)
    rows["pitch deviation, the tone itself (cents RMS)"] = f"{sm.pitch_cents_rms(x1, rate, 1000.0):.4f}"
    rows["pitch deviation, 10 cents peak vibrato at 0.5 Hz (cents RMS; 7.07 expected)"] = (
        f"{sm.pitch_cents_rms(vibrato_tone(10.0, rate), rate, 1000.0):.2f}")
    xs = tone(1000.0, STEP_SECONDS, rate)
    rows["change junk, the tone itself (dB)"] = f"{sm.change_junk_db([xs, xs], rate, STEP_AT + 0.25):.0f}"
    rows.update(mix_floors(rate, seeds))
    lk = sm.loudness_lkfs([np.sin(2 * np.pi * 1000 * np.arange(rate * 4) / rate)], rate)
    rows["BS.1770: 1 kHz sine at 0 dBFS, one channel (−3.01 expected)"] = f"{lk:.2f}"
    return rows


def mix_floors(rate, seeds, t_s=2.4, onset=0.020):
    """The mix rows on independent decaying Gaussian noise of one T60 at
    every frequency (a perfectly diffuse, decorrelated tail)."""
    runs = []
    for seed in seeds:
        h = synthetic_response(lambda f: t_s, 7.0, rate, onset, seed=seed)
        left, right = h[:, 0], h[:, 1]
        edt, t30 = sm.edt_t30(left, right, rate)
        fold = sm.fold_down(left, right, rate)
        on = sm.peak_onset(left, right) / rate
        a, b = sm.late_window(on, t30, rate, len(left))
        runs.append({"edt": edt / t_s, "t30": t30 / t_s, "c80": sm.c80_db(left, right, rate),
                     "density": sm.time_to_density(left, rate) - on, "balance": sm.balance_db(left, right, rate),
                     "centred": sm.whole_db(left, right), "fold": (min(fold.values()),
                                                                  max(fold.values()) - min(fold.values())),
                     "iacc": max(sm.octave_iacc(left, right, rate, a, b, t30).values()),
                     "ringing": sm.ringing_db(left, right, rate, t30), "modes": sm.persistent_modes(left, right, rate)})
    c80 = math.exp(-6 * math.log(10) * 0.080 / t_s)
    rows = {}

    def span(key, fmt="{:.2f}", pick=lambda v: v):
        vals = [pick(r[key]) for r in runs]
        return f"{fmt.format(min(vals))} … {fmt.format(max(vals))}"
    rows[f"T60 {t_s} s everywhere: EDT ÷ T60, T30 ÷ T60, range"] = f"{span('edt')}; {span('t30')}"
    rows[f"C80 (dB; {10 * math.log10((1 - c80) / c80):.2f} expected), range"] = span("c80", "{:.2f}")
    rows["echo density 0.95 after the onset (ms), worst"] = f"{1000 * max(r['density'] for r in runs):.0f}"
    rows["independent channels: balance early / late, whole (dB), largest |value|"] = " / ".join(
        f"{max(abs(f(r)) for r in runs):.2f}" for f in (lambda r: r["balance"][0], lambda r: r["balance"][1],
                                                         lambda r: r["centred"]))
    rows["fold-down worst band / spread (dB; −3.0 / 0 expected), worst"] = (
        f"{min(r['fold'][0] for r in runs):.1f} / {max(r['fold'][1] for r in runs):.1f}")
    rows["late IACC, worst octave, worst"] = f"{max(r['iacc'] for r in runs):.2f}"
    rows["strongest narrow peak (dB), range"] = span("ringing", "{:.1f}")
    rows["persistent modes: bins, worst T60 ratio"] = (f"{max(r['modes'][0] for r in runs)}, "
                                                      f"{max(r['modes'][1] for r in runs):.2f}")
    x = tone(1000.0, MOVE_SECONDS, rate)
    rows["control move of the tone itself: pitch (cents RMS) / junk (dB)"] = (
        f"{sm.move_pitch_cents(x, rate, MOVE_AT, MOVE_AT + 1.5):.3f} / "
        f"{sm.move_junk_db([x, x], rate, MOVE_AT - 0.1, MOVE_SECONDS):.0f}")
    return rows


def vibrato_tone(peak_cents, rate, seconds=TONE_SECONDS, rate_hz=0.5):
    """A 1 kHz tone whose pitch swings sinusoidally by +-peak_cents."""
    t = np.arange(int(seconds * rate)) / rate
    dev = 1000.0 * (2 ** (peak_cents / 1200) - 1)
    return TONE_LEVEL * np.sin(2 * np.pi * 1000 * t - dev / rate_hz * np.cos(2 * np.pi * rate_hz * t))


# ---------------------------------------------------------------- main

def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--render", default=os.path.join(ROOT, "build", "tools", "render", "tessaron-render"))
    ap.add_argument("--only", help="comma-separated subjects (default: every one that is installed)")
    ap.add_argument("--proto", action="append", default=[], metavar="NAME=PROGRAM",
                    help="render subject NAME with PROGRAM (same arguments as tessaron-render)")
    ap.add_argument("--json"), ap.add_argument("--markdown"), ap.add_argument("--images")
    ap.add_argument("--jobs", type=int, default=6)
    ap.add_argument("--floors", action="store_true")
    args = ap.parse_args(argv)

    if args.floors:
        for k, v in floors().items():
            print(f"| {k} | {v} |")
        return 0

    # The build tree's bundles (both voicings) first, then the usual places.
    build_lv2 = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(args.render)))), "lv2")
    default_path = os.pathsep.join([os.path.expanduser("~/.lv2"), "/usr/local/lib/lv2", "/usr/lib/lv2"])
    os.environ["LV2_PATH"] = os.pathsep.join([build_lv2, os.environ.get("LV2_PATH", default_path)])
    protos = dict(p.split("=", 1) for p in args.proto)
    for name in protos:
        SUBJECTS.setdefault(name, tessaron(None, name))
    names = args.only.split(",") if args.only else list(SUBJECTS)
    available = []
    for n in names:
        if n in protos:
            available.append(n)
            continue
        probe = subprocess.run([args.render, "--list", "--plugin", SUBJECTS[n]["uri"]], capture_output=True)
        if probe.returncode == 0:
            available.append(n)
        else:
            print(f"skipping {n}: {probe.stderr.decode().strip()}", file=sys.stderr)
    with tempfile.TemporaryDirectory() as tmp:
        paths, pink = make_signals(tmp, TESSARON_RATES)
        renders = render_all(available, args.render, protos, paths, tmp, args.jobs)
    with futures.ProcessPoolExecutor(max_workers=args.jobs) as pool:
        measured = dict(zip(available, pool.map(measure, available, [renders[n] for n in available],
                                                [pink] * len(available))))
    table = markdown_table(measured, available)
    print(table)
    if args.markdown:
        with open(args.markdown, "w") as fh:
            fh.write(table)
    if args.json:
        def clean(o):
            if isinstance(o, dict):
                return {str(k): clean(v) for k, v in o.items()}
            if isinstance(o, (list, tuple)):
                return [clean(v) for v in o]
            if isinstance(o, (np.floating, float)):
                return float(o) if math.isfinite(o) else None
            return o
        with open(args.json, "w") as fh:
            json.dump(clean(measured), fh, indent=1)
    if args.images:
        os.makedirs(args.images, exist_ok=True)
        draw(measured, renders, available, args.images)
    return 0


if __name__ == "__main__":
    sys.exit(main())
