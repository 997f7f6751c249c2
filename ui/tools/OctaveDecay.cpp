#include "ui/tools/OctaveDecay.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

namespace tsui {

namespace {

constexpr double Pi = 3.141592653589793;
using Complex = std::complex<double>;

// y = b0 x + b2 x[n-2] - a1 y[n-1] - a2 y[n-2]; the band-pass sections have
// b1 = 0 and b2 = -b0 (zeros at 0 Hz and at the Nyquist frequency).
struct Section {
    double b0, b2, a1, a2;
};

// Digital Butterworth band-pass of order 3 between loHz and hiHz: analog
// prototype poles, low-pass to band-pass transform at prewarped edges, then
// the bilinear transform; normalised to unity gain at the centre.
std::vector<Section> butterworthBand(double loHz, double hiHz, double rateHz) {
    constexpr int Order = 3;
    const double wLo = 2.0 * rateHz * std::tan(Pi * loHz / rateHz);
    const double wHi = 2.0 * rateHz * std::tan(Pi * hiHz / rateHz);
    const double bandwidth = wHi - wLo;
    const double w0Squared = wLo * wHi;
    std::vector<Complex> poles;
    for (int k = 0; k < Order; ++k) {
        const Complex p = -std::exp(Complex(0.0, Pi * (2 * k - Order + 1) / (2.0 * Order)));
        const Complex half = p * bandwidth / 2.0;
        const Complex root = std::sqrt(half * half - w0Squared);
        for (const Complex s : {half + root, half - root}) {
            const Complex z = (2.0 * rateHz + s) / (2.0 * rateHz - s);
            if (z.imag() > 0.0) poles.push_back(z);  // one of each conjugate pair
        }
    }
    std::vector<Section> sections;
    for (const Complex& p : poles) sections.push_back({1.0, -1.0, -2.0 * p.real(), std::norm(p)});
    // Unity gain at the (digital) centre frequency.
    const double centre = 2.0 * std::atan(std::sqrt(w0Squared) / (2.0 * rateHz));
    const Complex zInv = std::polar(1.0, -centre);
    for (Section& s : sections) {
        const Complex h = (s.b0 + s.b2 * zInv * zInv) / (1.0 + s.a1 * zInv + s.a2 * zInv * zInv);
        s.b0 /= std::abs(h);
        s.b2 /= std::abs(h);
    }
    return sections;
}

// Filters x backwards in time through the sections, in place.
void filterBackwards(std::vector<double>& x, const std::vector<Section>& sections) {
    for (const Section& s : sections) {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (std::size_t i = x.size(); i-- > 0;) {
            const double y = s.b0 * x[i] + s.b2 * x2 - s.a1 * y1 - s.a2 * y2;
            x2 = x1;
            x1 = x[i];
            y2 = y1;
            y1 = y;
            x[i] = y;
        }
    }
}

// T30 of an energy signal from `start` on, or NaN.
double t30(const std::vector<double>& energy, std::size_t start, double rateHz) {
    const std::size_t n = energy.size() - start;
    std::vector<double> edc(n + 1, 0.0);
    for (std::size_t i = n; i-- > 0;) edc[i] = edc[i + 1] + energy[start + i];
    if (n < 3 || !(edc[0] > 0.0)) return std::numeric_limits<double>::quiet_NaN();
    std::size_t i0 = n, i1 = n;
    for (std::size_t i = 0; i < n; ++i) {
        const double db = 10.0 * std::log10(edc[i] / edc[0]);
        if (i0 == n && db <= -5.0) i0 = i;
        if (db <= -35.0) {
            i1 = i;
            break;
        }
    }
    if (i1 == n || i1 - i0 < 2) return std::numeric_limits<double>::quiet_NaN();
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = i0; i <= i1; ++i) {
        const double t = static_cast<double>(i) / rateHz;
        const double db = 10.0 * std::log10(edc[i] / edc[0]);
        sx += t;
        sy += db;
        sxx += t * t;
        sxy += t * db;
    }
    const double k = static_cast<double>(i1 - i0 + 1);
    const double slope = (k * sxy - sx * sy) / (k * sxx - sx * sx);
    return slope < 0.0 ? -60.0 / slope : std::numeric_limits<double>::quiet_NaN();
}

}  // namespace

std::vector<BandDecay> octaveDecay(const std::vector<std::vector<double>>& channels, double rateHz) {
    std::vector<BandDecay> result;
    if (channels.empty() || channels[0].empty()) return result;
    const std::size_t n = channels[0].size();
    std::vector<double> energy(n, 0.0);
    for (const auto& ch : channels) {
        for (std::size_t i = 0; i < n; ++i) energy[i] += ch[i] * ch[i];
    }
    const double peak = *std::max_element(energy.begin(), energy.end());
    std::size_t onset = 0;
    while (onset < n && energy[onset] < peak * 0.01) ++onset;

    for (const double centre : OctaveCentresHz) {
        const double lo = centre / std::sqrt(2.0);
        const double hi = centre * std::sqrt(2.0);
        if (hi >= 0.45 * rateHz) continue;
        const std::vector<Section> band = butterworthBand(lo, hi, rateHz);
        std::vector<double> bandEnergy(n, 0.0);
        for (const auto& ch : channels) {
            std::vector<double> x = ch;
            filterBackwards(x, band);
            for (std::size_t i = 0; i < n; ++i) bandEnergy[i] += x[i] * x[i];
        }
        result.push_back({centre, t30(bandEnergy, onset, rateHz)});
    }
    return result;
}

}  // namespace tsui
