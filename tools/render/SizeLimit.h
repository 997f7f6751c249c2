// File formats whose headers count bytes in 32 bits cannot describe more than
// 4 GiB of audio: a longer render would get a wrapped, wrong header. These
// functions decide, before anything is written, what to do about it.
#pragma once

#include <cstdint>

namespace render {

// Bytes of audio data a container can describe, 0 when it has no such limit
// (RF64, W64, CAF, FLAC, Ogg, MP3). WAV, AIFF and AU store sizes as 32-bit
// counts; 64 KiB are kept back for the header and its chunks.
std::uint64_t containerLimitBytes(int format);

// Bytes of audio data for `frames` frames of `channels` channels: exact for
// PCM and float, an upper bound for the compressed subtypes (ADPCM, GSM...).
std::uint64_t dataBytes(int format, int channels, std::uint64_t frames);

enum class SizeAction {
    Keep,          // fits, or the container has no limit
    SwitchToRf64,  // WAV that may not fit: RF64, left as WAV if it stays under
    Refuse,        // AIFF or AU that may not fit: no 64-bit form to switch to
};

struct SizeDecision {
    SizeAction action;
    int format;                // the format to write (RF64 for SwitchToRf64)
    std::uint64_t limitBytes;  // the limit that decided, 0 when none
};

// `maxFrames` is the most the render can produce: the input's frames as its
// header gives them plus the longest tail the options allow.
SizeDecision decideForSize(int format, int channels, std::uint64_t maxFrames);

}  // namespace render
