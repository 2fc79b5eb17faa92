#pragma once

#include <cstdint>
#include <limits>

namespace run {

// How long a wait has lasted in time the program ran. A process that was
// stopped (SIGSTOP, then SIGCONT) is not a hung card: the stretch between
// two looks in which it was continued is not counted. The clock is
// CLOCK_MONOTONIC, which stands still while the machine is suspended (where
// CLOCK_BOOTTIME would run on), so a suspend counts neither. Look often (at
// every slice of a wait): what is not counted is at most one look's stretch.
//
// The continue is seen by a signal handler, which the kernel may run on
// another thread a moment after this one is running again. A wait therefore
// also says how long one of its stretches can really last: a thread that
// asked to sleep for a 50 ms slice and came back seconds later was not
// running (stopped, or starved of the processor), and the card is not blamed
// for more than the longest stretch.
// The longest stretch a wait of slices of some 50 ms counts between two looks.
inline constexpr double kLongestWaitStretch = 1.0;

class RunningClock {
public:
    RunningClock();
    // Seconds counted since the clock was made; of the stretch since the last
    // look, at most `longestStretch` seconds.
    double Seconds(double longestStretch = std::numeric_limits<double>::infinity());

private:
    std::int64_t last_;
    std::int64_t counted_ = 0;
    unsigned continues_;
};

// How many times the process was continued after a stop since start.
unsigned Continues();

} // namespace run
