// The allocation functions of a plug-in module, on the C library's malloc.
//
// The module's code is compiled without exceptions and allocates only
// through the non-throwing forms (a refused allocation fails the
// instantiation). The C++ runtime's own non-throwing forms wrap the throwing
// ones, which would pull in its exception machinery; linked statically, that
// machinery mallocs a 72 KB emergency pool when the module is loaded and
// never frees it, so every dlopen/dlclose of the module would leave one
// behind. Defined here, nothing of it is linked. The version script keeps
// these definitions local to the module: they neither replace the host's
// allocation functions nor are replaced by them.
//
// No throwing form is defined: module code that came to use one would link
// the runtime's, and the pool with it, which the load/unload cycle test
// (tests/reliability) reports as growth.
#include <cstdlib>
#include <new>

namespace {

void* allocate(std::size_t size) noexcept { return std::malloc(size == 0 ? 1 : size); }

// alignment: a power of two above the default new alignment (16 bytes).
void* allocateAligned(std::size_t size, std::align_val_t alignment) noexcept {
    void* p = nullptr;
    return posix_memalign(&p, static_cast<std::size_t>(alignment), size == 0 ? 1 : size) == 0 ? p : nullptr;
}

}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocateAligned(size, alignment);
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
