#include "sensors/SensorSeries.h"

namespace sensors {

void AddSeries(const SensorLog& log, std::vector<run::Series>& series) {
    for (const SensorLog::Series& s : log.AllSeries()) {
        series.push_back(run::Series{s.channel.name, s.channel.unit, s.samples.Whole()});
    }
    // Each throttle is a mark on the chart where it began.
    if (!log.Throttles().empty()) {
        run::Series marks{QStringLiteral("Clock held down"), QString(), {}, true};
        for (const Throttle& t : log.Throttles())
            marks.samples.emplace_back(t.seconds, 0);
        series.push_back(std::move(marks));
    }
}

} // namespace sensors
