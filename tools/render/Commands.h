// The four things tessaron-render does, each from parsed options.
#pragma once

#include "CommandLine.h"

namespace render {

// Render IN to OUT, the demo, the impulse response, or the listing. Returns
// the exit status (0); throws Failure for anything that goes wrong.
int runCommand(const Options& options);

}  // namespace render
