// libFuzzer harness: the input bytes are a host's call sequence. It picks a
// sample rate (valid, odd or absurd), then connects and disconnects ports
// (own buffers, outputs in place on inputs, all on one buffer, null), writes
// control values (NaN, infinities, -0, subnormals, far out of range), runs
// cycles of 0 ... 8192 frames over assorted input signals (amplitudes up to
// the float limit), and activates and deactivates in any order. It aborts
// when:
//   - instantiate accepts a rate that, as a float, is not positive, not finite
//     or above 1 MHz;
//   - run touches any buffer while an audio port is null;
//   - the output is not finite although every input since the last
//     activation was finite;
// and AddressSanitizer or UndefinedBehaviorSanitizer abort on their own finds.
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#if defined(TESSARON_FUZZ_REPLAY)
// Replay build: the descriptor function of the built bundle's module.
LV2_Descriptor_Function replayEntry();
#define lv2_descriptor(index) replayEntry()(index)
#else
extern "C" const LV2_Descriptor* lv2_descriptor(uint32_t index);
#endif

namespace {

constexpr std::uint32_t MaxFrames = 8192;
constexpr std::uint32_t ControlCount = 17;
// Frames processed per input at most, so one execution stays near a
// millisecond-scale cost and the fuzzer explores call sequences, not audio.
constexpr std::uint64_t FrameBudget = 49152;  // 1 s at 48 kHz

class Reader {
public:
    Reader(const std::uint8_t* d, std::size_t n) : data(d), size(n) {}
    bool empty() const { return pos >= size; }
    std::uint8_t u8() { return pos < size ? data[pos++] : 0; }
    std::uint16_t u16() { return static_cast<std::uint16_t>(u8() | (u8() << 8)); }
    float f32() {
        std::uint32_t bits = 0;
        for (int i = 0; i < 4; ++i) bits |= static_cast<std::uint32_t>(u8()) << (8 * i);
        float v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos = 0;
};

[[noreturn]] void fail(const char* what, double detail) {
    std::fprintf(stderr, "fuzz host: %s (%g)\n", what, detail);
    std::abort();
}

double pickRate(Reader& r) {
    // clang-format off
    static const double table[] = {48000.0, 44100.0, 96000.0, 22050.0, 8000.0, 192000.0, 384000.0, 11025.0,
                                   1000.0, 1.0, 0.0, -0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(),
                                   std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                   1e12, 1.5e6, 1e300, 1e6};
    // clang-format on
    // Doubles whose float differs in kind: 0 Hz, exactly 1 MHz, above it.
    static const double rounded[] = {1e-50, 1e-300, 1000000.03, 1000000.04};
    const std::uint8_t k = r.u8();
    if (k < 200) return table[k % (sizeof table / sizeof table[0])];
    if (k < 204) return rounded[k - 200];
    return static_cast<double>(r.f32());  // anything at all
}

// Judged as the single-precision rate the instance would run at: 1e-50 is
// 0 Hz there, and 1000000.03 is exactly 1 MHz.
bool rateIsAbsurd(double rate) {
    const float f = static_cast<float>(rate);
    return !(f > 0.0f) || !(f <= 1.0e6f);
}

float pickControl(Reader& r) {
    static const float table[] = {std::numeric_limits<float>::quiet_NaN(),
                                  std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(),
                                  -0.0f,
                                  0.0f,
                                  std::numeric_limits<float>::denorm_min(),
                                  -std::numeric_limits<float>::denorm_min(),
                                  std::numeric_limits<float>::max(),
                                  -std::numeric_limits<float>::max(),
                                  1.0f,
                                  -1.0f,
                                  0.2f,
                                  30.0f,
                                  200.0f,
                                  20000.0f,
                                  40.0f,
                                  5.0f,
                                  150.0f,
                                  2.0f,
                                  12.0f,
                                  -60.0f,
                                  6.0f};
    const std::uint8_t k = r.u8();
    if (k < 128) return table[k % (sizeof table / sizeof table[0])];
    return r.f32();
}

// Signal amplitudes: ordinary ones, and finite ones far beyond any real
// signal, up to the float limit, of either sign.
float pickAmplitude(std::uint8_t k) {
    static const float huge[] = {1e6f, 1e12f, 1e20f, 1e30f, 1e38f, 3.4e38f, std::numeric_limits<float>::max()};
    if (k < 128) return (k & 1) ? 1.0f : 1e4f;
    const float a = huge[(k >> 1) % (sizeof huge / sizeof huge[0])];
    return (k & 1) ? -a : a;
}

// A URID map of the few URIs a plug-in asks for, numbered in order of
// asking (no allocation after the first calls: a fixed table).
struct TinyMap {
    const char* uris[64] = {};
    std::uint32_t count = 0;
    static LV2_URID map(LV2_URID_Map_Handle h, const char* uri) {
        auto* m = static_cast<TinyMap*>(h);
        for (std::uint32_t i = 0; i < m->count; ++i)
            if (std::strcmp(m->uris[i], uri) == 0) return i + 1;
        if (m->count == 64) return 0;
        m->uris[m->count] = uri;  // URIs from the plug-in's own constants: they outlive it
        return ++m->count;
    }
    std::uint32_t id(const char* uri) { return map(this, uri); }
};

// Bytes of the atom input's buffer; a sequence never claims more than
// fits, but for one beyond any host's buffer (which must be ignored unread).
constexpr std::size_t AtomBytes = 512;

struct Rig {
    const LV2_Descriptor* d = nullptr;
    LV2_Handle h = nullptr;
    std::vector<float> buffer[6];  // 0-2 inputs, 3-4 outputs, 5 shared
    float control[ControlCount] = {3, 0, -30, 12, 20, 60, 1.3f, 3, 0.6f, 3000, 20, 4, 100, 1, 0, 0, 0};
    float* audio[5] = {};
    bool controlConnected[ControlCount] = {};
    bool poisoned = false;  // a non-finite input reached the engine since the last activation
    std::uint64_t framesLeft = FrameBudget;
    std::uint32_t seed = 1;

