// The GPU test and the self-test as the user starts them: the real program
// on the command line, and the main window's GPU test with its chart.
#include "gpu/GpuInstrument.h"
#include "tests/TestSupport.h"
#include "windows/main/frmMain.h"

#include <QChartView>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineSeries>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTest>

namespace {

struct Outcome {
    int status = -1;
    QString out, err;
    QJsonObject report;
};

Outcome runProgram(const QStringList& arguments, const QString& reportPath = {}) {
    QProcess program;
    program.start(QStringLiteral(QUORREL_EXECUTABLE), arguments);
    Outcome o;
    if (!program.waitForFinished(120000))
        return o;
    o.status = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    o.out = QString::fromLocal8Bit(program.readAllStandardOutput());
    o.err = QString::fromLocal8Bit(program.readAllStandardError());
    QFile file(reportPath);
    if (!reportPath.isEmpty() && file.open(QIODevice::ReadOnly))
        o.report = QJsonDocument::fromJson(file.readAll()).object();
    return o;
}

} // namespace

class GpuRunTest : public QObject {
    Q_OBJECT

private slots:
    void cleanGpuRunFromTheCommandLine() {
        QTemporaryDir dir;
        const QString report = dir.filePath("gpu.json");
        const Outcome o = runProgram(
            {"--test", "--gpu", "--seconds", "2", "--allow-software", "--report", report}, report);
        QVERIFY2(o.status == 0, qPrintable(o.err));
        QVERIFY2(!o.err.contains("quorrel:"), qPrintable(o.err));
        QVERIFY(o.out.endsWith("You have no artifacts...overclock some more!\n"));
        QCOMPARE(o.report["verdict"].toString(), QStringLiteral("clean"));
        QCOMPARE(o.report["total"].toInt(), 0);
        QVERIFY(o.report["first_artifact_seconds"].isNull());
        const QJsonObject gpu = o.report["gpu"].toObject();
        QCOMPARE(gpu["mismatches"].toInt(), 0);
        QVERIFY(gpu["frames"].toDouble() > 0);
        QCOMPARE(gpu["pixels_compared"].toDouble(),
                 gpu["frames"].toDouble() * gpu["width"].toDouble() * gpu["height"].toDouble());
        QCOMPARE(gpu["load"].toInt(), 2);
        QVERIFY(!gpu["renderer"].toString().isEmpty());
        QVERIFY(gpu["seconds"].toDouble() >= 2.0);
        QVERIFY(o.report["sensors"].isArray());
        QVERIFY(o.report.contains("display"));
        // What made the report: the program, the options as given, the device.
        QCOMPARE(o.report["program"].toObject()["name"].toString(), QStringLiteral("quorrel"));
        QVERIFY(o.report["program"].toObject()["version"].toString().startsWith("3 "));
        QCOMPARE(o.report["options"].toArray(),
                 QJsonArray({"--test", "--gpu", "--seconds", "2", "--allow-software", "--report",
                             report}));
        QCOMPARE(o.report["instrument"].toString(), QStringLiteral("gpu"));
        QCOMPARE(o.report["device"].toObject()["name"].toString(), gpu["renderer"].toString());
        QCOMPARE(o.report["software"].toBool(),
                 !gpu::SoftwareRenderer(gpu["renderer"].toString()).isEmpty());
    }

