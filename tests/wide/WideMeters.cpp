// Tessaron Wide's peak meters through its LV2 boundary: the four control
// outputs after the atom input report, after each run, the cycle's largest
// input magnitude and the largest magnitude of the wet signal the outputs
// carried, in dBFS within the ports' range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "plugin/wide/WidePortTable.h"
#include "tests/support/LilvHost.h"

using namespace ts::test;

namespace {

constexpr double Rate = 48000.0;

double expectedDb(float peak) { return std::clamp(20.0 * std::log10(double{peak}), -70.0, 6.0); }

// One host cycle of n frames from in (left, right), the outputs kept.
void cycle(LilvHost& h, const float* left, const float* right, std::uint32_t n, std::vector<float>& outL,
           std::vector<float>& outR) {
    std::copy_n(left, n, h.buffer(InLeft));
    std::copy_n(right, n, h.buffer(InRight));
    std::fill_n(h.buffer(InAux), n, 0.0f);
    h.run(n);
    outL.assign(h.buffer(OutLeft), h.buffer(OutLeft) + n);
    outR.assign(h.buffer(OutRight), h.buffer(OutRight) + n);
}

struct InputCase {
    const char* name;
    float left, right;       // one sample of each input, over a background that peaks at 0.1 (-20 dBFS)
    double leftDb, rightDb;  // what the meters read
};
std::ostream& operator<<(std::ostream& os, const InputCase& c) { return os << c.name; }

const float Inf = std::numeric_limits<float>::infinity();
const float NaN = std::numeric_limits<float>::quiet_NaN();

const InputCase InputCases[] = {
    {"halfAndQuarter", 0.5f, -0.25f, -6.0206, -12.0412},
    {"belowTheBackground", 0.0f, 0.01f, -20.0, -20.0},
    {"overTheCeiling", 4.0f, -8.0f, 6.0, 6.0},
    {"nanSkipped", NaN, 0.25f, -20.0, -12.0412},
    {"infinity", Inf, -Inf, 6.0, 6.0},
};

class WideInputMeter : public ::testing::TestWithParam<InputCase> {};

}  // namespace

// Cycles of several lengths, one loud sample somewhere in each: the input
// meters read its level (NaN never wins, infinities read the ceiling); a
// silent cycle reads the floor.
TEST_P(WideInputMeter, ReportsTheCyclesPeak) {
    const InputCase& c = GetParam();
    LilvHost h(Rate);
    ASSERT_TRUE(h.ok());
    h.activate();
    for (std::uint32_t n : {16u, 37u, 256u, 1000u}) {
        std::vector<float> l(n), r(n), outL, outR;
        for (std::uint32_t i = 0; i < n; ++i) l[i] = r[i] = static_cast<float>(0.05 * std::sin(1.3 * i));
        l[0] = r[0] = -0.1f;
        l[n / 2] = c.left;
        r[n / 3] = c.right;
        cycle(h, l.data(), r.data(), n, outL, outR);
        EXPECT_NEAR(h.control("meterInL"), c.leftDb, 1e-3) << n << " frames";
        EXPECT_NEAR(h.control("meterInR"), c.rightDb, 1e-3) << n << " frames";
    }
    std::vector<float> quiet(64, 0.0f), outL, outR;
    cycle(h, quiet.data(), quiet.data(), 64, outL, outR);
    EXPECT_EQ(h.control("meterInL"), MeterFloorDb);
    EXPECT_EQ(h.control("meterInR"), MeterFloorDb);
}

INSTANTIATE_TEST_SUITE_P(WideMeters, WideInputMeter, ::testing::ValuesIn(InputCases),
                         [](const auto& p) { return std::string(p.param.name); });

