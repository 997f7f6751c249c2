// Tessaron Wide's own control ports (22 on) through its LV2 boundary: a
// port left unconnected, connected to null or holding NaN reads as its
// default, a value out of range as the nearest end of it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "plugin/wide/WidePortTable.h"
#include "tests/support/LilvHost.h"

using namespace ts::test;

namespace {

constexpr double Rate = 48000.0;

// A second of noise bursts, so every part of the wet path is busy.
StereoIn programme() {
    StereoIn in(48000);
    in.left = noise(in.frames(), 0.5f, 11);
    in.right = noise(in.frames(), 0.5f, 12);
    for (std::size_t i = 12000; i < 30000; ++i) in.left[i] = in.right[i] = 0.0f;
    return in;
}

// The wet output with every Wide port as `wire` leaves it.
template <typename Wire>
StereoOut wet(Wire wire) {
    LilvHost host(Rate);
    EXPECT_TRUE(host.ok());
    host.control("dry") = -60.0f;
    host.control("wet") = 0.0f;
    wire(host);
    host.activate();
    return host.process(programme(), 256);
}

void expectSameBits(const StereoOut& a, const StereoOut& b) {
    EXPECT_EQ(firstDifference(a.left, b.left), a.left.size());
    EXPECT_EQ(firstDifference(a.right, b.right), a.right.size());
}

}  // namespace

TEST(WidePorts, UnconnectedNullAndNanReadAsDefaults) {
    ASSERT_EQ(LilvBundle::get().portCount(), WidePortCount);
    const StereoOut reference = wet([](LilvHost&) {});
    expectSameBits(wet([](LilvHost& h) {
                       for (const WidePortSpec& row : WidePortTable) h.connect(row.port, nullptr);
                   }),
                   reference);
    static float nan = std::numeric_limits<float>::quiet_NaN();
    expectSameBits(wet([](LilvHost& h) {
                       for (const WidePortSpec& row : WidePortTable) h.connect(row.port, &nan);
                   }),
                   reference);
}

// Each port beyond either end of its range sounds as at that end (a few
// rows stand for all: the polling is one loop over the table).
TEST(WidePorts, OutOfRangeClampsToTheRange) {
    for (const WidePortSpec& row : WidePortTable) {
        SCOPED_TRACE(row.symbol);
        for (const bool high : {false, true}) {
            const float end = high ? row.maximum : row.minimum;
            const float beyond = high ? std::numeric_limits<float>::infinity() : -1.0e30f;
            expectSameBits(wet([&](LilvHost& h) { h.control(row.symbol) = beyond; }),
                           wet([&](LilvHost& h) { h.control(row.symbol) = end; }));
        }
    }
}
