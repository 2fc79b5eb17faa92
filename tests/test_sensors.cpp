// The GPU sensors against small trees laid out like /sys/class/drm.
#include "run/RunRecord.h"
#include "run/Timeline.h"
#include "sensors/GpuSensors.h"
#include "sensors/Nvml.h"
#include "sensors/SensorSampler.h"
#include "sensors/SensorSeries.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Creates the parent folders, then replaces the file's text, so a test can call it again to change
// a reading. The QFile closes on return, which flushes the text before a sensor reads it. By
// default a failed QVERIFY leaves only this helper: the test is marked as failed, but its caller
// runs on.
void writeFile(const QString& path, const QByteArray& text) {
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    f.write(text);
}

// card0: a card with every kind of sensor, labelled and not; card1: a hwmon
// folder with no inputs; card2: no hwmon at all; card0-DP-1: a connector, not
// a card. card10 sorts after card2.
struct Fixture {
    QTemporaryDir dir;
    // Ends in a slash, so file names are appended directly.
    QString hw0() const { return dir.filePath("card0/device/hwmon/hwmon3/"); }
    Fixture() {
        writeFile(hw0() + "name", "amdgpu\n");
        // Temperatures are in thousandths of a degree: 45000 is read as 45 °C.
        writeFile(hw0() + "temp1_input", "45000\n");
        writeFile(hw0() + "temp1_label", "edge\n");
        writeFile(hw0() + "temp2_input", "51250\n"); // no label
        // Text that is not a number gives no channel: the expected names go from temp2 straight to
        // sclk.
        writeFile(hw0() + "temp3_input", "N/A\n");   // the kernel could not answer
        // Clocks are in hertz and shown in MHz, so 1800000000 becomes 1800.
        writeFile(hw0() + "freq1_input", "1800000000\n");
        writeFile(hw0() + "freq1_label", "sclk\n");
        writeFile(hw0() + "freq2_input", "1000000000\n");
        writeFile(hw0() + "freq2_label", "mclk\n");
        // Power is in microwatts: 150500000 becomes 150.5 W. The cap beside it is a limit, not a
        // reading, and gives no channel.
        writeFile(hw0() + "power1_average", "150500000\n");
        writeFile(hw0() + "power1_cap", "200000000\n");
        writeFile(dir.filePath("card1/device/hwmon/hwmon4/name"), "nouveau\n");
        QVERIFY(QDir().mkpath(dir.filePath("card2/device")));
        writeFile(dir.filePath("card0-DP-1/status"), "connected\n");
        writeFile(dir.filePath("card10/device/hwmon/hwmon0/temp1_input"), "30000\n");
    }
};

// Two cards as the kernel shows them on a desktop with an NVIDIA card beside
// an AMD one: card0 (amdgpu, 0000:0a:00.0) with hwmon, card1 (nvidia,
// 0000:03:00.0) without, and card2 (amdgpu, 0000:0b:00.0), a second AMD card.
struct TwoCards {
    QTemporaryDir dir;
    QString hw(int card) const {
        // Both places marked %1 take the card number, so card 2 gets card2/device/hwmon/hwmon2/.
        return dir.filePath(QStringLiteral("card%1/device/hwmon/hwmon%1/").arg(card));
    }
    // Writes the uevent file that ties a card to its driver and PCI address. PCI_ID is the same
    // for all three cards, so only the driver and the address tell them apart.
    void card(int n, const char* driver, const char* pci) {
        writeFile(dir.filePath(QStringLiteral("card%1/device/uevent").arg(n)),
                  QByteArray("DRIVER=") + driver + "\nPCI_ID=1002:73BF\nPCI_SLOT_NAME=" + pci +
                      "\n");
    }
    TwoCards() {
        card(0, "amdgpu", "0000:0a:00.0");
        writeFile(hw(0) + "temp1_input", "45000\n");
        writeFile(hw(0) + "temp1_label", "edge\n");
        card(1, "nvidia", "0000:03:00.0");
        card(2, "amdgpu", "0000:0b:00.0");
        writeFile(hw(2) + "temp1_input", "61000\n");
        writeFile(hw(2) + "freq1_input", "2100000000\n");
        writeFile(hw(2) + "freq1_label", "sclk\n");
    }
};

