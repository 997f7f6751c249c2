// The processor's floating-point mode for the span of one call from the host
// (instantiate, activate, run). Coefficients and audio are defined under
// round-to-nearest, so that mode is set whatever rounding the host runs
// with; run also flushes denormals, because a decaying reverb tail otherwise
// spends its last seconds in subnormal arithmetic at many times the cost.
// Every other bit stays as the caller set it, and the caller's whole state
// is restored on every path (destructor).
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

class FloatingPointScope {
public:
    enum Denormals { KeepCallers, FlushToZero };

#if defined(__aarch64__)
    // FPCR: RMode, bits 22-23 (00 = to nearest); FZ, bit 24.
    explicit FloatingPointScope(Denormals denormals) {
        asm volatile("mrs %0, fpcr" : "=r"(saved_));
        unsigned long long mode = saved_ & ~(3ull << 22);
        if (denormals == FlushToZero) mode |= 1ull << 24;
        asm volatile("msr fpcr, %0" ::"r"(mode));
    }
    ~FloatingPointScope() { asm volatile("msr fpcr, %0" ::"r"(saved_)); }

private:
    unsigned long long saved_;
#elif defined(__arm__) && defined(__ARM_FP)
    // FPSCR (VFP): RMode, bits 22-23 (00 = to nearest); FZ, bit 24. NEON
    // arithmetic flushes denormals whatever FZ says; VFP code follows it.
    explicit FloatingPointScope(Denormals denormals) {
        asm volatile("vmrs %0, fpscr" : "=r"(saved_));
        unsigned mode = saved_ & ~(3u << 22);
        if (denormals == FlushToZero) mode |= 1u << 24;
        asm volatile("vmsr fpscr, %0" ::"r"(mode));
    }
    ~FloatingPointScope() { asm volatile("vmsr fpscr, %0" ::"r"(saved_)); }

private:
    unsigned saved_;
#elif defined(__x86_64__) || defined(__i386__)
    // MXCSR: RC, bits 13-14 (00 = to nearest); FTZ, bit 15; DAZ, bit 6.
    explicit FloatingPointScope(Denormals denormals) : saved_(_mm_getcsr()) {
        unsigned mode = saved_ & ~0x6000u;
        if (denormals == FlushToZero) mode |= 0x8040u;
        _mm_setcsr(mode);
    }
    ~FloatingPointScope() { _mm_setcsr(saved_); }

private:
    unsigned saved_;
#else
#warning "no floating-point mode control on this target: the host's rounding mode applies and denormals are not flushed"
    explicit FloatingPointScope(Denormals) {}
#endif

public:
    FloatingPointScope(const FloatingPointScope&) = delete;
    FloatingPointScope& operator=(const FloatingPointScope&) = delete;
};
