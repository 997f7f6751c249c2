// Interface of the LD_PRELOAD counter in RtGuard.cpp. The test host looks the
// functions up with dlsym, so a run without the preload is detected instead of
// passing with counts of zero.
#pragma once

#define RTGUARD_API __attribute__((visibility("default")))

enum RtGuardKind {
    RtGuardAlloc,   // malloc, calloc, realloc, aligned_alloc, memalign, posix_memalign, valloc
    RtGuardFree,    // free
    RtGuardNew,     // every operator new
    RtGuardDelete,  // every operator delete
    RtGuardLock,    // pthread mutex, rwlock and spin locks, sem_wait
    RtGuardIo,      // write, fwrite, fputs, puts, printf family, fopen
    RtGuardKindCount
};

extern "C" {
// Counting applies to the calling thread only, between arm(1) and arm(0).
void rtguard_arm(int on);
void rtguard_reset(void);
unsigned long rtguard_count(int kind);
// Name of the first counted function since the last reset, or null.
const char* rtguard_first(void);
}
