// A host that calls instantiate, activate, run and cleanup with any rounding
// mode in force gets the output bits of a round-to-nearest host, and its own
// mode back after each call. Built for AArch64 and run under emulation, where
// the host tests (x86-64, through lilv) cannot go. Exits 1 on a difference.
#include <cfenv>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "plugin/ReverbPlugin.h"

namespace {

// FNV-1a over the output bits of a short scenario: a burst with moving
// controls, a second activation with others, silence.
std::uint64_t render(int rounding, bool& restored) {
    std::uint64_t h = 1469598103934665603ull;
    const auto call = [&](auto&& f) {
        std::fesetround(rounding);
        f();
        restored = restored && std::fegetround() == rounding;
        std::fesetround(FE_TONEAREST);
    };
    constexpr std::size_t N = 1024;
    std::vector<float> l(N), r(N), aux(N), outL(N), outR(N);
    float control[ParameterCount];
    for (std::size_t i = 0; i < ParameterCount; ++i) control[i] = ParameterTable[i].defaultValue;
    control[0] = 0.9f;  // decay
    ReverbPlugin* p = nullptr;
    call([&] { p = ReverbPlugin::create(44100.0); });
    if (p == nullptr) return 0;
    for (std::size_t i = 0; i < ParameterCount; ++i)
        p->connectPort(FirstControlPort + static_cast<std::uint32_t>(i), &control[i]);
    p->connectPort(0, l.data());
    p->connectPort(1, r.data());
    p->connectPort(2, aux.data());
    p->connectPort(3, outL.data());
    p->connectPort(4, outR.data());
    call([&] { p->activate(); });
    std::uint32_t seed = 1;
    for (int cycle = 0; cycle < 200; ++cycle) {
        for (std::size_t i = 0; i < N; ++i) {
            seed = seed * 1664525u + 1013904223u;
            l[i] = cycle < 80 ? static_cast<float>(static_cast<std::int32_t>(seed)) * 0x1.0p-32f : 0.0f;
            r[i] = l[i] * -0.5f;
            aux[i] = cycle % 9 == 0 ? l[i] : 0.0f;
        }
        if (cycle == 30) {
            control[0] = 7.0f;    // decay
            control[9] = 900.0f;  // damping
            control[3] = 30.0f;   // size
            control[11] = 15.0f;  // modDepth
        }
        if (cycle == 60) {
            control[5] = 95.0f;    // diffusion
            control[10] = 150.0f;  // lowCut
            call([&] { p->activate(); });
        }
        call([&] { p->run(N); });
        for (const std::vector<float>* out : {&outL, &outR}) {
            const auto* b = reinterpret_cast<const unsigned char*>(out->data());
            for (std::size_t i = 0; i < N * sizeof(float); ++i) {
                h ^= b[i];
                h *= 1099511628211ull;
            }
        }
    }
    call([&] { ReverbPlugin::destroy(p); });
    return h;
}

}  // namespace

int main() {
    bool restored = true;
    const std::uint64_t reference = render(FE_TONEAREST, restored);
    int failures = 0;
    for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        const std::uint64_t d = render(mode, restored);
        if (d != reference) {
            std::printf("rounding mode %d: digest %016llx, round-to-nearest %016llx\n", mode,
                        static_cast<unsigned long long>(d), static_cast<unsigned long long>(reference));
            ++failures;
        }
    }
    if (!restored) {
        std::printf("a call left the caller's rounding mode changed\n");
        ++failures;
    }
    if (failures == 0) std::printf("all rounding modes give %016llx\n", static_cast<unsigned long long>(reference));
    return failures == 0 ? 0 : 1;
}
