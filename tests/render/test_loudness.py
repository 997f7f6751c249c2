"""The BS.1770 loudness of scripts/analysis/loudness.py on signals whose
loudness is known (EBU Tech 3341's test signals, and the recommendation's
own calibration)."""

import math
import os
import sys
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts", "analysis"))
import loudness  # noqa: E402


def tone(rate, dbfs, seconds, hz=1000.0, channels=2):
    t = np.arange(int(seconds * rate)) / rate
    s = 10.0 ** (dbfs / 20.0) * np.sin(2.0 * math.pi * hz * t)
    return np.stack([s] * channels, axis=1)


class Loudness(unittest.TestCase):
    def test_k_weighting_is_the_recommendations_at_48k(self):
        # BS.1770-4, table 1 and 2.
        (b1, a1), (b2, a2) = loudness.k_weighting(48000)
        np.testing.assert_allclose(b1, [1.53512485958697, -2.69169618940638, 1.19839281085285], atol=1e-12)
        np.testing.assert_allclose(a1, [1.0, -1.69065929318241, 0.73248077421585], atol=1e-12)
        np.testing.assert_allclose(b2, [1.0, -2.0, 1.0])
        np.testing.assert_allclose(a2, [1.0, -1.99004745483398, 0.99007225036621], atol=1e-12)

    def test_stereo_tone_reads_its_level_at_any_rate(self):
        # EBU 3341 cases 1 and 2: 1 kHz at -23 / -33 dBFS on both channels
        # is -23 / -33 LUFS, within 0.1 LU.
        for rate in (44100, 48000, 96000):
            for level in (-23.0, -33.0):
                with self.subTest(rate=rate, level=level):
                    self.assertAlmostEqual(loudness.integrated(tone(rate, level, 20.0), rate), level,
                                           delta=0.1)

    def test_one_channel_at_full_scale_is_minus_3_01(self):
        self.assertAlmostEqual(loudness.integrated(tone(48000, 0.0, 5.0, 997.0, 1), 48000), -3.01,
                               delta=0.01)

    def test_gates_drop_the_quiet_parts(self):
        # EBU 3341 cases 3 and 4: -36 / -72 dBFS stretches around 60 s at
        # -23 dBFS leave -23 LUFS (relative and absolute gate).
        rate = 48000
        case3 = np.concatenate([tone(rate, -36, 10), tone(rate, -23, 60), tone(rate, -36, 10)])
        case4 = np.concatenate([tone(rate, -72, 10), tone(rate, -36, 10), tone(rate, -23, 60),
                                tone(rate, -36, 10), tone(rate, -72, 10)])
        for x in (case3, case4):
            self.assertAlmostEqual(loudness.integrated(x, rate), -23.0, delta=0.1)
        self.assertEqual(loudness.integrated(np.zeros((rate, 2)), rate), -math.inf)


if __name__ == "__main__":
    unittest.main()
