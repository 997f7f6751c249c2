// One block through the 16-line feedback delay network.
//
// A loop tap read in one call is mixed into the lines two calls later:
// every recirculation costs the ring delay plus two blocks, which the layout
// subtracts from the ring delay.
#include <algorithm>
#include <cstring>

#include "blocks/Simd.h"
#include "engine/ReverbEngine.h"

TS_MULTIPATH
TS_HOT_CODE
void ReverbEngine::processBlock(const float* input, float* left, float* right) {
    const std::size_t x = static_cast<std::size_t>(loopTapIndex);

    if (layoutDirty) applyLayout();

    if (gainCrossfade) {
        float f = static_cast<float>(fadeActive ? fadePos + 16 : 16) / static_cast<float>(fadeLength);
        f = std::min(f, 1.0f);
        for (std::size_t j = 0; j < LineCount; ++j) gain[j] = oldGain[j] + (newGain[j] - oldGain[j]) * f;
    }

    // Line inputs, from the loop taps of two calls before (the half this
    // call refills); the mirror behind each ring repeats its first block.
    simd::Half8 in[2];
    simd::loadHalf(in[0], input);
    simd::loadHalf(in[1], input + 8);
    writeLineInputs(rings, writePos, loopTaps[x], prevGain, gain, in);
    for (std::size_t j = 0; j < LineCount; ++j) prevGain[j] = gain[j];
    const bool refreshMirror = writePos == 0;
    if (refreshMirror) {
        for (float* ring : rings) refreshRingMirror(ring, ringLength);
    }
    // The next call's write lines, as the read streams below (past a ring's
    // end it is the mirror: a hint, no effect on results).
    for (float* ring : rings) __builtin_prefetch(ring + writePos + BlockSize, 1);

    if (fadeActive && fadeDone) retireLineFade();

    if (fadeActive) fadeDone = fadeFractions(fadeFraction, fadePos, fadeLength);

    // 64 read streams are more than the hardware prefetcher follows: each
    // read asks for the next call's block now (a hint, no effect on results).
    auto* taps = loopTaps[x];
    if (fadeActive) {
        for (std::size_t j = 0; j < LineCount; ++j) {
            const float* ring = rings[j];
            if (lineFading[j]) {
                simd::blend(taps[j], ring + readPos[j], ring + oldReadPos[j], fadeFraction);
                oldReadPos[j] = advanceBlock(oldReadPos[j], ringLength);
            } else {
                simd::copy(taps[j], ring + readPos[j]);
            }
            __builtin_prefetch(ring + readPos[j] + 2 * BlockSize);
        }
    } else {
        for (std::size_t j = 0; j < LineCount; ++j) {
            const float* at = rings[j] + readPos[j];
            simd::copy(taps[j], at);
            __builtin_prefetch(at + 2 * BlockSize);
        }
    }
    advanceBlocks(readPos, ringLength);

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
    Half8 sumA[2], sumB[2];
    if (fadeActive) {
        Half8 fraction[2];
        simd::loadHalf(fraction[0], fadeFraction);
        simd::loadHalf(fraction[1], fadeFraction + 8);
        for (std::size_t j = 0; j < LineCount; ++j) {
            const float* ring = rings[j];
            const float* na = ring + tapAPos[j];
            const float* nb = ring + tapBPos[j];
            const bool blend = lineFading[j];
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
            __builtin_prefetch(na + 2 * BlockSize);
            __builtin_prefetch(nb + 2 * BlockSize);
        }
    } else {
        const float* na = rings[0] + tapAPos[0];
        const float* nb = rings[0] + tapBPos[0];
        simd::loadHalf(sumA[0], na);
        simd::loadHalf(sumA[1], na + 8);
        simd::loadHalf(sumB[0], nb);
        simd::loadHalf(sumB[1], nb + 8);
        __builtin_prefetch(na + 2 * BlockSize);
        __builtin_prefetch(nb + 2 * BlockSize);
        for (std::size_t j = 1; j < LineCount; ++j) {
            na = rings[j] + tapAPos[j];
            nb = rings[j] + tapBPos[j];
            Half8 a0, a1, b0, b1;
            simd::loadHalf(a0, na);
            simd::loadHalf(a1, na + 8);
            simd::loadHalf(b0, nb);
            simd::loadHalf(b1, nb + 8);
            sumA[0] = sumA[0] + a0;
            sumA[1] = sumA[1] + a1;
            sumB[0] = sumB[0] + b0;
            sumB[1] = sumB[1] + b1;
            __builtin_prefetch(na + 2 * BlockSize);
            __builtin_prefetch(nb + 2 * BlockSize);
        }
    }
    advanceBlocks(tapAPos, ringLength);
    advanceBlocks(tapBPos, ringLength);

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