// Joins name and unit, as in "card0 edge [°C]", so one list comparison checks the names, the units
// and the order of the channels.
QStringList namesOf(const sensors::GpuSensors& s) {
    QStringList names;
    for (const auto& c : s.Channels())
        names << c.name + " [" + c.unit + "]";
    return names;
}

} // namespace

// Tests the path of a reading: GpuSensors finds the channels and reads them, SensorLog or the
// sampler collects the readings over time, and the log turns them into JSON, a progress line and
// chart series. Each test builds its own temporary tree, so rewriting or removing a sensor file
// affects no other test.
class SensorsTest : public QObject {
    Q_OBJECT

private slots:
    void fixtureTreeGivesEveryChannelInItsUnit() {
        Fixture f;
        sensors::GpuSensors s(f.dir.path());
        // A labelled sensor takes its label as its name; one without takes the start of its file
        // name, such as temp2 or power1. Within card0 the order is temperatures, clocks, power.
        QCOMPARE(namesOf(s),
                 (QStringList{"card0 edge [°C]", "card0 temp2 [°C]", "card0 sclk [MHz]",
                              "card0 mclk [MHz]", "card0 power1 [W]", "card10 temp1 [°C]"}));
        QCOMPARE(s.CardsWithoutSensors(), (QStringList{"card1", "card2"}));
        const auto values = s.Read();
        // Read() gives one entry per channel, in the order of Channels(), so index i means the
        // same sensor in both.
        QCOMPARE(values.size(), std::size_t(6));
        const std::vector<double> expected = {45.0, 51.25, 1800.0, 1000.0, 150.5, 30.0};
        for (std::size_t i = 0; i < expected.size(); ++i) {
            QVERIFY(values[i].has_value());
            QCOMPARE(*values[i], expected[i]);
        }
    }

    void samplesGoToTheReportAndTheProgressLine() {
        Fixture f;
        sensors::GpuSensors s(f.dir.path());
        sensors::SensorLog log(s);
        log.Add(0.0, s.Read());
        writeFile(f.hw0() + "temp1_input", "47500\n");
        // A sensor that stops answering gives no sample, not a zero.
        QVERIFY(QFile::remove(f.hw0() + "power1_average"));
        // The removed sensor keeps its place in the list with an empty value, so the readings
        // after it still go to their own channels.
        log.Add(1.0, s.Read());

        const QJsonArray json = log.ToJson();
        // Six channels come first, then one entry for each of the two cards without sensors, at 6
        // and 7.
        QCOMPARE(json.size(), 8);
        const QJsonObject edge = json[0].toObject();
        QCOMPARE(edge["name"].toString(), QStringLiteral("card0 edge"));
        QCOMPARE(edge["unit"].toString(), QStringLiteral("°C"));
        // A sample is a pair of seconds and value: 45000 at 0 s and 47500 at 1 s give [0,45] and
        // [1,47.5].
        QCOMPARE(QJsonDocument(edge["samples"].toArray()).toJson(QJsonDocument::Compact),
                 QByteArray("[[0,45],[1,47.5]]"));
        const QJsonObject power = json[4].toObject();
        QCOMPARE(power["name"].toString(), QStringLiteral("card0 power1"));
        QCOMPARE(QJsonDocument(power["samples"].toArray()).toJson(QJsonDocument::Compact),
                 QByteArray("[[0,150.5]]"));
        for (int i : {6, 7}) {
            const QJsonObject bare = json[i].toObject();
            QCOMPARE(bare["name"].toString(), i == 6 ? QStringLiteral("card1") : "card2");
            QCOMPARE(bare["status"].toString(), QStringLiteral("no sensors"));
            QVERIFY(bare["samples"].toArray().isEmpty());
            QVERIFY(!bare.contains("unit"));
        }
        // Shows each sensor's last known value, so power1 still reads 150.5 W from 0 s although
        // its file is gone. Temperatures are rounded to whole degrees: 47.5 becomes 48 and 51.25
        // becomes 51.
        QCOMPARE(log.ProgressText(),
                 QStringLiteral("card0 edge 48 °C · card0 temp2 51 °C · card0 sclk 1800 MHz · "
                                "card0 mclk 1000 MHz · card0 power1 150.5 W · card10 temp1 30 °C"));
    }

