// Host sessions that exercise every audio-thread entry point of the plug-in:
// parameter sweeps and jumps (NaN, infinities, -0, subnormals, out of range),
// geometry changes that re-lay the delay lines, the silence gate idling and
// waking, every supported rate, odd and zero cycle lengths, port reconnection
// (in place, aliased, null) and re-activation.
//
// Header-only and free of test frameworks, so the allocation-counting host
// (GCC, GoogleTest) and the RealtimeSanitizer host (clang, plain main) run the
// very same sessions. `Calls` decides how run, connect_port, activate and
// deactivate are entered: it provides
//     static void run(const LV2_Descriptor*, LV2_Handle, uint32_t);
//     static void connect(const LV2_Descriptor*, LV2_Handle, uint32_t, void*);
//     static void activate(const LV2_Descriptor*, LV2_Handle);
//     static void deactivate(const LV2_Descriptor*, LV2_Handle);
// instantiate and cleanup are called directly: they may allocate.
#pragma once

#include <lv2/core/lv2.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace rel {

inline constexpr std::uint32_t ControlCount = 17;
inline constexpr std::uint32_t FirstControl = 5;
inline constexpr std::size_t MaxCycle = 8192;

// Row indices of the controls (port = FirstControl + row).
enum Row : std::uint32_t {
    Decay,
    Dry,
    Wet,
    Size,
    Predelay,
    Diffusion,
    DiffuserSize,
    Spread,
    Bulge,
    Damping,
    LowCut,
    ModDepth,
    Width,
    Input,
    Feed,
    AuxLevel,
    AuxInto
};

// Declared range and default of each control row, as the port data says.
struct ControlRanges {
    std::array<float, ControlCount> minimum{};
    std::array<float, ControlCount> maximum{};
    std::array<float, ControlCount> defaults{};
};

// SplitMix64: small, seedable, identical on every platform.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : state(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1).
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    // Uniform in [-1, 1) as a float.
    float bipolar() { return static_cast<float>(unit() * 2.0 - 1.0); }
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }

private:
    std::uint64_t state;
};

// Values no host should send but some do, for the jump scenario.
inline float hostileValue(Rng& rng, float minimum, float maximum) {
    switch (rng.below(10)) {
        case 0: return std::numeric_limits<float>::quiet_NaN();
        case 1: return std::numeric_limits<float>::infinity();
        case 2: return -std::numeric_limits<float>::infinity();
        case 3: return -0.0f;
        case 4: return std::numeric_limits<float>::denorm_min();
        case 5: return minimum - 1000.0f;
        case 6: return maximum * 1000.0f + 1.0f;
        case 7: return minimum;
        case 8: return maximum;
        default: return minimum + static_cast<float>(rng.unit()) * (maximum - minimum);
    }
}

// One instance with its own buffers. Buffers are allocated here, before any
// guarded call, and never resized afterwards.
template <typename Calls>
class Session {
public:
    Session(const LV2_Descriptor* descriptor, const ControlRanges& ranges, double rateHz, const char* bundlePath)
        : d(descriptor), range(ranges) {
        for (auto& b : audio) b.assign(MaxCycle, 0.0f);
        spare.assign(MaxCycle, 0.0f);
        control = ranges.defaults;
        h = d->instantiate(d, rateHz, bundlePath, features);
        if (h != nullptr) connectAll();
    }
    ~Session() {
        if (h != nullptr) d->cleanup(h);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool ok() const { return h != nullptr; }

    void connectAll() {
        for (std::uint32_t p = 0; p < 5; ++p) Calls::connect(d, h, p, audio[p].data());
        for (std::uint32_t i = 0; i < ControlCount; ++i) Calls::connect(d, h, FirstControl + i, &control[i]);
    }
    void activate() { Calls::activate(d, h); }
    void deactivate() { Calls::deactivate(d, h); }
    void connect(std::uint32_t port, void* data) { Calls::connect(d, h, port, data); }

    // Fills the three inputs for the next n frames with seeded noise of the
    // given amplitude (0 gives silence), then runs one cycle.
    void cycle(std::uint32_t n, float amplitude) {
        fill(n, amplitude);
        Calls::run(d, h, n);
    }
    void fill(std::uint32_t n, float amplitude) {
        for (std::size_t c = 0; c < 3; ++c)
            for (std::uint32_t i = 0; i < n; ++i) audio[c][i] = amplitude == 0.0f ? 0.0f : amplitude * rng.bipolar();
    }

    const LV2_Descriptor* d;
    LV2_Handle h = nullptr;
    ControlRanges range;
    std::array<std::vector<float>, 5> audio;
    std::vector<float> spare;
    std::array<float, ControlCount> control{};
    Rng rng{0x7e55a707u};
    const LV2_Feature* const features[1] = {nullptr};
};

// Frames in `seconds` at `rateHz`, at least one.
inline std::uint32_t framesFor(double rateHz, double seconds) {
    const double f = std::ceil(rateHz * seconds);
    return f < 1.0 ? 1u : static_cast<std::uint32_t>(f);
}

// Each scenario returns the number of guarded calls it made, or -1 when the
// plug-in could not be instantiated at a rate it should accept.
template <typename Calls>
struct Scenarios {
    using S = Session<Calls>;

