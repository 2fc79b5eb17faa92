#pragma once

#include "sensors/GpuSensors.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace sensors {

// Reads the sensors once a second on a thread of its own, so that the
// samples keep coming while a test holds the main thread; the first sample is
// taken at once. Its times are seconds since `start`: a run's sampler is
// given the run's own start, so that a sample, a throttle line and the run's
// other times share one clock, however long the run took to get its sensors
// going. Stops when destroyed.
class SensorSampler {
public:
    explicit SensorSampler(
        const QString& root = QString::fromLatin1(kDrmRoot),
        std::chrono::milliseconds period = std::chrono::seconds(1),
        const Watched& card = std::nullopt,
        std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now());
    ~SensorSampler();
    SensorSampler(const SensorSampler&) = delete;
    SensorSampler& operator=(const SensorSampler&) = delete;

    // Ends the sampling; the log keeps what was read.
    void Stop();
    // A copy of the samples so far.
    SensorLog Log() const;
    // The latest values for a progress line.
    QString ProgressText() const;
    // The throttles from the n-th on (cheap: no copy of the samples).
    std::vector<Throttle> ThrottlesFrom(std::size_t n) const;

private:
    void run();

    GpuSensors sensors_;
    std::chrono::milliseconds period_;
    std::chrono::steady_clock::time_point start_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    SensorLog log_;
    std::thread thread_;
};

} // namespace sensors
