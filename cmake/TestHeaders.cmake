# tessaron_test_headers(target): the GoogleTest header, parsed once for a test
# program of several sources instead of once in each (about 1.5 s of compile
# time a source, more under the sanitizers). Only for programs of several
# sources: for one source the precompiled header costs what it saves.
function(tessaron_test_headers target)
  target_precompile_headers(${target} PRIVATE <gtest/gtest.h>)
endfunction()
