// With controls held still, the output does not depend on how the host cuts
// its cycles: a table of constant and mixed cycle lengths and a few hundred
// seeded random
// partitions (zero-length calls included) of one signal give exactly the
// samples of a single call over the whole signal. Ports move every cycle, as
// host buffers do. A second signal lets the silence gate idle and wake.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "plugin/GateTail.h"
#include "tests/reliability/Signals.h"
#include "tests/support/LilvHost.h"

namespace {

using ts::test::LilvHost;

constexpr double RateHz = 48000.0;

// Settings held still throughout: a short decay so the gate can idle in the
// gaps of the idle/wake signal, non-default geometry, modulation on unless
// a test turns it off.
void holdSettings(LilvHost& h, float modDepthCents) {
    h.control(rel::Decay) = 0.4f;
    h.control(rel::Dry) = -6.0f;
    h.control(rel::Wet) = -6.0f;
    h.control(rel::Size) = 8.0f;
    h.control(rel::Spread) = 2.0f;
    h.control(rel::Predelay) = 7.0f;
    h.control(rel::ModDepth) = modDepthCents;
    h.control(rel::Input) = 1.0f;
    h.control(rel::AuxInto) = 1.0f;
}

// Awake: 10 s (3 s at reduced scale) of noise whose level changes every
// 0.25 s between 0 and -40 dBFS, with 0 dBFS impulses and 0.1 s gaps of
// digital silence, too short for the gate to idle.
// IdleWake: 3 s; noise until 0.3 s, digital silence (the gate idles), a
// wake-up impulse at 1.6 s + 5 samples, noise until 1.9 s, silence again.
enum class SignalKind { Awake, IdleWake };

struct Signal {
    std::vector<float> in[3];
    std::size_t frames = 0;
    std::size_t wake = 0;
};

Signal makeSignal(SignalKind kind) {
    Signal r;
    rel::Rng rng(0xc7c1e5u);
    if (kind == SignalKind::Awake) {
        r.frames = static_cast<std::size_t>((rel::reliabilityScale() < 1.0 ? 3.0 : 10.0) * RateHz);
        const std::size_t quarter = static_cast<std::size_t>(0.25 * RateHz);
        for (int c = 0; c < 3; ++c) r.in[c].assign(r.frames, 0.0f);
        for (std::size_t q = 0; q * quarter < r.frames; ++q) {
            const float level = static_cast<float>(std::pow(10.0, -2.0 * rng.unit()));
            const std::size_t gap = q % 3 == 2 ? static_cast<std::size_t>(0.1 * RateHz) : 0;
            for (int c = 0; c < 3; ++c)
                for (std::size_t i = q * quarter; i < std::min(r.frames, (q + 1) * quarter - gap); ++i)
                    r.in[c][i] = level * 0.5f * rng.bipolar();
            if (q * quarter + 100 < r.frames) r.in[q % 3][q * quarter + 100] = 1.0f;
        }
        return r;
    }
    r.frames = static_cast<std::size_t>(3.0 * RateHz);
    r.wake = static_cast<std::size_t>(1.6 * RateHz) + 5;
    for (int c = 0; c < 3; ++c) {
        r.in[c].resize(r.frames);
        for (std::size_t i = 0; i < r.frames; ++i) {
            const double t = static_cast<double>(i) / RateHz;
            const bool burst = t < 0.3 || (i >= r.wake && t < 1.9);
            r.in[c][i] = burst ? 0.5f * rng.bipolar() : 0.0f;
        }
    }
    r.in[0][r.wake] = 0.9f;
    return r;
}

const Signal& signal(SignalKind kind) {
    static const Signal awake = makeSignal(SignalKind::Awake);
    static const Signal idleWake = makeSignal(SignalKind::IdleWake);
    return kind == SignalKind::Awake ? awake : idleWake;
}

struct Output {
    std::vector<float> out[2];
};

// Renders a signal in cycles of the lengths that `next` returns, connecting
// every port to the current position of the signal arrays before each cycle.
// A zero-length cycle is run with the outputs on a sentinel buffer, which it
// must leave untouched.
template <typename Next>
Output render(SignalKind kind, Next next, bool inPlace = false, float modDepthCents = 12.0f) {
    const Signal& s = signal(kind);
    Output o;
    LilvHost host(RateHz, 16);
    if (!host.ok()) {
        ADD_FAILURE() << "instantiate failed";
        return o;
    }
    holdSettings(host, modDepthCents);
    host.activate();
    std::vector<float> work[3];
    for (int c = 0; c < 3; ++c) work[c] = s.in[c];
    for (int c = 0; c < 2; ++c) o.out[c].assign(s.frames, 0.0f);
    std::vector<float> sentinel(64);
    for (std::size_t i = 0; i < sentinel.size(); ++i) sentinel[i] = static_cast<float>(i) + 0.5f;
    const std::vector<float> sentinelCopy = sentinel;
    std::size_t pos = 0;
    while (pos < s.frames) {
        const std::size_t n = std::min<std::size_t>(next(), s.frames - pos);
        for (std::uint32_t c = 0; c < 3; ++c) host.connect(c, work[c].data() + pos);
        if (n == 0) {
            host.connect(3, sentinel.data());
            host.connect(4, sentinel.data() + 32);
            host.run(0);
            if (sentinel != sentinelCopy) {
                ADD_FAILURE() << "a zero-length cycle at frame " << pos << " wrote to an output";
                return Output{};
            }
            continue;
        }
        for (std::uint32_t c = 0; c < 2; ++c)
            host.connect(3 + c, inPlace ? work[c].data() + pos : o.out[c].data() + pos);
        host.run(static_cast<std::uint32_t>(n));
        pos += n;
    }
    if (inPlace)
        for (int c = 0; c < 2; ++c) o.out[c] = work[c];
    return o;
}

const Output& reference(SignalKind kind, float modDepthCents = 12.0f) {
    static Output cache[2][2];
    static bool done[2][2] = {};
    const int k = kind == SignalKind::Awake ? 0 : 1;
    const int m = modDepthCents == 0.0f ? 0 : 1;
    if (!done[k][m]) {
        cache[k][m] = render(
            kind, [kind] { return signal(kind).frames; }, false, modDepthCents);
        done[k][m] = true;
    }
    return cache[k][m];
}

// First frame at which the two renders differ, or -1.
long firstDiff(const Output& a, const Output& b) {
    if (a.out[0].size() != b.out[0].size()) return 0;
    const long l = rel::firstDifference(a.out[0], b.out[0]);
    const long r = rel::firstDifference(a.out[1], b.out[1]);
    return l < 0 ? r : (r < 0 ? l : std::min(l, r));
}

void expectSame(const Output& o, const std::string& what, SignalKind kind = SignalKind::Awake) {
    const Output& ref = reference(kind);
    ASSERT_EQ(o.out[0].size(), ref.out[0].size()) << what;
    for (int c = 0; c < 2; ++c) {
        const long d = rel::firstDifference(o.out[c], ref.out[c]);
        ASSERT_EQ(d, -1) << what << ": channel " << c << " differs from the single call first at frame " << d << " ("
                         << o.out[c][static_cast<std::size_t>(std::max(d, 0L))] << " vs "
                         << ref.out[c][static_cast<std::size_t>(std::max(d, 0L))] << ")";
    }
}

// Random partition k: a quarter of the calls have length 0, the rest are
// log-uniform in 1 ... 8192, so short and long cycles mix within one render.
auto partition(int k) {
    return [rng = rel::Rng(0xba5e0000u + static_cast<std::uint64_t>(k))]() mutable {
        if (rng.below(4) == 0) return std::size_t{0};
        return static_cast<std::size_t>(std::exp2(rng.unit() * 13.0));
    };
}

// Cycle lengths repeated in order until the signal ends: one length, or a
// pattern that puts block boundaries at every position within a call.
struct CyclePattern {
    std::vector<std::uint32_t> lengths;
};
std::ostream& operator<<(std::ostream& os, const CyclePattern& c) {
    for (std::uint32_t n : c.lengths) os << n << ' ';
    return os;
}
class CycleTable : public ::testing::TestWithParam<CyclePattern> {};

TEST_P(CycleTable, MatchSingleCall) {
    const std::vector<std::uint32_t>& lengths = GetParam().lengths;
    std::size_t k = 0;
    expectSame(render(SignalKind::Awake, [&] { return lengths[k++ % lengths.size()]; }),
               "cycles of " + ::testing::PrintToString(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Lengths, CycleTable,
                         ::testing::Values(CyclePattern{{1}}, CyclePattern{{2}}, CyclePattern{{3}}, CyclePattern{{7}},
                                           CyclePattern{{15}}, CyclePattern{{16}}, CyclePattern{{17}},
                                           CyclePattern{{31}}, CyclePattern{{63}}, CyclePattern{{64}},
                                           CyclePattern{{65}}, CyclePattern{{255}}, CyclePattern{{256}},
                                           CyclePattern{{1000}}, CyclePattern{{4096}}, CyclePattern{{8192}},
                                           CyclePattern{{7, 9, 16}}, CyclePattern{{15, 16, 17}},
                                           CyclePattern{{100, 3, 1000}}),
                         [](const auto& p) {
                             std::string name;
                             for (std::uint32_t n : p.param.lengths) {
                                 if (!name.empty()) name += '_';
                                 name += std::to_string(n);
                             }
                             name += "frames";
                             return name;
                         });

TEST(CycleIndependence, RandomPartitionsMatchSingleCall) {
    const int partitions = rel::scaled(300);
    for (int k = 0; k < partitions; ++k) {
        expectSame(render(SignalKind::Awake, partition(k)), "partition " + std::to_string(k));
        if (HasFatalFailure()) return;
    }
    std::printf("[ figures  ] %d random partitions bit-identical to one call\n", partitions);
}

// Outputs on their inputs (in place) give what separate buffers give.
TEST(CycleIndependence, InPlaceMatchesSeparateBuffers) {
    expectSame(render(
                   SignalKind::Awake, [] { return std::size_t{256}; }, true),
               "in place, cycles of 256");
    expectSame(render(SignalKind::Awake, partition(1000), true), "in place, random cycles");
}

// The silence gate decides at the end of each cycle and, while idle, holds
// the engine (modulation phase included), so across an idle and a wake the
// renders of different cycle cuts may part; with modulation they do at full
// level. Without modulation, they agree bit for bit until the gate can first
// idle; after that they differ only by the tail that the gate cuts, which
// lies below its threshold.
TEST(CycleIndependence, IdleWakeDiffersOnlyBelowGateThreshold) {
    const Signal& s = signal(SignalKind::IdleWake);
    const Output& ref = reference(SignalKind::IdleWake, 0.0f);
    ASSERT_EQ(ref.out[0].size(), s.frames);
    // Earliest frame at which the gate may idle: the reference's outputs have
    // been silent (<= SilenceThreshold) for the tail time since the first burst. Predelay
    // 7 ms, diffuser size 1.3, room 8 m x 2: 0.007 + 1.3 * 0.0540054 + 0.1
    // + 16 * 0.0030003 = 0.2252118 s, 10810.2 samples, so 10811.
    constexpr std::size_t tailFrames = 10811;
    std::size_t quietSince = 0;
    for (std::size_t i = 0; i < s.wake; ++i)
        if (std::fabs(ref.out[0][i]) > SilenceThreshold || std::fabs(ref.out[1][i]) > SilenceThreshold)
            quietSince = i + 1;
    const std::size_t earliestIdle = quietSince + tailFrames;
    ASSERT_LT(earliestIdle, s.wake) << "the signal leaves the gate no time to idle";
    std::vector<std::uint32_t> lengths = {1, 16, 17, 256, 4096};
    for (int k = 0; k < rel::scaled(40); ++k) lengths.push_back(1000u + static_cast<std::uint32_t>(k));
    for (std::uint32_t n : lengths) {
        const Output o = render(
            SignalKind::IdleWake, [n] { return n; }, false, 0.0f);
        const long d = firstDiff(o, ref);
        ASSERT_TRUE(d < 0 || static_cast<std::size_t>(d) >= earliestIdle)
            << "cycles of " << n << " differ at frame " << d << ", before the gate could idle (" << earliestIdle << ")";
        float worst = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < s.frames; ++i) worst = std::max(worst, std::fabs(o.out[c][i] - ref.out[c][i]));
        EXPECT_LE(worst, SilenceThreshold) << "cycles of " << n;
        // The gate did idle: an exact-zero stretch of 0.2 s before the wake.
        std::size_t zeros = 0, longest = 0;
        for (std::size_t i = earliestIdle; i < s.wake; ++i) {
            zeros = o.out[0][i] == 0.0f && o.out[1][i] == 0.0f ? zeros + 1 : 0;
            longest = std::max(longest, zeros);
        }
        EXPECT_GE(longest, static_cast<std::size_t>(0.2 * RateHz)) << "cycles of " << n << ": the gate never idled";
    }
}

// Hosts alias buffers: all five audio ports on one buffer, or both outputs on
// one buffer. The result is not defined sample by sample, but it is finite.
TEST(CycleIndependence, AliasedBuffersStayFinite) {
    for (int mode = 0; mode < 2; ++mode) {
        LilvHost host(RateHz, 1024);
        ASSERT_TRUE(host.ok());
        holdSettings(host, 12.0f);
        host.activate();
        std::vector<float> shared(1024), in[3];
        for (auto& v : in) v.assign(1024, 0.0f);
        rel::Rng rng(0xa11a5u);
        for (int cycle = 0; cycle < 400; ++cycle) {
            const float a = cycle % 100 < 30 ? 0.5f : 0.0f;
            if (mode == 0) {
                for (float& x : shared) x = a * rng.bipolar();
                for (std::uint32_t p = 0; p < 5; ++p) host.connect(p, shared.data());
            } else {
                for (std::uint32_t c = 0; c < 3; ++c) {
                    for (float& x : in[c]) x = a * rng.bipolar();
                    host.connect(c, in[c].data());
                }
                host.connect(3, shared.data());
                host.connect(4, shared.data());
            }
            host.run(1024);
            ASSERT_TRUE(rel::allFinite(shared.data(), shared.size()))
                << (mode == 0 ? "all five ports on one buffer" : "both outputs on one buffer") << ", cycle " << cycle;
        }
    }
}

}  // namespace
