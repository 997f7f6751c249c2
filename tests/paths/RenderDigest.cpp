// Renders one scenario that reaches every code path of the audio stage and
// engine (rates, odd cycle lengths, moving and resting parameters, every
// control over its range, silence with the gate idling and waking, aux
// routings, in-place buffers) and prints a digest of all output bits: of the
// classic voicing, or with "--wide" of Tessaron Wide (one program a path
// builds both, so the shared sources are compiled once a path). Tessaron
// Wide's own ports stay unconnected there (their defaults); "--wide-ports"
// runs the scenario with them connected and moved too, one of them with
// each shared control.
// "--probe" exits 0 if this build can run on this processor.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "plugin/ReverbPlugin.h"
#include "plugin/wide/WidePlugin.h"

namespace {

bool supported() {
#if defined(__x86_64__)
#if defined(__AVX512F__)
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512bw") ||
        !__builtin_cpu_supports("avx512vl") || !__builtin_cpu_supports("avx512dq"))
        return false;
#endif
#if defined(__AVX2__)
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) return false;
#endif
#endif
    return true;
}

struct Digest {
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a
    void add(const float* p, std::size_t n) {
        const auto* b = reinterpret_cast<const unsigned char*>(p);
        for (std::size_t i = 0; i < n * sizeof(float); ++i) {
            h ^= b[i];
            h *= 1099511628211ull;
        }
    }
};

// The scenario on instances of Plugin (ReverbPlugin or WidePlugin), its
// digest printed; 2 when an instance cannot be built.
template <class Plugin, bool WidePorts = false>
int render() {
    Digest digest;
    for (double rate : {22050.0, 44100.0, 48000.0, 96000.0}) {
        Plugin* p = Plugin::create(rate);
        if (p == nullptr) return 2;
        float control[ParameterCount];
        for (std::size_t i = 0; i < ParameterCount; ++i) {
            control[i] = ParameterTable[i].defaultValue;
            p->connectPort(FirstControlPort + static_cast<std::uint32_t>(i), &control[i]);
        }
        float wideControl[WidePortRows];
        for (std::size_t i = 0; i < WidePortRows; ++i) {
            wideControl[i] = WidePortTable[i].defaultValue;
            if (WidePorts) p->connectPort(WidePortTable[i].port, &wideControl[i]);
        }
        std::mt19937 random(7);
        std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
        std::uniform_int_distribution<int> cycleLength(0, 700);
        const std::size_t capacity = 1024;
        std::vector<float> l(capacity), r(capacity), aux(capacity), outL(capacity), outR(capacity);
        p->activate();
        // A host tempo, for the note-value predelay among the Wide ports.
        if constexpr (WidePorts) p->hostBpm = 132.0f;
        for (int cycle = 0; cycle < 500; ++cycle) {
            const auto n = static_cast<std::size_t>(cycleLength(random));
            const bool silent = (cycle / 40) % 3 == 2;
            for (std::size_t i = 0; i < n; ++i) {
                l[i] = silent ? 0.0f : noise(random);
                r[i] = silent ? 0.0f : noise(random);
                aux[i] = (silent || cycle % 7 != 0) ? 0.0f : noise(random);
            }
            if (cycle % 25 == 5) {
                const std::size_t k = static_cast<std::size_t>(cycle / 25) % ParameterCount;
                const ParameterSpec& row = ParameterTable[k];
                control[k] = row.minimum + (row.maximum - row.minimum) * (noise(random) + 0.5f);
                if (WidePorts) {
                    const std::size_t w = static_cast<std::size_t>(cycle / 25) % WidePortRows;
                    const WidePortSpec& wideRow = WidePortTable[w];
                    wideControl[w] = wideRow.minimum + (wideRow.maximum - wideRow.minimum) * (noise(random) + 0.5f);
                }
            }
            if (cycle == 200) {
                for (std::size_t i = 0; i < ParameterCount; ++i) control[i] = ParameterTable[i].defaultValue;
                control[2] = 0.0f;     // wet 0 dB
                control[12] = 150.0f;  // width
                control[13] = 1.0f;    // stereo
                control[16] = 2.0f;    // aux after the diffusers
                for (std::size_t i = 0; i < WidePortRows; ++i) wideControl[i] = WidePortTable[i].defaultValue;
                wideControl[2] = -6.0f;    // earlyLevel
                wideControl[5] = 200.0f;   // wetLowCut
                wideControl[6] = 5000.0f;  // wetHighCut
            }
            if (cycle == 300) control[16] = 1.0f;
            const bool inPlace = cycle % 11 == 3;
            p->connectPort(0, l.data());
            p->connectPort(1, r.data());
            p->connectPort(2, aux.data());
            p->connectPort(3, inPlace ? l.data() : outL.data());
            p->connectPort(4, inPlace ? r.data() : outR.data());
            p->run(static_cast<std::uint32_t>(n));
            digest.add(inPlace ? l.data() : outL.data(), n);
            digest.add(inPlace ? r.data() : outR.data(), n);
        }
        Plugin::destroy(p);
    }
    std::printf("%016llx\n", static_cast<unsigned long long>(digest.h));
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--probe") == 0) return supported() ? 0 : 1;
    if (argc > 1 && std::strcmp(argv[1], "--wide") == 0) return render<WidePlugin>();
    if (argc > 1 && std::strcmp(argv[1], "--wide-ports") == 0) return render<WidePlugin, true>();
    return render<ReverbPlugin>();
}
