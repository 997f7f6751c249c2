// Every allocation an instance makes may fail: for each k, the k-th
// allocation of a build is refused, and the build must return null with
// nothing left allocated. Replaces the global allocation functions, so it
// runs as its own program.
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <new>

#include "plugin/ReverbPlugin.h"

namespace {

long armedCount = -1;  // allocations left before the refused one; -1: disarmed
long outstanding = 0;  // live allocations made while armed
long made = 0;         // allocations made while armed or counting
// While false, allocations and releases pass through untouched, so what static initialisers or the
// runtime allocate outside the measured stretch cannot shift the counts.
bool counting = false;

void* allocate(std::size_t size, std::size_t alignment) {
    if (counting) {
        // The count stays at 0 once reached, so with k = 2 two allocations succeed (2, 1, 0) and
        // the third and every later one is refused until main sets the count again. A refusal
        // leaves made and outstanding alone; -1 matches neither test and refuses nothing.
        if (armedCount == 0) return nullptr;
        if (armedCount > 0) --armedCount;
        ++made;
        ++outstanding;
    }
    void* p = nullptr;
    if (alignment <= alignof(std::max_align_t)) {
        // malloc(0) may return null, which the callers would take for a refusal, so an empty
        // request asks for one byte.
        p = std::malloc(size == 0 ? 1 : size);
    } else if (posix_memalign(&p, alignment, size == 0 ? 1 : size) != 0) {
        p = nullptr;
    }
    return p;
}

// free accepts memory from both malloc and posix_memalign, so one release serves every form of
// delete, and size and alignment can be ignored.
void release(void* p) {
    if (p == nullptr) return;
    if (counting) --outstanding;
    std::free(p);
}

}  // namespace

// Throwing forms turn the null from allocate into bad_alloc, while the nothrow forms pass it on;
// both draw on the same counters. An alignment of 0 selects the malloc path.
void* operator new(std::size_t n) {
    if (void* p = allocate(n, 0)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, 0); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) {
    if (void* p = allocate(n, static_cast<std::size_t>(a))) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) { return operator new(n, a); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(n, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }

int main() {
    int failures = 0;
    for (double rate : {48000.0, 44100.0}) {
        // How many allocations a successful build makes.
        counting = true;
        armedCount = -1;
        made = outstanding = 0;
        ReverbPlugin* p = ReverbPlugin::create(rate);
        // Read before destroy and before the loop below resets made; it sets the range of k. At k
        // = total nothing would be refused and the build would succeed.
        const long total = made;
        ReverbPlugin::destroy(p);
        if (p == nullptr || outstanding != 0) {
            std::printf("FAIL rate %.0f: build failed or leaked %ld\n", rate, outstanding);
            ++failures;
        }
        for (long k = 0; k < total; ++k) {
            armedCount = k;
            made = outstanding = 0;
            ReverbPlugin* q = ReverbPlugin::create(rate);
            // Checked before any destroy, so a nonzero balance comes from the failed build itself;
            // a negative one would mean more releases than allocations.
            if (q != nullptr || outstanding != 0) {
                std::printf("FAIL rate %.0f, refused allocation %ld: instance %p, %ld left allocated\n", rate, k,
                            static_cast<void*>(q), outstanding);
                ++failures;
                ReverbPlugin::destroy(q);
            }
        }
        counting = false;
        std::printf("rate %.0f: %ld allocations per build, each refused in turn\n", rate, total);
    }
    return failures == 0 ? 0 : 1;
}
