// Room-acoustic measures of an impulse response, in double precision:
// octave bands, the reverberation time by Schroeder backward integration,
// and the normalised echo density.
#pragma once

#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace ts::test {

// One biquad in direct form I; coefficients normalised by a0.
struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    double process(double x) {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

    // Second-order low- or high-pass section with quality q at cutoffHz,
    // bilinear transform prewarped at the cutoff (the audio-EQ cookbook form).
    static Biquad pass(bool high, double cutoffHz, double q, double rateHz) {
        const double w0 = 2.0 * std::numbers::pi * cutoffHz / rateHz;
        const double c = std::cos(w0);
        const double alpha = std::sin(w0) / (2.0 * q);
        const double a0 = 1.0 + alpha;
        Biquad f;
        f.b0 = (high ? (1.0 + c) : (1.0 - c)) / 2.0 / a0;
        f.b1 = (high ? -(1.0 + c) : (1.0 - c)) / a0;
        f.b2 = f.b0;
        f.a1 = -2.0 * c / a0;
        f.a2 = (1.0 - alpha) / a0;
        return f;
    }
};

// Octave band around centreHz: a 4th-order Butterworth high-pass at
// centre / sqrt 2 followed by a 4th-order Butterworth low-pass at
// centre * sqrt 2 (each two sections, Q 0.5411961 and 1.3065630, the pole
// angles of a 4th-order Butterworth: 1 / (2 cos(pi/8)), 1 / (2 cos(3 pi/8))).
inline std::vector<double> octaveBand(const std::vector<float>& x, double centreHz, double rateHz) {
    const double lo = centreHz / std::numbers::sqrt2;
    const double hi = centreHz * std::numbers::sqrt2;
    Biquad stages[4] = {Biquad::pass(true, lo, 0.5411961, rateHz), Biquad::pass(true, lo, 1.3065630, rateHz),
                        Biquad::pass(false, hi, 0.5411961, rateHz), Biquad::pass(false, hi, 1.3065630, rateHz)};
    std::vector<double> y(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        double v = x[i];
        for (Biquad& s : stages) v = s.process(v);
        y[i] = v;
    }
    return y;
}

// T30 in seconds: the Schroeder energy decay curve of the summed energy of the
// given channels, a least-squares line through its -5 ... -35 dB span,
// extrapolated to 60 dB. Returns NaN when the curve does not reach -35 dB.
inline double schroederT30(const std::vector<std::vector<double>>& channels, double rateHz) {
    const std::size_t n = channels.empty() ? 0 : channels[0].size();
    std::vector<double> edc(n + 1, 0.0);
    for (std::size_t i = n; i-- > 0;) {
        double e = 0.0;
        for (const auto& ch : channels) e += ch[i] * ch[i];
        edc[i] = edc[i + 1] + e;
    }
    if (n == 0 || edc[0] <= 0.0) return std::nan("");
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    std::size_t count = 0;
    bool reached = false;
    for (std::size_t i = 0; i < n; ++i) {
        const double db = 10.0 * std::log10(edc[i] / edc[0]);
        if (db > -5.0) continue;
        if (db < -35.0) {
            reached = true;
            break;
        }
        const double t = static_cast<double>(i) / rateHz;
        sx += t;
        sy += db;
        sxx += t * t;
        sxy += t * db;
        ++count;
    }
    if (!reached || count < 2) return std::nan("");
    const double k = static_cast<double>(count);
    const double slopeDbPerSecond = (k * sxy - sx * sy) / (k * sxx - sx * sx);
    return -60.0 / slopeDbPerSecond;
}

// First time (seconds from sample 0) at which the normalised echo density
// of Abel and Huang reaches `level`: in a 20 ms Hann window (961 samples at
// 48 kHz), the weighted fraction of samples whose magnitude exceeds the
// window's weighted standard deviation, divided by erfc(1 / sqrt 2), the
// fraction for Gaussian noise. Windows step by 1 ms and are timed by their
// centre. NaN when the density never gets there.
inline double echoDensityTime(const std::vector<float>& h, double rateHz, double level) {
    const std::size_t n = static_cast<std::size_t>(std::lround(0.02 * rateHz)) | 1;
    const std::size_t hop = static_cast<std::size_t>(std::lround(0.001 * rateHz));
    std::vector<double> w(n);
    double total = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        w[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i + 1) / static_cast<double>(n + 1));
        total += w[i];
    }
    for (double& x : w) x /= total;
    const double gaussian = std::erfc(1.0 / std::numbers::sqrt2);
    for (std::size_t start = 0; start + n <= h.size(); start += hop) {
        double variance = 0.0;
        for (std::size_t i = 0; i < n; ++i)
            variance += w[i] * static_cast<double>(h[start + i]) * static_cast<double>(h[start + i]);
        const double sigma = std::sqrt(variance);
        if (!(sigma > 0.0)) continue;
        double above = 0.0;
        for (std::size_t i = 0; i < n; ++i)
            if (std::fabs(static_cast<double>(h[start + i])) > sigma) above += w[i];
        if (above / gaussian >= level) return static_cast<double>(start + n / 2) / rateHz;
    }
    return std::nan("");
}

}  // namespace ts::test
