// No input, finite or not, leaves the engine poisoned. After a stretch of
// hostile samples (the float limit, NaN, infinities) on any input, at any
// extreme of the controls, the output is finite as soon as the input is back
// in range, and the silence gate idles once the reverb tail has died away.
// Within +-1e6 a sample keeps its bits through the plug-in.
#include "tests/support/LilvHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

using namespace ts::test;

namespace {

constexpr float Max = std::numeric_limits<float>::max();
constexpr float Inf = std::numeric_limits<float>::infinity();
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr double Rate = 48000.0;

using Controls = std::vector<std::pair<const char*, float>>;

// Control extremes: the table's defaults, every control at its minimum, at
// its maximum, and the loudest wet path (longest decay in the smallest room,
// every gain at its top, aux into the predelay).
const Controls Defaults = {};
const Controls Minimum = {{"decay", 0.2f},    {"dry", -60.0f},     {"wet", -60.0f},        {"size", 1.0f},
                          {"predelay", 0.0f}, {"diffusion", 0.0f}, {"diffuserSize", 0.3f}, {"spread", 1.0f},
                          {"bulge", -1.0f},   {"damping", 200.0f}, {"lowCut", 10.0f},      {"modDepth", 0.0f},
                          {"width", 0.0f},    {"input", 0.0f},     {"feed", 0.0f},         {"auxLevel", -60.0f},
                          {"auxInto", 0.0f}};
const Controls Maximum = {{"decay", 30.0f},     {"dry", 6.0f},         {"wet", 6.0f},          {"size", 40.0f},
                          {"predelay", 200.0f}, {"diffusion", 100.0f}, {"diffuserSize", 5.0f}, {"spread", 4.0f},
                          {"bulge", 1.0f},      {"damping", 20000.0f}, {"lowCut", 500.0f},     {"modDepth", 20.0f},
                          {"width", 150.0f},    {"input", 1.0f},       {"feed", 2.0f},         {"auxLevel", 12.0f},
                          {"auxInto", 2.0f}};
const Controls Loudest = {{"decay", 30.0f},   {"dry", 6.0f},         {"wet", 6.0f},          {"size", 1.0f},
                          {"predelay", 0.0f}, {"diffusion", 100.0f}, {"diffuserSize", 0.3f}, {"spread", 1.0f},
                          {"bulge", -1.0f},   {"damping", 20000.0f}, {"lowCut", 10.0f},      {"width", 150.0f},
                          {"auxLevel", 12.0f}};

enum class Stream { MaxDc, AlternatingMax, Mixed };

// Which inputs carry the hostile samples: bit 0 left, 1 right, 2 aux.
enum Ports : unsigned { Left = 1, Right = 2, Aux = 4, All = 7 };

struct HostileCase {
    std::string name;
    const Controls* controls;
    unsigned ports;
    Stream stream;
    float decaySeconds;  // of the control set, for the time the tail may take
};
std::ostream& operator<<(std::ostream& os, const HostileCase& c) { return os << c.name; }

float hostile(Stream s, std::size_t i) {
    switch (s) {
        case Stream::MaxDc: return Max;
        case Stream::AlternatingMax: return i % 2 == 0 ? Max : -Max;
        default: {
            constexpr float cycle[] = {Max, -Max, NaN, Inf, -Inf};
            return cycle[i % 5];
        }
    }
}

// Ordinary noise on all three inputs (aux a little lower).
StereoIn ordinary(std::size_t frames, std::uint32_t seed) {
    StereoIn in(frames);
    in.left = noise(frames, 0.5f, seed);
    in.right = noise(frames, 0.5f, seed + 1);
    in.aux = noise(frames, 0.25f, seed + 2);
    return in;
}

void apply(LilvHost& host, const Controls& controls) {
    for (const auto& [symbol, value] : controls) host.control(symbol) = value;
}

bool allFinite(const StereoOut& out, std::size_t& at) {
    for (at = 0; at < out.left.size(); ++at) {
        if (!std::isfinite(out.left[at]) || !std::isfinite(out.right[at])) return false;
    }
    return true;
}

// Silence (a quiet 1e-7 on the main inputs, far below the gate's threshold,
// and the dry level off) until a cycle comes back as an exact copy of the
// inputs, which only the idle gate gives. Seconds until then, or -1 when the
// gate has not idled within `budgetSeconds`; every output must be finite.
double secondsUntilIdle(LilvHost& host, double budgetSeconds) {
    host.control("dry") = -60.0f;
    constexpr std::uint32_t Cycle = 4096;
    const auto limit = static_cast<std::size_t>(budgetSeconds * Rate / Cycle);
    for (std::size_t c = 0; c < limit; ++c) {
        const auto l = noise(Cycle, 1e-7f, static_cast<std::uint32_t>(2 * c + 100));
        const auto r = noise(Cycle, 1e-7f, static_cast<std::uint32_t>(2 * c + 101));
        std::copy(l.begin(), l.end(), host.buffer(InLeft));
        std::copy(r.begin(), r.end(), host.buffer(InRight));
        std::fill_n(host.buffer(InAux), Cycle, 0.0f);
        host.run(Cycle);
        bool copy = true;
        for (std::uint32_t i = 0; i < Cycle; ++i) {
            if (!std::isfinite(host.buffer(OutLeft)[i]) || !std::isfinite(host.buffer(OutRight)[i])) {
                ADD_FAILURE() << "non-finite output during the tail, cycle " << c;
                return -1.0;
            }
            copy = copy && host.buffer(OutLeft)[i] == l[i] && host.buffer(OutRight)[i] == r[i];
        }
        if (copy) return static_cast<double>(c * Cycle) / Rate;
    }
    return -1.0;
}

class HostileInput : public ::testing::TestWithParam<HostileCase> {};

std::vector<HostileCase> hostileCases() {
    struct Set {
        const char* name;
        const Controls* controls;
        float decay;
    };
    const Set sets[] = {{"defaults", &Defaults, 3.0f},
                        {"minimum", &Minimum, 0.2f},
                        {"maximum", &Maximum, 30.0f},
                        {"loudest", &Loudest, 30.0f}};
    const std::pair<const char*, unsigned> ports[] = {{"Left", Left}, {"Right", Right}, {"Aux", Aux}, {"All", All}};
    const std::pair<const char*, Stream> streams[] = {
        {"MaxDc", Stream::MaxDc}, {"AlternatingMax", Stream::AlternatingMax}, {"Mixed", Stream::Mixed}};
    std::vector<HostileCase> cases;
    for (const Set& set : sets) {
        for (const auto& [portName, mask] : ports) {
            for (const auto& [streamName, stream] : streams) {
                cases.push_back({std::string(set.name) + portName + streamName, set.controls, mask, stream, set.decay});
            }
        }
    }
    return cases;
}

}  // namespace

