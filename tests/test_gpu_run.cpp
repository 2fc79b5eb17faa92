// The GPU test and the self-test as the user starts them: the real program
// on the command line, and the main window's GPU test with its chart and
// report.
#include "cli/CommandLine.h"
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
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <X11/Xlib.h>
#include <memory>

namespace {

using Outcome = testsupport::ProgramRun;

// Tests that read o.report give the report path twice: in the arguments, where the program is told
// to write, and here, for the helper that runs it. A run that asks for no report leaves the second
// one empty.
Outcome runProgram(const QStringList& arguments, const QString& reportPath = {}) {
    return testsupport::RunProgram(QStringLiteral(QUORREL_EXECUTABLE), arguments, reportPath);
}

} // namespace

// Qt Test runs each private slot as a test, and a slot named with _data fills the table of rows
// for the slot it is named after. QFETCH finds columns by name and type, so a renamed column must
// be renamed in both slots.
class GpuRunTest : public QObject {
    Q_OBJECT

private slots:
    void cleanGpuRunFromTheCommandLine_data() {
        QTest::addColumn<QStringList>("load");
        QTest::addColumn<int>("passes");    // checked on the card per frame
        QTest::addColumn<int>("intensity"); // rounds of the chain
        // This row leaves --intensity out, so the 64 it expects is the program's default; the next
        // row sets 8 and must see 8 in the report.
        QTest::newRow("load 2") << QStringList{"--load", "2"} << 2 << 64;
        QTest::newRow("load 4, intensity 8")
            << QStringList{"--load", "4", "--intensity", "8"} << 4 << 8;
    }
    void cleanGpuRunFromTheCommandLine() {
        QFETCH(QStringList, load);
        QFETCH(int, passes);
        QFETCH(int, intensity);
        QTemporaryDir dir;
        const QString report = dir.filePath("gpu.json");
        // The report must repeat these arguments word for word, so a change here has to be made in
        // the options comparison further down too.
        const Outcome o = runProgram(QStringList{"--test", "--gpu", "--seconds", "2",
                                                 "--allow-software", "--report", report} +
                                         load,
                                     report);
        QVERIFY2(o.status == 0, qPrintable(o.err));
        // Exit status 0 is not enough: a run can succeed and still print a message under the
        // program's name, and a clean run must have none.
        QVERIFY2(!o.err.contains("quorrel:"), qPrintable(o.err));
        QVERIFY(o.out.endsWith("You have no artifacts...overclock some more!\n"));
        QCOMPARE(o.report["verdict"].toString(), QStringLiteral("clean"));
        QCOMPARE(o.report["total"].toInt(), 0);
        // isNull() is false for a missing key, so the report has to carry this key with an
        // explicit null. The same holds for hang and reset below.
        QVERIFY(o.report["first_artifact_seconds"].isNull());
        const QJsonObject gpu = o.report["gpu"].toObject();
        QCOMPARE(gpu["mismatches"].toInt(), 0);
        QVERIFY(gpu["frames"].toDouble() > 0);
        // Counts of pixels are read as doubles because they outgrow an int: 1100 frames of 1920 by
        // 1080 are 2,280,960,000 pixels, over the int limit of 2,147,483,647. Doubles hold whole
        // numbers of this size exactly, so comparing for equality works.
        QCOMPARE(gpu["pixels_compared"].toDouble(),
                 gpu["frames"].toDouble() * gpu["width"].toDouble() * gpu["height"].toDouble());
        QCOMPARE(gpu["load"].toInt(), passes);
        QCOMPARE(gpu["intensity"].toInt(), intensity);
        // Every pass drawn was checked, on the CPU or on the card.
        const double frame = gpu["width"].toDouble() * gpu["height"].toDouble();
        QCOMPARE(gpu["pixels_checked_cpu"].toDouble(), gpu["pixels_compared"].toDouble());
        // A lower bound, where the CPU count above is exact. With --load 4, 100 frames of 640 by
        // 480 need at least 4 * 100 * 307,200 = 122,880,000 pixels checked on the card.
        QVERIFY(gpu["pixels_checked_gpu"].toDouble() >= gpu["frames"].toDouble() * passes * frame);
        // Together with the two checks above, this makes the drawn pixels at least load + 1 full
        // frames for each frame counted: one compared on the CPU and the load's passes on the
        // card.
        QCOMPARE(gpu["pixels_drawn"].toDouble(),
                 gpu["pixels_checked_cpu"].toDouble() + gpu["pixels_checked_gpu"].toDouble());
        QVERIFY(gpu["hang"].isNull());
        QVERIFY(gpu["reset"].isNull());
        QVERIFY(!gpu["renderer"].toString().isEmpty());
        QVERIFY(gpu["seconds"].toDouble() >= 2.0);
        QVERIFY(o.report["sensors"].isArray());
        QVERIFY(o.report.contains("display"));
        // What made the report: the program, the options as given, the device.
        QCOMPARE(o.report["program"].toObject()["name"].toString(), QStringLiteral("quorrel"));
        QVERIFY(o.report["program"].toObject()["version"].toString().startsWith("3 "));
        QCOMPARE(o.report["options"].toArray(),
                 QJsonArray::fromStringList(QStringList{"--test", "--gpu", "--seconds", "2",
                                                        "--allow-software", "--report", report} +
                                            load));
        QCOMPARE(o.report["instrument"].toString(), QStringLiteral("gpu"));
        QCOMPARE(o.report["device"].toObject()["name"].toString(), gpu["renderer"].toString());
        // Whether the device is software depends on the machine, so the expected flag is worked
        // out from the renderer's name. The local object named gpu does not get in the way, since
        // a name before :: is looked up only among namespaces and types.
        QCOMPARE(o.report["software"].toBool(),
                 !gpu::SoftwareRenderer(gpu["renderer"].toString()).isEmpty());
    }