    float noise() {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<std::int32_t>(seed)) * 0x1.0p-31f;
    }

    void connectAudio(std::uint32_t port, std::uint8_t choice) {
        float* p = nullptr;
        switch (choice % 4) {
            case 0: p = buffer[port].data(); break;
            case 1: p = nullptr; break;
            case 2: p = port >= 3 ? buffer[port - 3].data() : buffer[port].data(); break;  // in place
            default: p = buffer[5].data(); break;                                          // all on one
        }
        audio[port] = p;
        d->connect_port(h, port, p);
    }

    // Fills the first n frames of every input buffer (and the shared one).
    void fill(std::uint8_t kind, float amplitude, std::uint32_t n) {
        for (int b : {0, 1, 2, 5}) {
            float* x = buffer[b].data();
            for (std::uint32_t i = 0; i < n; ++i) {
                switch (kind % 7) {
                    case 0: x[i] = 0.0f; break;
                    case 1: x[i] = amplitude * noise(); break;
                    case 2: x[i] = i % 97 == 0 ? amplitude : 0.0f; break;
                    case 3: x[i] = amplitude; break;  // DC
                    case 4: x[i] = noise() * 1e-38f; break;
                    case 5: x[i] = i == n / 2 ? std::numeric_limits<float>::quiet_NaN() : amplitude * noise(); break;
                    default: x[i] = i == n / 3 ? std::numeric_limits<float>::infinity() : 0.0f; break;
                }
            }
        }
    }

