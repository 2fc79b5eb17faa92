#pragma once

#include <QJsonArray>
#include <QString>
#include <QStringList>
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
    QString path; // the hwmon input file
    double scale; // from the file's integer to the unit
};

// The sensors of every DRM card under a root laid out like /sys/class/drm.
// A card whose hwmon folders hold none of the files is listed among the cards
// without sensors; it never yields a zero reading.
class GpuSensors {
public:
    explicit GpuSensors(const QString& root = QString::fromLatin1(kDrmRoot));

    const std::vector<Channel>& Channels() const { return channels_; }
    // Cards found with no readable sensor file.
    const QStringList& CardsWithoutSensors() const { return bare_; }

    // One value per channel, in the channel's unit; empty where the file
    // could not be read or held no number.
    std::vector<std::optional<double>> Read() const;

private:
    std::vector<Channel> channels_;
    QStringList bare_;
};

// The samples of a run: for each channel, [seconds, value] pairs.
class SensorLog {
public:
    SensorLog() = default;
    explicit SensorLog(const GpuSensors& sensors);

    void Add(double seconds, const std::vector<std::optional<double>>& values);

    // A run of any length keeps at most this many samples per channel: past
    // it, neighbours merge in pairs into their mean, and later readings are
    // taken as many at a time.
    static constexpr std::size_t kMostSamples = 2048;

    struct Series {
        Channel channel;
        std::vector<std::pair<double, double>> samples = {};
        std::size_t perSample = 1; // readings in each sample
        std::size_t pending = 0;   // readings not yet in a sample
        double pendingSum = 0;
        std::optional<double> latest = std::nullopt;
    };
    const std::vector<Series>& AllSeries() const { return series_; }
    const QStringList& CardsWithoutSensors() const { return bare_; }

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
};

} // namespace sensors
