// The VRAM test and the device list as the user starts them: the real
// program, on Mesa's lavapipe.
#include "tests/ProgramRun.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

namespace {

using Outcome = testsupport::ProgramRun;

// Split from runProgram for stopsOnSigint, which starts its own process so that it can signal it
// midway; the other tests need only the finished outcome.
Outcome finish(QProcess& program, const QString& reportPath) {
    return testsupport::FinishProgram(program, reportPath, 120000);
}

// A test that reads o.report passes the same path here as it gives after --report; without a path,
// only the status and the two output streams are of use.
Outcome runProgram(const QStringList& arguments, const QString& reportPath = {}) {
    return testsupport::RunProgram(QStringLiteral(QUORREL_EXECUTABLE), arguments, reportPath);
}

// The software device's index, from the program's own list.
QString softwareDevice() {
    const Outcome o = runProgram({"--list-devices"});
    // The index is what stands before the first space: a line "1  llvmpipe (...)" gives "1". The
    // first match wins.
    for (const QString& line : o.out.split('\n'))
        if (line.contains(QRegularExpression(QStringLiteral("^\\d+  llvmpipe"))))
            return line.section(' ', 0, 0);
    // An empty index is the sign for "not found", which initTestCase turns into a failure.
    return {};
}

} // namespace

// Qt Test runs initTestCase first and skips the other tests if it fails, so each of them can put
// device_ on a command line without checking it. Every test starts the program afresh and judges
// it by exit status, output and, where one is read, the JSON report.
class VramCliTest : public QObject {
    Q_OBJECT

    QString device_;

private slots:
    void initTestCase() {
        device_ = softwareDevice();
        QVERIFY2(!device_.isEmpty(), "Mesa's lavapipe (mesa-vulkan-drivers) is needed");
    }

    // One entry for the CPU's software device, which both OpenGL (EGL) and
    // Vulkan (lavapipe) reach.
    void listsDevices() {
        const Outcome o = runProgram({"--list-devices"});
        QCOMPARE(o.status, 0);
        QVERIFY2(o.err.isEmpty(), qPrintable(o.err));
        QCOMPARE(o.out.count("(default)"), 1);
        // The index is digits only, so it can go into the pattern unescaped. Without the multiline
        // option ^ matches only at the start of the text, hence (^|\n) for an entry further down.
        QVERIFY2(
            o.out.contains(QRegularExpression(
                QStringLiteral("(^|\\n)%1  llvmpipe[^\\n]*\\n   no PCI address, llvmpipe, Mesa "
                               "[0-9.]+[^\\n]*, no memory of its own, cpu, software\\n   "
                               "used by: GPU test \\(OpenGL\\), VRAM test \\(Vulkan\\)\\n")
                    .arg(device_))),
            qPrintable(o.out));
        // The match above would also succeed if the device had a second entry, one for each API;
        // the count rules that out.
        QCOMPARE(o.out.count(QRegularExpression("(^|\\n)\\d+  llvmpipe")), 1);
    }

    // The run the README promises, shortened: exit 0 and the whole report.
    void cleanRun() {
        QTemporaryDir dir;
        const QString report = dir.filePath("v.json");
        const Outcome o = runProgram({"--test", "--vram", "--allow-software", "--device", device_,
                                      "--seconds", "2", "--size", "48", "--report", report},
                                     report);
        QVERIFY2(o.status == 0, qPrintable(o.err + o.out));
        QVERIFY2(!o.err.contains("quorrel:"), qPrintable(o.err));
        QVERIFY2(o.out.startsWith("Testing 48 MiB of llvmpipe"), qPrintable(o.out));
        QVERIFY(o.out.contains("Errors by bit:\n"));
        QCOMPARE(o.report["verdict"].toString(), QStringLiteral("clean"));
        const QJsonObject vram = o.report["vram"].toObject();
        QVERIFY(vram["device"].toString().startsWith("llvmpipe"));
        QCOMPARE(vram["type"].toString(), QStringLiteral("cpu"));
        QCOMPARE(vram["software"].toBool(), true);
        QCOMPARE(vram["bytes_tested"].toDouble(), 48.0 * 1024 * 1024);
        // The run is bounded by time, so the number of passes varies with the machine and the byte
        // counts are checked against it. The fill before the first pass accounts for the one extra
        // write: 3 passes read 144 MiB and write 192 MiB.
        const double passes = vram["passes"].toDouble();
        QVERIFY(passes >= 1);
        QCOMPARE(vram["bytes_read"].toDouble(), passes * 48 * 1024 * 1024);
        QCOMPARE(vram["bytes_written"].toDouble(), (passes + 1) * 48 * 1024 * 1024);
        QCOMPARE(vram["errors"].toDouble(), 0.0);
        // A missing key would be undefined, not null, so this also proves that the key is in the
        // report.
        QVERIFY(vram["first_error_seconds"].isNull());
        QCOMPARE(vram["errors_by_bit"].toArray().size(), qsizetype(32));
        QVERIFY(vram["error_list"].isArray());
        QCOMPARE(vram["errors_not_listed"].toDouble(), 0.0);
        const QJsonObject rates = vram["rates"].toObject();
        QVERIFY(rates["checked_bytes_per_second"].toDouble() > 0);
        QVERIFY(rates["copy_bytes_per_second"].toDouble() > 0);
    }

