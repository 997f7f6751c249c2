# The same output bits whichever builds of the C maths functions glibc gives
# the process: the shipped digest program (DIGEST) run with glibc told to
# ignore the processor's FMA and AVX2 (GLIBC_TUNABLES), so it falls back to
# the builds a processor without them gets, must print the stored digests
# (GOLDEN, GOLDEN_WIDE). PROBE prints which builds a process got; where
# masking changes nothing (a processor without FMA, another C library) there
# is no second build to compare and the check says so.
set(mask "glibc.cpu.hwcaps=-AVX2,-FMA,-FMA4")
execute_process(COMMAND ${PROBE} OUTPUT_VARIABLE own RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROBE} failed (${rc})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env GLIBC_TUNABLES=${mask} ${PROBE} OUTPUT_VARIABLE masked)
string(STRIP "${own}" own)
string(STRIP "${masked}" masked)
message(STATUS "maths functions: ${own}")
message(STATUS "with ${mask}: ${masked}")
if(own STREQUAL masked)
  message(STATUS "skip: this processor and C library give one build of each maths function")
  return()
endif()
foreach(voicing classic wide)
  if(voicing STREQUAL "wide")
    set(args --wide)
    set(golden_file "${GOLDEN_WIDE}")
  else()
    set(args "")
    set(golden_file "${GOLDEN}")
  endif()
  file(STRINGS "${golden_file}" golden REGEX "^[0-9a-f]+$")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env GLIBC_TUNABLES=${mask} ${DIGEST} ${args}
                  OUTPUT_VARIABLE digest RESULT_VARIABLE rc)
  string(STRIP "${digest}" digest)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${DIGEST} ${args} failed (${rc})")
  endif()
  if(NOT digest STREQUAL golden)
    message(FATAL_ERROR "${voicing}: with the fallback maths functions the output is ${digest}, "
                        "the stored digest is ${golden} (${golden_file})")
  endif()
  message(STATUS "${voicing}: ${digest}, as stored")
endforeach()
