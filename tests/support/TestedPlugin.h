// Which plug-in of the bundle a shared suite drives. The host and reliability
// suites are voicing-agnostic: CTest registers each of them once for the
// classic voicing and once more, with TESSARON_TEST_URI set to its URI, for
// Tessaron Wide (tests/wide), so both run from one build of the sources.
// Without the variable the suite tests TESSARON_URI (a compile definition),
// the classic voicing. Header-only: the RealtimeSanitizer host is compiled on
// its own by a different compiler.
#pragma once

#include <cstdlib>

#ifndef TESSARON_URI
#error "TESSARON_URI must name the plug-in tested by default"
#endif

namespace ts::test {

inline const char* testedUri() {
    const char* uri = std::getenv("TESSARON_TEST_URI");
    return uri != nullptr && *uri != '\0' ? uri : TESSARON_URI;
}

}  // namespace ts::test
