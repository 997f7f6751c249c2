// One block through the 16-line feedback delay network.
//
// A loop tap read in one call is mixed in the next and enters the lines in
// the call after that: every recirculation costs the ring delay plus two
// blocks, which the layout subtracts from the ring delay.
#include <algorithm>
#include <cstring>

#include "engine/ReverbEngine.h"

namespace {

inline std::uint64_t advance(std::uint64_t pos, std::uint64_t ringLength) {
    pos += BlockSize;
    return pos >= ringLength ? pos - ringLength : pos;
}

// out[k] = o + fraction[k] * (n - o), n read at newPos and o at oldPos.
inline void blendRead(float* out, const float* ring, std::uint64_t newPos, std::uint64_t oldPos,
                      const float* fraction) {
    const float* n = ring + newPos;
    const float* o = ring + oldPos;
    for (std::size_t k = 0; k < BlockSize; ++k) out[k] = o[k] + fraction[k] * (n[k] - o[k]);
}

// The unnormalised Sylvester-Hadamard transform, four butterfly passes over
// the lines, each sample column independent.
inline void hadamard16(const float (*in)[BlockSize], float (*out)[BlockSize]) {
    std::memcpy(out, in, sizeof(float) * LineCount * BlockSize);
    for (std::size_t span = 1; span < LineCount; span <<= 1) {
        for (std::size_t i = 0; i < LineCount; ++i) {
            if (i & span) continue;
            float* a = out[i];
            float* b = out[i + span];
            for (std::size_t k = 0; k < BlockSize; ++k) {
                const float x = a[k];
                const float y = b[k];
                a[k] = x + y;
                b[k] = x - y;
            }
        }
    }
}

}  // namespace

void ReverbEngine::processBlock(const float* input, float* left, float* right) {
    const std::size_t x = static_cast<std::size_t>(loopTapIndex);

    applyLayout();

    if (gainCrossfade) {
        float f = static_cast<float>(fadeActive ? fadePos + 16 : 16) / static_cast<float>(fadeLength);
        f = std::min(f, 1.0f);
        for (std::size_t j = 0; j < LineCount; ++j) gain[j] = oldGain[j] + (newGain[j] - oldGain[j]) * f;
    }

    // Line inputs: the feedback is subtracted with a gain that moves linearly
    // from prevGain and reaches gain on the block's last sample.
    for (std::size_t j = 0; j < LineCount; ++j) {
        const float g0 = prevGain[j];
        const float step = (gain[j] - g0) * 0.0625f;
        for (std::size_t k = 0; k < BlockSize; ++k) {
            const float g = g0 + static_cast<float>(k + 1) * step;
            lineInput[j][k] = input[k] - g * feedback[j][k];
        }
        prevGain[j] = gain[j];
    }

    if (fadeActive && fadeDone) {
        fadePos = 0;
        fadeActive = fadeDone = false;
        std::fill(lineFading, lineFading + LineCount, false);
    }

    for (std::size_t j = 0; j < LineCount; ++j) {
        float* ring = rings[j];
        std::memcpy(ring + writePos, lineInput[j], sizeof(Block));
        if (writePos == 0) std::memcpy(ring + ringLength, ring, sizeof(Block));
    }

    if (fadeActive) {
        const float inverse = 1.0f / static_cast<float>(fadeLength);
        for (std::size_t k = 0; k < BlockSize; ++k) {
            fadeFraction[k] = static_cast<float>(fadePos + k + 1) * inverse;
        }
        fadeDone = fadeLength <= fadePos + 16;
        fadePos += 16;
    }

    float (*taps)[BlockSize] = loopTaps[x];
    for (std::size_t j = 0; j < LineCount; ++j) {
        if (fadeActive && lineFading[j]) {
            blendRead(taps[j], rings[j], readPos[j], oldReadPos[j], fadeFraction);
            oldReadPos[j] = advance(oldReadPos[j], ringLength);
        } else {
            std::memcpy(taps[j], rings[j] + readPos[j], sizeof(Block));
        }
        readPos[j] = advance(readPos[j], ringLength);
    }

    writePos = writePos + 16 < ringLength ? writePos + 16 : 0;

    for (std::size_t j = 0; j < LineCount; ++j) {
        if (processors[j] != nullptr) processors[j]->process(taps[j]);
    }

    for (std::size_t j = 0; j < LineCount; ++j) {
        if (fadeActive && lineFading[j]) {
            blendRead(outTapA[j], rings[j], tapAPos[j], oldTapAPos[j], fadeFraction);
            blendRead(outTapB[j], rings[j], tapBPos[j], oldTapBPos[j], fadeFraction);
            oldTapAPos[j] = advance(oldTapAPos[j], ringLength);
            oldTapBPos[j] = advance(oldTapBPos[j], ringLength);
        } else {
            std::memcpy(outTapA[j], rings[j] + tapAPos[j], sizeof(Block));
            std::memcpy(outTapB[j], rings[j] + tapBPos[j], sizeof(Block));
        }
        tapAPos[j] = advance(tapAPos[j], ringLength);
        tapBPos[j] = advance(tapBPos[j], ringLength);
    }

    hadamard16(loopTaps[1 - x], feedback);
    loopTapIndex = 1 - x;

    // Left and right: plain sums of the output taps, lines in ascending order.
    for (std::size_t k = 0; k < BlockSize; ++k) {
        float sumA = outTapA[0][k];
        float sumB = outTapB[0][k];
        for (std::size_t j = 1; j < LineCount; ++j) {
            sumA += outTapA[j][k];
            sumB += outTapB[j][k];
        }
        left[k] += sumA;
        right[k] += sumB;
    }

    if (gainCrossfade && (!fadeActive || fadeDone)) {
        gainCrossfade = false;
        std::copy(lineLength, lineLength + LineCount, oldLineLength);
        std::copy(newGain, newGain + LineCount, oldGain);
        std::copy(newGain, newGain + LineCount, gain);
    }

    smoothChanges = true;
}