    // The report says whether a compositing manager draws the screen: one
    // owns the screen's _NET_WM_CM_S selection (this test's stand-in owns it
    // for the run, and gives it up with its connection).
    void reportSaysWhetherACompositorDraws_data() {
        QTest::addColumn<bool>("compositor");
        QTest::newRow("no compositing manager") << false;
        QTest::newRow("a compositing manager owns the screen") << true;
    }
    void reportSaysWhetherACompositorDraws() {
        QFETCH(bool, compositor);
        // The connection lives until the test returns, early returns from a failed check included,
        // so the selection stays owned for the whole run of the program.
        std::unique_ptr<Display, int (*)(Display*)> x(XOpenDisplay(nullptr), XCloseDisplay);
        QVERIFY(x);
        Display* d = x.get();
        // The selection's name ends in the screen number: screen 0 gives _NET_WM_CM_S0.
        const QByteArray selection = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(d));
        const Atom atom = XInternAtom(d, selection.constData(), False);
        QCOMPARE(XGetSelectionOwner(d, atom), Window(None)); // the suite runs none
        if (compositor) {
            // The window is never mapped; it exists because a selection needs a window as its
            // owner.
            const Window owner = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
            XSetSelectionOwner(d, atom, owner, CurrentTime);
            // Asking for the owner waits for the server's answer, so the request before it has
            // been carried out by the time the program starts and looks.
            QCOMPARE(XGetSelectionOwner(d, atom), owner);
        }
        QTemporaryDir dir;
        const QString report = dir.filePath("gpu.json");
        const Outcome o = runProgram(
            {"--test", "--gpu", "--seconds", "1", "--allow-software", "--report", report}, report);
        QVERIFY2(o.status == 0, qPrintable(o.err));
        // The comparison is with a JSON boolean, so a missing key fails even in the row that
        // expects false.
        QCOMPARE(o.report["display"].toObject()["compositing"], QJsonValue(compositor));
    }

    void badGpuOptions_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("stderrSays");
        QTest::newRow("seconds and minutes")
            << QStringList{"--test", "--gpu", "--seconds", "5", "--minutes", "1"}
            << "--seconds and --minutes cannot be used together.";
        QTest::newRow("seconds without --gpu")
            << QStringList{"--test", "--seconds", "5"} << "--seconds needs --gpu or --vram.";
        QTest::newRow("a bitmap folder for the GPU")
            << QStringList{"--test", "--gpu", "--bitmaps", "/tmp"}
            << "--bitmaps is not an option of the GPU test.";
        // Zero is the excluded end of the range, so it tests that the bound is "above 0" and not
        // "from 0".
        QTest::newRow("no seconds") << QStringList{"--test", "--gpu", "--seconds", "0"}
                                    << "--seconds needs a number of seconds above 0 and at most "
                                       "604800 (a week), not '0'.";
        // 257 is the first value past the limit. The expected text is only the beginning of the
        // message, which the test looks for anywhere in stderr.
        QTest::newRow("load out of range") << QStringList{"--test", "--gpu", "--load", "257"}
                                           << "--load needs a whole number from 0 to 256";
        // The value begins with a dash, yet it must be read as the option's value and refused for
        // its range, not taken for another option.
        QTest::newRow("intensity out of range")
            << QStringList{"--test", "--gpu", "--intensity", "-1"}
            << "--intensity needs a whole number from 0 to 1024, not '-1'.";
        QTest::newRow("intensity without --gpu")
            << QStringList{"--test", "--intensity", "8"} << "--intensity needs --gpu.";
        QTest::newRow("self-test with a test option")
            << QStringList{"--self-test", "--gpu"} << "--self-test takes no --gpu.";
    }
    void badGpuOptions() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, stderrSays);
        const Outcome o = runProgram(arguments);
        // Refused options end with status 2, and the empty stdout checked below shows that no test
        // output was printed before the refusal.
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
                                            "GPU load passes: 25 of 25 injected pixels found\n"
                                            "GPU device: ")),
            qPrintable(o.out));
        QVERIFY2(o.out.contains(QStringLiteral("\nVRAM device: ")), qPrintable(o.out));
        // Four lines of counts and two of devices make six. The count rules out extra lines, while
        // the names of the devices, which differ between machines, stay open.
        QCOMPARE(o.out.count('\n'), 6);
        QVERIFY2(o.status == 0, qPrintable(o.err));
        const QJsonObject self = o.report["self_test"].toObject();
        QVERIFY(self["passed"].toBool());
        const QJsonArray instruments = self["instruments"].toArray();
        QCOMPARE(instruments.size(), 4);
        // The VRAM test runs on whatever device there is, and names it.
        QVERIFY(!instruments[2].toObject()["device"].toString().isEmpty());
        // Finding all 25 is half of the proof; not_injected at 0 is the other half, as an
        // instrument that reported every pixel would also find the 25.
        for (const auto& i : instruments) {
            QCOMPARE(i.toObject()["injected"].toInt(), 25);
            QCOMPARE(i.toObject()["found"].toInt(), 25);
            QCOMPARE(i.toObject()["not_injected"].toInt(), 0);
        }
    }

    // The desktop's load levels name the command line's own flags, and the
    // command line gives those values for them.
    void loadLevelsNameTheFlags_data() {
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("load");
        QTest::addColumn<int>("intensity");
        QTest::newRow("light") << 0 << "Light (--load 4 --intensity 8)" << 4 << 8;
        QTest::newRow("standard") << 1 << "Standard (--load 32 --intensity 64)" << 32 << 64;
        QTest::newRow("heavy") << 2 << "Heavy (--load 64 --intensity 256)" << 64 << 256;
    }
    void loadLevelsNameTheFlags() {
        QFETCH(int, level);
        QFETCH(QString, text);
        QFETCH(int, load);
        QFETCH(int, intensity);
        // The level is an index into the table that the desktop uses, so reordering the table
        // breaks these rows and also the main window test below, which runs level 0.
        const QString shown = gpu::kLoadLevels[level].Text();
        QCOMPARE(shown, text);
        // For "Light (--load 4 --intensity 8)", section() keeps what follows the bracket and
        // chopped(1) drops the closing one, leaving "--load 4 --intensity 8", which splits into
        // four arguments.
        const QString flags = shown.section(QLatin1Char('('), 1).chopped(1);
        // The list starts with the program's name, as a real argument list does, and goes through
        // the same parser as the command line.
        const cli::Options o =
            cli::Parse(QStringList{"quorrel", "--test", "--gpu"} + flags.split(QLatin1Char(' ')));
        QCOMPARE(o.mode, cli::Options::Mode::GpuTest);
        QCOMPARE(o.load, load);
        QCOMPARE(o.intensity, intensity);
    }

    // The GPU test from the main window: the console's lines, the score and
    // the chart of mismatches per second.
    void gpuTestFromTheMainWindow() {
        QTemporaryDir dir;
        testsupport::WriteBitmap(dir.filePath("a.bmp"), testsupport::Pattern(60, 60));
        // The folder with its one bitmap becomes the application path before the form is
        // constructed, so what the form reads from that path comes from here.
        platform::testing::SetAppPath(dir.path());
        windows::frmMain main;
        main.Show();
        QVERIFY(QTest::qWaitForWindowExposed(main.Widget()));
        QCOMPARE(main.lblGpuTest->Caption(), QStringLiteral("GPU test..."));
        // Runs 1.5 seconds at level 0. The console is read right after the call, so the call has
        // to return only when the run is over.
        main.RunGpuTest(1.5, 0);
        QStringList lines = main.txtConsole->Text().split("\r\n");
        // The text ends with a line break, so split() leaves an empty last element; with it gone,
        // the lines count as printed.
        lines.removeLast();
        // Guards the indexes below. Since mid(4) must then equal exactly three lines, the console
        // holds seven in all.
        QVERIFY(lines.size() >= 7);
        QVERIFY(lines[1].startsWith("GPU test on "));
        QVERIFY2(lines[2].contains(" 0 mismatches in "), qPrintable(lines[2]));
        // The light level: 4 passes checked on the card per frame.
        QVERIFY2(lines[3].contains(" passes checked on the card at intensity 8: "),
                 qPrintable(lines[3]));
        QCOMPARE(lines.mid(4), QStringList({"", "Score is 0 QuorrelMarks",
                                            "You have no artifacts...overclock some more!"}));
        QCOMPARE(main.lblScore->Caption(), QStringLiteral("0 QuorrelMarks"));

        platform::Form* chart = main.ChartWindow();
        QVERIFY(chart);
        QVERIFY(QTest::qWaitForWindowExposed(chart->Widget()));
        QCOMPARE(chart->Widget()->windowTitle(), QStringLiteral("GPU test results"));
        auto* view = chart->Widget()->findChild<QChartView*>();
        QVERIFY(view);
        // value(0) gives null when the chart has no series, and the cast passes null on, so the
        // next check fails instead of the test crashing.
        auto* series = qobject_cast<QLineSeries*>(view->chart()->series().value(0));
        QVERIFY(series);
        QCOMPARE(series->name(), QStringLiteral("Mismatches per second"));
        // A run of 1.5 seconds begins second 0 and second 1, hence at least two points; one that
        // overruns a little may add more.
        QVERIFY(series->count() >= 2); // one point per second of the run, begun
        for (const QPointF& p : series->points())
            QCOMPARE(p.y(), 0.0);
        QVERIFY2(view->chart()->title().startsWith("GPU test, ") &&
                     view->chart()->title().endsWith(" s: 0 QuorrelMarks"),
                 qPrintable(view->chart()->title()));

        // Its report, saved from the window: the command line's JSON, with
        // the GPU's own section.
        QPushButton* saveReport = nullptr;
        for (QPushButton* button : chart->Widget()->findChildren<QPushButton*>())
            if (button->text() == QStringLiteral("Save report..."))
                saveReport = button;
        QVERIFY(saveReport);
        const QString path = dir.filePath("gpu.json");
        // Made before the click so that it is in place when the click opens the file dialog.
        // Answered() then shows that the dialog did come up.
        testsupport::FileDialogAnswer file(path);
        QTest::mouseClick(saveReport, Qt::LeftButton);
        QVERIFY(file.Answered());
        QFile saved(path);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QJsonObject report = QJsonDocument::fromJson(saved.readAll()).object();
        QCOMPARE(report["verdict"].toString(), QStringLiteral("clean"));
        // The default of -1 makes a missing total fail; plain toInt() would give 0 for it, the
        // very value expected here.
        QCOMPARE(report["total"].toInt(-1), 0);
        QVERIFY(report["first_artifact_seconds"].isNull());
        QVERIFY(report["sensors"].isArray());
        const QJsonObject gpu = report["gpu"].toObject();
        QVERIFY(gpu["frames"].toDouble() > 0);
        QCOMPARE(gpu["mismatches"].toInt(-1), 0);
        // Compared with the table's entry for level 0, the one the run was started with, so
        // retuning that level needs no change here.
        QCOMPARE(gpu["load"].toInt(), gpu::kLoadLevels[0].load);
        QCOMPARE(gpu["intensity"].toInt(), gpu::kLoadLevels[0].intensity);
        QVERIFY(report["seconds"].toDouble() >= 1.5);
    }
};

QUORREL_TEST_MAIN(GpuRunTest)
#include "test_gpu_run.moc"
