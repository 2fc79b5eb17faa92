#pragma once

#include <cstdint>

namespace run {

// How long a wait has lasted in time the program ran. A process that was
// stopped (SIGSTOP, then SIGCONT) is not a hung card: the stretch between
// two looks in which it was continued is not counted. The clock is
// CLOCK_MONOTONIC, which stands still while the machine is suspended (where
// CLOCK_BOOTTIME would run on), so a suspend counts neither. Look often (at
// every slice of a wait): what is not counted is at most one look's stretch.
class RunningClock {
public:
    RunningClock();
    // Seconds counted since the clock was made.
    double Seconds();

private:
    std::int64_t last_;
    std::int64_t counted_ = 0;
    unsigned continues_;
};

// How many times the process was continued after a stop since start.
unsigned Continues();

} // namespace run
