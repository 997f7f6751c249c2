// Heap growth over repeated cycles of a host action (load a module, use it,
// unload it), in bytes per cycle, from the C library's own count of the
// bytes it has handed out and not had back.
//
// glibc counts the chunks held in its per-thread cache (tcache) as in use,
// which makes the count wander by a few kilobytes from one cycle to the next
// as the cache fills and drains; tests that use this set
// GLIBC_TUNABLES=glibc.malloc.tcache_count=0 for an exact count (then an
// unchanged heap reads 0 to within a few hundred bytes).
#pragma once

#include <malloc.h>

#include <cstddef>

namespace ts::test {

// Bytes handed out and not freed: the heap's chunks in use plus the chunks
// mapped on their own (large blocks bypass the heap).
inline std::size_t heapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

struct HeapGrowth {
    double bytesPerCycle = 0.0;
    bool ok = true;  // every cycle reported success
};

// Runs `warmUp` cycles first (whatever a first load builds once and keeps,
// in the C library and the loader, is not growth), then `cycles` measured
// ones. `cycle` returns false when its action failed, which ends the run.
template <class Cycle>
HeapGrowth heapGrowthPerCycle(int warmUp, int cycles, Cycle&& cycle) {
    HeapGrowth g;
    for (int i = 0; i < warmUp; ++i) {
        if (!cycle()) return {0.0, false};
    }
    const std::size_t before = heapInUse();
    for (int i = 0; i < cycles; ++i) {
        if (!cycle()) return {0.0, false};
    }
    const std::size_t after = heapInUse();
    g.bytesPerCycle = (static_cast<double>(after) - static_cast<double>(before)) / cycles;
    return g;
}

}  // namespace ts::test
