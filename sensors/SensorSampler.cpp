#include "sensors/SensorSampler.h"

namespace sensors {

SensorSampler::SensorSampler(const QString& root, std::chrono::milliseconds period,
                             const Watched& card, std::chrono::steady_clock::time_point start)
    : sensors_(root, card), period_(period), start_(start), log_(sensors_) {
    // With nothing to read there is nothing to wait for.
    if (!sensors_.Channels().empty() || sensors_.ReportsThrottling())
        thread_ = std::thread([this] { run(); });
}

SensorSampler::~SensorSampler() {
    Stop();
}

void SensorSampler::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

SensorLog SensorSampler::Log() const {
    std::lock_guard lock(mutex_);
    return log_;
}

QString SensorSampler::ProgressText() const {
    std::lock_guard lock(mutex_);
    return log_.ProgressText();
}

std::vector<Throttle> SensorSampler::ThrottlesFrom(std::size_t n) const {
    std::lock_guard lock(mutex_);
    const auto& all = log_.Throttles();
    return n < all.size() ? std::vector<Throttle>(all.begin() + std::ptrdiff_t(n), all.end())
                          : std::vector<Throttle>{};
}

void SensorSampler::run() {
    // The first sample is taken at once; the others fall on whole periods
    // since the start, so that a slow read makes the series neither drift nor
    // bunch up, even when the start lies some way back.
    auto due = std::chrono::steady_clock::now();
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            if (wake_.wait_until(lock, due, [this] { return stopping_; }))
                return;
        }
        const GpuSensors::Reading reading = sensors_.ReadAll();
        const auto since = std::chrono::steady_clock::now() - start_;
        const double seconds = std::chrono::duration<double>(since).count();
        due = start_ + (since / period_ + 1) * period_;
        std::lock_guard lock(mutex_);
        log_.Add(seconds, reading.values);
        log_.AddThrottle(seconds, reading.throttle);
    }
}

} // namespace sensors
