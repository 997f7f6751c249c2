#pragma once

// Hot functions are built for several instruction sets and the widest one
// the processor has is picked when the plug-in is loaded (GCC on x86-64).
// Results are identical on every path; only the register width differs.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(TS_SINGLE_PATH)
#define TS_MULTIPATH __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
#define TS_MULTIPATH
#endif
