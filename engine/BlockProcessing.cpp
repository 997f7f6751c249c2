// One block through the 16-line feedback delay network.
//
// A loop tap read in one call is mixed in the next and enters the lines in
// the call after that: every recirculation costs the ring delay plus two
// blocks, which the layout subtracts from the ring delay.
#include <algorithm>
#include <cstring>

#include "blocks/Simd.h"
#include "engine/ReverbEngine.h"

TS_MULTIPATH
TS_HOT_CODE
void ReverbEngine::processBlock(const float* input, float* left, float* right) {
    const std::size_t x = static_cast<std::size_t>(loopTapIndex);

    applyLayout();

    if (gainCrossfade) {
        float f = static_cast<float>(fadeActive ? fadePos + 16 : 16) / static_cast<float>(fadeLength);
        f = std::min(f, 1.0f);
        for (std::size_t j = 0; j < LineCount; ++j) gain[j] = oldGain[j] + (newGain[j] - oldGain[j]) * f;
    }

    // Line inputs: the feedback is subtracted with a gain that moves linearly
    // from prevGain and reaches gain on the block's last sample. Written
    // straight into the rings; the mirror behind each ring repeats its first
    // block.
    alignas(64) float in[BlockSize];
    simd::copy(in, input);
    const bool refreshMirror = writePos == 0;
    for (std::size_t j = 0; j < LineCount; ++j) {
        const float g0 = prevGain[j];
        const float step = (gain[j] - g0) * 0.0625f;
        float* __restrict line = rings[j] + writePos;
        const float* __restrict fb = feedback[j];
        for (std::size_t k = 0; k < BlockSize; ++k) {
            const float g = g0 + simd::RampSteps[k] * step;
            line[k] = in[k] - g * fb[k];
        }
        prevGain[j] = gain[j];
        if (refreshMirror) simd::copy(rings[j] + ringLength, line);
        // The next call's write line, as the read streams below (past the
        // ring's end it is the mirror: a hint, no effect on results).
        __builtin_prefetch(line + BlockSize, 1);
    }

    if (fadeActive && fadeDone) retireLineFade();

    if (fadeActive) fadeDone = fadeFractions(fadeFraction, fadePos, fadeLength);

    auto* taps = loopTaps[x];
    for (std::size_t j = 0; j < LineCount; ++j) {
        const float* ring = rings[j];
        if (fadeActive && lineFading[j]) {
            simd::blend(taps[j], ring + readPos[j], ring + oldReadPos[j], fadeFraction);
            oldReadPos[j] = advanceBlock(oldReadPos[j], ringLength);
        } else {
            simd::copy(taps[j], ring + readPos[j]);
        }
        readPos[j] = advanceBlock(readPos[j], ringLength);
        // 64 read streams are more than the hardware prefetcher follows:
        // ask for the next call's block now (a hint, no effect on results).
        __builtin_prefetch(ring + readPos[j] + BlockSize);
    }

    writePos = writePos + 16 < ringLength ? writePos + 16 : 0;

    // The recursive processors run sample by sample; the six embedded ones
    // are run side by side so their dependency chains overlap. Each keeps
    // its own operation order, so the result equals one call after another.
    if (Shortcuts && processors[0] == &lowpass[0] && processors[1] == &lowpass[1] && processors[2] == &highpass[0] &&
        processors[3] == &highpass[1] && processors[4] == &vibrato[0] && processors[5] == &vibrato[1]) {
        ts::filterBlocks(lowpass[0], taps[0], lowpass[1], taps[1], highpass[0], taps[2], highpass[1], taps[3]);
        ts::vibratoBlocks(vibrato[0], taps[4], vibrato[1], taps[5]);
        for (std::size_t j = 6; j < LineCount; ++j) {
            if (processors[j] != nullptr) processors[j]->process(taps[j]);
        }
    } else {
        for (std::size_t j = 0; j < LineCount; ++j) {
            if (processors[j] != nullptr) processors[j]->process(taps[j]);
        }
    }

    // Output taps (not processed), summed over the lines in ascending order
    // straight from the rings, the running sums held in registers.
    using simd::Half8;
    Half8 sumA[2] = {};
    Half8 sumB[2] = {};
    Half8 fraction[2];
    simd::loadHalf(fraction[0], fadeFraction);
    simd::loadHalf(fraction[1], fadeFraction + 8);
    for (std::size_t j = 0; j < LineCount; ++j) {
        const float* ring = rings[j];
        const float* na = ring + tapAPos[j];
        const float* nb = ring + tapBPos[j];
        const bool blend = fadeActive && lineFading[j];
        const float* oa = ring + oldTapAPos[j];
        const float* ob = ring + oldTapBPos[j];
        for (std::size_t h = 0; h < 2; ++h) {
            Half8 va, vb;
            simd::loadHalf(va, na + 8 * h);
            simd::loadHalf(vb, nb + 8 * h);
            if (blend) {
                Half8 pa, pb;
                simd::loadHalf(pa, oa + 8 * h);
                simd::loadHalf(pb, ob + 8 * h);
                va = pa + fraction[h] * (va - pa);
                vb = pb + fraction[h] * (vb - pb);
            }
            sumA[h] = j == 0 ? va : sumA[h] + va;
            sumB[h] = j == 0 ? vb : sumB[h] + vb;
        }
        if (blend) {
            oldTapAPos[j] = advanceBlock(oldTapAPos[j], ringLength);
            oldTapBPos[j] = advanceBlock(oldTapBPos[j], ringLength);
        }
        tapAPos[j] = advanceBlock(tapAPos[j], ringLength);
        tapBPos[j] = advanceBlock(tapBPos[j], ringLength);
        __builtin_prefetch(ring + tapAPos[j] + BlockSize);
        __builtin_prefetch(ring + tapBPos[j] + BlockSize);
    }

    mixFeedback(loopTaps[1 - x], feedback);
    loopTapIndex = 1 - x;

    for (std::size_t h = 0; h < 2; ++h) {
        Half8 l, r;
        simd::loadHalf(l, left + 8 * h);
        simd::loadHalf(r, right + 8 * h);
        simd::storeHalf(left + 8 * h, l + sumA[h]);
        simd::storeHalf(right + 8 * h, r + sumB[h]);
    }

    if (gainCrossfade && (!fadeActive || fadeDone)) {
        gainCrossfade = false;
        std::copy(lineLength, lineLength + LineCount, oldLineLength);
        std::copy(newGain, newGain + LineCount, oldGain);
        std::copy(newGain, newGain + LineCount, gain);
    }

    smoothChanges = true;
}

