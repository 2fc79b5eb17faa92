/*
 * Finds what can be read from the graphics cards, reads it on demand and logs it over time. The
 * GpuSensors constructor fixes the list of channels, each backed either by a hwmon file or by a
 * place in NVML's readings. ReadAll returns one value per channel in that same order, and
 * SensorLog keeps one series per channel in that order too, so values and series are matched by
 * position alone. A reading that fails is an empty optional all the way through, never a zero.
 */
#include "sensors/GpuSensors.h"

#include "sensors/DrmCards.h"
#include "sensors/Nvml.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>

namespace sensors {

namespace {

// Folder entries in natural order (card2 before card10), so the report lists
// cards and channels the same way on every run.
QStringList sortedEntries(const QDir& dir, const QStringList& patterns, QDir::Filters filters) {
    QStringList names = dir.entryList(patterns, filters);
    QCollator collator;
    collator.setNumericMode(true);
    std::sort(names.begin(), names.end(), collator);
    return names;
}

// Takes whole numbers only. A file that cannot be opened, is empty or holds other text gives no
// value, which callers must keep apart from a real 0.
std::optional<double> readNumber(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool ok = false;
    const qlonglong value = file.readLine(64).trimmed().toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return static_cast<double>(value);
}

QString readLabel(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readLine(128)).trimmed();
}

// The first capture of input is the stem shared by a sensor's files: temp1_input gives temp1,
// whose name is looked for in temp1_label. A raw value times scale is in unit: 45000 * 1e-3 = 45
// °C.
struct Kind {
    QRegularExpression input;
    const char* unit;
    double scale;
};

// The inputs this program reads, each with its unit and the kernel's scale:
// millidegrees Celsius, hertz and microwatts.
const std::vector<Kind>& kinds() {
    static const std::vector<Kind> k = {
        {QRegularExpression(QStringLiteral("^(temp\\d+)_input$")), "°C", 1e-3},
        {QRegularExpression(QStringLiteral("^(freq\\d+)_input$")), "MHz", 1e-6},
        {QRegularExpression(QStringLiteral("^(power1)_average$")), "W", 1e-6},
    };
    return k;
}

} // namespace

namespace {
QString& drmRoot() {
    static QString root = QString::fromLatin1(kDrmRoot);
    return root;
}
} // namespace

QString DrmRoot() {
    return drmRoot();
}

// Reaches only later calls of DrmRoot; a GpuSensors already built keeps the file paths it found.
void testing::SetDrmRoot(const QString& root) {
    drmRoot() = root;
}

namespace {

// NVML's readings as channels: the reading's place in nvmlValues(), its
// label and unit.
struct NvmlChannel {
    const char* label;
    const char* unit;
};
constexpr NvmlChannel kNvmlChannels[] = {
    {"GPU", "°C"}, {"core", "MHz"}, {"memory", "MHz"}, {"power", "W"}, {"fan", "%"}};

// Must keep the order and length of kNvmlChannels: the constructor uses a position in this list to
// index that table, and stores it in the channel so that ReadAll can find the value again. A new
// reading goes into both at the same place.
std::vector<std::optional<double>> nvmlValues(const Nvml::Reading& r) {
    return {r.temperature, r.coreClock, r.memoryClock, r.power, r.fan};
}

} // namespace

