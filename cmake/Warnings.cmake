# Compile flags of the signal-processing code.
#
# The output is compared sample by sample against the stated operation order,
# so no contraction of a * b + c into a fused multiply-add (std::fma is written
# where one is meant) and no fast-math. -march=native stays out of shipped
# builds: wider paths are chosen at run time.
set(TESSARON_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wdouble-promotion)

function(tessaron_warnings target)
  target_compile_options(${target} PRIVATE ${TESSARON_WARNINGS})
  if(WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

function(tessaron_dsp_flags target)
  tessaron_warnings(${target})
  target_compile_options(${target} PRIVATE -ffp-contract=off -fno-fast-math -O3)
endfunction()
