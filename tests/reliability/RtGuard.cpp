// Allocation, lock and I/O counter, loaded with LD_PRELOAD ahead of libc and
// libstdc++ so that every call the plug-in makes to these functions lands here
// first. A thread counts only while it is armed (rtguard_arm), which the test
// host does for exactly the span of one call into run, connect_port, activate
// or deactivate; allocations made by the test itself stay out of the figures.
//
// The counters are thread-local with the initial-exec TLS model: a lazily
// allocated TLS block would call malloc from inside malloc.
#include "tests/reliability/RtGuard.h"

#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>

extern "C" {
// glibc exports its allocator under these names too. Calling them gets memory without a symbol
// lookup and without landing in the wrappers below, which would count twice or recurse.
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

namespace {

// Each thread starts unarmed, so threads the test host did not arm forward their calls uncounted.
__attribute__((tls_model("initial-exec"))) thread_local bool armed = false;
// Indexed by RtGuardKind and zero at thread start. The total runs on over several armed spans
// until rtguard_reset.
__attribute__((tls_model("initial-exec"))) thread_local unsigned long counts[RtGuardKindCount];
// Points at a string literal passed to note, so recording a name copies nothing and allocates
// nothing.
__attribute__((tls_model("initial-exec"))) thread_local const char* firstName = nullptr;

// Runs inside malloc and the lock wrappers, so it may only touch thread-local data; a call to an
// intercepted function from here would count itself or recurse. The first name sticks: malloc
// followed by free leaves "malloc".
inline void note(RtGuardKind kind, const char* name) {
    if (armed) {
        ++counts[kind];
        if (firstName == nullptr) firstName = name;
    }
}

// The next definition of a symbol after this library, looked up once. dlsym
// may allocate, which is harmless: malloc here never calls dlsym.
template <typename Fn>
Fn next(const char* name) {
    // RTLD_NEXT skips this library in the search order; a default lookup could return the wrapper
    // itself and make it call itself for ever.
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// Checks nothing itself, so posix_memalign tests its alignment first. The blocks it returns go
// back through __libc_free like any others.
void* alignedOrNull(std::size_t alignment, std::size_t size) { return __libc_memalign(alignment, size); }

}  // namespace

extern "C" {

// A flag, not a depth: one arm(0) ends counting however many arm(1) came before. Counts are kept,
// so a host can arm around many short calls and read one sum at the end.
RTGUARD_API void rtguard_arm(int on) { armed = on != 0; }

// Clears the calling thread's figures only and leaves its armed state as it is.
RTGUARD_API void rtguard_reset(void) {
    for (unsigned long& c : counts) c = 0;
    firstName = nullptr;
}

// A kind outside 0 to RtGuardKindCount - 1 reads as 0 instead of indexing past the array.
RTGUARD_API unsigned long rtguard_count(int kind) { return kind >= 0 && kind < RtGuardKindCount ? counts[kind] : 0; }

RTGUARD_API const char* rtguard_first(void) { return firstName; }

void* malloc(std::size_t size) {
    note(RtGuardAlloc, "malloc");
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
    note(RtGuardAlloc, "calloc");
    return __libc_calloc(count, size);
}

// Counts once as an allocation, whether the block grows in place, moves or is released;
// RtGuardFree does not change.
void* realloc(void* p, std::size_t size) {
    note(RtGuardAlloc, "realloc");
    return __libc_realloc(p, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
    note(RtGuardAlloc, "aligned_alloc");
    return alignedOrNull(alignment, size);
}

void* memalign(std::size_t alignment, std::size_t size) {
    note(RtGuardAlloc, "memalign");
    return alignedOrNull(alignment, size);
}

// The call is counted before its arguments are checked, so a refused request counts as well.
// Failure is told by the return value, and *out is written only on success.
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    note(RtGuardAlloc, "posix_memalign");
    // A power of two shares no bit with its predecessor: 16 & 15 is 0 and passes, 24 & 23 is 16
    // and is refused. With 8-byte pointers, 4 fails the size test, as does 0.
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = alignedOrNull(alignment, size);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}

void* valloc(std::size_t size) {
    note(RtGuardAlloc, "valloc");
    return alignedOrNull(static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), size);
}

// free(nullptr) counts too, because the note comes before any look at the pointer.
void free(void* p) {
    note(RtGuardFree, "free");
    __libc_free(p);
}

// Taking a lock counts but releasing it does not: no unlock function is wrapped, so a lock and
// unlock pair adds 1.
int pthread_mutex_lock(pthread_mutex_t* m) {
    // Noted before the lookup, so that the lock's name is recorded ahead of anything the first
    // dlsym call may itself trigger. The other wrappers that use next keep this order.
    note(RtGuardLock, "pthread_mutex_lock");
    static const auto real = next<int (*)(pthread_mutex_t*)>("pthread_mutex_lock");
    return real(m);
}

// Counts the attempt, so a trylock that finds the mutex busy adds 1 as well.
int pthread_mutex_trylock(pthread_mutex_t* m) {
    note(RtGuardLock, "pthread_mutex_trylock");
    static const auto real = next<int (*)(pthread_mutex_t*)>("pthread_mutex_trylock");
    return real(m);
}

int pthread_rwlock_rdlock(pthread_rwlock_t* l) {
    note(RtGuardLock, "pthread_rwlock_rdlock");
    static const auto real = next<int (*)(pthread_rwlock_t*)>("pthread_rwlock_rdlock");
    return real(l);
}

int pthread_rwlock_wrlock(pthread_rwlock_t* l) {
    note(RtGuardLock, "pthread_rwlock_wrlock");
    static const auto real = next<int (*)(pthread_rwlock_t*)>("pthread_rwlock_wrlock");
    return real(l);
}

int pthread_spin_lock(pthread_spinlock_t* l) {
    note(RtGuardLock, "pthread_spin_lock");
    static const auto real = next<int (*)(pthread_spinlock_t*)>("pthread_spin_lock");
    return real(l);
}

// Counts whether or not the semaphore makes the caller wait.
int sem_wait(sem_t* s) {
    note(RtGuardLock, "sem_wait");
    static const auto real = next<int (*)(sem_t*)>("sem_wait");
    return real(s);
}

ssize_t write(int fd, const void* data, std::size_t size) {
    note(RtGuardIo, "write");
    static const auto real = next<ssize_t (*)(int, const void*, std::size_t)>("write");
    return real(fd, data, size);
}

std::size_t fwrite(const void* data, std::size_t size, std::size_t count, FILE* f) {
    note(RtGuardIo, "fwrite");
    static const auto real = next<std::size_t (*)(const void*, std::size_t, std::size_t, FILE*)>("fwrite");
    return real(data, size, count, f);
}

int fputs(const char* s, FILE* f) {
    note(RtGuardIo, "fputs");
    static const auto real = next<int (*)(const char*, FILE*)>("fputs");
    return real(s, f);
}

int puts(const char* s) {
    note(RtGuardIo, "puts");
    static const auto real = next<int (*)(const char*)>("puts");
    return real(s);
}

int vfprintf(FILE* f, const char* format, va_list args) {
    note(RtGuardIo, "vfprintf");
    static const auto real = next<int (*)(FILE*, const char*, va_list)>("vfprintf");
    return real(f, format, args);
}

// Variadic arguments cannot be passed on to another variadic function, so they are packed in a
// va_list for the next vfprintf. That lookup skips the vfprintf wrapper above, so the call counts
// once, as fprintf.
int fprintf(FILE* f, const char* format, ...) {
    note(RtGuardIo, "fprintf");
    static const auto real = next<int (*)(FILE*, const char*, va_list)>("vfprintf");
    va_list args;
    va_start(args, format);
    const int r = real(f, format, args);
    va_end(args);
    return r;
}

int printf(const char* format, ...) {
    note(RtGuardIo, "printf");
    // As in fprintf, the next vfprintf does the work; printf's implied stream is passed as stdout.
    static const auto real = next<int (*)(FILE*, const char*, va_list)>("vfprintf");
    va_list args;
    va_start(args, format);
    const int r = real(stdout, format, args);
    va_end(args);
    return r;
}

FILE* fopen(const char* path, const char* mode) {
    note(RtGuardIo, "fopen");
    static const auto real = next<FILE* (*)(const char*, const char*)>("fopen");
    return real(path, mode);
}

}  // extern "C"

// The C++ allocation functions go straight to libc's allocator rather than
// through malloc above, so one `new` counts once, as a new.
void* operator new(std::size_t size) {
    note(RtGuardNew, "operator new");
    // new must give a non-null pointer even for size 0, while malloc(0) may return null and would
    // look like a failure here. Hence at least one byte is requested.
    void* p = __libc_malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t size) {
    note(RtGuardNew, "operator new[]");
    void* p = __libc_malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
// The nothrow forms hand the allocator's null to the caller instead of throwing; noexcept would
// turn a throw into std::terminate.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    note(RtGuardNew, "operator new(nothrow)");
    return __libc_malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    note(RtGuardNew, "operator new[](nothrow)");
    return __libc_malloc(size == 0 ? 1 : size);
}
// The compiler picks the align_val_t forms for types aligned beyond the default for new, such as
// alignas(64) where that default is 16.
void* operator new(std::size_t size, std::align_val_t a) {
    note(RtGuardNew, "operator new(align)");
    void* p = alignedOrNull(static_cast<std::size_t>(a), size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t size, std::align_val_t a) {
    note(RtGuardNew, "operator new[](align)");
    void* p = alignedOrNull(static_cast<std::size_t>(a), size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    note(RtGuardNew, "operator new(align, nothrow)");
    return alignedOrNull(static_cast<std::size_t>(a), size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    note(RtGuardNew, "operator new[](align, nothrow)");
    return alignedOrNull(static_cast<std::size_t>(a), size == 0 ? 1 : size);
}

// Each operator new above takes its memory from __libc_malloc or __libc_memalign, so each delete
// must return it to __libc_free. Changing the source on one side means changing the other.
void operator delete(void* p) noexcept {
    note(RtGuardDelete, "operator delete");
    __libc_free(p);
}
void operator delete[](void* p) noexcept {
    note(RtGuardDelete, "operator delete[]");
    __libc_free(p);
}
// The size is ignored, since the allocator knows its blocks. The overload still needs its own
// definition, as the compiler may call it in place of the plain one.
void operator delete(void* p, std::size_t) noexcept {
    note(RtGuardDelete, "operator delete(sized)");
    __libc_free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    note(RtGuardDelete, "operator delete[](sized)");
    __libc_free(p);
}
// A new expression calls the nothrow deletes itself, when a constructor throws after a nothrow
// new.
void operator delete(void* p, const std::nothrow_t&) noexcept {
    note(RtGuardDelete, "operator delete(nothrow)");
    __libc_free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    note(RtGuardDelete, "operator delete[](nothrow)");
    __libc_free(p);
}
// No alignment is needed to release: __libc_free takes memalign blocks as they are.
void operator delete(void* p, std::align_val_t) noexcept {
    note(RtGuardDelete, "operator delete(align)");
    __libc_free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    note(RtGuardDelete, "operator delete[](align)");
    __libc_free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    note(RtGuardDelete, "operator delete(sized, align)");
    __libc_free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    note(RtGuardDelete, "operator delete[](sized, align)");
    __libc_free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    note(RtGuardDelete, "operator delete(align, nothrow)");
    __libc_free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    note(RtGuardDelete, "operator delete[](align, nothrow)");
    __libc_free(p);
}