// Without a watched address every card is taken. With one that does not parse as a PCI address,
// pci is empty, no card matches and the NVML fallback at the end is skipped too, so the object
// ends up with no channels and no bare cards.
GpuSensors::GpuSensors(const QString& root, const Watched& watched) {
    const QDir drm(root);
    const std::vector<DrmCard> cards = DrmCards(root);
    const QString pci = watched ? NormalPciAddress(*watched) : QString();
    // NVML is tried for the card asked for, or for each card of NVIDIA's
    // driver, only once one is met.
    bool nvmlTried = false;
    const auto addNvml = [&](const QString& name, const QString& address) {
        if (!nvmlTried) {
            nvmlTried = true;
            nvml_ = Nvml::Load();
        }
        if (!nvml_ || address.isEmpty() || !nvml_->Describe(address))
            return;
        const Nvml::Reading now = nvml_->Read(address);
        const auto values = nvmlValues(now);
        // Only readings the card gives now become channels. One that fails later keeps its channel
        // and yields an empty value. The path stays empty, because ReadAll goes by the index i for
        // these.
        for (std::size_t i = 0; i < values.size(); ++i)
            if (values[i])
                channels_.push_back({name, name + QLatin1Char(' ') + kNvmlChannels[i].label,
                                     QString::fromUtf8(kNvmlChannels[i].unit), QString(), 1.0,
                                     int(i), address});
        // Only one card is followed for throttling: the first one met that reports reasons at all.
        if (now.throttleReasons && throttlePci_.isEmpty())
            throttlePci_ = address;
    };
    bool found = false;
    for (const DrmCard& drmCard : cards) {
        const QString& card = drmCard.card;
        if (watched && (pci.isEmpty() || drmCard.pci != pci))
            continue;
        found = true;
        const QDir hwmonRoot(drm.filePath(card + QStringLiteral("/device/hwmon")));
        // The channel count before this card. If it has not grown, the card gave nothing: a
        // watched card is then tried through NVML whatever its driver, and a card still without
        // channels is listed as bare.
        const std::size_t before = channels_.size();
        for (const QString& hwmon : sortedEntries(hwmonRoot, {QStringLiteral("hwmon*")},
                                                  QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QDir dir(hwmonRoot.filePath(hwmon));
            for (const Kind& kind : kinds()) {
                for (const QString& file : sortedEntries(dir, {}, QDir::Files)) {
                    const auto match = kind.input.match(file);
                    if (!match.hasMatch())
                        continue;
                    const QString path = dir.filePath(file);
                    // A file the kernel lists but cannot answer (a sleeping
                    // card) is no sensor, rather than a zero.
                    if (!readNumber(path))
                        continue;
                    const QString stem = match.captured(1);
                    QString label = readLabel(dir.filePath(stem + QStringLiteral("_label")));
                    if (label.isEmpty())
                        label = stem;
                    channels_.push_back({card, card + QLatin1Char(' ') + label,
                                         QString::fromUtf8(kind.unit), path, kind.scale});
                }
            }
        }
        // NVIDIA's driver has no hwmon; its library reads the card.
        if (drmCard.driver == QLatin1String("nvidia") || (watched && channels_.size() == before))
            addNvml(card, drmCard.pci);
        if (channels_.size() == before)
            bare_ << card;
    }
    // A card without a DRM node (NVIDIA's driver without its modesetting
    // part) is still one NVML can read.
    if (watched && !pci.isEmpty() && !found) {
        // There is no card name to use, so the address serves as name too. No card matched, so
        // channels_ was empty before this call and the test below speaks for this card alone.
        addNvml(pci, pci);
        if (channels_.empty())
            bare_ << pci;
    }
}

std::vector<std::optional<double>> GpuSensors::Read() const {
    return ReadAll().values;
}

// The result has exactly one entry per channel, in the order of channels_, with an empty one where
// a reading failed. Skipping a failed channel instead would shift all later values onto the wrong
// series.
GpuSensors::Reading GpuSensors::ReadAll() const {
    Reading reading;
    reading.values.reserve(channels_.size());
    // One NVML reading per card serves all its channels.
    QString readPci;
    std::vector<std::optional<double>> nvmlNow;
    for (const Channel& c : channels_) {
        if (c.nvml >= 0) {
            // Works because the constructor adds a card's NVML channels one after another: only
            // the last address read is remembered. nvml_ cannot be null here, as such a channel is
            // made only after the library has loaded and described the card.
            if (readPci != c.pci) {
                readPci = c.pci;
                const Nvml::Reading r = nvml_->Read(c.pci);
                nvmlNow = nvmlValues(r);
                if (c.pci == throttlePci_ && r.throttleReasons)
                    reading.throttle = Nvml::Throttling(*r.throttleReasons);
            }
            reading.values.push_back(nvmlNow[std::size_t(c.nvml)]);
            continue;
        }
        // A card may have gone to sleep since the channel was made; its file then gives no value.
        const auto raw = readNumber(c.path);
        reading.values.push_back(raw ? std::optional<double>(*raw * c.scale) : std::nullopt);
    }
    // A card can report throttle reasons and none of the five readings. It then has no channel to
    // trigger a read in the loop, and its reasons are fetched here.
    if (!throttlePci_.isEmpty() && readPci != throttlePci_)
        if (const auto reasons = nvml_->Read(throttlePci_).throttleReasons)
            reading.throttle = Nvml::Throttling(*reasons);
    return reading;
}

QString Throttle::Line() const {
    return QStringLiteral("The card's clock was held down at %1 s: %2.")
        .arg(seconds, 0, 'f', 1)
        .arg(Nvml::ThrottleNames(reasons).join(QStringLiteral(", ")));
}

// Counts beginnings, not readings. Starting from no reasons, the bits 4, 6, 2, 0, 2 count three: 4
// appears, 2 joins it, and 2 comes back after a gap. A missing reading changes nothing, so it does
// not end a throttle that is under way.
void SensorLog::AddThrottle(double seconds, std::optional<std::uint64_t> reasons) {
    if (!reasons)
        return;
    // A throttle begins when a reason appears that was not there before.
    const std::uint64_t fresh = *reasons & ~throttleNow_;
    // Stored before the early return, so that a reason that went away is forgotten and counts
    // again when it returns.
    throttleNow_ = *reasons;
    if (fresh == 0)
        return;
    // The count goes on after the list is full, so the count in the report can be larger than its
    // list. An entry holds all reasons active at that moment, not just the fresh ones.
    ++throttleCount_;
    if (throttles_.size() < kThrottlesKept)
        throttles_.push_back({seconds, *reasons});
}

QJsonObject SensorLog::ThrottleJson() const {
    QJsonArray list;
    for (const Throttle& t : throttles_)
        list.append(QJsonObject{{QStringLiteral("seconds"), t.seconds},
                                {QStringLiteral("reasons"),
                                 QJsonArray::fromStringList(Nvml::ThrottleNames(t.reasons))}});
    return QJsonObject{{QStringLiteral("count"), static_cast<double>(throttleCount_)},
                       {QStringLiteral("list"), list}};
}

// Series are made in channel order and none is added later; Add depends on that to match values by
// index.
SensorLog::SensorLog(const GpuSensors& sensors) : bare_(sensors.CardsWithoutSensors()) {
    for (const Channel& c : sensors.Channels())
        series_.push_back(Series{.channel = c});
}

// Expects values in the order ReadAll gives them. An empty value adds no sample and leaves latest
// as it was, so the progress text goes on showing the last known reading.
void SensorLog::Add(double seconds, const std::vector<std::optional<double>>& values) {
    const std::size_t n = std::min(values.size(), series_.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (!values[i])
            continue;
        Series& s = series_[i];
        s.latest = *values[i];
        s.samples.Add(seconds, *values[i]);
    }
}

QJsonArray SensorLog::ToJson() const {
    QJsonArray out;
    for (const Series& s : series_) {
        QJsonArray samples;
        for (const QPointF& p : s.samples.Whole())
            samples.append(QJsonArray{p.x(), p.y()});
        out.append(QJsonObject{{QStringLiteral("name"), s.channel.name},
                               {QStringLiteral("unit"), s.channel.unit},
                               {QStringLiteral("samples"), samples}});
    }
    // Cards without channels still get an entry, with a status and an empty sample list, so the
    // report shows that they were seen.
    for (const QString& card : bare_)
        out.append(QJsonObject{{QStringLiteral("name"), card},
                               {QStringLiteral("status"), QStringLiteral("no sensors")},
                               {QStringLiteral("samples"), QJsonArray()}});
    return out;
}

QString SensorLog::ProgressText() const {
    QStringList parts;
    for (const Series& s : series_) {
        if (!s.latest)
            continue;
        // Watts get one decimal, other units none, and a percent sign follows its number without a
        // space: "card0 power 35.2 W", "card0 fan 40%".
        parts << QStringLiteral("%1 %2%3%4")
                     .arg(s.channel.name)
                     .arg(*s.latest, 0, 'f', s.channel.unit == "W" ? 1 : 0)
                     .arg(s.channel.unit == "%" ? QString() : QStringLiteral(" "))
                     .arg(s.channel.unit);
    }
    // Also the answer while channels exist but none has given a value yet.
    return parts.isEmpty() ? QStringLiteral("no sensors") : parts.join(QStringLiteral(" · "));
}

} // namespace sensors
