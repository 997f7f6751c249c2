// Tessaron Wide's live controls through its LV2 boundary: freeze, the
// bypass that lets the tail ring out, ducking, and predelay as a note value
// at a tempo the host sends as time:Position atoms.
#include <gtest/gtest.h>

#include <lv2/atom/atom.h>
#include <lv2/time/time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "tests/support/Acoustics.h"
#include "tests/support/LilvHost.h"

using namespace ts::test;

namespace {

// Mean energy of both channels over [from, to) seconds, in dB.
double levelOf(const StereoOut& o, double rate, double from, double to) {
    const auto a = static_cast<std::size_t>(std::lround(from * rate));
    const std::size_t b = std::min(static_cast<std::size_t>(std::lround(to * rate)), o.left.size());
    double e = 0.0;
    for (std::size_t i = a; i < b; ++i)
        e += double{o.left[i]} * double{o.left[i]} + double{o.right[i]} * double{o.right[i]};
    return 10.0 * std::log10(e / static_cast<double>(std::max<std::size_t>(b - a, 1)) + 1e-30);
}

// A session with one instance: signals rendered in slices, controls moved
// between them.
struct Session {
    LilvHost host;
    StereoOut out;

    explicit Session(double rate) : host(rate) {
        EXPECT_TRUE(host.ok());
        host.control("dry") = -60.0f;  // the wet signal alone
        host.control("wet") = 0.0f;
    }
    double rate() const { return host.rateHz(); }
    std::size_t frames(double seconds) const { return static_cast<std::size_t>(std::lround(seconds * rate())); }

    // `seconds` of input from source(frame, channel), appended to out.
    void render(double seconds, const std::function<float(std::size_t, int)>& source) {
        const std::size_t n = frames(seconds);
        const std::size_t at = out.left.size();
        StereoIn in(n);
        for (std::size_t i = 0; i < n; ++i) {
            in.left[i] = source(at + i, 0);
            in.right[i] = source(at + i, 1);
        }
        const StereoOut part = host.process(in, 256);
        out.left.insert(out.left.end(), part.left.begin(), part.left.end());
        out.right.insert(out.right.end(), part.right.begin(), part.right.end());
    }
    void silence(double seconds) {
        render(seconds, [](std::size_t, int) { return 0.0f; });
    }

    double levelDb(double from, double to) const { return levelDb(out, from, to); }
    double levelDb(const StereoOut& o, double from, double to) const { return levelOf(o, rate(), from, to); }
};

// Seeded white noise, one stream per channel, in [-a, a).
struct Noise {
    std::vector<float> l, r;
    Noise(std::size_t n, float a) : l(noise(n, a, 5)), r(noise(n, a, 6)) {}
    float operator()(std::size_t i, int c) const { return (c == 0 ? l : r)[i % l.size()]; }
};

// Pink noise (Kellet's economy filter on white noise) scaled to rmsDb dBFS RMS.
std::vector<float> pinkNoise(std::size_t n, double rmsDb, std::uint32_t seed) {
    const std::vector<float> w = noise(n, 1.0f, seed);
    std::vector<double> y(n);
    double b0 = 0, b1 = 0, b2 = 0, e = 0;
    for (std::size_t i = 0; i < n; ++i) {
        b0 = 0.99765 * b0 + double{w[i]} * 0.0990460;
        b1 = 0.96300 * b1 + double{w[i]} * 0.2965164;
        b2 = 0.57000 * b2 + double{w[i]} * 1.0526913;
        y[i] = b0 + b1 + b2 + double{w[i]} * 0.1848;
        e += y[i] * y[i];
    }
    const double scale = std::pow(10.0, rmsDb / 20.0) / std::sqrt(e / static_cast<double>(n));
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(y[i] * scale);
    return out;
}

}  // namespace

// Frozen, the tail holds: each second within 0.5 dB of the first frozen one,
// never 0.2 dB above the 200 ms before engaging, each octave within 1 dB
// and the two channels as they were, while the input keeps playing (it must
// not enter). Released, it decays at the decay setting again.
struct FreezeCase {
    double rate;
    float size;
    double frozenSeconds;
};

class Freeze : public testing::TestWithParam<FreezeCase> {};

