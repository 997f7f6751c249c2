// Nothing on the audio thread allocates, frees, locks or does I/O: every
// session of Scenarios.h runs with the RtGuard preload armed around each call
// of run, connect_port, activate and deactivate, and each counter must stay 0.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>

#include "tests/reliability/ReliabilityHost.h"
#include "tests/reliability/RtGuard.h"
#include "tests/reliability/Scenarios.h"

namespace rel {
// Names the scenario in test output instead of its bytes.
std::ostream& operator<<(std::ostream& os, const ScenarioInfo& s) { return os << s.name; }
}  // namespace rel

namespace {

// The preload's entry points, found at run time: without the preload they are
// null and the test fails instead of counting nothing.
struct Guard {
    void (*arm)(int) = nullptr;
    void (*reset)() = nullptr;
    unsigned long (*count)(int) = nullptr;
    const char* (*first)() = nullptr;

    static const Guard& get() {
        static const Guard g = [] {
            Guard r;
            r.arm = reinterpret_cast<void (*)(int)>(dlsym(RTLD_DEFAULT, "rtguard_arm"));
            r.reset = reinterpret_cast<void (*)()>(dlsym(RTLD_DEFAULT, "rtguard_reset"));
            r.count = reinterpret_cast<unsigned long (*)(int)>(dlsym(RTLD_DEFAULT, "rtguard_count"));
            r.first = reinterpret_cast<const char* (*)()>(dlsym(RTLD_DEFAULT, "rtguard_first"));
            return r;
        }();
        return g;
    }
    bool present() const { return arm && reset && count && first; }
};

struct Armed {
    Armed() { Guard::get().arm(1); }
    ~Armed() { Guard::get().arm(0); }
};

struct ArmedCalls {
    static void run(const LV2_Descriptor* d, LV2_Handle h, uint32_t n) {
        Armed a;
        d->run(h, n);
    }
    static void connect(const LV2_Descriptor* d, LV2_Handle h, uint32_t p, void* data) {
        Armed a;
        d->connect_port(h, p, data);
    }
    static void activate(const LV2_Descriptor* d, LV2_Handle h) {
        if (d->activate) {
            Armed a;
            d->activate(h);
        }
    }
    static void deactivate(const LV2_Descriptor* d, LV2_Handle h) {
        if (d->deactivate) {
            Armed a;
            d->deactivate(h);
        }
    }
};

const char* const KindNames[RtGuardKindCount] = {"malloc family",   "free",  "operator new",
                                                 "operator delete", "locks", "I/O"};

// The preload must see what it claims to see, or zero counts prove nothing.
TEST(RtGuard, CountsOnlyWhileArmed) {
    const Guard& g = Guard::get();
    ASSERT_TRUE(g.present()) << "run this test with LD_PRELOAD of the tessaron_rt_guard library";
    g.reset();
    void* volatile outside = std::malloc(16);
    std::free(outside);
    EXPECT_EQ(g.count(RtGuardAlloc), 0u);
    {
        Armed a;
        void* volatile p = std::malloc(16);
        std::free(p);
        int* volatile q = new int(3);
        delete q;
    }
    EXPECT_EQ(g.count(RtGuardAlloc), 1u);
    EXPECT_EQ(g.count(RtGuardFree), 1u);
    EXPECT_EQ(g.count(RtGuardNew), 1u);
    EXPECT_EQ(g.count(RtGuardDelete), 1u);
    ASSERT_NE(g.first(), nullptr);
    EXPECT_EQ(std::string(g.first()), "malloc");
}

// instantiate allocates inside the module: the preload must see calls made
// from there, not only the test's own.
TEST(RtGuard, SeesTheModulesAllocations) {
    const Guard& g = Guard::get();
    ASSERT_TRUE(g.present()) << "run this test with LD_PRELOAD of the tessaron_rt_guard library";
    const rel::HostAccess& host = rel::HostAccess::get();
    ASSERT_NE(host.descriptor, nullptr);
    const LV2_Feature* const features[] = {nullptr};
    g.reset();
    LV2_Handle h = nullptr;
    {
        Armed a;
        h = host.descriptor->instantiate(host.descriptor, 48000.0, host.bundlePath, features);
    }
    ASSERT_NE(h, nullptr);
    EXPECT_GT(g.count(RtGuardAlloc) + g.count(RtGuardNew), 0u);
    g.reset();
    {
        Armed a;
        host.descriptor->cleanup(h);
    }
    EXPECT_GT(g.count(RtGuardFree) + g.count(RtGuardDelete), 0u);
}

class AudioThread : public ::testing::TestWithParam<rel::ScenarioInfo> {};

TEST_P(AudioThread, NeitherAllocatesNorLocks) {
    const Guard& g = Guard::get();
    ASSERT_TRUE(g.present()) << "run this test with LD_PRELOAD of the tessaron_rt_guard library";
    const rel::HostAccess& host = rel::HostAccess::get();
    ASSERT_NE(host.descriptor, nullptr) << "plug-in not found in the built bundle";
    g.reset();
    const long calls = rel::runScenario<ArmedCalls>(GetParam().index, host.descriptor, host.ranges, host.bundlePath);
    ASSERT_GE(calls, 0) << "instantiate returned null at a supported rate";
    for (int k = 0; k < RtGuardKindCount; ++k)
        EXPECT_EQ(g.count(k), 0u) << KindNames[k] << " on the audio thread; first: " << (g.first() ? g.first() : "?");
    std::printf("[ figures  ] %s: %ld guarded calls, 0 allocations expected\n", GetParam().name, calls);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, AudioThread, ::testing::ValuesIn(rel::ScenarioList),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
