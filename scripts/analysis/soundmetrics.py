"""Estimators of how a reverb sounds, on rendered responses (numpy arrays).

Each function takes float64 arrays at a known rate and returns plain numbers,
so the same code measures a plug-in's renders, a prototype's output and the
synthetic responses that check the estimators themselves. Definitions:

- T30 per octave band: the L+R impulse response through a 6th-order
  Butterworth octave band-pass (3rd-order prototype), Schroeder backward
  integral, least-squares line from -5 to -35 dB, extended to 60 dB.
- Onsets: the 1 ms RMS envelope of the L+R response; first sample above
  -60 dB and above -20 dB re its peak, counted from the dry impulse.
- Echo density: Abel & Huang's normalised echo density, 20 ms Hann window,
  1 ms hop; the first time (window centre) it reaches 0.95.
- Late tail: from onset + min(0.3 s, 0.15 T) to onset + min(1.5 s, 0.9 T)
  (onset = the -20 dB onset, T = the 1 kHz T30), decay-compensated by
  10^(3 t / T). IACC: max |rho(L, R)| over lags within +-1 ms, per octave band.
  Roughness: standard deviation in dB of the Welch PSD (4096 points) about its
  1/3-octave smoothing, per 1/3-octave band, median over 200 Hz - 6.3 kHz.
  Periodicity: the largest normalised autocorrelation at 1-100 ms lag of the
  1-8 kHz band.
- DC: 20 log10 |sum of the IR| minus the pink-noise power gain in dB.
- Low-frequency octave: mean |H|^2 over 11-22 Hz against the mean of the
  63 Hz - 1 kHz octave means.
- Modulation junk: a steady tone, analysed from 4 s, 4-term Blackman-Harris
  window; energy below 10 kHz and above 20 kHz re the energy of the tone.
- Pitch deviation: instantaneous frequency of the wet tone (complex
  demodulation at the tone, 50 Hz low-pass), RMS in cents weighted by the
  instantaneous power.
- Change junk: a steady 1 kHz tone while a control changes; a 2.5 s
  Blackman-Harris window around the change; energy outside 1 kHz +-100 Hz re
  the energy inside.
- Loudness: ITU-R BS.1770 K-weighting, mean square summed over channels.
"""

import math

import numpy as np
from scipy import signal
from scipy.special import erfc

OCTAVES_HZ = (63, 125, 250, 500, 1000, 2000, 4000, 8000)
IACC_OCTAVES_HZ = (125, 250, 500, 1000, 2000, 4000)
T30_RANGE_DB = (-5.0, -35.0)
ECHO_WINDOW_S = 0.020
ECHO_HOP_S = 0.001
MIXED = 0.95


def octave_sos(centre_hz, rate, order=3):
    """Band-pass of 2 * order (6th) order over centre/sqrt2 .. centre*sqrt2."""
    lo = centre_hz / math.sqrt(2.0)
    hi = min(centre_hz * math.sqrt(2.0), 0.49 * rate)
    return signal.butter(order, [lo, hi], btype="bandpass", fs=rate, output="sos")


def schroeder_db(h):
    e = np.cumsum((h * h)[::-1])[::-1]
    with np.errstate(divide="ignore"):
        return 10.0 * np.log10(e / e[0]) if e[0] > 0 else np.full(len(h), -np.inf)


def t30(h, rate, range_db=T30_RANGE_DB):
    """Reverberation time in s from the Schroeder curve, NaN if too short."""
    return fit_time(schroeder_db(h), rate, *range_db)


def fit_time(edc, rate, hi, lo):
    """60 dB time of the least-squares line through a decay curve (dB)
    between hi and lo, NaN if the curve does not span them."""
    i0 = int(np.argmax(edc <= hi))
    i1 = int(np.argmax(edc <= lo))
    if edc[i0] > hi or edc[i1] > lo or i1 - i0 < 8:
        return math.nan
    t = np.arange(i0, i1) / rate
    slope = np.polyfit(t, edc[i0:i1], 1)[0]
    return -60.0 / slope if slope < 0 else math.nan