TEST_P(Freeze, HoldsTheTailAndReleasesIntoTheDecay) {
    const FreezeCase c = GetParam();
    Session s(c.rate);
    s.host.control("size") = c.size;
    s.host.control("decay") = 12.0f;
    s.host.activate();
    // Engaged in the tail, after the early reflections have gone (with the
    // input still playing, they go as it stops entering); the input plays
    // again while frozen and must not enter.
    const Noise input(s.frames(1.0), 0.3f);
    s.render(1.0, input);
    s.silence(0.5);
    s.host.control("freeze") = 1.0f;
    s.render(c.frozenSeconds, input);
    s.host.control("freeze") = 0.0f;
    s.silence(2.5);

    const double engage = 1.5, release = engage + c.frozenSeconds;
    const double before = s.levelDb(engage - 0.2, engage);
    const double first = s.levelDb(engage + 0.1, engage + 1.1);
    double lowest = first, highest = first;
    for (double t = engage + 1.1; t + 1.0 <= release; t += 1.0) {
        const double l = s.levelDb(t, t + 1.0);
        lowest = std::min(lowest, l);
        highest = std::max(highest, l);
    }
    RecordProperty("drift_db", std::to_string(highest - lowest));
    std::printf("rate %.0f size %.0f: before %.2f first %.2f drift %+.3f .. %+.3f dB\n", c.rate, double{c.size}, before,
                first, lowest - first, highest - first);
    EXPECT_LE(first, before + 0.2);
    EXPECT_GE(lowest, first - 0.5);
    EXPECT_LE(highest, first + 0.5);

    // Around the switch: the 50 ms before and after within 0.5 dB.
    const double justBefore = s.levelDb(engage - 0.05, engage), justAfter = s.levelDb(engage, engage + 0.05);
    std::printf("  switch %+.3f dB\n", justAfter - justBefore);
    EXPECT_NEAR(justAfter, justBefore, 0.5);

    // Each octave of the last frozen second against the first.
    for (const double hz : {125.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0}) {
        StereoOut band;
        const std::vector<double> bl = octaveBand(s.out.left, hz, s.rate());
        const std::vector<double> br = octaveBand(s.out.right, hz, s.rate());
        band.left.assign(bl.begin(), bl.end());
        band.right.assign(br.begin(), br.end());
        const double a = s.levelDb(band, engage + 0.1, engage + 1.1);
        const double b = s.levelDb(band, release - 1.0, release);
        std::printf("  %5.0f Hz %+.3f dB\n", hz, b - a);
        EXPECT_NEAR(b, a, 1.0) << hz << " Hz";
    }
    // Stereo image: the channels' levels and correlation stay.
    auto image = [&](double from, double to) {
        double ll = 0, rr = 0, lr = 0;
        for (std::size_t i = s.frames(from); i < s.frames(to); ++i) {
            ll += double{s.out.left[i]} * double{s.out.left[i]};
            rr += double{s.out.right[i]} * double{s.out.right[i]};
            lr += double{s.out.left[i]} * double{s.out.right[i]};
        }
        return std::pair{10.0 * std::log10(ll / rr), lr / std::sqrt(ll * rr)};
    };
    const auto [balance0, corr0] = image(engage + 0.1, engage + 1.1);
    const auto [balance1, corr1] = image(release - 1.0, release);
    std::printf("  balance %+.3f -> %+.3f dB, correlation %.3f -> %.3f\n", balance0, balance1, corr0, corr1);
    EXPECT_NEAR(balance1, balance0, 0.5);
    EXPECT_NEAR(corr1, corr0, 0.1);

    // Released, the tail falls as an unfrozen one does (the same input,
    // never frozen), slopes over 1.8 s.
    Session plain(c.rate);
    plain.host.control("size") = c.size;
    plain.host.control("decay") = 12.0f;
    plain.host.activate();
    plain.render(1.0, input);
    plain.silence(2.5);
    const double fall = s.levelDb(release + 0.2, release + 0.4) - s.levelDb(release + 2.0, release + 2.2);
    const double plainFall = plain.levelDb(1.2, 1.4) - plain.levelDb(3.0, 3.2);
    std::printf("  released: %.2f dB in 1.8 s, unfrozen %.2f dB\n", fall, plainFall);
    EXPECT_NEAR(fall, plainFall, 0.2 * plainFall);
}

INSTANTIATE_TEST_SUITE_P(Rates, Freeze,
                         testing::Values(FreezeCase{44100.0, 12.0f, 60.0}, FreezeCase{48000.0, 40.0f, 20.0},
                                         FreezeCase{96000.0, 3.0f, 10.0}, FreezeCase{192000.0, 12.0f, 6.0}),
                         [](const testing::TestParamInfo<FreezeCase>& i) {
                             return std::to_string(static_cast<int>(i.param.rate)) + "Hz_size" +
                                    std::to_string(static_cast<int>(i.param.size));
                         });

