#pragma once

#include "run/RunPlan.h"
#include "sensors/SensorSampler.h"

#include <QJsonArray>
#include <memory>

namespace sensors {

// The sensors beside a run: sampling starts when the observer is made and
// ends with the run; the current values go on the progress line, and the
// samples into the run's record as series for the chart.
class SensorObserver : public run::RunObserver {
public:
    explicit SensorObserver(const QString& root = DrmRoot());

    QString ProgressNote() override { return sampler_.ProgressText(); }
    void Finished(run::RunRecord& record) override;

    // The report's "sensors" array.
    QJsonArray Report() const { return sampler_.Log().ToJson(); }
    SensorSampler& Sampler() { return sampler_; }

    // The samples as the record's named series.
    static void AddSeries(const SensorLog& log, std::vector<run::Series>& series);

private:
    SensorSampler sampler_;
};

} // namespace sensors
