// The GPU sensors against small trees laid out like /sys/class/drm.
#include "sensors/GpuSensors.h"
#include "sensors/SensorSampler.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace {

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
    QString hw0() const { return dir.filePath("card0/device/hwmon/hwmon3/"); }
    Fixture() {
        writeFile(hw0() + "name", "amdgpu\n");
        writeFile(hw0() + "temp1_input", "45000\n");
        writeFile(hw0() + "temp1_label", "edge\n");
        writeFile(hw0() + "temp2_input", "51250\n"); // no label
        writeFile(hw0() + "temp3_input", "N/A\n");   // the kernel could not answer
        writeFile(hw0() + "freq1_input", "1800000000\n");
        writeFile(hw0() + "freq1_label", "sclk\n");
        writeFile(hw0() + "freq2_input", "1000000000\n");
        writeFile(hw0() + "freq2_label", "mclk\n");
        writeFile(hw0() + "power1_average", "150500000\n");
        writeFile(hw0() + "power1_cap", "200000000\n");
        writeFile(dir.filePath("card1/device/hwmon/hwmon4/name"), "nouveau\n");
        QVERIFY(QDir().mkpath(dir.filePath("card2/device")));
        writeFile(dir.filePath("card0-DP-1/status"), "connected\n");
        writeFile(dir.filePath("card10/device/hwmon/hwmon0/temp1_input"), "30000\n");
    }
};

QStringList namesOf(const sensors::GpuSensors& s) {
    QStringList names;
    for (const auto& c : s.Channels())
        names << c.name + " [" + c.unit + "]";
    return names;
}

} // namespace

class SensorsTest : public QObject {
    Q_OBJECT

private slots:
    void fixtureTreeGivesEveryChannelInItsUnit() {
        Fixture f;
        sensors::GpuSensors s(f.dir.path());
        QCOMPARE(namesOf(s),
                 (QStringList{"card0 edge [°C]", "card0 temp2 [°C]", "card0 sclk [MHz]",
                              "card0 mclk [MHz]", "card0 power1 [W]", "card10 temp1 [°C]"}));
        QCOMPARE(s.CardsWithoutSensors(), (QStringList{"card1", "card2"}));
        const auto values = s.Read();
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
        log.Add(1.0, s.Read());

        const QJsonArray json = log.ToJson();
        QCOMPARE(json.size(), 8);
        const QJsonObject edge = json[0].toObject();
        QCOMPARE(edge["name"].toString(), QStringLiteral("card0 edge"));
        QCOMPARE(edge["unit"].toString(), QStringLiteral("°C"));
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
        const QString root = layout.isEmpty() ? dir.filePath("missing") : dir.path();
        if (!layout.isEmpty())
            writeFile(dir.filePath(layout), "0x1002\n");
        sensors::SensorSampler sampler(root, std::chrono::milliseconds(10));
        sensors::GpuSensors s(root);
        QVERIFY(s.Channels().empty());
        QVERIFY(s.Read().empty());
        QCOMPARE(sampler.ProgressText(), QStringLiteral("no sensors"));
        sampler.Stop();
        for (const auto& entry : sampler.Log().ToJson()) {
            const QJsonObject o = entry.toObject();
            QCOMPARE(o["status"].toString(), QStringLiteral("no sensors"));
            QVERIFY(o["samples"].toArray().isEmpty());
        }
    }

    void samplerReadsOnEveryPeriodUntilStopped() {
        Fixture f;
        sensors::SensorSampler sampler(f.dir.path(), std::chrono::milliseconds(20));
        QTRY_VERIFY(sampler.Log().AllSeries().at(0).samples.size() >= 3);
        sampler.Stop();
        const auto samples = sampler.Log().AllSeries().at(0).samples;
        for (std::size_t i = 1; i < samples.size(); ++i)
            QVERIFY(samples[i].first > samples[i - 1].first);
        QCOMPARE(samples.front().second, 45.0);
        QCOMPARE(sampler.Log().AllSeries().at(0).samples.size(), samples.size());
    }
};

QTEST_GUILESS_MAIN(SensorsTest)
#include "test_sensors.moc"