// Bypass: the input stops entering within 20 ms, the dry path glides to
// unity (Dry is off here, so all of it is the glide), and the tail rings out
// at the wet level: as the tail of the same input stopped halfway through
// the fade, no bypass. Once it has died the inputs pass through bit for bit;
// enabled again, the reverb is back at its level.
TEST(Bypass, FadesTheInputRingsOutThenPassesThrough) {
    Session s(48000.0), stopped(48000.0);
    for (Session* x : {&s, &stopped}) {
        x->host.control("decay") = 1.0f;
        x->host.activate();
    }
    const Noise input(s.frames(1.0), 0.3f);
    s.render(1.0, input);
    stopped.render(1.01, input);
    const double wetBefore = s.levelDb(0.8, 1.0);
    s.host.control("enabled") = 0.0f;
    s.render(4.0, input);
    stopped.silence(0.99);
    // The tail: what the output holds beyond the input.
    StereoOut tail;
    for (std::size_t i = 0; i < s.out.left.size(); ++i) {
        tail.left.push_back(s.out.left[i] - input(i, 0));
        tail.right.push_back(s.out.right[i] - input(i, 1));
    }
    for (const double at : {1.03, 1.1, 1.3, 1.6}) {
        const double a = s.levelDb(tail, at, at + 0.05), b = stopped.levelDb(at, at + 0.05);
        std::printf("tail at %.0f ms: bypassed %.2f dB, input stopped %.2f dB\n", (at - 1.0) * 1000.0, a, b);
        EXPECT_NEAR(a, b, 1.0) << at;
    }
    // Passing through by 3 s: the last second is the input, bit for bit.
    for (std::size_t i = s.frames(4.0); i < s.out.left.size(); ++i) {
        ASSERT_EQ(s.out.left[i], input(i, 0)) << i;
        ASSERT_EQ(s.out.right[i], input(i, 1)) << i;
    }
    s.host.control("enabled") = 1.0f;
    s.render(1.0, input);
    EXPECT_NEAR(s.levelDb(5.8, 6.0), wetBefore, 1.0);
}

// Ducking: 12 dB on a steady -20 dBFS RMS pink noise lowers the wet by
// 12 +- 1 dB; after the input stops the wet is back within 1 dB of the
// unducked tail within the release time +- 20 %.
class Ducking : public testing::TestWithParam<double> {};

TEST_P(Ducking, DepthAndRelease) {
    const double releaseMs = GetParam();
    const std::vector<float> l = pinkNoise(96000, -20.0, 3), r = pinkNoise(96000, -20.0, 4);
    auto run = [&](float amount) {
        Session s(48000.0);
        s.host.control("decay") = 20.0f;
        s.host.control("duckAmount") = amount;
        s.host.control("duckRelease") = static_cast<float>(releaseMs);
        s.host.activate();
        s.render(2.0, [&](std::size_t i, int c) { return (c == 0 ? l : r)[i]; });
        s.silence(releaseMs * 0.001 * 1.5 + 0.1);
        return s.out;
    };
    const StereoOut ducked = run(12.0f), plain = run(0.0f);
    auto level = [](const StereoOut& o, double from, double to) { return levelOf(o, 48000.0, from, to); };
    const double depth = level(plain, 1.5, 2.0) - level(ducked, 1.5, 2.0);
    double back = -1.0;
    for (double t = 2.0; t < 2.0 + releaseMs * 0.0015; t += 0.002) {
        if (level(plain, t, t + 0.005) - level(ducked, t, t + 0.005) <= 1.0) {
            back = t - 2.0;
            break;
        }
    }
    std::printf("release %.0f ms: depth %.2f dB, back within 1 dB after %.0f ms\n", releaseMs, depth, back * 1000.0);
    EXPECT_NEAR(depth, 12.0, 1.0);
    EXPECT_NEAR(back * 1000.0, releaseMs, 0.2 * releaseMs);
}

INSTANTIATE_TEST_SUITE_P(Releases, Ducking, testing::Values(100.0, 500.0, 2000.0));

// Predelay as a note value: with a tempo from the host the wet onset moves
// by the note's length (capped at 200 ms); without one, the ms value holds.
struct NoteCase {
    float bpm;  // 0: the host sends no tempo
    float choice;
    double expectedMs;
};

class NotePredelay : public testing::TestWithParam<NoteCase> {};

std::size_t onset(float predelayMs, float choice, float bpm) {
    Session s(48000.0);
    s.host.control("predelay") = predelayMs;
    s.host.control("predelayNote") = choice;
    s.host.activate();
    if (bpm > 0.0f) s.host.sendTempo(bpm);
    s.silence(0.3);
    s.render(0.5, [&](std::size_t i, int) { return i == s.frames(0.3) ? 1.0f : 0.0f; });
    return firstAbove(s.out.left, 1e-7f) - s.frames(0.3);
}

