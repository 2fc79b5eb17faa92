/*
 * Gathers stop requests from signals and from the program into flags that a run polls through
 * Requested(). The two sources keep separate flags, so clearing the user's request leaves a
 * signal's standing.
 */
#include "run/StopSource.h"

#include <atomic>
#include <csignal>
#include <signal.h>
#include <unistd.h>

namespace run::stop {

namespace {
volatile std::sig_atomic_t g_signalled = 0;
volatile std::sig_atomic_t g_errors = 0;
std::atomic<bool> g_user{false};

extern "C" void onSignal(int number) {
    // SIGTERM and SIGHUP set g_signalled too, so a single SIGINT after either of them ends the
    // process here.
    if (number == SIGINT && g_signalled) {
        // The user asked twice: the report on disk is at most a checkpoint
        // behind and says "incomplete".
        static const char line[] = "\nquorrel: stopped at once; the report is as last saved.\n";
        // Only async-signal-safe calls are allowed in a handler, hence write and _exit rather than
        // stdio and exit.
        [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line, sizeof line - 1);
        ::_exit(g_errors ? 1 : 2);
    }
    g_signalled = 1;
}
} // namespace

void Install() {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (int number : {SIGINT, SIGTERM, SIGHUP})
        sigaction(number, &action, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

void Request() {
    g_user = true;
}

bool Requested() {
    return g_signalled != 0 || g_user;
}

void ClearUserRequest() {
    g_user = false;
}

void NoteErrors(bool found) {
    g_errors = found ? 1 : 0;
}

} // namespace run::stop