    // Defaults at every supported rate, cycles of 256.
    static long allRates(const LV2_Descriptor* d, const ControlRanges& r, const char* bundle) {
        long calls = 0;
        for (double rate :
             {8000.0, 11025.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 352800.0, 384000.0}) {
            S s(d, r, rate, bundle);
            if (!s.ok()) return -1;
            s.activate();
            const std::uint32_t total = framesFor(rate, 0.25);
            for (std::uint32_t done = 0; done < total; done += 256) s.cycle(256, 0.5f);
            s.deactivate();
            calls += 24 + 2 + total / 256;
        }
        return calls;
    }

    // Each control swept from its minimum to its maximum and back while noise
    // runs, one step per 64-frame cycle; the others stay at their defaults.
    static long sweeps(const LV2_Descriptor* d, const ControlRanges& r, const char* bundle) {
        S s(d, r, 48000.0, bundle);
        if (!s.ok()) return -1;
        s.activate();
        long calls = 1;
        constexpr int Steps = 40;
        for (std::uint32_t row = 0; row < ControlCount; ++row) {
            for (int k = 0; k <= 2 * Steps; ++k) {
                const float t = static_cast<float>(k <= Steps ? k : 2 * Steps - k) / Steps;
                s.control[row] = r.minimum[row] + t * (r.maximum[row] - r.minimum[row]);
                s.cycle(64, 0.5f);
                ++calls;
            }
            s.control[row] = r.defaults[row];
        }
        return calls;
    }

    // Every control jumps to a hostile value each cycle; cycle lengths random
    // in 0 ... 4096.
    static long jumps(const LV2_Descriptor* d, const ControlRanges& r, const char* bundle) {
        S s(d, r, 44100.0, bundle);
        if (!s.ok()) return -1;
        s.activate();
        Rng rng(0x5eed0001u);
        long calls = 1;
        for (int c = 0; c < 300; ++c) {
            for (std::uint32_t row = 0; row < ControlCount; ++row)
                s.control[row] = hostileValue(rng, r.minimum[row], r.maximum[row]);
            s.cycle(rng.below(4097), 0.7f);
            ++calls;
        }
        return calls;
    }

    // Room geometry and predelay move every cycle: new line lengths, diffuser
    // layouts and predelay crossfades, also while a previous one still runs.
    static long geometry(const LV2_Descriptor* d, const ControlRanges& r, const char* bundle) {
        S s(d, r, 96000.0, bundle);
        if (!s.ok()) return -1;
        s.activate();
        Rng rng(0x5eed0002u);
        long calls = 1;
        for (int c = 0; c < 200; ++c) {
            for (std::uint32_t row : {Size, Spread, Bulge, DiffuserSize, Predelay}) {
                if (rng.below(2) == 0)
                    s.control[row] =
                        r.minimum[row] + static_cast<float>(rng.unit()) * (r.maximum[row] - r.minimum[row]);
            }
            s.cycle(16u * (1u + rng.below(64)) + rng.below(3), 0.5f);
            ++calls;
        }
        return calls;
    }

    // A short decay lets the silence gate idle; it is then woken by a loud
    // sample in the middle of a cycle, once on the left and once on the
    // auxiliary input alone, and idles again.
    static long gate(const LV2_Descriptor* d, const ControlRanges& r, const char* bundle) {
        S s(d, r, 48000.0, bundle);
        if (!s.ok()) return -1;
        s.control[Decay] = r.minimum[Decay];
        s.control[Predelay] = 0.0f;
        s.activate();
        long calls = 1;
        for (std::uint32_t wakeChannel : {0u, 2u, 1u}) {
            for (int c = 0; c < 10; ++c, ++calls) s.cycle(512, 0.8f);
            for (int c = 0; c < 400; ++c, ++calls) s.cycle(512, 0.0f);  // 4.3 s of silence: idle
            s.fill(512, 0.0f);
            s.audio[wakeChannel][300] = 1.0f;
            Calls::run(d, s.h, 512);
            ++calls;
        }
        for (int c = 0; c < 400; ++c, ++calls) s.cycle(512, 0.0f);
        return calls;
    }

