# Warnings for every target, and the optimisation flags of the
# signal-processing code (the floating-point rules are in FloatRules.cmake).
# No shipped build is tied to the local processor: wider paths are chosen at
# run time.
set(TESSARON_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wdouble-promotion)

function(tessaron_warnings target)
  target_compile_options(${target} PRIVATE ${TESSARON_WARNINGS})
  if(WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

function(tessaron_dsp_flags target)
  tessaron_warnings(${target})
  target_compile_options(${target} PRIVATE -O3)
  if(TESSARON_HAVE_TARGET_CLONES)
    target_compile_definitions(${target} PRIVATE TS_HAVE_TARGET_CLONES)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # Keep fixed 16-sample loops as loops, so they are vectorised whole
    # rather than peeled into scalar code first.
    target_compile_options(${target} PRIVATE --param=max-completely-peel-times=1)
  endif()
endfunction()