    void emptyTreeHasNoSensors_data() {
        QTest::addColumn<QString>("layout");
        QTest::newRow("no folder at all") << QString();
        QTest::newRow("no card") << QStringLiteral("version");
        QTest::newRow("card without hwmon") << QStringLiteral("card0/device/vendor");
    }
    void emptyTreeHasNoSensors() {
        QFETCH(QString, layout);
        QTemporaryDir dir;
        // The first row points at a folder that is never created; the other rows use the real one,
        // with a single file in it.
        const QString root = layout.isEmpty() ? dir.filePath("missing") : dir.path();
        if (!layout.isEmpty())
            writeFile(dir.filePath(layout), "0x1002\n");
        sensors::SensorSampler sampler(root, std::chrono::milliseconds(10));
        sensors::GpuSensors s(root);
        QVERIFY(s.Channels().empty());
        QVERIFY(s.Read().empty());
        QCOMPARE(sampler.ProgressText(), QStringLiteral("no sensors"));
        sampler.Stop();
        // The log may hold an entry for a card without sensors, but none with samples. An empty
        // array passes too.
        for (const auto& entry : sampler.Log().ToJson()) {
            const QJsonObject o = entry.toObject();
            QCOMPARE(o["status"].toString(), QStringLiteral("no sensors"));
            QVERIFY(o["samples"].toArray().isEmpty());
        }
    }

    // The tested card's readings are the only ones, however it is named.
    void onlyTheWatchedCardIsRead_data() {
        QTest::addColumn<QString>("card");
        QTest::addColumn<QStringList>("channels");
        QTest::addColumn<QStringList>("bare");
        QTest::addColumn<QList<double>>("values");
        QTest::newRow("long address")
            << "0000:0b:00.0" << QStringList{"card2 temp1 [°C]", "card2 sclk [MHz]"}
            << QStringList{} << QList<double>{61, 2100};
        // The domain may be left out and the case may differ: 0A:00.0 finds the card at
        // 0000:0a:00.0.
        QTest::newRow("short address, upper case")
            << "0A:00.0" << QStringList{"card0 edge [°C]"} << QStringList{} << QList<double>{45};
        QTest::newRow("a card without sensors")
            << "0000:03:00.0" << QStringList{} << QStringList{"card1"} << QList<double>{};
        QTest::newRow("no card (a software device)")
            << "" << QStringList{} << QStringList{} << QList<double>{};
        // No folder gives this card a name like card1, so it is listed under the address that was
        // asked for.
        QTest::newRow("a card the kernel does not list")
            << "0000:42:00.0" << QStringList{} << QStringList{"0000:42:00.0"} << QList<double>{};
    }
    void onlyTheWatchedCardIsRead() {
        QFETCH(QString, card);
        QFETCH(QStringList, channels);
        QFETCH(QStringList, bare);
        QFETCH(QList<double>, values);
        TwoCards f;
        // A path with no library behind it, so an NVIDIA driver installed on the test machine
        // cannot add channels to card1. It is set before GpuSensors is built.
        sensors::testing::SetNvmlLibrary(f.dir.filePath("no-nvml.so"));
        sensors::GpuSensors s(f.dir.path(), card);
        QCOMPARE(namesOf(s), channels);
        QCOMPARE(s.CardsWithoutSensors(), bare);
        const auto read = s.Read();
        // The sizes must match before the loop indexes read by the expected values.
        QCOMPARE(read.size(), std::size_t(values.size()));
        for (qsizetype i = 0; i < values.size(); ++i)
            QCOMPARE(read[std::size_t(i)].value_or(-1), values[i]);
        // These rows get no throttle readings: the AMD cards are read from hwmon, and NVML is
        // absent for the NVIDIA one.
        QVERIFY(!s.ReportsThrottling());
        sensors::testing::SetNvmlLibrary({});
    }

