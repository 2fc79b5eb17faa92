#include "sensors/SensorObserver.h"

#include "run/RunRecord.h"

namespace sensors {

SensorObserver::SensorObserver(const QString& root) : sampler_(root) {}

void SensorObserver::Finished(run::RunRecord& record) {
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
}

} // namespace sensors