// 0.25 s of ordinary noise, 0.1 s with the hostile stream on the chosen
// inputs (ordinary noise on the others), 0.25 s of ordinary noise again, then
// silence. The budget for idling is six decay times (360 dB of fall, from
// far above anything a clamped feed reaches) plus the gate's own tail.
TEST_P(HostileInput, FiniteOnceBackInRangeAndIdlesAfterTheTail) {
    const HostileCase& c = GetParam();
    LilvHost host(Rate);
    ASSERT_TRUE(host.ok());
    apply(host, *c.controls);
    host.activate();
    const std::vector<std::uint32_t> cycles = {256, 1000, 37};

    host.process(ordinary(12000, 1), cycles);
    StereoIn bad = ordinary(4800, 4);
    for (std::size_t i = 0; i < bad.frames(); ++i) {
        if (c.ports & Left) bad.left[i] = hostile(c.stream, i);
        if (c.ports & Right) bad.right[i] = hostile(c.stream, i + 1);
        if (c.ports & Aux) bad.aux[i] = hostile(c.stream, i + 2);
    }
    host.process(bad, cycles);
    const StereoOut after = host.process(ordinary(12000, 7), cycles);
    std::size_t at = 0;
    EXPECT_TRUE(allFinite(after, at)) << "non-finite output " << at << " samples after the input is back in range";

    const double idle = secondsUntilIdle(host, 6.0 * static_cast<double>(c.decaySeconds) + 3.0);
    EXPECT_GE(idle, 0.0) << "the gate did not idle after the tail";
}

INSTANTIATE_TEST_SUITE_P(Streams, HostileInput, ::testing::ValuesIn(hostileCases()),
                         [](const auto& p) { return p.param.name; });

namespace {

struct PokeCase {
    const char* name;
    Controls controls;
    float value;
    unsigned ports;
};
std::ostream& operator<<(std::ostream& os, const PokeCase& c) { return os << c.name; }

class HostilePoke : public ::testing::TestWithParam<PokeCase> {};

}  // namespace