    void run(std::uint32_t n) {
        n = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, framesLeft));
        framesLeft -= n;
        bool allConnected = true;
        for (float* p : audio) allConnected = allConnected && p != nullptr;
        if (!allConnected) {
            std::vector<float> before[6];
            for (int b = 0; b < 6; ++b) before[b] = buffer[b];
            d->run(h, n);
            for (int b = 0; b < 6; ++b)
                if (std::memcmp(before[b].data(), buffer[b].data(), MaxFrames * sizeof(float)) != 0)
                    fail("run wrote a buffer while an audio port was null", b);
            return;
        }
        for (int p = 0; p < 3; ++p)
            for (std::uint32_t i = 0; i < n; ++i)
                if (!std::isfinite(audio[p][i])) poisoned = true;
        d->run(h, n);
        if (poisoned) return;
        for (int p = 3; p < 5; ++p)
            for (std::uint32_t i = 0; i < n; ++i)
                if (!std::isfinite(audio[p][i])) fail("non-finite output from finite input at frame", i);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader r(data, size);
    const LV2_Descriptor* d = lv2_descriptor(0);
    if (d == nullptr || lv2_descriptor(1) != nullptr) fail("descriptor index handling", 0);
    const double rate = pickRate(r);
    TinyMap urids;
    LV2_URID_Map map{&urids, &TinyMap::map};
    const LV2_Feature mapFeature{LV2_URID__map, &map};
    const LV2_Feature* const features[] = {&mapFeature, nullptr};
    alignas(8) std::uint8_t atom[AtomBytes] = {};
    Rig rig;
    rig.d = d;
    // Rates above 400 kHz that are still accepted take much memory and time
    // per execution; the fixed table covers 1 MHz once.
    if (!rateIsAbsurd(rate) && rate > 400000.0 && static_cast<float>(rate) != 1e6f) return 0;
    rig.h = d->instantiate(d, rate, "/nonexistent/", features);
    if (rateIsAbsurd(rate)) {
        if (rig.h != nullptr) fail("instantiate accepted an absurd rate", rate);
        return 0;
    }
    if (rig.h == nullptr) return 0;  // a tiny positive rate may be refused
    for (auto& b : rig.buffer) b.assign(MaxFrames, 0.0f);
    for (std::uint32_t p = 0; p < 5; ++p) rig.connectAudio(p, 0);
    for (std::uint32_t i = 0; i < ControlCount; ++i) {
        d->connect_port(rig.h, 5 + i, &rig.control[i]);
        rig.controlConnected[i] = true;
    }
    for (int op = 0; op < 200 && !r.empty() && rig.framesLeft > 0; ++op) {
        switch (r.u8() % 9) {
            case 0: {
                const std::uint32_t port = r.u8() % 5;
                rig.connectAudio(port, r.u8());
                break;
            }
            case 1: {
                const std::uint32_t row = r.u8() % ControlCount;
                rig.control[row] = pickControl(r);
                break;
            }
            case 2: {
                const std::uint32_t row = r.u8() % ControlCount;
                rig.controlConnected[row] = !rig.controlConnected[row];
                d->connect_port(rig.h, 5 + row, rig.controlConnected[row] ? &rig.control[row] : nullptr);
                break;
            }
            case 3:
            case 4: {
                const std::uint32_t n = r.u16() % (MaxFrames + 1);
                const std::uint8_t kind = r.u8();
                const float amplitude = pickAmplitude(r.u8());
                rig.fill(kind, amplitude, n);
                rig.run(n);
                break;
            }
            case 5:
                d->activate(rig.h);
                rig.poisoned = false;
                break;
            case 6: d->deactivate(rig.h); break;
            case 7: {
                // From 22 on: no such port in the classic voicing; Tessaron
                // Wide's own control ports (22 .. 33), reading whatever the
                // buffer holds, or none. Its atom input
                // (34) gets a sequence of fuzz bytes: a claimed size within
                // the buffer or far beyond any, a type that may be right,
                // events of any size and type.
                const std::uint32_t port = 22u + r.u8();
                if (port != 34) {
                    d->connect_port(rig.h, port, rig.buffer[5].data());
                    break;
                }
                const std::uint16_t claim = r.u16();
                const std::uint32_t claimed =
                    claim == 0xFFFF ? 0x7FFFFFF0u : static_cast<std::uint32_t>(claim % (AtomBytes - 7));
                const std::uint8_t t = r.u8();
                const std::uint32_t type = t % 4 == 0 ? t : urids.id(LV2_ATOM__Sequence);
                std::memcpy(atom, &claimed, 4);
                std::memcpy(atom + 4, &type, 4);
                // The body: fuzz bytes, with URIDs the plug-in knows mixed in.
                const std::uint32_t known[] = {urids.id(LV2_ATOM__Object), urids.id(LV2_TIME__Position),
                                               urids.id(LV2_TIME__beatsPerMinute), urids.id(LV2_ATOM__Float),
                                               urids.id(LV2_ATOM__Double)};
                for (std::size_t b = 8; b + 4 <= AtomBytes; b += 4) {
                    const std::uint8_t k = r.u8();
                    std::uint32_t w = known[k % 5];
                    if (k >= 128) {
                        const float f = r.f32();
                        std::memcpy(&w, &f, 4);
                    }
                    std::memcpy(atom + b, &w, 4);
                }
                d->connect_port(rig.h, port, atom);
                break;
            }
            default: {
                // A silent stretch long enough for the gate to idle (default
                // tail 0.3 s), in cycles of 4096.
                rig.fill(0, 0.0f, MaxFrames);
                for (int k = 0; k < 8; ++k) rig.run(4096);
                break;
            }
        }
    }
    if (d->extension_data("http://lv2plug.in/ns/ext/state#interface") != nullptr) fail("unexpected extension", 0);
    d->cleanup(rig.h);
    return 0;
}