def octave_t30(mono, rate, centres=OCTAVES_HZ):
    return {fc: t30(signal.sosfilt(octave_sos(fc, rate), mono), rate) for fc in centres}


def rms_envelope(x, rate, seconds=0.001):
    """Trailing moving mean of x^2 over `seconds` (the 1 ms RMS, squared)."""
    n = max(1, int(round(seconds * rate)))
    c = np.concatenate(([0.0], np.cumsum(x * x)))
    idx = np.arange(len(x)) + 1
    return (c[idx] - c[np.maximum(idx - n, 0)]) / n


def onsets(left, right, rate):
    """First samples above -60 and -20 dB re the 1 ms RMS peak, in s."""
    env = rms_envelope(left + right, rate)
    peak = env.max()
    if peak <= 0:
        return math.nan, math.nan
    first60 = int(np.argmax(env >= peak * 1e-6))
    first20 = int(np.argmax(env >= peak * 1e-2))
    return first60 / rate, first20 / rate


def echo_density(h, rate):
    """Abel & Huang normalised echo density: (times in s, density)."""
    n = int(round(ECHO_WINDOW_S * rate))
    hop = max(1, int(round(ECHO_HOP_S * rate)))
    w = np.hanning(n)
    w /= w.sum()
    starts = np.arange(0, len(h) - n, hop)
    if len(starts) == 0:
        return np.zeros(0), np.zeros(0)
    frames = np.lib.stride_tricks.sliding_window_view(h, n)[starts]
    sigma = np.sqrt(np.sum(frames * frames * w, axis=1))
    outside = np.sum((np.abs(frames) > sigma[:, None]) * w, axis=1)
    density = np.where(sigma > 0, outside / erfc(1.0 / math.sqrt(2.0)), 0.0)
    return (starts + n / 2.0) / rate, density


def time_to_density(h, rate, level=MIXED):
    t, d = echo_density(h, rate)
    hit = np.nonzero(d >= level)[0]
    return float(t[hit[0]]) if len(hit) else math.nan


def late_window(onset_s, t_s, rate, length):
    a = int(round((onset_s + min(0.3, 0.15 * t_s)) * rate))
    b = int(round((onset_s + min(1.5, 0.9 * t_s)) * rate))
    return a, min(b, length)


def compensated(x, a, b, t_s, rate):
    t = np.arange(b - a) / rate
    return x[a:b] * 10.0 ** (3.0 * t / t_s)


def iacc(left, right, rate, max_lag_s=0.001, signed=False):
    """max |normalised cross-correlation| within +-max_lag; with `signed`,
    the correlation itself at that lag (negative: wider than uncorrelated)."""
    m = int(round(max_lag_s * rate))
    den = math.sqrt(np.dot(left, left) * np.dot(right, right))
    if den <= 0:
        return math.nan
    n = len(left)
    best = 0.0
    for lag in range(-m, m + 1):
        if lag >= 0:
            v = np.dot(left[lag:], right[: n - lag])
        else:
            v = np.dot(left[: n + lag], right[-lag:])
        if abs(v) / den > abs(best):
            best = v / den
    return best if signed else abs(best)


def octave_iacc(left, right, rate, a, b, t_s, centres=IACC_OCTAVES_HZ, signed=False):
    out = {}
    for fc in centres:
        sos = octave_sos(fc, rate)
        lf = compensated(signal.sosfilt(sos, left), a, b, t_s, rate)
        rf = compensated(signal.sosfilt(sos, right), a, b, t_s, rate)
        out[fc] = iacc(lf, rf, rate, signed=signed)
    return out


def third_octave_smooth(f, p):
    """Mean of p over f/2^(1/6) .. f*2^(1/6) for every bin (p on a linear grid)."""
    c = np.concatenate(([0.0], np.cumsum(p)))
    df = f[1] - f[0]
    lo = np.clip(np.floor(f * 2 ** (-1 / 6) / df).astype(int), 0, len(p) - 1)
    hi = np.clip(np.ceil(f * 2 ** (1 / 6) / df).astype(int) + 1, 1, len(p))
    return (c[hi] - c[lo]) / np.maximum(hi - lo, 1)


