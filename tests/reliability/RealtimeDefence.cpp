// The wet path's last line of defence (a non-finite wet block brings the
// engine to rest) runs inside run, so it must not allocate, lock or do I/O
// either. The poison is written into the running instance's memory through
// its handle, since no input can cause it.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "plugin/ReverbPlugin.h"
#include "tests/reliability/ReliabilityHost.h"
#include "tests/reliability/RtGuard.h"

namespace {

TEST(RealtimeDefence, ResetAfterPoisonNeitherAllocatesNorLocks) {
    const auto arm = reinterpret_cast<void (*)(int)>(dlsym(RTLD_DEFAULT, "rtguard_arm"));
    const auto reset = reinterpret_cast<void (*)()>(dlsym(RTLD_DEFAULT, "rtguard_reset"));
    const auto count = reinterpret_cast<unsigned long (*)(int)>(dlsym(RTLD_DEFAULT, "rtguard_count"));
    ASSERT_TRUE(arm && reset && count) << "run this test with LD_PRELOAD of the tessaron_rt_guard library";
    const rel::HostAccess& host = rel::HostAccess::get();
    const LV2_Descriptor* d = host.descriptor;
    ASSERT_NE(d, nullptr);
    const LV2_Feature* const features[] = {nullptr};
    LV2_Handle h = d->instantiate(d, 48000.0, host.bundlePath, features);
    ASSERT_NE(h, nullptr);
    constexpr std::uint32_t N = 256;
    std::vector<float> in(N), outL(N), outR(N);
    for (std::uint32_t i = 0; i < N; ++i) in[i] = std::sin(0.05f * static_cast<float>(i)) * 0.5f;
    std::array<float, rel::ControlCount> controls = host.ranges.defaults;
    for (std::uint32_t p = 0; p < 3; ++p) d->connect_port(h, p, in.data());
    d->connect_port(h, 3, outL.data());
    d->connect_port(h, 4, outR.data());
    for (std::uint32_t i = 0; i < rel::ControlCount; ++i) d->connect_port(h, rel::FirstControl + i, &controls[i]);
    d->activate(h);
    for (int c = 0; c < 20; ++c) d->run(h, N);

    ReverbEngine& e = *static_cast<ReverbPlugin*>(h)->engine;
    std::fill(e.rings[3], e.rings[3] + e.ringLength + BlockSize, std::numeric_limits<float>::quiet_NaN());
    reset();
    arm(1);
    for (int c = 0; c < 4; ++c) d->run(h, N);
    arm(0);
    for (int k = 0; k < RtGuardKindCount; ++k) EXPECT_EQ(count(k), 0u) << "kind " << k;
    for (std::uint32_t i = 0; i < N; ++i) ASSERT_TRUE(std::isfinite(outL[i]) && std::isfinite(outR[i]));
    d->cleanup(h);
}

}  // namespace
