// Prints which implementation of each C maths function the plug-ins call
// (sincos, expf, exp2f, log2f, powf, tanf) this process was given: glibc picks
// one of several builds of each (with or without FMA, say) when it loads,
// from what the processor offers. One line, the functions' offsets inside
// libm; two runs print the same line exactly when they got the same builds.
#include <dlfcn.h>

#include <cstdio>
#include <initializer_list>

int main() {
    void* libm = dlopen("libm.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (libm == nullptr) libm = dlopen("libm.so.6", RTLD_NOW);
    if (libm == nullptr) {
        std::fprintf(stderr, "libm.so.6 cannot be opened\n");
        return 1;
    }
    for (const char* name : {"sincos", "expf", "exp2f", "log2f", "powf", "tanf"}) {
        void* address = dlsym(libm, name);
        Dl_info info{};
        if (address == nullptr || dladdr(address, &info) == 0) {
            std::fprintf(stderr, "%s not found in libm\n", name);
            return 1;
        }
        std::printf("%s+%tx ", name, static_cast<char*>(address) - static_cast<char*>(info.dli_fbase));
    }
    std::printf("\n");
    return 0;
}
