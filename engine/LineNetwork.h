// One block through the 16 lines, the part every voicing's network shares:
// the layout and gain crossfades, the line inputs with the Hadamard
// feedback, the ring writes and mirrors, the line-length crossfade and the
// loop-tap gathers, and the block's closing bookkeeping.
//
// A loop tap read in one call is mixed into the lines two calls later:
// every recirculation costs the ring delay plus two blocks, which the layout
// subtracts from the ring delay.
//
// What a voicing does around that is its stages, a type whose members are
// called in this order once per block (each inlined into the voicing's own
// multi-path block function, so a stage costs no call):
//   layout(e)                 a room setting moved (e.layoutDirty): install
//                             the new layout and follow it
//   lineInput(input, in)      the block that enters every line, in two halves
//   loopGains(e)              the loop gains this block reaches on its last
//                             sample (e.prevGain follows them)
//   ringsWritten(pos, mirror) the line rings hold this block at pos; mirror:
//                             their mirrors were refreshed (pos == 0)
//   fadeShape(fraction)       a line-length crossfade runs: its block of
//                             linear fractions (0 < f <= 1, the new read's
//                             weight), reshaped in place
//   processLines(e, taps)     the loop taps just gathered, processed in place
//                             (they enter the lines two calls later)
//   output(e, taps, l, r)     the block's wet sums added into l and r
// A stage reads the engine record as it stands at its call: the read and
// write positions are one block on once the taps are gathered (any other
// position is its stage's to move), and the crossfade's fractions are
// those of this block. A voicing's additions (its own input, gain, filter
// or output stages) belong in its stages, not in a copy of this step.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "blocks/Platform.h"
#include "blocks/Simd.h"
#include "engine/ReverbEngine.h"

template <class Stages>
TS_INLINE void stepLineNetwork(ReverbEngine& e, Stages& stages, const float* input, float* left, float* right) {
    const std::size_t x = static_cast<std::size_t>(e.loopTapIndex);
    const std::uint64_t ringLength = e.ringLength;

    if (e.layoutDirty) stages.layout(e);

    if (e.gainCrossfade) {
        float f = static_cast<float>(e.fadeActive ? e.fadePos + 16 : 16) / static_cast<float>(e.fadeLength);
        f = std::min(f, 1.0f);
        for (std::size_t j = 0; j < LineCount; ++j) e.gain[j] = e.oldGain[j] + (e.newGain[j] - e.oldGain[j]) * f;
    }

    // Line inputs, from the loop taps of two calls before (the half this
    // call refills); the mirror behind each ring repeats its first block.
    const std::uint64_t writePos = e.writePos;
    simd::Half8 in[2];
    stages.lineInput(input, in);
    const float* gain = stages.loopGains(e);
    writeLineInputs(e.rings, writePos, e.loopTaps[x], e.prevGain, gain, in);
    for (std::size_t j = 0; j < LineCount; ++j) e.prevGain[j] = gain[j];
    const bool refreshMirror = writePos == 0;
    if (refreshMirror) {
        for (float* ring : e.rings) refreshRingMirror(ring, ringLength);
    }
    // The next call's write lines, as the read streams below (past a ring's
    // end it is the mirror: a hint, no effect on results).
    for (float* ring : e.rings) __builtin_prefetch(ring + writePos + BlockSize, 1);
    stages.ringsWritten(writePos, refreshMirror);

    if (e.fadeActive && e.fadeDone) e.retireLineFade();

    if (e.fadeActive) {
        e.fadeDone = fadeFractions(e.fadeFraction, e.fadePos, e.fadeLength);
        stages.fadeShape(e.fadeFraction);
    }

    // 64 read streams are more than the hardware prefetcher follows: each
    // read asks for the next call's block now (a hint, no effect on results).
    float(*taps)[BlockSize] = e.loopTaps[x];
    if (e.fadeActive) {
        for (std::size_t j = 0; j < LineCount; ++j) {
            const float* ring = e.rings[j];
            if (e.lineFading[j]) {
                simd::blend(taps[j], ring + e.readPos[j], ring + e.oldReadPos[j], e.fadeFraction);
                e.oldReadPos[j] = advanceBlock(e.oldReadPos[j], ringLength);
            } else {
                simd::copy(taps[j], ring + e.readPos[j]);
            }
            __builtin_prefetch(ring + e.readPos[j] + 2 * BlockSize);
        }
    } else {
        for (std::size_t j = 0; j < LineCount; ++j) {
            const float* at = e.rings[j] + e.readPos[j];
            simd::copy(taps[j], at);
            __builtin_prefetch(at + 2 * BlockSize);
        }
    }
    advanceBlocks(e.readPos, ringLength);

    e.writePos = writePos + 16 < ringLength ? writePos + 16 : 0;

    stages.processLines(e, taps);
    stages.output(e, taps, left, right);

    e.loopTapIndex = 1 - x;

    if (e.gainCrossfade && (!e.fadeActive || e.fadeDone)) {
        e.gainCrossfade = false;
        std::copy(e.lineLength, e.lineLength + LineCount, e.oldLineLength);
        std::copy(e.newGain, e.newGain + LineCount, e.oldGain);
        std::copy(e.newGain, e.newGain + LineCount, e.gain);
    }

    e.smoothChanges = true;
}