def roughness_db(x, rate):
    f, p = signal.welch(x, fs=rate, nperseg=4096)
    dev = 10.0 * np.log10(np.maximum(p, 1e-300) / np.maximum(third_octave_smooth(f, p), 1e-300))
    bands = []
    fc = 200.0
    while fc <= 6400.0:
        sel = (f >= fc * 2 ** (-1 / 6)) & (f < fc * 2 ** (1 / 6))
        if np.count_nonzero(sel) >= 2:
            bands.append(np.std(dev[sel]))
        fc *= 2 ** (1 / 3)
    return float(np.median(bands))


def periodicity(x, rate):
    sos = signal.butter(4, [1000.0, 8000.0], btype="bandpass", fs=rate, output="sos")
    y = signal.sosfilt(sos, x)
    n = len(y)
    spectrum = np.fft.rfft(y, 2 * n)
    ac = np.fft.irfft(spectrum * np.conj(spectrum))[:n]
    if ac[0] <= 0:
        return math.nan
    lo, hi = int(round(0.001 * rate)), int(round(0.100 * rate))
    return float(np.max(np.abs(ac[lo:hi + 1])) / ac[0])


def db_power(p):
    return 10.0 * math.log10(p) if p > 0 else -math.inf


def pink_noise(n, rate, seed=1):
    """Gaussian noise with a 1/f power spectrum above 10 Hz, unit RMS."""
    rng = np.random.default_rng(seed)
    spectrum = np.fft.rfft(rng.standard_normal(n))
    f = np.fft.rfftfreq(n, 1.0 / rate)
    spectrum /= np.sqrt(np.maximum(f, 10.0))
    x = np.fft.irfft(spectrum, n)
    return x / np.sqrt(np.mean(x * x))


def dc_minus_pink_db(ir_left, ir_right, pink_in, pink_out_l, pink_out_r):
    dc = abs(0.5 * (ir_left.sum() + ir_right.sum()))
    gain = 0.5 * (np.mean(pink_out_l ** 2) + np.mean(pink_out_r ** 2)) / np.mean(pink_in ** 2)
    dc_db = 20.0 * math.log10(dc) if dc > 0 else -math.inf
    return dc_db - db_power(gain)


def low_octave_excess_db(ir_left, ir_right, rate, nfft=None):
    """Mean power over 11-22 Hz minus the mean of the 63 Hz..1 kHz octaves."""
    n = nfft or max(len(ir_left), 1 << 20)
    p = 0.5 * (np.abs(np.fft.rfft(ir_left, n)) ** 2 + np.abs(np.fft.rfft(ir_right, n)) ** 2)
    f = np.fft.rfftfreq(n, 1.0 / rate)

    def band(lo, hi):
        return float(np.mean(p[(f >= lo) & (f < hi)]))

    mids = [band(fc / math.sqrt(2), fc * math.sqrt(2)) for fc in (63, 125, 250, 500, 1000)]
    return db_power(band(11.0, 22.0)) - db_power(float(np.mean(mids)))


def lf_response(ir_left, ir_right, rate, n=1 << 20):
    p = 0.5 * (np.abs(np.fft.rfft(ir_left, n)) ** 2 + np.abs(np.fft.rfft(ir_right, n)) ** 2)
    return np.fft.rfftfreq(n, 1.0 / rate), p


def bh_spectrum(x, rate):
    w = signal.windows.blackmanharris(len(x))
    s = np.abs(np.fft.rfft(x * w)) ** 2
    return np.fft.rfftfreq(len(x), 1.0 / rate), s


def tone_junk_db(channels, rate, start_s=4.0, low_hz=10000.0, high_hz=20000.0):
    """Energy below low_hz and above high_hz re the rest (the tone), summed
    over channels."""
    junk = tone = 0.0
    for x in channels:
        f, s = bh_spectrum(x[int(start_s * rate):], rate)
        out = (f < low_hz) | (f > high_hz)
        junk += s[out].sum()
        tone += s[~out].sum()
    return db_power(junk / tone) if tone > 0 else math.nan


