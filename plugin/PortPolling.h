// Reading one control port, the same for the shared table and a voicing's
// own ports: NaN is skipped (the parameter keeps its value), anything else,
// infinities included, is clamped to the row's range, and a value equal to
// the one last applied is not applied again.
#pragma once

#include <cstdint>
#include <cstring>

#include "blocks/Platform.h"

namespace port_polling {

// A NaN has magnitude bits above those of infinity.
TS_INLINE bool isNan(float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return (bits & 0x7FFFFFFFu) > 0x7F800000u;
}

// True when `v` is to be applied, with its clamped value in `applied`; the
// cache (last, seen) then holds it.
TS_INLINE bool changed(float v, float minimum, float maximum, float& last, bool& seen, float& applied) {
    if (isNan(v)) return false;
    const float c = v < minimum ? minimum : (v > maximum ? maximum : v);
    if (seen && last == c) return false;
    seen = true;
    last = c;
    applied = c;
    return true;
}

}  // namespace port_polling