    void badGpuOptions_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("stderrSays");
        QTest::newRow("seconds and minutes")
            << QStringList{"--test", "--gpu", "--seconds", "5", "--minutes", "1"}
            << "--seconds and --minutes cannot be used together.";
        QTest::newRow("seconds without --gpu")
            << QStringList{"--test", "--seconds", "5"} << "--seconds needs --gpu.";
        QTest::newRow("a bitmap folder for the GPU")
            << QStringList{"--test", "--gpu", "--bitmaps", "/tmp"}
            << "--bitmaps is not an option of the GPU test.";
        QTest::newRow("no seconds") << QStringList{"--test", "--gpu", "--seconds", "0"}
                                    << "--seconds needs a number of seconds above 0, not '0'.";
        QTest::newRow("load out of range") << QStringList{"--test", "--gpu", "--load", "65"}
                                           << "--load needs a whole number from 0 to 64";
        QTest::newRow("self-test with a test option")
            << QStringList{"--self-test", "--gpu"} << "--self-test takes no --gpu.";
    }
    void badGpuOptions() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, stderrSays);
        const Outcome o = runProgram(arguments);
        QCOMPARE(o.status, 2);
        QVERIFY2(o.err.contains(stderrSays), qPrintable(o.err));
        QVERIFY(o.out.isEmpty());
    }

    void selfTestFindsExactlyWhatWasPutIn() {
        QTemporaryDir dir;
        const QString report = dir.filePath("self.json");
        const Outcome o = runProgram({"--self-test", "--report", report}, report);
        // It proves the instruments, so a software device does; the devices are
        // named after the instruments' lines.
        QVERIFY2(
            o.out.startsWith(QStringLiteral("display read-back: 25 of 25 injected points found\n"
                                            "GPU: 25 of 25 injected pixels found\n"
                                            "VRAM: 25 of 25 injected words found\n"
                                            "GPU device: ")),
            qPrintable(o.out));
        QVERIFY2(o.out.contains(QStringLiteral("\nVRAM device: ")), qPrintable(o.out));
        QCOMPARE(o.out.count('\n'), 5);
        QVERIFY2(o.status == 0, qPrintable(o.err));
        const QJsonObject self = o.report["self_test"].toObject();
        QVERIFY(self["passed"].toBool());
        const QJsonArray instruments = self["instruments"].toArray();
        QCOMPARE(instruments.size(), 3);
        // The VRAM test runs on whatever device there is, and names it.
        QVERIFY(!instruments[2].toObject()["device"].toString().isEmpty());
        for (const auto& i : instruments) {
            QCOMPARE(i.toObject()["injected"].toInt(), 25);
            QCOMPARE(i.toObject()["found"].toInt(), 25);
            QCOMPARE(i.toObject()["not_injected"].toInt(), 0);
        }
    }

    // The GPU test from the main window: the console's lines, the score and
    // the chart of mismatches per second.
    void gpuTestFromTheMainWindow() {
        QTemporaryDir dir;
        testsupport::WriteBitmap(dir.filePath("a.bmp"), testsupport::Pattern(60, 60));
        platform::testing::SetAppPath(dir.path());
        windows::frmMain main;
        main.Show();
        QVERIFY(QTest::qWaitForWindowExposed(main.Widget()));
        QCOMPARE(main.lblGpuTest->Caption(), QStringLiteral("GPU test..."));
        main.RunGpuTest(1.5);
        QStringList lines = main.txtConsole->Text().split("\r\n");
        lines.removeLast();
        QVERIFY(lines.size() >= 6);
        QVERIFY(lines[1].startsWith("GPU test on "));
        QVERIFY2(lines[2].contains(" 0 mismatches in "), qPrintable(lines[2]));
        QCOMPARE(lines.mid(3), QStringList({"", "Score is 0 QuorrelMarks",
                                            "You have no artifacts...overclock some more!"}));
        QCOMPARE(main.lblScore->Caption(), QStringLiteral("0 QuorrelMarks"));

        platform::Form* chart = main.ChartWindow();
        QVERIFY(chart);
        QVERIFY(QTest::qWaitForWindowExposed(chart->Widget()));
        QCOMPARE(chart->Widget()->windowTitle(), QStringLiteral("GPU test results"));
        auto* view = chart->Widget()->findChild<QChartView*>();
        QVERIFY(view);
        auto* series = qobject_cast<QLineSeries*>(view->chart()->series().value(0));
        QVERIFY(series);
        QCOMPARE(series->name(), QStringLiteral("Mismatches per second"));
        QVERIFY(series->count() >= 2); // one point per second of the run, begun
        for (const QPointF& p : series->points())
            QCOMPARE(p.y(), 0.0);
    }
};

QUORREL_TEST_MAIN(GpuRunTest)
#include "test_gpu_run.moc"