TEST_P(NotePredelay, OnsetMovesByTheNote) {
    const NoteCase c = GetParam();
    const std::size_t base = onset(0.0f, 0.0f, 0.0f);
    const std::size_t at = onset(c.bpm > 0.0f ? 0.0f : 50.0f, c.choice, c.bpm);
    const double ms = static_cast<double>(at - base) / 48.0;
    std::printf("%.0f BPM, choice %.0f: predelay %.3f ms\n", double{c.bpm}, double{c.choice}, ms);
    EXPECT_NEAR(ms, c.expectedMs, 0.5);
}

// Choices: 7 = 1/16, 11 = 1/8 dotted, 9 = 1/16 triplet, 13 = 1/4.
INSTANTIATE_TEST_SUITE_P(Tempos, NotePredelay,
                         testing::Values(NoteCase{90.0f, 7.0f, 166.667}, NoteCase{120.0f, 7.0f, 125.0},
                                         NoteCase{150.0f, 7.0f, 100.0}, NoteCase{140.0f, 9.0f, 71.429},
                                         NoteCase{100.0f, 11.0f, 200.0}, NoteCase{120.0f, 13.0f, 200.0},
                                         NoteCase{0.0f, 7.0f, 50.0}));

// Atoms a host should never send, and sound ones with their parts out of
// order: none reads past the sequence's size, none with a broken part
// changes the predelay (the note value stays waiting for a tempo), and the
// output is the one without any atom.
TEST(ControlAtoms, GarbageIsIgnored) {
    auto render = [](const std::function<void(LilvHost&)>& send) {
        Session s(48000.0);
        s.host.control("predelayNote") = 7.0f;
        s.host.activate();
        send(s.host);
        s.render(0.4, Noise(s.frames(0.1), 0.3f));
        return s.out;
    };
    const StereoOut reference = render([](LilvHost&) {});
    struct Blob {
        const char* what;
        std::function<std::vector<std::uint32_t>(LilvHost&)> words;
    };
    auto u = [](LilvHost& h, const char* uri) { return h.urids().map(uri); };
    // A sequence of one event holding a time:Position object with one
    // property: sizes and types given, so each blob breaks one of them.
    auto position = [](LilvHost& h, std::uint32_t seqSize, std::uint32_t seqType, std::uint32_t evSize,
                       std::uint32_t objType, std::uint32_t otype, std::uint32_t key, std::uint32_t valueSize,
                       std::uint32_t valueType, float bpm) {
        std::uint32_t v;
        std::memcpy(&v, &bpm, sizeof v);
        (void)h;
        return std::vector<std::uint32_t>{seqSize,   seqType,   0,      0,        // sequence header, body (unit, pad)
                                          0,         0,         evSize, objType,  // event time (64-bit), body atom
                                          0,         otype,     key,    0,  // object id, otype; property key, context
                                          valueSize, valueType, v,      0};
    };
    const std::uint32_t goodSeq = 56;  // sequence body, event head, object body, property with its value
    const std::vector<Blob> blobs = {
        {"not a sequence",
         [&](LilvHost& h) {
             return position(h, goodSeq, u(h, LV2_ATOM__Float), 28, u(h, LV2_ATOM__Object), u(h, LV2_TIME__Position),
                             u(h, LV2_TIME__beatsPerMinute), 4, u(h, LV2_ATOM__Float), 120.0f);
         }},
        {"sequence shorter than its body",
         [&](LilvHost& h) {
             return position(h, 4, u(h, LV2_ATOM__Sequence), 28, u(h, LV2_ATOM__Object), u(h, LV2_TIME__Position),
                             u(h, LV2_TIME__beatsPerMinute), 4, u(h, LV2_ATOM__Float), 120.0f);
         }},
        {"sequence claiming 2 GiB",
         [&](LilvHost& h) {
             return position(h, 0x80000000u, u(h, LV2_ATOM__Sequence), 28, u(h, LV2_ATOM__Object),
                             u(h, LV2_TIME__Position), u(h, LV2_TIME__beatsPerMinute), 4, u(h, LV2_ATOM__Float),
                             120.0f);
         }},
        {"event larger than the sequence",
         [&](LilvHost& h) {
             return position(h, goodSeq, u(h, LV2_ATOM__Sequence), 0xFFFFFFF0u, u(h, LV2_ATOM__Object),
                             u(h, LV2_TIME__Position), u(h, LV2_TIME__beatsPerMinute), 4, u(h, LV2_ATOM__Float),
                             120.0f);
         }},
        {"sequence cut inside the property",
         [&](LilvHost& h) {
             return position(h, goodSeq - 8, u(h, LV2_ATOM__Sequence), 28, u(h, LV2_ATOM__Object),
                             u(h, LV2_TIME__Position), u(h, LV2_TIME__beatsPerMinute), 4, u(h, LV2_ATOM__Float),
                             120.0f);
         }},
        {"property value larger than the object",
         [&](LilvHost& h) {
             return position(h, goodSeq, u(h, LV2_ATOM__Sequence), 28, u(h, LV2_ATOM__Object), u(h, LV2_TIME__Position),
                             u(h, LV2_TIME__beatsPerMinute), 0x7FFFFFFFu, u(h, LV2_ATOM__Float), 120.0f);
         }},
        {"event not an object",
         [&](LilvHost& h) {
             return position(h, goodSeq, u(h, LV2_ATOM__Sequence), 28, u(h, LV2_ATOM__Int), u(h, LV2_TIME__Position),
                             u(h, LV2_TIME__beatsPerMinute), 4, u(h, LV2_ATOM__Float), 120.0f);
         }},
        {"object not a position",
         [&](LilvHost& h) {
             return position(h, goodSeq, u(h, LV2_ATOM__Sequence), 28, u(h, LV2_ATOM__Object), u(h, LV2_TIME__speed),
                             u(h, LV2_TIME__beatsPerMinute), 4, u(h, LV2_ATOM__Float), 120.0f);
         }},
        {"tempo as a string",
         [&](LilvHost& h) {
             return position(h, goodSeq, u(h, LV2_ATOM__Sequence), 28, u(h, LV2_ATOM__Object), u(h, LV2_TIME__Position),
                             u(h, LV2_TIME__beatsPerMinute), 4, u(h, LV2_ATOM__String), 120.0f);
         }},
        {"tempo too short for its type",
         [&](LilvHost& h) {
             return position(h, goodSeq, u(h, LV2_ATOM__Sequence), 28, u(h, LV2_ATOM__Object), u(h, LV2_TIME__Position),
                             u(h, LV2_TIME__beatsPerMinute), 4, u(h, LV2_ATOM__Double), 120.0f);
         }},
        {"tempo NaN",
         [&](LilvHost& h) {
             return position(h, goodSeq, u(h, LV2_ATOM__Sequence), 28, u(h, LV2_ATOM__Object), u(h, LV2_TIME__Position),
                             u(h, LV2_TIME__beatsPerMinute), 4, u(h, LV2_ATOM__Float), std::nanf(""));
         }},
        {"tempo negative",
         [&](LilvHost& h) {
             return position(h, goodSeq, u(h, LV2_ATOM__Sequence), 28, u(h, LV2_ATOM__Object), u(h, LV2_TIME__Position),
                             u(h, LV2_TIME__beatsPerMinute), 4, u(h, LV2_ATOM__Float), -120.0f);
         }},
        {"tempo 1e9",
         [&](LilvHost& h) {
             return position(h, goodSeq, u(h, LV2_ATOM__Sequence), 28, u(h, LV2_ATOM__Object), u(h, LV2_TIME__Position),
                             u(h, LV2_TIME__beatsPerMinute), 4, u(h, LV2_ATOM__Float), 1.0e9f);
         }},
    };
    for (const Blob& b : blobs) {
        SCOPED_TRACE(b.what);
        const StereoOut out = render([&](LilvHost& h) {
            const std::vector<std::uint32_t> w = b.words(h);
            h.sendAtomBytes(w.data(), w.size() * sizeof(std::uint32_t));
        });
        EXPECT_EQ(firstDifference(out.left, reference.left), reference.left.size());
        EXPECT_EQ(firstDifference(out.right, reference.right), reference.right.size());
    }
    // The same blob whole is a tempo (the layout above is a sound one).
    const StereoOut sound = render([&](LilvHost& h) {
        const std::vector<std::uint32_t> w =
            position(h, goodSeq, u(h, LV2_ATOM__Sequence), 28, u(h, LV2_ATOM__Object), u(h, LV2_TIME__Position),
                     u(h, LV2_TIME__beatsPerMinute), 4, u(h, LV2_ATOM__Float), 120.0f);
        h.sendAtomBytes(w.data(), w.size() * sizeof(std::uint32_t));
    });
    EXPECT_NE(firstDifference(sound.left, reference.left), reference.left.size());
}
