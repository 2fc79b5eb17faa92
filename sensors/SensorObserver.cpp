/*
 * Turns the sensor log into chart series when a run ends, adding one for each channel and then, if
 * the clock was held down, one of marks.
 */
#include "sensors/SensorObserver.h"

#include "run/RunRecord.h"

namespace sensors {

SensorObserver::SensorObserver(const QString& root) : sampler_(root) {}

void SensorObserver::Finished(run::RunRecord& record) {
    // Stopping first joins the sampling thread, so no reading can arrive after the log is copied.
    sampler_.Stop();
    AddSeries(sampler_.Log(), record.series);
}

void SensorObserver::AddSeries(const SensorLog& log, std::vector<run::Series>& series) {
    for (const SensorLog::Series& s : log.AllSeries()) {
        run::Series out{s.channel.name, s.channel.unit, {}};
        for (const auto& [seconds, value] : s.samples)
            out.samples.emplace_back(seconds, value);
        series.push_back(std::move(out));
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
