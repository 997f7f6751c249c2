#include "Signals.h"

#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>

namespace render {

namespace {

// Written by setCleanupPath on the main thread, read by the handler: the
// handler only trusts `cleanupPath` while `haveCleanupPath` is set, and the
// flag is cleared before the text changes.
char cleanupPath[PATH_MAX];
volatile sig_atomic_t haveCleanupPath = 0;
volatile sig_atomic_t streamingOutput = 0;

struct Handled {
    int number;
    const char* name;
    bool crash;  // re-raised with the default action after the clean-up
};
constexpr Handled HandledSignals[] = {
    {SIGHUP, "SIGHUP", false},   {SIGINT, "SIGINT", false},       {SIGQUIT, "SIGQUIT", false},
    {SIGTERM, "SIGTERM", false}, {SIGPIPE, "SIGPIPE", false},     {SIGALRM, "SIGALRM", false},
    {SIGUSR1, "SIGUSR1", false}, {SIGUSR2, "SIGUSR2", false},     {SIGVTALRM, "SIGVTALRM", false},
    {SIGPROF, "SIGPROF", false}, {SIGXCPU, "SIGXCPU", false},     {SIGPOLL, "SIGPOLL", false},
    {SIGPWR, "SIGPWR", false},   {SIGSTKFLT, "SIGSTKFLT", false}, {SIGABRT, "SIGABRT", true},
    {SIGSEGV, "SIGSEGV", true},  {SIGBUS, "SIGBUS", true},        {SIGFPE, "SIGFPE", true},
    {SIGILL, "SIGILL", true},    {SIGSYS, "SIGSYS", true},        {SIGTRAP, "SIGTRAP", true},
};

void say(const char* text) {
    const std::size_t n = std::strlen(text);
    ssize_t ignored = ::write(STDERR_FILENO, text, n);
    (void)ignored;
}

// Async-signal-safe only: unlink, write, _exit, signal, raise.
void onSignal(int number) {
    if (haveCleanupPath) ::unlink(cleanupPath);
    const Handled* h = nullptr;
    for (const Handled& s : HandledSignals)
        if (s.number == number) h = &s;
    say("tessaron-render: interrupted by ");
    say(h ? h->name : "a signal");
    say(streamingOutput ? "; the streamed output is incomplete\n" : "; no output written\n");
    if (h && h->crash) {
        ::signal(number, SIG_DFL);
        ::raise(number);
    }
    ::_exit(128 + number);
}

}  // namespace

void installSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (const Handled& s : HandledSignals) sigaddset(&action.sa_mask, s.number);
    // No SA_RESTART: nothing here relies on restarted calls, and the handler
    // ends the process anyway.
    action.sa_flags = 0;
    for (const Handled& s : HandledSignals) sigaction(s.number, &action, nullptr);
    ::signal(SIGXFSZ, SIG_IGN);
}

void setCleanupPath(const char* path) {
    haveCleanupPath = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (!path) return;
    std::strncpy(cleanupPath, path, sizeof cleanupPath - 1);
    cleanupPath[sizeof cleanupPath - 1] = '\0';
    std::atomic_signal_fence(std::memory_order_seq_cst);
    haveCleanupPath = 1;
}

void setStreamingOutput(bool streaming) { streamingOutput = streaming ? 1 : 0; }

SignalsBlocked::SignalsBlocked() {
    sigset_t all;
    sigemptyset(&all);
    for (const Handled& s : HandledSignals)
        if (!s.crash) sigaddset(&all, s.number);
    sigprocmask(SIG_BLOCK, &all, &saved_);
}

SignalsBlocked::~SignalsBlocked() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }

}  // namespace render
