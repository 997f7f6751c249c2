# The same output bits whichever builds of the C maths functions glibc gives
# the process: the digest programs (DIGESTS: the shipped build, whose own
# dispatch still picks this processor's path, and the SSE2 build, which is
# what a processor without FMA runs) run with glibc told to ignore the
# processor's FMA and AVX2 (GLIBC_TUNABLES), so they get the maths builds a
# processor without them gets, must print the stored digests (GOLDEN,
# GOLDEN_WIDE, GOLDEN_WIDE_PORTS). PROBE prints which builds a process got; where
# masking changes nothing (a processor without FMA, another C library) there
# is no second build to compare and the check says so.
# Other tunables the environment sets are kept.
set(mask "glibc.cpu.hwcaps=-AVX2,-FMA,-FMA4")
if(NOT "$ENV{GLIBC_TUNABLES}" STREQUAL "")
  set(mask "$ENV{GLIBC_TUNABLES}:${mask}")
endif()
execute_process(COMMAND ${PROBE} OUTPUT_VARIABLE own RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROBE} failed (${rc})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env GLIBC_TUNABLES=${mask} ${PROBE} OUTPUT_VARIABLE masked
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROBE} with ${mask} failed (${rc})")
endif()
string(STRIP "${own}" own)
string(STRIP "${masked}" masked)
message(STATUS "maths functions: ${own}")
message(STATUS "with ${mask}: ${masked}")
if(own STREQUAL masked)
  message(STATUS "skip: the mask changes no maths function here (the process has the fallback builds "
                 "already, or this C library does not choose by processor)")
  return()
endif()
# The digest comparison of the instruction-set paths, in this environment.
set(ENV{GLIBC_TUNABLES} "${mask}")
set(PROGRAMS "${DIGESTS}")
set(ARGS "")
include(${CMAKE_CURRENT_LIST_DIR}/CompareDigests.cmake)
set(ARGS --wide)
set(GOLDEN "${GOLDEN_WIDE}")
include(${CMAKE_CURRENT_LIST_DIR}/CompareDigests.cmake)
set(ARGS --wide-ports)
set(GOLDEN "${GOLDEN_WIDE_PORTS}")
include(${CMAKE_CURRENT_LIST_DIR}/CompareDigests.cmake)
