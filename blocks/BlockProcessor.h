// Per-line block processors: each transforms one block of one delay line's
// loop-tap signal in place. The engine calls them once per block through the
// base class, never once per sample.
#pragma once

#include <cstddef>

namespace ts {

template <std::size_t N>
class BlockProcessorBase {
public:
    static_assert(N % 4 == 0, "whole SIMD lanes");
    virtual ~BlockProcessorBase() = default;
    virtual void process(float* block) = 0;  // N floats, in place
    virtual void reset() = 0;                // forget the signal, keep the settings
};

}  // namespace ts