    // A CPU device is no graphics card: refused, and named.
    void refusesSoftwareDevice() {
        QTemporaryDir dir;
        const QString report = dir.filePath("v.json");
        const Outcome o = runProgram(
            {"--test", "--vram", "--device", device_, "--size", "8", "--report", report}, report);
        // Bad options and a stopped run exit with 2 as well, so the message has to show which case
        // this is.
        QCOMPARE(o.status, 2);
        QVERIFY2(o.err.contains(QRegularExpression("llvmpipe[^\\n]* is a software device")),
                 qPrintable(o.err));
        QVERIFY(o.err.contains("--allow-software"));
    }

    // Ctrl+C: the run ends at once with what it checked, and no conclusion.
    void stopsOnSigint() {
        QTemporaryDir dir;
        const QString report = dir.filePath("v.json");
        // runProgram returns only once the program has ended, too late to send a signal.
        QProcess program;
        program.start(QStringLiteral(QUORREL_EXECUTABLE),
                      {"--test", "--vram", "--allow-software", "--device", device_, "--seconds",
                       "600", "--size", "16", "--report", report});
        // Its memory is taken once the first line is out.
        QString out;
        // The macro evaluates its condition repeatedly, and each read drains what has arrived, so
        // the pieces are gathered in out until a whole line is there.
        QTRY_VERIFY_WITH_TIMEOUT(
            (out += QString::fromLocal8Bit(program.readAllStandardOutput())).contains('\n'), 60000);
        QVERIFY2(out.startsWith("Testing 16 MiB"), qPrintable(out));
        ::kill(static_cast<pid_t>(program.processId()), SIGINT);
        const Outcome o = finish(program, report);
        QCOMPARE(o.status, 2);
        QCOMPARE(o.report["verdict"].toString(), QStringLiteral("stopped"));
        // Less than the 600 seconds asked for: the signal ended the run, not its time limit.
        QVERIFY(o.report["vram"].toObject()["seconds"].toDouble() < 600);
    }

    // Each row's text is looked for anywhere in stderr, so a row may give just the start of a
    // message, as "size in words" does.
    void badOptions_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("stderrSays");
        QTest::newRow("no size")
            << QStringList{"--test", "--vram", "--size", "0"}
            << "--size needs a whole number of MiB from 1 to 1048576, not '0'.";
        QTest::newRow("size in words") << QStringList{"--test", "--vram", "--size", "lots"}
                                       << "--size needs a whole number of MiB";
        QTest::newRow("size without --vram")
            << QStringList{"--test", "--gpu", "--size", "8"} << "--size needs --vram.";
        QTest::newRow("device named by nothing")
            << QStringList{"--test", "--vram", "--device", " "}
            << "--device needs a device: its index, its PCI address or a part of its name";
        QTest::newRow("both tests") << QStringList{"--test", "--vram", "--gpu"}
                                    << "--gpu is not an option of the VRAM test.";
        QTest::newRow("passes") << QStringList{"--test", "--vram", "--passes", "3"}
                                << "--passes is not an option of the VRAM test.";
        QTest::newRow("vram without --test") << QStringList{"--vram"} << "--vram needs --test.";
        QTest::newRow("list with a test")
            << QStringList{"--list-devices", "--test"} << "--list-devices takes no --test.";
        // Counts on the machine having no device with index 999. Software devices are allowed
        // here, so that rule cannot be the reason for the refusal.
        QTest::newRow("no such device")
            << QStringList{"--test", "--vram", "--device", "999", "--allow-software"}
            << "There is no device 999.";
    }
    void badOptions() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, stderrSays);
        const Outcome o = runProgram(arguments);
        QCOMPARE(o.status, 2);
        QVERIFY2(o.err.contains(stderrSays), qPrintable(o.err));
        // Nothing on stdout means the program refused before printing the "Testing ..." line that
        // opens a run.
        QVERIFY(o.out.isEmpty());
    }
};

// The guiless main creates a QCoreApplication, so the test needs no display; QProcess works with
// that.
QTEST_GUILESS_MAIN(VramCliTest)
#include "test_vram_cli.moc"