// A single finite sample near the float limit amid ordinary noise used to
// overflow the feed (aux gain, the feed sum) and leave every later output
// sample NaN until the host re-activated.
TEST_P(HostilePoke, OneHugeSampleLeavesNoTrace) {
    const PokeCase& c = GetParam();
    LilvHost host(Rate);
    ASSERT_TRUE(host.ok());
    apply(host, c.controls);
    host.activate();
    StereoIn in = ordinary(48000, 11);
    const std::size_t poke = 10000;
    if (c.ports & Left) in.left[poke] = c.value;
    if (c.ports & Right) in.right[poke] = c.value;
    if (c.ports & Aux) in.aux[poke] = c.value;
    const StereoOut out = host.process(in, 512);
    for (std::size_t i = 0; i < in.frames(); ++i) {
        ASSERT_TRUE(std::isfinite(out.left[i]) && std::isfinite(out.right[i])) << "sample " << i;
    }
    EXPECT_GE(secondsUntilIdle(host, 6.0 * 3.0 + 3.0), 0.0) << "the gate did not idle after the tail";
}

INSTANTIATE_TEST_SUITE_P(Pokes, HostilePoke,
                         ::testing::Values(PokeCase{"auxAtPlus12dB", {{"auxLevel", 12.0f}}, 1e38f, Aux},
                                           PokeCase{"leftAndAuxAtDefaults", {}, 3.4e38f, Left | Aux},
                                           PokeCase{"allAtMaxDry", {{"dry", 6.0f}}, Max, All}),
                         [](const auto& p) { return std::string(p.param.name); });

// Inputs within +-1e6 keep their bits: every operation of the plug-in on the
// signal is linear, so scaling the input by 2^20 scales every output sample
// by exactly 2^20 (no value comes near the float's limits in this short
// render), as long as nothing clamps. A peak of 0.95 * 2^20 = 996147 is
// within the bound; the render covers the aux input, both paths and a
// hard-driven wet path.
TEST(HostileInputBound, SamplesWithinAMillionKeepTheirBits) {
    const auto render = [](float scale) {
        LilvHost host(Rate);
        host.control("wet") = 6.0f;
        host.control("dry") = 6.0f;
        host.control("auxLevel") = 12.0f;
        host.control("decay") = 30.0f;
        host.activate();
        StereoIn in(24000);
        in.left = noise(in.frames(), 0.95f, 21);
        in.right = noise(in.frames(), 0.95f, 22);
        in.aux = noise(in.frames(), 0.95f, 23);
        for (auto* s : {&in.left, &in.right, &in.aux}) {
            for (float& x : *s) x *= scale;
        }
        return host.process(in, 256);
    };
    const StereoOut unit = render(1.0f);
    const StereoOut big = render(0x1.0p20f);
    std::vector<float> scaledL(unit.left), scaledR(unit.right);
    for (float& x : scaledL) x *= 0x1.0p20f;
    for (float& x : scaledR) x *= 0x1.0p20f;
    EXPECT_EQ(firstDifference(scaledL, big.left), scaledL.size());
    EXPECT_EQ(firstDifference(scaledR, big.right), scaledR.size());
}

// Tessaron Wide's live controls in the hostile stream: frozen (a frozen
// loop keeps whatever it holds, so nothing non-finite may get in), ducked
// to the most with the fastest release, bypassed, with a note-value
// predelay at the slowest tempo; finite once the input is back, and idle
// after the tail once freeze and bypass are released.
TEST(HostileInputLive, FrozenDuckedBypassedStayFinite) {
    if (LilvBundle::get().portIndex("freeze") == UINT32_MAX) GTEST_SKIP() << "the voicing has no live controls";
    const std::vector<std::uint32_t> cycles = {256, 1000, 37};
    for (const char* held : {"freeze", "enabled"}) {
        SCOPED_TRACE(held);
        LilvHost host(Rate);
        ASSERT_TRUE(host.ok());
        apply(host, Loudest);
        host.control("duckAmount") = 30.0f;
        host.control("duckRelease") = 20.0f;
        host.control("predelayNote") = 13.0f;
        host.activate();
        host.sendTempo(1.0f);
        host.process(ordinary(12000, 1), cycles);
        host.control(held) = std::strcmp(held, "freeze") == 0 ? 1.0f : 0.0f;
        StereoIn bad = ordinary(4800, 4);
        for (std::size_t i = 0; i < bad.frames(); ++i) {
            bad.left[i] = hostile(Stream::Mixed, i);
            bad.right[i] = hostile(Stream::Mixed, i + 1);
            bad.aux[i] = hostile(Stream::Mixed, i + 2);
        }
        host.process(bad, cycles);
        const StereoOut after = host.process(ordinary(12000, 7), cycles);
        std::size_t at = 0;
        EXPECT_TRUE(allFinite(after, at)) << "non-finite output " << at << " samples after the input is back";
        host.control("freeze") = 0.0f;
        host.control("enabled") = 1.0f;
        EXPECT_GE(secondsUntilIdle(host, 6.0 * 30.0 + 3.0), 0.0) << "the gate did not idle after the tail";
    }
}
