#pragma once

#include "run/RunRecord.h"
#include "sensors/SensorSampler.h"

#include <vector>

namespace sensors {

// The samples as a run record's named series, for the chart: one series a
// channel, and the throttles as marks where each began.
void AddSeries(const SensorLog& log, std::vector<run::Series>& series);

} // namespace sensors
