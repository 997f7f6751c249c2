# Whether hot functions can be built for several x86-64 instruction sets and
# dispatched when the plug-in is loaded (target_clones). That needs the
# compiler to accept the attribute and the assembler, linker and C library to
# resolve the ifunc it becomes, so the check links a program, whatever the
# compiler's name. Without it every function has one portable path.
include(CheckCSourceCompiles)
set(TESSARON_HAVE_TARGET_CLONES OFF)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  set(CMAKE_REQUIRED_QUIET ON)
  check_c_source_compiles([[
__attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
int twice(int x) { return 2 * x; }
int main(void) { return twice(0); }
]] TESSARON_TARGET_CLONES_LINK)
  unset(CMAKE_REQUIRED_QUIET)
  set(TESSARON_HAVE_TARGET_CLONES ${TESSARON_TARGET_CLONES_LINK})
endif()
