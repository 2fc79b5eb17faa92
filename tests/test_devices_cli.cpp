// The card a run tests, as the user chooses it: the real program, on the
// CPU's software device (Mesa's llvmpipe in EGL, lavapipe in Vulkan), with
// no X display at all, as over SSH.
#include "tests/ProgramRun.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

using Outcome = testsupport::ProgramRun;

// Runs the program with no display.
Outcome run(const QStringList& arguments, const QString& reportPath = {}) {
    return testsupport::RunProgram(QStringLiteral(QUORREL_EXECUTABLE), arguments, reportPath,
                                   {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
}

// The software device's index and name, from the program's own list.
std::pair<QString, QString> softwareDevice() {
    const Outcome o = run({"--list-devices"});
    const auto m = QRegularExpression(
                       QStringLiteral("(?:^|\\n)(\\d+)  (llvmpipe[^\\n]*?)(  \\(default\\))?\\n"))
                       .match(o.out);
    return m.hasMatch() ? std::pair{m.captured(1), m.captured(2)} : std::pair<QString, QString>{};
}

} // namespace

class DevicesCliTest : public QObject {
    Q_OBJECT

    QString index_, name_;

private slots:
    void initTestCase() {
        std::tie(index_, name_) = softwareDevice();
        QVERIFY2(!index_.isEmpty(), "Mesa's EGL and lavapipe are needed");
    }

    // The GPU test draws through EGL's device platform: with no display at
    // all it completes and writes its report, naming the device as the VRAM
    // test's report does, however the device was chosen.
    void bothTestsNameTheChosenDeviceAlike_data() {
        QTest::addColumn<QString>("choice"); // %1: the index
        QTest::newRow("by index") << "%1";
        QTest::newRow("by name") << "llvmpipe";
        QTest::newRow("by a fragment in another case") << "LLVMPIPE (LLVM";
        QTest::newRow("by default") << "";
    }
    void bothTestsNameTheChosenDeviceAlike() {
        QFETCH(QString, choice);
        const QString asked = choice.contains("%1") ? choice.arg(index_) : choice;
        QTemporaryDir dir;
        const QStringList chosen = asked.isEmpty() ? QStringList{} : QStringList{"--device", asked};
        const Outcome gpu =
            run(QStringList{"--test", "--gpu", "--allow-software", "--seconds", "1", "--load", "1",
                            "--intensity", "1", "--report", dir.filePath("gpu.json")} +
                    chosen,
                dir.filePath("gpu.json"));
        QVERIFY2(gpu.status == 0, qPrintable(gpu.err + gpu.out));
        QVERIFY2(!gpu.err.contains("quorrel:"), qPrintable(gpu.err));
        QCOMPARE(gpu.report["verdict"].toString(), QStringLiteral("clean"));
        const QJsonObject drawn = gpu.report["gpu"].toObject();
        QVERIFY(drawn["frames"].toDouble() >= 1);
        QVERIFY(drawn["renderer"].toString().startsWith("llvmpipe"));
        QCOMPARE(drawn["width"].toInt(), 1920);
        QCOMPARE(drawn["height"].toInt(), 1080);
        // Nothing was shown on any display.
        QVERIFY(gpu.report["display"].isNull());

        const Outcome vram =
            run(QStringList{"--test", "--vram", "--allow-software", "--seconds", "1", "--size", "8",
                            "--report", dir.filePath("vram.json")} +
                    chosen,
                dir.filePath("vram.json"));
        QVERIFY2(vram.status == 0, qPrintable(vram.err + vram.out));
        const QJsonObject device = gpu.report["device"].toObject();
        QCOMPARE(vram.report["device"].toObject(), device);
        QCOMPARE(device["name"].toString(), name_);
        QCOMPARE(device["software"].toBool(), true);
        QCOMPARE(device["type"].toString(), QStringLiteral("cpu"));
        QVERIFY(device["pci_address"].isNull());
        QVERIFY2(device["driver"].toString().startsWith("llvmpipe, Mesa"),
                 qPrintable(device["driver"].toString()));
        QVERIFY(device.contains("memory_bytes"));
        QCOMPARE(gpu.report["software"].toBool(), true);
    }

    // A software device is refused however it was chosen.
    void softwareIsRefusedHoweverChosen_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("GPU, default") << QStringList{"--test", "--gpu"};
        QTest::newRow("GPU, by name") << QStringList{"--test", "--gpu", "--device", "llvmpipe"};
        QTest::newRow("VRAM, by name") << QStringList{"--test", "--vram", "--device", "llvmpipe"};
    }
    void softwareIsRefusedHoweverChosen() {
        QFETCH(QStringList, arguments);
        QTemporaryDir dir;
        const Outcome o = run(arguments + QStringList{"--report", dir.filePath("r.json")},
                              dir.filePath("r.json"));
        QCOMPARE(o.status, 2);
        QVERIFY2(o.err.contains("software"), qPrintable(o.err));
        QVERIFY2(o.err.contains("--allow-software"), qPrintable(o.err));
        QCOMPARE(o.report["verdict"].toString(), QStringLiteral("stopped"));
    }

    // A choice that names no device, or more than one: exit 2, the reason
    // and the list on standard error, the reason in the report.
    void unknownChoiceListsTheDevices_data() {
        QTest::addColumn<QString>("test");
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("says");
        QTest::newRow("GPU, an index past the list") << "--gpu"
                                                     << "57"
                                                     << "There is no device 57.";
        QTest::newRow("VRAM, an address nobody has")
            << "--vram"
            << "0000:7f:00.0"
            << "There is no device at PCI address 0000:7f:00.0.";
        QTest::newRow("GPU, a short address nobody has")
            << "--gpu"
            << "7f:1f.7"
            << "There is no device at PCI address 0000:7f:1f.7.";
        QTest::newRow("VRAM, a name nobody has") << "--vram"
                                                 << "GeForce"
                                                 << "No device's name holds 'GeForce'.";
    }
    void unknownChoiceListsTheDevices() {
        QFETCH(QString, test);
        QFETCH(QString, choice);
        QFETCH(QString, says);
        QTemporaryDir dir;
        const QStringList arguments{"--test", test, "--allow-software"};
        const Outcome o =
            run(arguments + QStringList{"--device", choice, "--report", dir.filePath("r.json")},
                dir.filePath("r.json"));
        QCOMPARE(o.status, 2);
        QVERIFY2(o.err.startsWith("quorrel: " + says + "\nThe devices:\n"), qPrintable(o.err));
        QVERIFY2(o.err.contains(QStringLiteral("\n%1  %2").arg(index_, name_)), qPrintable(o.err));
        QVERIFY(o.out.isEmpty());
        QCOMPARE(o.report["verdict"].toString(), QStringLiteral("stopped"));
        QCOMPARE(o.report["stopped_reason"].toString(), says);
    }
};

QTEST_GUILESS_MAIN(DevicesCliTest)
#include "test_devices_cli.moc"