def change_junk_db(channels, rate, centre_s, tone_hz=1000.0, guard_hz=100.0, span_s=2.5):
    junk = tone = 0.0
    a = int((centre_s - span_s / 2) * rate)
    b = int((centre_s + span_s / 2) * rate)
    for x in channels:
        f, s = bh_spectrum(x[a:b], rate)
        near = np.abs(f - tone_hz) <= guard_hz
        junk += s[~near].sum()
        tone += s[near].sum()
    return db_power(junk / tone) if tone > 0 else math.nan


def pitch_cents_rms(x, rate, tone_hz, start_s=4.0, smooth_hz=50.0):
    y = x[int(start_s * rate):]
    t = np.arange(len(y)) / rate
    base = y * np.exp(-2j * np.pi * tone_hz * t)
    sos = signal.butter(4, smooth_hz, fs=rate, output="sos")
    z = signal.sosfiltfilt(sos, base.real) + 1j * signal.sosfiltfilt(sos, base.imag)
    trim = int(0.1 * rate)
    z = z[trim:-trim]
    prod = z[1:] * np.conj(z[:-1])
    df = np.angle(prod) * rate / (2 * np.pi)
    # Weighted by the instantaneous power, so that the phase jumps at the
    # (inaudible) nulls of a sum of slowly turning phasors do not dominate.
    weight = np.abs(prod)
    cents = 1200.0 * np.log2(np.maximum(tone_hz + df, 0.5 * tone_hz) / tone_hz)
    return float(np.sqrt(np.sum(weight * cents ** 2) / np.sum(weight)))


def k_weighting_sos(rate):
    """The two BS.1770 stages (shelf, then high-pass), from their analogue
    prototypes at any rate."""
    f0, g, q = 1681.974450955533, 3.999843853973347, 0.7071752369554196
    k = math.tan(math.pi * f0 / rate)
    vh = 10 ** (g / 20)
    vb = vh ** 0.4996667741545416
    a0 = 1 + k / q + k * k
    shelf = [(vh + vb * k / q + k * k) / a0, 2 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
             1.0, 2 * (k * k - 1) / a0, (1 - k / q + k * k) / a0]
    f0, q = 38.13547087602444, 0.5003270373238773
    k = math.tan(math.pi * f0 / rate)
    a0 = 1 + k / q + k * k
    hp = [1.0, -2.0, 1.0, 1.0, 2 * (k * k - 1) / a0, (1 - k / q + k * k) / a0]
    return np.array([shelf, hp])


def loudness_lkfs(channels, rate):
    sos = k_weighting_sos(rate)
    ms = sum(np.mean(signal.sosfilt(sos, x) ** 2) for x in channels)
    return -0.691 + db_power(ms)


def analyse_ir(left, right, rate):
    """Every impulse-response figure: dict of numbers and curves."""
    mono = left + right
    r = {"t30": octave_t30(mono, rate)}
    r["on60"], r["on20"] = onsets(left, right, rate)
    r["density95"] = time_to_density(left, rate)
    t1k = r["t30"][1000]
    t_late = t1k if t1k == t1k else 2.0
    a, b = late_window(r["on20"], t_late, rate, len(left))
    r["late"] = (a / rate, b / rate)
    r["iacc"] = octave_iacc(left, right, rate, a, b, t_late)
    r["rho"] = octave_iacc(left, right, rate, a, b, t_late, signed=True)
    lc = compensated(left, a, b, t_late, rate)
    r["roughness"] = roughness_db(lc, rate)
    r["periodicity"] = periodicity(lc, rate)
    r["lf_excess"] = low_octave_excess_db(left, right, rate)
    return r


