// The benchmark's floor: a stereo plug-in that copies its inputs to its
// outputs and does nothing else. Whatever a host spends on a run() call of
// this plug-in is the cost of the call itself plus a copy of the audio, the
// same as an idle reverb that passes its input through.
#include <lv2/core/lv2.h>

#include <cstdint>
#include <cstring>
#include <new>

namespace {

constexpr std::uint32_t PortCount = 4;  // 0 left in, 1 right in, 2 left out, 3 right out

struct Passthrough {
    float* port[PortCount] = {};
};

LV2_Handle instantiate(const LV2_Descriptor*, double, const char*, const LV2_Feature* const*) {
    return new (std::nothrow) Passthrough;
}

void connectPort(LV2_Handle h, std::uint32_t port, void* data) {
    if (port < PortCount) static_cast<Passthrough*>(h)->port[port] = static_cast<float*>(data);
}

void activate(LV2_Handle) {}

void run(LV2_Handle h, std::uint32_t frames) {
    float* const* p = static_cast<Passthrough*>(h)->port;
    for (std::uint32_t ch = 0; ch < 2; ++ch) {
        if (!p[ch] || !p[ch + 2]) return;
        if (p[ch] != p[ch + 2]) std::memmove(p[ch + 2], p[ch], frames * sizeof(float));
    }
}

void deactivate(LV2_Handle) {}

void cleanup(LV2_Handle h) { delete static_cast<Passthrough*>(h); }

const void* extensionData(const char*) { return nullptr; }

const LV2_Descriptor Descriptor = {
    TESSARON_BENCH_PASSTHROUGH_URI, instantiate, connectPort, activate, run, deactivate, cleanup, extensionData,
};

}  // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(std::uint32_t index) {
    return index == 0 ? &Descriptor : nullptr;
}
