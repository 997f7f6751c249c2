#include "SizeLimit.h"

#include <sndfile.h>

namespace render {

namespace {

constexpr std::uint64_t FourGiB = 1ull << 32;
constexpr std::uint64_t HeaderAllowance = 64 * 1024;

// Bytes per sample; 4 bounds every compressed subtype libsndfile writes into
// the size-limited containers (none stores more than 32 bits per sample).
std::uint64_t sampleBytes(int subtype) {
    switch (subtype) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW: return 1;
        case SF_FORMAT_PCM_16: return 2;
        case SF_FORMAT_PCM_24: return 3;
        case SF_FORMAT_DOUBLE: return 8;
        default: return 4;
    }
}

}  // namespace

std::uint64_t containerLimitBytes(int format) {
    switch (format & SF_FORMAT_TYPEMASK) {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX:
        case SF_FORMAT_AIFF:
        case SF_FORMAT_AU: return FourGiB - HeaderAllowance;
        default: return 0;
    }
}

std::uint64_t dataBytes(int format, int channels, std::uint64_t frames) {
    const std::uint64_t perFrame =
        sampleBytes(format & SF_FORMAT_SUBMASK) * static_cast<std::uint64_t>(channels > 0 ? channels : 1);
    // Saturates instead of wrapping for absurd frame counts (a lying header).
    if (frames > UINT64_MAX / perFrame) return UINT64_MAX;
    return frames * perFrame;
}

SizeDecision decideForSize(int format, int channels, std::uint64_t maxFrames) {
    const std::uint64_t limit = containerLimitBytes(format);
    if (limit == 0 || dataBytes(format, channels, maxFrames) <= limit) return {SizeAction::Keep, format, limit};
    const int major = format & SF_FORMAT_TYPEMASK;
    if (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX)
        return {SizeAction::SwitchToRf64, SF_FORMAT_RF64 | (format & SF_FORMAT_SUBMASK), limit};
    return {SizeAction::Refuse, format, limit};
}

}  // namespace render
