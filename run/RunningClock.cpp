/*
 * Measures how long a wait has lasted, leaving out stretches in which the process was stopped. A
 * SIGCONT handler bumps one process-wide counter, and each look at a clock compares it with the
 * value kept from the look before. The first clock made installs the handler, so earlier continues
 * are not counted.
 */
#include "run/RunningClock.h"

#include <atomic>
#include <csignal>
#include <ctime>
#include <mutex>
#include <signal.h>

namespace run {

namespace {

std::atomic<unsigned> g_continues{0};
struct sigaction g_previous {};

extern "C" void onContinue(int number, siginfo_t* info, void* context) {
    g_continues.fetch_add(1, std::memory_order_relaxed);
    // Another copy of this code (in a module) or another library may watch
    // SIGCONT too.
    if (g_previous.sa_flags & SA_SIGINFO) {
        if (g_previous.sa_sigaction)
            g_previous.sa_sigaction(number, info, context);
    } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
        g_previous.sa_handler(number);
    }
}

void watchContinues() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_sigaction = onContinue;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(SIGCONT, &action, &g_previous);
    });
}

std::int64_t monotonic() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

} // namespace

// The handler may interrupt a thread anywhere, so its counter must not need a lock.
static_assert(std::atomic<unsigned>::is_always_lock_free);

unsigned Continues() {
    return g_continues.load(std::memory_order_relaxed);
}

RunningClock::RunningClock() {
    watchContinues();
    last_ = monotonic();
    continues_ = Continues();
}

double RunningClock::Seconds(double longestStretch) {
    const std::int64_t now = monotonic();
    const unsigned continues = Continues();
    // A changed count drops the whole stretch. Otherwise the stretch is capped: with a limit of
    // 1.0, a look 3 s after the last adds 1 s. The infinite default never passes the comparison,
    // so infinity is not cast to an integer.
    if (continues == continues_)
        counted_ += double(now - last_) > longestStretch * 1e9 ? std::int64_t(longestStretch * 1e9)
                                                               : now - last_;
    continues_ = continues;
    last_ = now;
    return double(counted_) * 1e-9;
}

} // namespace run
