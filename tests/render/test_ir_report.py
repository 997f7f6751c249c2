"""The impulse-response report on synthetic responses whose answers are known.

Exponentially decaying Gaussian noise with a given RT60 has an energy-decay
curve that is a straight line falling 60 dB in RT60 seconds, in every band,
and an echo density of 1; a sparse click train has a density near 0.
"""

import io
import math
import os
import sys
import tempfile
import unittest

import numpy as np
from scipy.io import wavfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts", "analysis"))
import ir_report  # noqa: E402

RATE = 48000


def decaying_noise(rt60_s, seconds, channels=2, seed=3):
    rng = np.random.default_rng(seed)
    t = np.arange(int(seconds * RATE)) / RATE
    # Amplitude falls 60 dB in rt60_s: 10^(-3 t / rt60).
    envelope = 10.0 ** (-3.0 * t / rt60_s)
    return (rng.standard_normal((len(t), channels)) * envelope[:, None] * 0.1).astype(np.float32)


class Rt60(unittest.TestCase):
    def test_broadband_and_bands_match_the_decay(self):
        for rt60 in (0.4, 1.5, 4.0):
            with self.subTest(rt60=rt60):
                r = ir_report.analyse(decaying_noise(rt60, 1.4 * rt60 + 0.2).astype(np.float64), RATE)
                for band in r["bands"]:
                    # Narrow low bands hold few independent samples of a
                    # short decay, so their estimates scatter more.
                    centre = band["centre_hz"]
                    tolerance = (0.02 if centre is None else 0.06 if centre >= 250
                                 else 0.12 if centre >= 125 else 0.25)
                    self.assertIsNotNone(band["t30_s"], band["band"])
                    self.assertAlmostEqual(band["t30_s"] / rt60, 1.0, delta=tolerance, msg=band["band"])
                broadband = r["bands"][0]
                self.assertAlmostEqual(broadband["edt_s"] / rt60, 1.0, delta=0.10)

    def test_too_short_a_response_reports_no_t30(self):
        # 0.3 s of a 2 s decay falls only 9 dB: neither T30 nor T20 exists.
        r = ir_report.analyse(decaying_noise(2.0, 0.3).astype(np.float64), RATE)
        self.assertIsNone(r["bands"][0]["t30_s"])
        self.assertIsNone(r["bands"][0]["t20_s"])

    def test_bands_stop_below_nyquist(self):
        r = ir_report.analyse(decaying_noise(0.5, 1.0).astype(np.float64), 22050)
        centres = [b["centre_hz"] for b in r["bands"] if b["centre_hz"]]
        self.assertEqual(max(centres), 4000)   # 8 kHz band's upper edge is past 0.45 * 22050


class EchoDensity(unittest.TestCase):
    def test_gaussian_noise_is_fully_mixed(self):
        h = decaying_noise(1.0, 0.5)[:, 0].astype(np.float64)
        _, density = ir_report.echo_density(h, RATE)
        self.assertAlmostEqual(float(np.mean(density)), 1.0, delta=0.05)

    def test_sparse_clicks_are_not(self):
        h = np.zeros(RATE // 2)
        h[:: RATE // 100] = 1.0   # one click every 10 ms
        _, density = ir_report.echo_density(h, RATE)
        self.assertLess(float(np.max(density)), 0.3)


class Command(unittest.TestCase):
    def test_prints_table_and_draws_the_picture_headless(self):
        tmp = os.environ.get("IR_REPORT_TMP") or tempfile.gettempdir()
        os.makedirs(tmp, exist_ok=True)
        with tempfile.TemporaryDirectory(dir=tmp) as d:
            wav = os.path.join(d, "ir.wav")
            png = os.path.join(d, "ir.png")
            wavfile.write(wav, RATE, decaying_noise(1.0, 1.6))
            out = io.StringIO()
            stdout, sys.stdout = sys.stdout, out
            try:
                status = ir_report.main([wav, "--png", png])
            finally:
                sys.stdout = stdout
            self.assertEqual(status, 0)
            text = out.getvalue()
            self.assertIn("broadband", text)
            self.assertIn("1 kHz", text)
            self.assertIn("echo density", text)
            with open(png, "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

    def test_silent_file_is_an_error(self):
        tmp = os.environ.get("IR_REPORT_TMP") or tempfile.gettempdir()
        os.makedirs(tmp, exist_ok=True)
        with tempfile.TemporaryDirectory(dir=tmp) as d:
            wav = os.path.join(d, "silent.wav")
            wavfile.write(wav, RATE, np.zeros((1000, 2), dtype=np.float32))
            err = io.StringIO()
            stderr, sys.stderr = sys.stderr, err
            try:
                self.assertEqual(ir_report.main([wav]), 1)
            finally:
                sys.stderr = stderr
            self.assertIn("silent", err.getvalue())


if __name__ == "__main__":
    unittest.main()