# ------------------------------------------------------- how a mix hears it
#
# - Onset (these rows): the first sample of L^2 + R^2 at least 20 dB below
#   its sample peak (0.01 of the peak power).
# - EDT and T30, broadband: the Schroeder curve of L^2 + R^2 from that onset;
#   least-squares lines over 0 .. -10 dB (x 6) and -5 .. -35 dB (x 2).
# - First arrival: the first sample whose 1 ms mean of L^2 + R^2 is above
#   -60 dB re its peak. C80: energy from it to +80 ms re the energy after.
# - Balance: 10 log10(E_L / E_R) of a one-sided input's response, early =
#   first arrival .. +80 ms, late = +80 ms .. the -40 dB point of the decay
#   curve.
# - Fold-down: energy of (L + R) / 2 re (L^2 + R^2) / 2 per 1/3 octave.
# - Ringing: late tail from onset + 200 ms to onset + min(1 s, -40 dB point),
#   decay-compensated with the broadband T30; Welch PSD (8192 Hann, 75 %
#   overlap), L and R averaged; the largest bin over its 1/3-octave smoothing
#   in 100 Hz .. 10 kHz. Modes: the T60 of every bin of an STFT (4096 Hann,
#   hop 1024) of the same stretch, from the bin's own backward integral over
#   the frames (its first two thirds), against the median T60 of its 1/3
#   octave.
# - Control moves: the worst STFT frame's energy more than 100 Hz from the
#   tone re the whole frame; pitch as pitch_cents_rms over a given stretch.

EARLY_S = 0.080
THIRD_OCTAVES_HZ = tuple(100.0 * 2 ** (k / 3) for k in range(20))   # 100 Hz .. 8 kHz


def peak_onset(left, right):
    """Index of the first sample with L^2 + R^2 >= 0.01 x its peak."""
    e = left * left + right * right
    return int(np.argmax(e >= 0.01 * e.max()))


def first_arrival(left, right, rate):
    env = rms_envelope(np.sqrt(left * left + right * right), rate)
    return int(np.argmax(env >= 1e-6 * env.max()))


def edt_t30(left, right, rate):
    """(EDT, T30) of the broadband L^2 + R^2 from the -20 dB sample onset, in s."""
    on = peak_onset(left, right)
    e = (left * left + right * right)[on:]
    c = np.cumsum(e[::-1])[::-1]
    with np.errstate(divide="ignore"):
        edc = 10.0 * np.log10(c / c[0])
    return fit_time(edc, rate, 0.0, -10.0), fit_time(edc, rate, -5.0, -35.0)


def c80_db(left, right, rate):
    a = first_arrival(left, right, rate)
    b = a + int(round(EARLY_S * rate))
    e = left * left + right * right
    return db_power(e[a:b].sum() / e[b:].sum()) if e[b:].sum() > 0 else math.nan


def decay_point(left, right, rate, level_db=-40.0):
    """Index where the Schroeder curve of L^2 + R^2 (from the onset) reaches level_db."""
    on = peak_onset(left, right)
    e = (left * left + right * right)[on:]
    c = np.cumsum(e[::-1])[::-1]
    hit = np.nonzero(c <= c[0] * 10 ** (level_db / 10))[0]
    return on + (int(hit[0]) if len(hit) else len(e))


def balance_db(left, right, rate):
    """(early, late) 10 log10(E_L / E_R) of a response, in dB."""
    a = first_arrival(left, right, rate)
    b = a + int(round(EARLY_S * rate))
    c = max(decay_point(left, right, rate), b + 1)

    def ratio(x, y):
        ex, ey = float(np.dot(x, x)), float(np.dot(y, y))
        return 10.0 * math.log10(ex / ey) if ex > 0 and ey > 0 else math.nan
    return ratio(left[a:b], right[a:b]), ratio(left[b:c], right[b:c])


def whole_db(left, right):
    return 10.0 * math.log10(float(np.dot(left, left)) / float(np.dot(right, right)))


def fold_down(left, right, rate, centres=THIRD_OCTAVES_HZ):
    """{centre: dB} of (L + R) / 2 re (L^2 + R^2) / 2 per 1/3 octave."""
    n = len(left)
    fl, fr = np.fft.rfft(left), np.fft.rfft(right)
    f = np.fft.rfftfreq(n, 1.0 / rate)
    mono = np.abs(0.5 * (fl + fr)) ** 2
    both = 0.5 * (np.abs(fl) ** 2 + np.abs(fr) ** 2)
    out = {}
    for fc in centres:
        sel = (f >= fc * 2 ** (-1 / 6)) & (f < fc * 2 ** (1 / 6))
        out[fc] = db_power(mono[sel].sum() / both[sel].sum())
    return out


