// What every layer shares: the block size, and the build switches of the
// hot code (instruction-set dispatch, forced inlining, the work-skipping
// shortcuts).
#pragma once

#include <cstddef>

// The engine works in blocks of 16 consecutive samples, and only in whole ones.
inline constexpr std::size_t BlockSize = 16;
using Block = float[BlockSize];

#define TS_INLINE inline __attribute__((always_inline))

// Hot functions are built for several instruction sets and the widest one
// the processor has is picked when the plug-in is loaded (x86-64, where the
// toolchain resolves ifuncs: TS_HAVE_TARGET_CLONES comes from the configure
// check). Results are identical on every path; only the register width
// differs.
#if defined(__x86_64__) && defined(TS_HAVE_TARGET_CLONES) && !defined(TS_SINGLE_PATH)
#define TS_MULTIPATH __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
#define TS_MULTIPATH
#endif

// Code that every cycle runs, kept together in the library: after a host's
// other work each 4 KiB code page a cycle touches costs a TLB miss and a
// page walk, so the hot functions share a few pages instead of lying among
// construction, layout and parameter code. On a function with
// instruction-set clones the section takes the AVX2 and AVX-512 clones (the
// baseline clone stays in the ordinary text). Placement only: the code is
// the same.
#if defined(__ELF__) && defined(__GNUC__)
#define TS_HOT_CODE __attribute__((section(".text.hot.tessaron")))
#else
#define TS_HOT_CODE
#endif

// Built with TS_PLAIN_ORDER, every shortcut that skips work known to change
// nothing is off (resting smoothers are stepped, diffusers run per sample,
// processors run one after another), so a test can show the shortcuts
// change no output bit.
#if defined(TS_PLAIN_ORDER)
inline constexpr bool Shortcuts = false;
#else
inline constexpr bool Shortcuts = true;
#endif
