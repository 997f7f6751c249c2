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


class MixRows(unittest.TestCase):
    """The rows a mix hears, on a diffuse tail of one T60 (2.4 s) at every
    frequency, and on the faults each row is there to see."""

    @classmethod
    def setUpClass(cls):
        cls.t = 2.4
        cls.h = sr.synthetic_response(lambda f: cls.t, 4.0, RATE, 0.020, seed=5)
        cls.left, cls.right = cls.h[:, 0], cls.h[:, 1]

    def test_edt_and_c80_of_an_exponential_tail_and_of_a_loud_early_part(self):
        edt, t30 = sm.edt_t30(self.left, self.right, RATE)
        self.assertAlmostEqual(edt / self.t, 1.0, delta=0.05)
        self.assertAlmostEqual(t30 / self.t, 1.0, delta=0.03)
        d = math.exp(-6 * math.log(10) * 0.080 / self.t)
        self.assertAlmostEqual(sm.c80_db(self.left, self.right, RATE), 10 * math.log10((1 - d) / d), delta=0.3)
        # the first 60 ms 10 dB louder: the heard decay shortens, C80 rises
        loud = self.h.copy()
        loud[: int(0.080 * RATE)] *= math.sqrt(10.0)
        edt2, _ = sm.edt_t30(loud[:, 0], loud[:, 1], RATE)
        self.assertLess(edt2 / self.t, 0.5)
        self.assertGreater(sm.c80_db(loud[:, 0], loud[:, 1], RATE), 5.0)

    def test_balance_of_a_centred_and_of_a_one_sided_early_part(self):
        early, late = sm.balance_db(self.left, self.right, RATE)
        self.assertLess(max(abs(early), abs(late)), 0.5)
        panned = self.h.copy()
        panned[: int(0.110 * RATE), 1] *= 0.25   # right 12 dB down until just after the early part
        early, late = sm.balance_db(panned[:, 0], panned[:, 1], RATE)
        self.assertGreater(early, 10.0)
        self.assertLess(abs(late), 1.0)

    def test_fold_down_of_independent_identical_and_opposite_channels(self):
        fold = sm.fold_down(self.left, self.right, RATE)
        # uncorrelated: -3 dB on average, scattered in the narrow low bands
        self.assertAlmostEqual(np.mean(list(fold.values())), -3.0, delta=0.5)
        self.assertGreater(min(fold.values()), -7.0)
        self.assertAlmostEqual(min(sm.fold_down(self.left, self.left, RATE).values()), 0.0, delta=1e-9)
        self.assertLess(max(sm.fold_down(self.left, -self.left, RATE).values()), -100.0)

    def test_a_ringing_mode_shows_as_a_peak_and_a_long_t60(self):
        self.assertLess(sm.ringing_db(self.left, self.right, RATE, self.t), 4.0)
        self.assertEqual(sm.persistent_modes(self.left, self.right, RATE)[0], 0)
        n = np.arange(len(self.left))
        on = int(0.020 * RATE)
        mode = np.where(n >= on, 0.02 * np.sin(2 * np.pi * 1234.5 * n / RATE) * 10 ** (-3 * (n - on) / RATE / 12.0),
                        0.0)
        rung = self.h + mode[:, None]
        self.assertGreater(sm.ringing_db(rung[:, 0], rung[:, 1], RATE, self.t), 8.0)
        self.assertGreater(sm.persistent_modes(rung[:, 0], rung[:, 1], RATE)[0], 0)

    def test_a_dense_onset_at_every_rate(self):
        for rate in (48000, 192000):
            h = sr.synthetic_response(lambda f: 1.0, 0.3, rate, 0.010, seed=3)
            self.assertLess(sm.time_to_density(h[:, 0], rate) - sm.peak_onset(h[:, 0], h[:, 1]) / rate, 0.015)

    def test_move_rows_of_a_clean_tone_and_of_a_glide(self):
        x = sr.tone(1000.0, sr.MOVE_SECONDS, RATE)
        self.assertLess(sm.move_junk_db([x, x], RATE, 3.9, sr.MOVE_SECONDS), -80.0)
        self.assertLess(sm.move_pitch_cents(x, RATE, 4.0, 5.5), 0.01)
        t = np.arange(len(x)) / RATE
        click = x.copy()
        click[int(4.5 * RATE)] += 0.25
        self.assertGreater(sm.move_junk_db([x, click], RATE, 3.9, sr.MOVE_SECONDS), -50.0)
        # a glide to 10 cents sharp over 4..5 s: the RMS is near 10 / sqrt(3) over 4..5 and 10 after
        cents = np.clip(t - 4.0, 0.0, 1.0) * 10.0
        phase = 2 * np.pi * np.cumsum(1000.0 * 2 ** (cents / 1200)) / RATE
        glide = sr.TONE_LEVEL * np.sin(phase)
        self.assertAlmostEqual(sm.move_pitch_cents(glide, RATE, 4.0, 5.5), math.sqrt((100 / 3 + 50) / 1.5),
                               delta=0.3)


if __name__ == "__main__":
    unittest.main()
