// tessaron-render: renders audio files through an LV2 plug-in, loaded with
// lilv exactly as a host loads it; also the built-in demo and impulse
// responses. Every problem ends in one line on stderr and an exit status
// from Failure.h.
#include "CommandLine.h"
#include "Commands.h"
#include "Failure.h"
#include "Signals.h"

#include <cstdio>
#include <exception>
#include <new>

int main(int argc, char** argv) {
    using namespace render;
    installSignalHandlers();
    try {
        const auto options = parseCommandLine(argc, argv, TESSARON_URI);
        if (!options) return 0;  // --help, --version
        return runCommand(*options);
    } catch (const Failure& f) {
        std::fprintf(stderr, "tessaron-render: %s\n", f.message.c_str());
        return f.status;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "tessaron-render: out of memory\n");
        return ExitFailure;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tessaron-render: %s\n", e.what());
        return ExitFailure;
    }
}
