#pragma once

#include "run/Timeline.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace sensors {

// Where the kernel lists the DRM cards.
inline constexpr char kDrmRoot[] = "/sys/class/drm";

// The folder the program's runs read the sensors from: kDrmRoot, unless a
// test has pointed it elsewhere.
QString DrmRoot();
namespace testing {
// Lets tests give the program's runs a tree of their own, so that what they
// see does not depend on the machine's cards.
void SetDrmRoot(const QString& root);
} // namespace testing

// One value the kernel reports for a card: a temperature, a clock or the
// power drawn.
struct Channel {
    QString card; // "card0"
    QString name; // "card0 edge", from the file's label when it has one
    QString unit; // "°C", "MHz" or "W"
    QString path; // the hwmon input file; empty for one read through NVML
    double scale; // from the file's integer to the unit
    // Which of NVML's readings, for a channel read through NVML; -1 otherwise.
    int nvml = -1;
    QString pci = {}; // the card's PCI address, for NVML
};

class Nvml;

// Which card's sensors to read: the card at a PCI address ("0000:03:00.0"),
// none (an empty address: a device that is no card), or, without one, every
// DRM card.
using Watched = std::optional<QString>;

// The sensors of the watched DRM cards under a root laid out like
// /sys/class/drm: the kernel's hwmon files, and NVML for a card whose driver
// is NVIDIA's (or that has no DRM node at all). A card with no readable
// sensor is listed among the cards without sensors; it never yields a zero
// reading.
class GpuSensors {
public:
    explicit GpuSensors(const QString& root = QString::fromLatin1(kDrmRoot),
                        const Watched& card = std::nullopt);

    const std::vector<Channel>& Channels() const { return channels_; }
    // Cards found with no readable sensor file.
    const QStringList& CardsWithoutSensors() const { return bare_; }

    // One value per channel, in the channel's unit; empty where the file
    // could not be read or held no number.
    std::vector<std::optional<double>> Read() const;

    struct Reading {
        std::vector<std::optional<double>> values; // as Read()
        // The reasons the clock is held down now (Nvml::Throttling), where
        // a source reports them; 0 when it runs free.
        std::optional<std::uint64_t> throttle;
    };
    Reading ReadAll() const;
    // Whether any source here can tell a throttle.
    bool ReportsThrottling() const { return !throttlePci_.isEmpty(); }

private:
    std::vector<Channel> channels_;
    QStringList bare_;
    std::shared_ptr<Nvml> nvml_;
    QString throttlePci_;
};

// The clock held down during a run: when it began and why.
struct Throttle {
    double seconds = 0;
    std::uint64_t reasons = 0; // NVML's bits
    // "The card's clock was held down at 12.3 s: thermal (hardware)."
    QString Line() const;
};

// The samples of a run: for each channel, [seconds, value] pairs.
class SensorLog {
public:
    SensorLog() = default;
    explicit SensorLog(const GpuSensors& sensors);

    void Add(double seconds, const std::vector<std::optional<double>>& values);

    struct Series {
        Channel channel;
        // [seconds, value]: a run of any length keeps a few thousand samples
        // per channel, each the mean of its readings.
        run::PointSeries samples = run::PointSeries(run::PointSeries::Merge::Mean);
        std::optional<double> latest = std::nullopt;
    };
    const std::vector<Series>& AllSeries() const { return series_; }
    const QStringList& CardsWithoutSensors() const { return bare_; }

    // A reading of the throttle: each time the clock begins to be held
    // down, or held down for other reasons, is a throttle of the run.
    void AddThrottle(double seconds, std::optional<std::uint64_t> reasons);
    // The first kThrottlesKept throttles; all of them are counted.
    const std::vector<Throttle>& Throttles() const { return throttles_; }
    std::uint64_t ThrottleCount() const { return throttleCount_; }
    static constexpr std::size_t kThrottlesKept = 100;
    // The report's "throttling" object: the count and the throttles kept.
    QJsonObject ThrottleJson() const;

    // The report's "sensors" array: name, unit and [seconds, value] pairs for
    // each channel; a card with no sensors appears with the status
    // "no sensors" and no samples.
    QJsonArray ToJson() const;

    // The latest values for a progress line, for example
    // "card0 edge 64 °C · card0 sclk 1850 MHz · card0 PPT 182 W";
    // "no sensors" when no card has any.
    QString ProgressText() const;

private:
    std::vector<Series> series_;
    QStringList bare_;
    std::vector<Throttle> throttles_;
    std::uint64_t throttleCount_ = 0;
    std::uint64_t throttleNow_ = 0;
};

} // namespace sensors
