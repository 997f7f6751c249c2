// Soak benchmark (not a CI test): hours of audio through one instance of the
// built bundle with random automation, reporting
//   - calls into the allocator, locks and I/O inside run (with the RtGuard
//     preload; "n/a" without it),
//   - non-finite output samples,
//   - the output peak,
//   - CPU time per block: median, 99th and 99.9th percentile and maximum,
//     separately for blocks with input, blocks of decaying tail and blocks
//     the silence gate idles through, so a denormal slowdown in the tail
//     shows up as a tail percentile far above the loud one.
// The program material alternates noise, tones, impulses and digital silence
// long enough for the gate to idle; every 50-500 ms one to three controls jump
// to random values in their range (now and then NaN or an infinity).
//
//   soak [--seconds S] [--rate HZ] [--block N] [--seed K]
#include <dlfcn.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "plugin/GateTail.h"
#include "tests/reliability/ReliabilityHost.h"

namespace {

double nowNs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

struct Stats {
    std::vector<float> blockUs;
    void report(const char* name, double budgetUs) const {
        if (blockUs.empty()) {
            std::printf("  %-7s no blocks\n", name);
            return;
        }
        std::vector<float> v = blockUs;
        std::sort(v.begin(), v.end());
        auto at = [&](double q) {
            return static_cast<double>(v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))]);
        };
        std::printf(
            "  %-7s %9zu blocks  median %7.2f us  p99 %7.2f us  p99.9 %7.2f us  max %8.2f us  (budget %.0f us)\n", name,
            v.size(), at(0.5), at(0.99), at(0.999), static_cast<double>(v.back()), budgetUs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    double seconds = 3600.0, rate = 48000.0;
    std::uint32_t block = 256;
    std::uint64_t seed = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--seconds")
            seconds = std::atof(argv[i + 1]);
        else if (a == "--rate")
            rate = std::atof(argv[i + 1]);
        else if (a == "--block")
            block = static_cast<std::uint32_t>(std::atoi(argv[i + 1]));
        else if (a == "--seed")
            seed = std::strtoull(argv[i + 1], nullptr, 10);
    }
    block = std::clamp<std::uint32_t>(block, 1, rel::MaxCycle);
    const rel::HostAccess& host = rel::HostAccess::get();
    if (host.descriptor == nullptr) {
        std::fprintf(stderr, "plug-in not found in %s\n", host.bundlePath);
        return 2;
    }
    auto arm = reinterpret_cast<void (*)(int)>(dlsym(RTLD_DEFAULT, "rtguard_arm"));
    auto count = reinterpret_cast<unsigned long (*)(int)>(dlsym(RTLD_DEFAULT, "rtguard_count"));
    auto reset = reinterpret_cast<void (*)()>(dlsym(RTLD_DEFAULT, "rtguard_reset"));

    const LV2_Descriptor* d = host.descriptor;
    const LV2_Feature* const features[] = {nullptr};
    LV2_Handle h = d->instantiate(d, rate, host.bundlePath, features);
    if (h == nullptr) {
        std::fprintf(stderr, "instantiate failed at %g Hz\n", rate);
        return 2;
    }
    std::vector<float> audio[5];
    for (auto& b : audio) b.assign(block, 0.0f);
    float control[rel::ControlCount];
    for (std::uint32_t i = 0; i < rel::ControlCount; ++i) control[i] = host.ranges.defaults[i];
    for (std::uint32_t p = 0; p < 5; ++p) d->connect_port(h, p, audio[p].data());
    for (std::uint32_t i = 0; i < rel::ControlCount; ++i) d->connect_port(h, rel::FirstControl + i, &control[i]);
    d->activate(h);
    if (reset) reset();

    rel::Rng rng(seed);
    const auto totalBlocks = static_cast<std::uint64_t>(seconds * rate / block);
    std::uint64_t segmentLeft = 0, automationLeft = 0;
    int material = 0;  // 0 noise, 1 tone, 2 impulses, 3 silence
    float level = 0.5f, toneHz = 440.0f;
    double phase = 0.0;
    std::uint64_t nonFinite = 0;
    float peak = 0.0f;
    Stats loud, tail, idle;
    const double budgetUs = 1e6 * block / rate;
    double totalNs = 0.0;
    std::uint64_t silentSince = 0;
    for (std::uint64_t b = 0; b < totalBlocks; ++b) {
        if (segmentLeft == 0) {
            material = static_cast<int>(rng.below(4));
            const double segSeconds = material == 3 ? 1.0 + 9.0 * rng.unit() : 0.5 + 4.5 * rng.unit();
            segmentLeft = static_cast<std::uint64_t>(segSeconds * rate / block) + 1;
            level = static_cast<float>(std::pow(10.0, -3.0 * rng.unit()));
            toneHz = static_cast<float>(50.0 * std::pow(2.0, 8.0 * rng.unit()));
        }
        --segmentLeft;
        if (automationLeft == 0) {
            automationLeft = static_cast<std::uint64_t>((0.05 + 0.45 * rng.unit()) * rate / block) + 1;
            for (std::uint32_t k = 1 + rng.below(3); k > 0; --k) {
                const std::uint32_t row = rng.below(rel::ControlCount);
                const std::uint32_t odd = rng.below(50);
                control[row] =
                    odd == 0   ? std::numeric_limits<float>::quiet_NaN()
                    : odd == 1 ? std::numeric_limits<float>::infinity()
                               : host.ranges.minimum[row] + static_cast<float>(rng.unit()) *
                                                                (host.ranges.maximum[row] - host.ranges.minimum[row]);
            }
        }
        --automationLeft;
        for (std::uint32_t i = 0; i < block; ++i) {
            float x = 0.0f;
            switch (material) {
                case 0: x = level * rng.bipolar(); break;
                case 1:
                    x = level * static_cast<float>(std::sin(phase));
                    phase += 2.0 * 3.141592653589793 * static_cast<double>(toneHz) / rate;
                    if (phase > 6.283185307179586) phase -= 6.283185307179586;
                    break;
                case 2: x = rng.below(4800) == 0 ? 1.0f : 0.0f; break;
                default: break;
            }
            audio[0][i] = x;
            audio[1][i] = material == 1 ? -x : x * 0.7f;
            audio[2][i] = 0.0f;
        }
        const double t0 = nowNs();
        if (arm) arm(1);
        d->run(h, block);
        if (arm) arm(0);
        const double ns = nowNs() - t0;
        totalNs += ns;
        bool outSilent = true;
        for (int c = 3; c < 5; ++c)
            for (std::uint32_t i = 0; i < block; ++i) {
                const float y = audio[c][i];
                if (!std::isfinite(y))
                    ++nonFinite;
                else
                    peak = std::max(peak, std::fabs(y));
                outSilent = outSilent && std::fabs(y) <= SilenceThreshold;
            }
        const bool inSilent = material == 3;
        silentSince = inSilent ? silentSince + 1 : 0;
        // Idle blocks: silent in and out, and the outputs exact copies of the
        // (zero) inputs for the whole block.
        bool copied = inSilent;
        for (std::uint32_t i = 0; copied && i < block; ++i) copied = audio[3][i] == 0.0f && audio[4][i] == 0.0f;
        const float us = static_cast<float>(ns * 1e-3);
        if (!inSilent)
            loud.blockUs.push_back(us);
        else if (copied && outSilent && silentSince * block > static_cast<std::uint64_t>(rate * 2.0))
            idle.blockUs.push_back(us);
        else
            tail.blockUs.push_back(us);
    }
    d->deactivate(h);
    d->cleanup(h);

    const double audioSeconds = static_cast<double>(totalBlocks) * block / rate;
    std::printf("soak: %.0f s of audio at %.0f Hz in blocks of %u, seed %llu\n", audioSeconds, rate, block,
                static_cast<unsigned long long>(seed));
    if (count) {
        unsigned long calls = 0;
        for (int k = 0; k < 6; ++k) calls += count(k);
        std::printf("  allocator / lock / I/O calls inside run: %lu\n", calls);
    } else {
        std::printf(
            "  allocator / lock / I/O calls inside run: n/a (run with LD_PRELOAD of libtessaron_rt_guard.so)\n");
    }
    std::printf("  non-finite output samples: %llu\n", static_cast<unsigned long long>(nonFinite));
    std::printf("  output peak: %.2f dBFS\n", 20.0 * static_cast<double>(std::log10(std::max(peak, 1e-30f))));
    std::printf("  CPU: %.3f s for %.0f s of audio (%.4f %% of real time)\n", totalNs * 1e-9, audioSeconds,
                100.0 * totalNs * 1e-9 / audioSeconds);
    loud.report("input", budgetUs);
    tail.report("tail", budgetUs);
    idle.report("idle", budgetUs);
    return nonFinite == 0 ? 0 : 1;
}
