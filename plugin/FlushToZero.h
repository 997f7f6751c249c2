// Denormal flushing for the span of one run() call. A decaying reverb tail
// otherwise spends its last seconds in subnormal arithmetic at many times
// the cost. The caller's mode is restored on every path (destructor).
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

class FlushToZeroScope {
public:
#if defined(__aarch64__)
    FlushToZeroScope() {
        asm volatile("mrs %0, fpcr" : "=r"(saved_));
        asm volatile("msr fpcr, %0" ::"r"(saved_ | (1ull << 24)));  // FZ
    }
    ~FlushToZeroScope() { asm volatile("msr fpcr, %0" ::"r"(saved_)); }

private:
    unsigned long long saved_;
#elif defined(__x86_64__) || defined(__i386__)
    FlushToZeroScope() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | 0x8040u); }  // FTZ | DAZ
    ~FlushToZeroScope() { _mm_setcsr(saved_); }

private:
    unsigned saved_;
#else
    FlushToZeroScope() = default;  // no flush-to-zero control on this target
#endif

public:
    FlushToZeroScope(const FlushToZeroScope&) = delete;
    FlushToZeroScope& operator=(const FlushToZeroScope&) = delete;
};
