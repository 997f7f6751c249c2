// Signals that end the command remove the partial output first.
#pragma once

#include <signal.h>

namespace render {

// Installs handlers for every catchable signal whose default action ends the
// process (hang-up, interrupt, quit, termination, broken pipe, alarms, user
// signals, CPU limit, and the crash signals). A handler removes the file named
// by setCleanupPath, writes one line to stderr and ends the process with
// 128 + the signal number; a crash signal is re-raised after the removal, so
// it still ends the process as a crash. SIGXFSZ (file-size limit) is ignored,
// so an oversized write fails with EFBIG and is reported like a full disk.
void installSignalHandlers();

// The temporary file a signal must remove (null: none). The path is copied;
// the handler reads the copy only while it is complete.
void setCleanupPath(const char* path);

// Whether OUT is a stream, for the handler's message: a stream has been
// written up to the signal, a regular file not at all.
void setStreamingOutput(bool streaming);

// Blocks the handled signals while a finished file is renamed into place,
// so a signal cannot strike between the rename and the path being cleared.
class SignalsBlocked {
public:
    SignalsBlocked();
    ~SignalsBlocked();
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    sigset_t saved_;
};

}  // namespace render
