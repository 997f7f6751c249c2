#include "tools/bench/Signals.h"

#include <cmath>
#include <numbers>

namespace bench {

bool parseSignal(const std::string& text, Signal& out) {
    if (text == "noise")
        out = Signal::Noise;
    else if (text == "silence")
        out = Signal::Silence;
    else if (text == "music")
        out = Signal::Music;
    else
        return false;
    return true;
}

const char* signalName(Signal s) {
    switch (s) {
        case Signal::Noise: return "noise";
        case Signal::Silence: return "silence";
        case Signal::Music: return "music";
    }
    return "?";
}

namespace {

// SplitMix64: a counter-based generator, so any frame's value is known
// without generating the frames before it.
std::uint64_t mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Uniform in [-0.5, 0.5) from the top 24 bits.
float uniform(std::uint64_t bits) { return static_cast<float>(bits >> 40) * (1.0f / 16777216.0f) - 0.5f; }

constexpr double LoopSeconds = 8.0;
constexpr double NoteSeconds = 0.25;  // one new note per quarter second
struct Phrase {
    double startSeconds, endSeconds;
};
constexpr Phrase Phrases[] = {{0.0, 3.0}, {3.5, 5.0}};
constexpr double EdgeFadeSeconds = 0.005;  // phrase edges fade to exact zero over 5 ms

// Semitones above A2 (110 Hz) of a minor pentatonic over two octaves.
constexpr int ScaleSemitones[] = {0, 3, 5, 7, 10, 12, 15, 17, 19, 22, 24};

// One sample of the music loop at time tSeconds (any value >= 0), both channels.
void musicSample(std::uint64_t seed, double tSeconds, float& l, float& r) {
    const double loopT = std::fmod(tSeconds, LoopSeconds);
    double edge = 0.0;  // 0 outside phrases, 1 inside, ramps at the edges
    for (const Phrase& p : Phrases) {
        if (loopT >= p.startSeconds && loopT < p.endSeconds) {
            const double fromEdge = std::fmin(loopT - p.startSeconds, p.endSeconds - loopT);
            edge = std::fmin(1.0, fromEdge / EdgeFadeSeconds);
        }
    }
    if (edge <= 0.0) {
        l = r = 0.0f;
        return;
    }
    // The last two notes ring together: the current one and the one before.
    const auto noteIndex = static_cast<std::uint64_t>(tSeconds / NoteSeconds);
    double sumL = 0.0, sumR = 0.0;
    for (std::uint64_t k = (noteIndex > 0 ? noteIndex - 1 : 0); k <= noteIndex; ++k) {
        const std::uint64_t h = mix(seed ^ (k * 0x632BE59BD9B4E019ull));
        const int semis = ScaleSemitones[h % (sizeof ScaleSemitones / sizeof ScaleSemitones[0])];
        const double f0 = 110.0 * std::pow(2.0, semis / 12.0);
        const double pan = static_cast<double>((h >> 16) & 0xFF) / 255.0;
        const double age = tSeconds - static_cast<double>(k) * NoteSeconds;
        const double env = std::exp(-age * 6.0);  // -52 dB per second
        double v = 0.0;
        for (int harmonic = 1; harmonic <= 4; ++harmonic)
            v += std::sin(2.0 * std::numbers::pi * f0 * harmonic * age) / (harmonic * harmonic);
        v *= 0.25 * env;
        sumL += v * (1.0 - pan);
        sumR += v * pan;
    }
    l = static_cast<float>(sumL * edge);
    r = static_cast<float>(sumR * edge);
}

}  // namespace

void generate(Signal s, std::uint64_t seed, std::uint64_t startFrame, double rateHz, std::vector<float>& left,
              std::vector<float>& right, std::size_t frames) {
    left.assign(frames, 0.0f);
    right.assign(frames, 0.0f);
    switch (s) {
        case Signal::Silence: break;
        case Signal::Noise:
            for (std::size_t i = 0; i < frames; ++i) {
                const std::uint64_t n = (startFrame + i) * 2;
                left[i] = uniform(mix(seed ^ mix(n)));
                right[i] = uniform(mix(seed ^ mix(n + 1)));
            }
            break;
        case Signal::Music:
            for (std::size_t i = 0; i < frames; ++i)
                musicSample(seed, static_cast<double>(startFrame + i) / rateHz, left[i], right[i]);
            break;
    }
}

}  // namespace bench
