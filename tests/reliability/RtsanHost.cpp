// RealtimeSanitizer host: runs every session of Scenarios.h with run,
// connect_port, activate and deactivate entered from functions marked
// [[clang::nonblocking]], so that any allocation, lock or blocking system call
// the plug-in makes inside them is reported with its stack and ends the
// process with a non-zero status. The plug-in itself is built by GCC; the
// sanitizer intercepts the libc calls it makes while the context is real-time.
//
//   tessaron-rtsan-host            all sessions; exit 0 when none reported
//   tessaron-rtsan-host --self-test         allocates in a real-time context: must be reported
//   tessaron-rtsan-host --self-test-plugin  instantiates (which allocates) in one: must be reported
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/reliability/ReliabilityHost.h"
#include "tests/reliability/Scenarios.h"

// The plug-in's entry points carry no effect attributes; calling them from a
// nonblocking function is exactly what is meant here.
#pragma clang diagnostic ignored "-Wfunction-effects"

namespace {

struct RealtimeCalls {
    static void run(const LV2_Descriptor* d, LV2_Handle h, uint32_t n) [[clang::nonblocking]] { d->run(h, n); }
    static void connect(const LV2_Descriptor* d, LV2_Handle h, uint32_t p, void* data) [[clang::nonblocking]] {
        d->connect_port(h, p, data);
    }
    static void activate(const LV2_Descriptor* d, LV2_Handle h) [[clang::nonblocking]] {
        if (d->activate) d->activate(h);
    }
    static void deactivate(const LV2_Descriptor* d, LV2_Handle h) [[clang::nonblocking]] {
        if (d->deactivate) d->deactivate(h);
    }
};

void* (*volatile allocate)(std::size_t) = std::malloc;
void (*volatile release)(void*) = std::free;

void allocateInRealtime() [[clang::nonblocking]] { release(allocate(64)); }

// instantiate allocates inside the GCC-built module: reported only if the
// sanitizer's interceptors reach calls made from the module.
void instantiateInRealtime(const LV2_Descriptor* d, const char* bundle) [[clang::nonblocking]] {
    const LV2_Feature* const features[] = {nullptr};
    d->cleanup(d->instantiate(d, 48000.0, bundle, features));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--self-test") == 0) {
        allocateInRealtime();
        std::puts("self-test: no report (the sanitizer is not active)");
        return 0;
    }
    const rel::HostAccess& host = rel::HostAccess::get();
    if (host.descriptor == nullptr) {
        std::fprintf(stderr, "plug-in not found in %s\n", host.bundlePath);
        return 2;
    }
    if (argc > 1 && std::strcmp(argv[1], "--self-test-plugin") == 0) {
        instantiateInRealtime(host.descriptor, host.bundlePath);
        std::puts("self-test: no report for the module's allocations");
        return 0;
    }
    long total = 0;
    for (const rel::ScenarioInfo& s : rel::ScenarioList) {
        const long calls = rel::runScenario<RealtimeCalls>(s.index, host.descriptor, host.ranges, host.bundlePath);
        if (calls < 0) {
            std::fprintf(stderr, "%s: instantiate returned null at a supported rate\n", s.name);
            return 1;
        }
        std::printf("%-12s %6ld real-time calls, no report\n", s.name, calls);
        total += calls;
    }
    std::printf("%zu sessions, %ld real-time calls, 0 reports\n", std::size(rel::ScenarioList), total);
    return 0;
}
