// How the render command reports a problem: one line and an exit status
// that tells the class of error apart.
#pragma once

#include <string>

namespace render {

// The command line cannot work as given: an unknown option, name or label,
// a value out of range, options that exclude each other, OUT naming the
// input, a format that cannot hold what was asked. Fixed by changing the
// command.
inline constexpr int ExitUsage = 2;
// The command line is fine but the work failed: a file that is missing,
// unreadable or not audio, a plug-in that is not installed or refuses to
// start, a write error (full disk, no permission), no memory.
inline constexpr int ExitFailure = 1;
// A signal stops the command with 128 + its number (130 for Ctrl-C).
inline constexpr int ExitSignalBase = 128;

struct Failure {
    std::string message;
    int status;
};

[[noreturn]] inline void fail(const std::string& message, int status = ExitFailure) { throw Failure{message, status}; }

}  // namespace render
