// One block through the classic voicing's 16-line feedback delay network:
// the shared line step (engine/LineNetwork.h) with the classic stages, the
// one-pole filters and all-pass vibratos on lines 0..5 and the output taps
// read straight from the rings.
#include <cstddef>
#include <cstdint>

#include "blocks/Simd.h"
#include "engine/LineNetwork.h"
#include "engine/ReverbEngine.h"

namespace {

// Stage set that processBlock hands to stepLineNetwork. It holds no state of its own: whatever
// must last from block to block stays in the engine passed to each method, so a fresh one can be
// built for each call.
struct ClassicStages {
    TS_INLINE void layout(ReverbEngine& e) { e.applyLayout(); }

    // Samples 0..7 go to in[0] and 8..15 to in[1]. The loads accept any float address, so input
    // needs no 32-byte alignment.
    TS_INLINE void lineInput(const float* input, simd::Half8 (&in)[2]) {
        simd::loadHalf(in[0], input);
        simd::loadHalf(in[1], input + 8);
    }

    TS_INLINE const float* loopGains(const ReverbEngine& e) { return e.gain; }

    TS_INLINE void ringsWritten(std::uint64_t, bool) {}

    TS_INLINE void fadeShape(float*) {}

    TS_INLINE void processLines(ReverbEngine& e, float (*taps)[BlockSize]) {
        // The recursive processors run sample by sample; the six embedded
        // ones are run side by side so their dependency chains overlap. Each
        // keeps its own operation order, so the result equals one call after
        // another.
        if (Shortcuts && e.processors[0] == &e.lowpass[0] && e.processors[1] == &e.lowpass[1] &&
            e.processors[2] == &e.highpass[0] && e.processors[3] == &e.highpass[1] &&
            e.processors[4] == &e.vibrato[0] && e.processors[5] == &e.vibrato[1]) {
            // The pointer test above proves that slots 0..5 hold the engine's own embedded
            // objects, so they can be named directly here instead of being called through the
            // processors table.
            ts::filterBlocks(e.lowpass[0], taps[0], e.lowpass[1], taps[1], e.highpass[0], taps[2], e.highpass[1],
                             taps[3]);
            ts::vibratoBlocks(e.vibrato[0], taps[4], e.vibrato[1], taps[5]);
            // Slots from 6 up may be empty; a null slot leaves its tap block as it was read.
            for (std::size_t j = 6; j < LineCount; ++j) {
                if (e.processors[j] != nullptr) e.processors[j]->process(taps[j]);
            }
        } else {
            for (std::size_t j = 0; j < LineCount; ++j) {
                if (e.processors[j] != nullptr) e.processors[j]->process(taps[j]);
            }
        }
    }

    // Adds the tap sums to what left and right already hold, so the caller must clear them first,
    // as processBlockBoundary does with its two output blocks.
    TS_INLINE void output(ReverbEngine& e, float (*)[BlockSize], float* left, float* right) {
        // Output taps (not processed), summed over the lines in ascending
        // order straight from the rings, the running sums held in registers.
        using simd::Half8;
        Half8 sumA[2], sumB[2];
        if (e.fadeActive) {
            Half8 fraction[2];
            simd::loadHalf(fraction[0], e.fadeFraction);
            simd::loadHalf(fraction[1], e.fadeFraction + 8);
            for (std::size_t j = 0; j < LineCount; ++j) {
                // Each tap is read as 16 consecutive samples with no wrap test, so a ring must
                // hold valid samples past a position near its end.
                const float* ring = e.rings[j];
                const float* na = ring + e.tapAPos[j];
                const float* nb = ring + e.tapBPos[j];
                // The old positions are read only for lines that are fading; the others use the
                // new position alone.
                const bool blend = e.lineFading[j];
                const float* oa = ring + e.oldTapAPos[j];
                const float* ob = ring + e.oldTapBPos[j];
                for (std::size_t h = 0; h < 2; ++h) {
                    Half8 va, vb;
                    simd::loadHalf(va, na + 8 * h);
                    simd::loadHalf(vb, nb + 8 * h);
                    if (blend) {
                        Half8 pa, pb;
                        simd::loadHalf(pa, oa + 8 * h);
                        simd::loadHalf(pb, ob + 8 * h);
                        // With old 0.8, new 0.4 and fraction 0.25 this gives 0.8 + 0.25 * (0.4 -
                        // 0.8) = 0.7.
                        va = pa + fraction[h] * (va - pa);
                        vb = pb + fraction[h] * (vb - pb);
                    }
                    sumA[h] = j == 0 ? va : sumA[h] + va;
                    sumB[h] = j == 0 ? vb : sumB[h] + vb;
                }
                if (blend) {
                    // The old taps move along with the new ones, so both keep their distance to
                    // the signal during the fade.
                    e.oldTapAPos[j] = advanceBlock(e.oldTapAPos[j], e.ringLength);
                    e.oldTapBPos[j] = advanceBlock(e.oldTapBPos[j], e.ringLength);
                }
                // A hint only, two blocks ahead; a prefetch past the ring's end does not fault.
                __builtin_prefetch(na + 2 * BlockSize);
                __builtin_prefetch(nb + 2 * BlockSize);
            }
        } else {
            const float* na = e.rings[0] + e.tapAPos[0];
            const float* nb = e.rings[0] + e.tapBPos[0];
            simd::loadHalf(sumA[0], na);
            simd::loadHalf(sumA[1], na + 8);
            simd::loadHalf(sumB[0], nb);
            simd::loadHalf(sumB[1], nb + 8);
            __builtin_prefetch(na + 2 * BlockSize);
            __builtin_prefetch(nb + 2 * BlockSize);
            for (std::size_t j = 1; j < LineCount; ++j) {
                na = e.rings[j] + e.tapAPos[j];
                nb = e.rings[j] + e.tapBPos[j];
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
        // Must follow both branches, which read this block at the positions before the step.
        advanceBlocks(e.tapAPos, e.ringLength);
        advanceBlocks(e.tapBPos, e.ringLength);

        for (std::size_t h = 0; h < 2; ++h) {
            Half8 l, r;
            simd::loadHalf(l, left + 8 * h);
            simd::loadHalf(r, right + 8 * h);
            simd::storeHalf(left + 8 * h, l + sumA[h]);
            simd::storeHalf(right + 8 * h, r + sumB[h]);
        }
    }
};

}  // namespace

// The stage methods are forced inline, so each instruction-set clone compiles them at its own
// register width.
TS_MULTIPATH
TS_HOT_CODE
void ReverbEngine::processBlock(const float* input, float* left, float* right) {
    ClassicStages stages;
    stepLineNetwork(*this, stages, input, left, right);
}

// Changes no state and no output. It reads the current positions, so it helps only once the
// previous block has advanced them.
TS_HOT_CODE
void ReverbEngine::prefetchNextBlock() const {
    const char* record = reinterpret_cast<const char*>(this);
    for (std::size_t b = 0; b < sizeof(ReverbEngine); b += 64) __builtin_prefetch(record + b, 1);
    for (const auto& v : vibrato) {
        // 16 floats are 64 bytes, so this hints the whole buffer one cache line at a time.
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
    // Both diffuser indices can sit at any sample, so the read and the write span each get a hint
    // at both ends.
    for (const auto& d : diffusers) {
        __builtin_prefetch(d.buffer + d.readIndex);
        __builtin_prefetch(d.buffer + d.readIndex + BlockSize - 1);
        __builtin_prefetch(d.buffer + d.writeIndex, 1);
        __builtin_prefetch(d.buffer + d.writeIndex + BlockSize - 1, 1);
    }
}