def late_tail(left, right, rate, t_s):
    """(a, b) of the ringing stretch: onset + 200 ms .. onset + min(1 s, -40 dB point)."""
    on = peak_onset(left, right)
    a = on + int(round(0.2 * rate))
    b = min(on + int(round(1.0 * rate)), decay_point(left, right, rate))
    return a, max(b, a)


def ringing_db(left, right, rate, t_s):
    """Strongest narrow peak of the late tail over its 1/3-octave smoothing (dB)."""
    a, b = late_tail(left, right, rate, t_s)
    if b - a < 8192:
        return math.nan
    p = 0.0
    for x in (left, right):
        f, px = signal.welch(compensated(x, a, b, t_s, rate), fs=rate, window="hann", nperseg=8192,
                             noverlap=6144)
        p = p + 0.5 * px
    sel = (f >= 100.0) & (f <= 10000.0)
    dev = p / np.maximum(third_octave_smooth(f, p), 1e-300)
    return db_power(float(dev[sel].max()))


def persistent_modes(left, right, rate, nfft=4096, hop=1024):
    """(count, worst ratio) of bins 100 Hz .. 10 kHz whose T60 exceeds 2x the
    median T60 of their 1/3 octave, from an STFT of the late tail."""
    a, b = late_tail(left, right, rate, 1.0)
    if b - a < 4 * nfft:
        return 0, math.nan
    p = 0.0
    for x in (left, right):
        f, _, z = signal.stft(x[a:b], fs=rate, window="hann", nperseg=nfft, noverlap=nfft - hop,
                              boundary=None, padded=False)
        p = p + 0.5 * np.abs(z) ** 2
    # Each bin's own Schroeder curve over the frames (the truncation bends
    # its last third, left out of the fit): a mode's long T60 survives it,
    # a noise bin's frame-to-frame scatter does not.
    edc = np.cumsum(p[:, ::-1], axis=1)[:, ::-1]
    keep = max(4, 2 * p.shape[1] // 3)
    t = np.arange(keep) * hop / rate
    db = 10.0 * np.log10(np.maximum(edc[:, :keep], 1e-300))
    slope = np.polyfit(t, db.T, 1)[0]
    with np.errstate(divide="ignore", invalid="ignore"):
        t60 = np.where(slope < 0, -60.0 / slope, np.inf)
    count, worst = 0, 0.0
    fc = 100.0
    while fc <= 10000.0:
        sel = (f >= fc * 2 ** (-1 / 6)) & (f < fc * 2 ** (1 / 6))
        if np.count_nonzero(sel) >= 3:
            ratio = t60[sel] / np.median(t60[sel])
            count += int(np.count_nonzero(ratio > 2.0))
            worst = max(worst, float(np.max(ratio)))
        fc *= 2 ** (1 / 3)
    return count, worst


def move_junk_db(channels, rate, t0, t1, tone_hz=1000.0, guard_hz=100.0, nfft=4096, hop=1024):
    """Worst STFT frame (Blackman-Harris) over t0..t1: energy more than
    guard_hz from the tone re the frame's energy, the worse channel."""
    worst = -math.inf
    w = signal.windows.blackmanharris(nfft)
    f = np.fft.rfftfreq(nfft, 1.0 / rate)
    far = np.abs(f - tone_hz) > guard_hz
    for x in channels:
        for s in range(int(t0 * rate), int(t1 * rate) - nfft + 1, hop):
            frame_power = np.abs(np.fft.rfft(x[s:s + nfft] * w)) ** 2
            total = frame_power.sum()
            if total > 0:
                worst = max(worst, db_power(frame_power[far].sum() / total))
    return worst


def move_pitch_cents(x, rate, t0, t1, tone_hz=1000.0):
    """pitch_cents_rms over t0..t1 (the 0.1 s filter margins outside it)."""
    return pitch_cents_rms(x[:int((t1 + 0.1) * rate)], rate, tone_hz, start_s=t0 - 0.1)
