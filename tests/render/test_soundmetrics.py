"""The sound-report estimators on signals whose answers are known.

Two independent channels of Gaussian noise with a known decay per frequency
stand in for an ideal reverb tail: its T30 per band, onset, echo density,
L/R correlation, roughness and periodicity are known. Tones, a known vibrato
and known filters check the remaining estimators.
"""

import math
import os
import sys
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts", "analysis"))
import sound_report as sr  # noqa: E402
import soundmetrics as sm  # noqa: E402

RATE = 48000


def t_of_f(f):
    return 3.0 - 1.5 * min(max(math.log2(f / 63.0) / 7.0, 0.0), 1.0)


class SyntheticTail(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.onset = 0.020
        cls.h = sr.synthetic_response(t_of_f, 4.0, RATE, cls.onset, seed=11)
        cls.r = sm.analyse_ir(cls.h[:, 0], cls.h[:, 1], RATE)

    def test_t30_follows_the_decay_of_each_band(self):
        for fc in (250, 500, 1000, 2000, 4000, 8000):
            self.assertAlmostEqual(self.r["t30"][fc] / t_of_f(fc), 1.0, delta=0.06, msg=fc)

    def test_onsets_are_where_the_noise_starts(self):
        self.assertAlmostEqual(self.r["on60"], self.onset, delta=0.0005)
        self.assertAlmostEqual(self.r["on20"], self.onset, delta=0.001)

    def test_noise_is_dense_at_once(self):
        self.assertLess(self.r["density95"] - self.onset, 0.012)

    def test_independent_channels_are_uncorrelated_and_identical_ones_are_not(self):
        self.assertLess(max(self.r["iacc"].values()), 0.2)
        a, b = int(0.3 * RATE), int(1.5 * RATE)
        same = sm.octave_iacc(self.h[:, 0], self.h[:, 0], RATE, a, b, 2.0)
        self.assertGreater(min(same.values()), 0.999)
        flipped = sm.octave_iacc(self.h[:, 0], -self.h[:, 0], RATE, a, b, 2.0, signed=True)
        self.assertLess(max(flipped.values()), -0.999)

    def test_a_smooth_spectrum_is_not_rough_and_a_comb_is(self):
        self.assertLess(self.r["roughness"], 1.0)
        x = self.h[:, 0]
        comb = x.copy()
        comb[96:] += 0.9 * x[:-96]   # 2 ms comb: 500 Hz ripple of +-19 dB
        a, b = int(0.3 * RATE), int(1.5 * RATE)
        self.assertGreater(sm.roughness_db(comb[a:b], RATE), 3.0)

    def test_periodicity_sees_a_repeating_tail(self):
        self.assertLess(self.r["periodicity"], 0.06)
        x = self.h[int(0.3 * RATE):int(1.5 * RATE), 0].copy()
        lag = int(0.030 * RATE)
        x[lag:] += 0.5 * x[:-lag]
        self.assertGreater(sm.periodicity(x, RATE), 0.35)


class Tones(unittest.TestCase):
    def test_a_clean_tone_has_no_junk_and_a_click_has(self):
        x = sr.tone(15000.0, 8.0, RATE)
        self.assertLess(sm.tone_junk_db([x, x], RATE), -140)
        y = x.copy()
        y[6 * RATE] += 0.01
        self.assertGreater(sm.tone_junk_db([y, y], RATE), -80)

    def test_pitch_deviation_of_a_known_vibrato(self):
        self.assertLess(sm.pitch_cents_rms(sr.tone(1000.0, 8.0, RATE), RATE, 1000.0), 0.01)
        measured = sm.pitch_cents_rms(sr.vibrato_tone(10.0, RATE, seconds=8.0), RATE, 1000.0)
        self.assertAlmostEqual(measured, 10.0 / math.sqrt(2.0), delta=0.3)
        # A steady and a modulated tone of equal level cancel now and then;
        # the phase jumps at those nulls must not count as pitch.
        beating = sr.tone(1000.0, 8.0, RATE) + sr.vibrato_tone(10.0, RATE, seconds=8.0)
        self.assertLess(sm.pitch_cents_rms(beating, RATE, 1000.0), 7.0)

    def test_change_junk_sees_a_step_in_the_tone(self):
        x = sr.tone(1000.0, 6.0, RATE)
        self.assertLess(sm.change_junk_db([x], RATE, 3.25), -150)
        y = x.copy()
        y[int(3.0 * RATE):] *= 0.5   # an amplitude step: a click
        self.assertGreater(sm.change_junk_db([y], RATE, 3.25), -60)

    def test_k_weighted_loudness_of_a_full_scale_sine(self):
        x = np.sin(2 * np.pi * 1000 * np.arange(4 * RATE) / RATE)
        self.assertAlmostEqual(sm.loudness_lkfs([x], RATE), -3.01, delta=0.05)


class LowEnd(unittest.TestCase):
    def test_dc_gain_against_pink_gain(self):
        pink = sm.pink_noise(4 * RATE, RATE)
        ir = np.zeros(RATE)
        ir[0] = 1.0
        # an identity response: DC gain 0 dB, pink gain 0 dB
        self.assertAlmostEqual(sm.dc_minus_pink_db(ir, ir, pink, pink, pink), 0.0, delta=1e-9)
        ir[1] = -1.0   # a differentiator: no DC
        self.assertEqual(sm.dc_minus_pink_db(ir, ir, pink, pink, pink), -math.inf)

    def test_low_octave_against_the_mid_bands(self):
        ir = np.zeros(RATE)
        ir[0] = 1.0
        self.assertAlmostEqual(sm.low_octave_excess_db(ir, ir, RATE), 0.0, delta=0.01)
        ir[1] = -0.999   # a first-order high-pass near 8 Hz: the low octave falls
        self.assertLess(sm.low_octave_excess_db(ir, ir, RATE), -10.0)


if __name__ == "__main__":
    unittest.main()