TS_HOT_CODE
void ReverbEngine::prefetchNextBlock() const {
    const char* record = reinterpret_cast<const char*>(this);
    for (std::size_t b = 0; b < sizeof(ReverbEngine); b += 64) __builtin_prefetch(record + b, 1);
    for (const auto& v : vibrato) {
        for (std::uint64_t i = 0; i < v.bufferLength; i += 16) __builtin_prefetch(v.buffer + i, 1);
    }
    for (std::size_t j = 0; j < LineCount; ++j) {
        const float* ring = rings[j];
        __builtin_prefetch(ring + writePos, 1);
        for (const std::uint64_t pos : {readPos[j], tapAPos[j], tapBPos[j]}) {
            __builtin_prefetch(ring + pos);
            __builtin_prefetch(ring + pos + BlockSize - 1);
        }
    }
    __builtin_prefetch(predelayRing + predelayWritePos, 1);
    __builtin_prefetch(predelayRing + predelayReadPos);
    __builtin_prefetch(predelayRing + predelayReadPos + BlockSize - 1);
    for (const auto& d : diffusers) {
        __builtin_prefetch(d.buffer + d.readIndex);
        __builtin_prefetch(d.buffer + d.readIndex + BlockSize - 1);
        __builtin_prefetch(d.buffer + d.writeIndex, 1);
        __builtin_prefetch(d.buffer + d.writeIndex + BlockSize - 1, 1);
    }
}