    // NVIDIA's card is read through NVML (a stub here), its throttle too:
    // a line for the console, an entry of the report, a mark on the chart.
    void nvidiaCardThroughNvml() {
        TwoCards f;
        const QString hot = f.dir.filePath("hot");
        // The stub is given the path of a file that does not exist yet. The card runs freely until
        // the test writes that file, so the throttle starts at a moment the test chooses.
        qputenv("STUB_NVML_THROTTLE", hot.toLocal8Bit());
        sensors::testing::SetNvmlLibrary(QStringLiteral(STUB_NVML));
        {
            sensors::GpuSensors s(f.dir.path(), QStringLiteral("03:00.0"));
            QCOMPARE(namesOf(s),
                     (QStringList{"card1 GPU [°C]", "card1 core [MHz]", "card1 memory [MHz]",
                                  "card1 power [W]", "card1 fan [%]"}));
            QVERIFY(s.CardsWithoutSensors().isEmpty());
            QVERIFY(s.ReportsThrottling());
            const auto reading = s.ReadAll();
            const std::vector<double> expected = {71, 1905, 9501, 250.5, 64};
            QCOMPARE(reading.values.size(), expected.size());
            for (std::size_t i = 0; i < expected.size(); ++i)
                QCOMPARE(reading.values[i].value_or(-1), expected[i]);
            // An idle card is not held down.
            QCOMPARE(reading.throttle, std::optional<std::uint64_t>(0));
        }
        sensors::SensorSampler sampler(f.dir.path(), std::chrono::milliseconds(10),
                                       QStringLiteral("0000:03:00.0"));
        // Waits for two samples, so the zero count below rests on real readings and not on a
        // sampler that has yet to start.
        QTRY_VERIFY(sampler.Log().AllSeries().at(0).samples.Whole().size() >= 2);
        QCOMPARE(sampler.Log().ThrottleCount(), std::uint64_t(0));
        writeFile(hot, "1");
        QTRY_COMPARE(sampler.Log().ThrottleCount(), std::uint64_t(1));
        // Held down for the same reason is the same throttle.
        const std::size_t samples = sampler.Log().AllSeries().at(0).samples.Whole().size();
        // Three more samples are taken while the file still marks the card as held down. If each
        // reading counted as a throttle, the count checked after Stop() would be above 1.
        QTRY_VERIFY(sampler.Log().AllSeries().at(0).samples.Whole().size() >= samples + 3);
        sampler.Stop();
        // Copied after Stop(), so the report, the chart and the progress line below are all
        // checked against the same finished log.
        const sensors::SensorLog log = sampler.Log();
        QCOMPARE(log.ThrottleCount(), std::uint64_t(1));
        const auto said = sampler.ThrottlesFrom(0);
        QCOMPARE(said.size(), std::size_t(1));
        QVERIFY2(said[0].Line().contains(QRegularExpression(
                     "^The card's clock was held down at [0-9.]+ s: thermal \\(hardware\\)\\.$")),
                 qPrintable(said[0].Line()));
        // The argument is the index to start from: with one throttle, 0 returns it and 1 returns
        // nothing. A caller can pass the number it has already shown and get only the new ones.
        QVERIFY(sampler.ThrottlesFrom(1).empty());
        const QJsonObject json = log.ThrottleJson();
        QCOMPARE(json["count"].toInt(), 1);
        QCOMPARE(json["list"].toArray().at(0)["reasons"].toArray(),
                 QJsonArray{QStringLiteral("thermal (hardware)")});
        // The report and the chart mark must carry the same time as the throttle itself, so the
        // three can be matched.
        QCOMPARE(json["list"].toArray().at(0)["seconds"].toDouble(), said[0].seconds);
        std::vector<run::Series> series;
        sensors::AddSeries(log, series);
        // Five sensors and one series of throttle marks, which comes last.
        QCOMPARE(series.size(), std::size_t(6));
        QVERIFY(series.back().marks);
        QCOMPARE(series.back().samples.size(), qsizetype(1));
        QCOMPARE(series.back().samples.at(0).x(), said[0].seconds);
        QVERIFY(!series.front().marks);
        // The percent sign follows its number directly, while the other units have a space before
        // them.
        QCOMPARE(log.ProgressText(), QStringLiteral("card1 GPU 71 °C · card1 core 1905 MHz · "
                                                    "card1 memory 9501 MHz · card1 power 250.5 W · "
                                                    "card1 fan 64%"));
        sensors::testing::SetNvmlLibrary({});
        // The environment belongs to the whole process, so the variable would otherwise stay set
        // for the tests that follow.
        qunsetenv("STUB_NVML_THROTTLE");
    }