// With the dry path off the outputs carry the wet signal alone. Each
// cycle's wet meters read the peak of the 16-frame wet blocks it played
// from: at least the peak of what its outputs carried, at most that of the
// whole blocks it touched (the same, for cycles that start and end on block
// boundaries). At a wet level and width away from the defaults, as both
// scale what the meter measures.
TEST(WideMeters, WetMetersReadTheBlocksEachCyclePlayed) {
    for (const std::vector<std::uint32_t>& lengths : {std::vector<std::uint32_t>{256}, {16}, {7, 9, 16, 5}, {100, 3}}) {
        LilvHost h(Rate);
        ASSERT_TRUE(h.ok());
        h.control("dry") = -60.0f;
        h.control("wet") = -6.0f;
        h.control("width") = 50.0f;
        h.control("decay") = 1.0f;
        h.activate();
        struct Read {
            std::size_t from, to;
            float left, right;
        };
        std::vector<Read> reads;
        std::vector<float> allL, allR;
        std::uint32_t seed = 7;
        for (std::size_t k = 0; allL.size() < static_cast<std::size_t>(0.6 * Rate); ++k) {
            const std::uint32_t n = lengths[k % lengths.size()];
            std::vector<float> l(n), r(n), outL, outR;
            for (std::uint32_t i = 0; i < n; ++i) {
                seed = seed * 1664525u + 1013904223u;
                const float noise = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
                const bool burst = allL.size() + i < static_cast<std::size_t>(0.1 * Rate);  // then the tail alone
                l[i] = burst ? noise : 0.0f;
                r[i] = burst ? 0.5f * noise : 0.0f;
            }
            cycle(h, l.data(), r.data(), n, outL, outR);
            reads.push_back({allL.size(), allL.size() + n, h.control("meterWetL"), h.control("meterWetR")});
            allL.insert(allL.end(), outL.begin(), outL.end());
            allR.insert(allR.end(), outR.begin(), outR.end());
        }
        const auto peakDb = [](const std::vector<float>& x, std::size_t from, std::size_t to) {
            float p = 0.0f;
            for (std::size_t i = from; i < std::min(to, x.size()); ++i) p = std::max(p, std::fabs(x[i]));
            return expectedDb(p);
        };
        std::size_t loud = 0;
        for (std::size_t k = 0; k + 1 < reads.size(); ++k) {
            const Read& c = reads[k];
            const std::size_t blockFrom = c.from / 16 * 16, blockTo = (c.to + 15) / 16 * 16;
            SCOPED_TRACE(::testing::Message() << "cycle " << k << ", frames " << c.from << " .. " << c.to);
            ASSERT_GE(c.left, peakDb(allL, c.from, c.to) - 1e-3);
            ASSERT_GE(c.right, peakDb(allR, c.from, c.to) - 1e-3);
            ASSERT_LE(c.left, peakDb(allL, blockFrom, blockTo) + 1e-3);
            ASSERT_LE(c.right, peakDb(allR, blockFrom, blockTo) + 1e-3);
            loud += c.left > -40.0f ? 1 : 0;
        }
        EXPECT_GT(loud, reads.size() / 10);  // read on a signal, not only at the floor
    }
}

// Unconnected (null) meters are skipped, and metering changes no output bit.
TEST(WideMeters, NullMetersAreSkipped) {
    std::vector<float> outs[2];
    for (int connected = 0; connected < 2; ++connected) {
        LilvHost h(Rate);
        ASSERT_TRUE(h.ok());
        if (connected == 0) {
            for (std::uint32_t p = FirstMeterPort; p < WidePortCount; ++p) h.connect(p, nullptr);
        }
        h.activate();
        std::vector<float> l(4096), r(4096), outL, outR;
        for (std::size_t i = 0; i < l.size(); ++i) l[i] = r[i] = i % 97 == 0 ? 0.5f : 0.0f;
        for (int c = 0; c < 8; ++c) {
            cycle(h, l.data(), r.data(), 512, outL, outR);
            outs[connected].insert(outs[connected].end(), outL.begin(), outL.end());
        }
    }
    EXPECT_EQ(outs[0], outs[1]);
}