    // Cycle lengths that do not divide the 16-sample block, the extremes, and
    // zero, with controls gliding in between.
    static long oddCycles(const LV2_Descriptor* d, const ControlRanges& r, const char* bundle) {
        S s(d, r, 22050.0, bundle);
        if (!s.ok()) return -1;
        s.activate();
        long calls = 1;
        const std::uint32_t lengths[] = {0,  1,   2,   3,    7,    15,   16,   17,   31, 63, 64,
                                         65, 255, 256, 1000, 4095, 4096, 8191, 8192, 0,  5};
        for (int pass = 0; pass < 4; ++pass) {
            for (std::uint32_t n : lengths) {
                s.control[Wet] = pass % 2 == 0 ? 6.0f : -60.0f;
                s.control[ModDepth] = pass % 2 == 0 ? 20.0f : 0.0f;
                s.cycle(n, 0.5f);
                ++calls;
            }
        }
        return calls;
    }

    // Hosts move buffers between cycles: fresh pointers, outputs in place on
    // the inputs, all five audio ports on one buffer, both outputs on one
    // buffer, an audio port or a control port disconnected (null) for a while.
    static long reconnect(const LV2_Descriptor* d, const ControlRanges& r, const char* bundle) {
        S s(d, r, 48000.0, bundle);
        if (!s.ok()) return -1;
        s.activate();
        long calls = 1;
        for (int c = 0; c < 120; ++c) {
            s.connectAll();
            calls += 22;
            switch (c % 6) {
                case 0: break;
                case 1:
                    s.connect(3, s.audio[0].data());
                    s.connect(4, s.audio[1].data());
                    calls += 2;
                    break;
                case 2:
                    for (std::uint32_t p = 0; p < 5; ++p) s.connect(p, s.spare.data());
                    calls += 5;
                    break;
                case 3:
                    s.connect(4, s.audio[3].data());
                    ++calls;
                    break;
                case 4:
                    s.connect(static_cast<std::uint32_t>(c % 5), nullptr);
                    ++calls;
                    break;
                default:
                    s.connect(FirstControl + static_cast<std::uint32_t>(c % 17), nullptr);
                    s.connect(22, s.spare.data());  // no such port: ignored
                    calls += 2;
                    break;
            }
            s.fill(256, 0.5f);
            for (std::uint32_t i = 0; i < 256; ++i) s.spare[i] = 0.25f * s.rng.bipolar();
            Calls::run(d, s.h, 256);
            ++calls;
        }
        return calls;
    }

    // Deactivate and activate again between runs, with controls changed while
    // inactive; once also run without any activation at all.
    static long reactivate(const LV2_Descriptor* d, const ControlRanges& r, const char* bundle) {
        long calls = 0;
        {
            S fresh(d, r, 48000.0, bundle);
            if (!fresh.ok()) return -1;
            for (int c = 0; c < 20; ++c, ++calls) fresh.cycle(128, 0.5f);
        }
        S s(d, r, 48000.0, bundle);
        if (!s.ok()) return -1;
        Rng rng(0x5eed0003u);
        for (int round = 0; round < 12; ++round) {
            for (std::uint32_t row = 0; row < ControlCount; ++row)
                s.control[row] = r.minimum[row] + static_cast<float>(rng.unit()) * (r.maximum[row] - r.minimum[row]);
            s.activate();
            if (round % 3 == 0) s.activate();  // twice in a row
            for (int c = 0; c < 30; ++c, ++calls) s.cycle(1 + rng.below(700), 0.5f);
            s.deactivate();
            if (round % 4 == 0) s.deactivate();
            calls += 4;
        }
        return calls;
    }
};

struct ScenarioInfo {
    const char* name;
    int index;
};

inline constexpr ScenarioInfo ScenarioList[] = {
    {"allRates", 0}, {"sweeps", 1},    {"jumps", 2},     {"geometry", 3},
    {"gate", 4},     {"oddCycles", 5}, {"reconnect", 6}, {"reactivate", 7},
};

template <typename Calls>
long runScenario(int index, const LV2_Descriptor* d, const ControlRanges& r, const char* bundle) {
    using Sc = Scenarios<Calls>;
    switch (index) {
        case 0: return Sc::allRates(d, r, bundle);
        case 1: return Sc::sweeps(d, r, bundle);
        case 2: return Sc::jumps(d, r, bundle);
        case 3: return Sc::geometry(d, r, bundle);
        case 4: return Sc::gate(d, r, bundle);
        case 5: return Sc::oddCycles(d, r, bundle);
        case 6: return Sc::reconnect(d, r, bundle);
        default: return Sc::reactivate(d, r, bundle);
    }
}

}  // namespace rel
