#!/usr/bin/env python3
"""K-weighted loudness after ITU-R BS.1770-4.

Each channel is K-weighted (a high shelf of about +4 dB above 1.5 kHz, then a
high-pass near 38 Hz), its mean square taken over 400 ms blocks that overlap
by 75 %, the channels summed with weight 1 (left, right, centre; the
surround weights are not needed here), and the blocks gated: blocks below
-70 LKFS go, then blocks more than 10 LU below the loudness of those left.
The integrated loudness is -0.691 + 10 log10 of the mean of the gated
blocks' sums. -0.691 dB makes a 997 Hz sine at full scale on one channel
read -3.01 LKFS.

Usage: loudness.py FILE.wav [--from SECONDS] [--to SECONDS]
"""

import argparse
import math
import sys
import warnings

import numpy as np
from scipy import signal
from scipy.io import wavfile

BLOCK_S = 0.400
STEP_S = 0.100            # 75 % overlap
ABSOLUTE_GATE_LKFS = -70.0
RELATIVE_GATE_LU = -10.0
OFFSET_DB = -0.691

# The analog prototypes of BS.1770's two stages, from which the 48 kHz
# coefficients in the recommendation follow by the bilinear transform; the
# same construction gives them at any rate.
SHELF_GAIN_DB = 3.999843853973347
SHELF_Q = 0.7071752369554196
SHELF_HZ = 1681.974450955533
HIGHPASS_Q = 0.5003270373238773
HIGHPASS_HZ = 38.13547087602444


def k_weighting(rate):
    """The two biquads (b, a) of the K-weighting at `rate` Hz."""
    k = math.tan(math.pi * SHELF_HZ / rate)
    vh = 10.0 ** (SHELF_GAIN_DB / 20.0)
    vb = vh ** 0.4996667741545416
    a0 = 1.0 + k / SHELF_Q + k * k
    shelf_b = [(vh + vb * k / SHELF_Q + k * k) / a0, 2.0 * (k * k - vh) / a0,
               (vh - vb * k / SHELF_Q + k * k) / a0]
    shelf_a = [1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / SHELF_Q + k * k) / a0]
    k = math.tan(math.pi * HIGHPASS_HZ / rate)
    a0 = 1.0 + k / HIGHPASS_Q + k * k
    high_b = [1.0, -2.0, 1.0]
    high_a = [1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / HIGHPASS_Q + k * k) / a0]
    return (shelf_b, shelf_a), (high_b, high_a)


def block_powers(x, rate):
    """Per 400 ms block (100 ms apart), the sum over channels of the
    K-weighted mean square. `x` has shape (frames, channels)."""
    x = np.asarray(x, dtype=np.float64)
    if x.ndim == 1:
        x = x[:, np.newaxis]
    (b1, a1), (b2, a2) = k_weighting(rate)
    y = signal.lfilter(b2, a2, signal.lfilter(b1, a1, x, axis=0), axis=0)
    block = int(round(BLOCK_S * rate))
    step = int(round(STEP_S * rate))
    if len(y) < block:
        return np.array([])
    squares = np.cumsum(np.concatenate([np.zeros((1, y.shape[1])), y * y]), axis=0)
    starts = np.arange(0, len(y) - block + 1, step)
    means = (squares[starts + block] - squares[starts]) / block
    return means.sum(axis=1)


def integrated(x, rate):
    """Gated integrated loudness in LKFS (-inf for silence)."""
    z = block_powers(x, rate)
    with np.errstate(divide="ignore"):
        level = OFFSET_DB + 10.0 * np.log10(z)
    z = z[level > ABSOLUTE_GATE_LKFS]
    if len(z) == 0:
        return -math.inf
    relative = OFFSET_DB + 10.0 * math.log10(float(np.mean(z))) + RELATIVE_GATE_LU
    with np.errstate(divide="ignore"):
        z = z[OFFSET_DB + 10.0 * np.log10(z) > relative]
    return OFFSET_DB + 10.0 * math.log10(float(np.mean(z)))


def load(path):
    """Samples as float64 (frames, channels), full scale 1, and the rate."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", wavfile.WavFileWarning)
        rate, data = wavfile.read(path)
    if np.issubdtype(data.dtype, np.integer):
        data = data.astype(np.float64) / float(np.iinfo(data.dtype).max)
    data = np.asarray(data, dtype=np.float64)
    if data.ndim == 1:
        data = data[:, np.newaxis]
    return data, int(rate)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("wav")
    p.add_argument("--from", dest="start", type=float, default=0.0, help="seconds")
    p.add_argument("--to", dest="end", type=float, default=None, help="seconds")
    args = p.parse_args()
    x, rate = load(args.wav)
    x = x[int(args.start * rate):None if args.end is None else int(args.end * rate)]
    print(f"{integrated(x, rate):.2f} LKFS")


if __name__ == "__main__":
    sys.exit(main())