    // A machine without NVIDIA's library is no fault: nothing is said.
    void missingNvmlIsQuiet() {
        TwoCards f;
        // The pattern matches any warning with text in it, and it is set before the first attempt
        // to load, so even one logged message fails the test.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        sensors::testing::SetNvmlLibrary(f.dir.filePath("libnvidia-ml.so.1"));
        QVERIFY(!sensors::Nvml::Load());
        sensors::GpuSensors s(f.dir.path(), QStringLiteral("0000:03:00.0"));
        QVERIFY(s.Channels().empty());
        // Without the library the card is still listed, as one that has no sensors.
        QCOMPARE(s.CardsWithoutSensors(), QStringList{"card1"});
        sensors::SensorSampler sampler(f.dir.path(), std::chrono::milliseconds(10),
                                       QStringLiteral("0000:03:00.0"));
        QCOMPARE(sampler.ProgressText(), QStringLiteral("no sensors"));
        sampler.Stop();
        QCOMPARE(sampler.Log().ThrottleJson()["count"].toInt(), 0);
        sensors::testing::SetNvmlLibrary({});
    }

    // A long run keeps few points: a sensor's are means of its readings, so
    // its values stay in their range, and the errors per pass are sums, so
    // none is lost. Every reading is in one point, the latest at its time.
    void longSeriesStayFew_data() {
        QTest::addColumn<int>("merge");
        QTest::addColumn<int>("readings");
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("whole"); // every whole point's value
        QTest::addColumn<double>("total"); // of every point's value, the partial one too
        // The way of merging travels through an int column and is cast back to the enum in the
        // test.
        const auto mean = int(run::PointSeries::Merge::Mean);
        const auto sum = int(run::PointSeries::Merge::Sum);
        // A week's points hold 512 readings each, the partial one 128.
        QTest::newRow("a sensor, a week at 1 s") << mean << 604800 << 61.5 << 61.5 << 61.5 * 1182;
        // One reading more than fits: the 2048 before it merge in pairs into 1024 points, and the
        // last starts a partial one, which makes 1025.
        QTest::newRow("a sensor, one merge") << mean << 2049 << 7.25 << 7.25 << 7.25 * 1025;
        QTest::newRow("errors, a week's passes")
            << sum << 604800 << 3.0 << 3.0 * 512 << 3.0 * 604800;
        QTest::newRow("errors, no merge") << sum << 2048 << 1.0 << 1.0 << 2048.0;
    }
    void longSeriesStayFew() {
        QFETCH(int, merge);
        QFETCH(int, readings);
        QFETCH(double, value);
        QFETCH(double, whole);
        QFETCH(double, total);
        run::PointSeries series{run::PointSeries::Merge(merge)};
        for (int i = 0; i < readings; ++i)
            series.Add(i, value);
        QVERIFY(series.Whole().size() <= run::PointSeries::kMostPoints);
        // Merging halves the points, so a long series keeps at least half the limit and does not
        // lose more detail than it must.
        QVERIFY(series.Whole().size() >= run::PointSeries::kMostPoints / 2);
        const std::vector<QPointF> points = series.Points();
        // Readings are added at times 0, 1, 2 and so on, so the latest one is at readings - 1,
        // even when it sits in the partial point.
        QCOMPARE(points.back().x(), double(readings - 1));
        for (std::size_t i = 1; i < points.size(); ++i)
            QVERIFY(points[i].x() > points[i - 1].x());
        double all = 0;
        for (const QPointF& p : points)
            all += p.y();
        QCOMPARE(all, total);
        // Only whole points are compared here. In the week of errors the partial point sums 128
        // passes, 384 and not 1536.
        for (const QPointF& p : series.Whole())
            QCOMPARE(p.y(), whole);
    }

    void samplerReadsOnEveryPeriodUntilStopped() {
        Fixture f;
        sensors::SensorSampler sampler(f.dir.path(), std::chrono::milliseconds(20));
        // Polls until three samples are in, so the test does not depend on how promptly the
        // sampler's first periods come round.
        QTRY_VERIFY(sampler.Log().AllSeries().at(0).samples.Whole().size() >= 3);
        sampler.Stop();
        const std::vector<QPointF> samples = sampler.Log().AllSeries().at(0).samples.Whole();
        for (std::size_t i = 1; i < samples.size(); ++i)
            QVERIFY(samples[i].x() > samples[i - 1].x());
        QCOMPARE(samples.front().y(), 45.0);
        // The log is read again after the copy above: a stopped sampler must not have added a
        // sample in between.
        QCOMPARE(sampler.Log().AllSeries().at(0).samples.Whole().size(), samples.size());
    }
};

// The tests need an event loop but no window, so they run without a display.
QTEST_GUILESS_MAIN(SensorsTest)
#include "test_sensors.moc"
