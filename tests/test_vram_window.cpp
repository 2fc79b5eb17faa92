// The VRAM test from the desktop: the link beside the GPU test and the small
// window it opens, on lavapipe.
#include "platform/Application.h"
#include "tests/DesktopApp.h"
#include "tests/TestSupport.h"
#include "windows/main/frmMain.h"
#include "windows/vram/frmVram.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

namespace {

using testsupport::SoftwareVramDevice;
using testsupport::VramOnSoftware;

// Returns the results box as separate lines. Text that ends in a carriage return and line feed
// splits into one extra empty piece, so "a\r\nb\r\n" gives "a", "b" and "", and dropping the last
// piece leaves two lines. An empty box also splits into one empty piece, so it gives an empty
// list.
QStringList resultLines(const windows::frmVram& w) {
    QStringList lines = w.txtResults->Text().split(QStringLiteral("\r\n"));
    lines.removeLast();
    return lines;
}

} // namespace

// Each test builds its own window, so no state passes from one to the next. Run returns only when
// the test is over, so whatever has to happen during it, a click on Stop or an answer to a
// question, comes from a timer started beforehand. The captions, results and report are checked
// after it returns.
class VramWindowTest : public QObject {
    Q_OBJECT

private slots:
    // A failure here makes Qt Test skip the tests below, which otherwise would fail one by one for
    // want of a device.
    void initTestCase() { QVERIFY2(SoftwareVramDevice() >= 0, "Mesa's lavapipe is needed"); }

    // The link sits on the GPU test's row, left of it, on the main window.
    void linkBesideTheGpuTest() {
        QTemporaryDir dir;
        testsupport::WriteBitmap(dir.filePath("a.bmp"), testsupport::Pattern(20, 20));
        platform::testing::SetAppPath(dir.path());
        windows::frmMain main;
        main.Show();
        QVERIFY(QTest::qWaitForWindowExposed(main.Widget()));
        QCOMPARE(main.lblVramTest->Caption(), QStringLiteral("VRAM test..."));
        const QRect vram = main.lblVramTest->Widget()->geometry();
        const QRect gpu = main.lblGpuTest->Widget()->geometry();
        QCOMPARE(vram.top(), gpu.top());
        // QRect::right() is the last column inside the rectangle, so the strict comparison means
        // that the two links share no column: a link at 10 that is 50 wide ends at 59, and the
        // next may start at 60.
        QVERIFY(vram.right() < gpu.left());
        QVERIFY(main.lblVramTest->Widget()->isVisible());
        // The whole caption shows.
        auto* label = qobject_cast<QLabel*>(main.lblVramTest->Widget());
        QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= vram.width());
    }

    void cleanRunShowsResultsAndSavesTheReport() {
        windows::frmVram window;
        window.Show();
        QVERIFY(QTest::qWaitForWindowExposed(window.Widget()));
        // Stop is offered and Save hidden even before the run starts; the end of the run swaps
        // them, as checked further down.
        QVERIFY(window.cmdStop->Widget()->isVisible());
        QVERIFY(!window.cmdSaveReport->Widget()->isVisible());
        QCOMPARE(window.Run(VramOnSoftware(1)), run::Outcome::Clean);
        const QStringList lines = resultLines(window);
        // value(0) gives an empty string for an empty list, so a run that wrote nothing fails this
        // check instead of reading past the end.
        QVERIFY2(lines.value(0).startsWith(QStringLiteral("Testing 8 MiB of llvmpipe")),
                 qPrintable(lines.join('\n')));
        QVERIFY(lines.contains(QStringLiteral("Errors by bit:")));
        // The prefix stops before the last digit, so anything from 0:00 to 0:09 passes and the
        // exact duration doesn't matter.
        QVERIFY2(window.lblProgress->Caption().startsWith(QStringLiteral("No errors in 0:0")) &&
                     window.lblProgress->Caption().contains(QStringLiteral(" on llvmpipe")),
                 qPrintable(window.lblProgress->Caption()));
        QVERIFY(!window.cmdStop->Widget()->isVisible());
        QVERIFY(window.cmdSaveReport->Widget()->isVisible());

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("v.json"));
        QString error;
        QVERIFY2(window.SaveReport(path, &error), qPrintable(error));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Text that is not valid JSON gives an empty object here, which then fails on the verdict.
        const QJsonObject report = QJsonDocument::fromJson(file.readAll()).object();
        QCOMPARE(report[QStringLiteral("verdict")].toString(), QStringLiteral("clean"));
        // JSON numbers are read as doubles, which hold 8388608 exactly.
        QCOMPARE(
            report[QStringLiteral("vram")].toObject()[QStringLiteral("bytes_tested")].toDouble(),
            8.0 * 1024 * 1024);
        // The same report as the command line's, key for key.
        const QString cli = dir.filePath(QStringLiteral("cli.json"));
        QProcess program;
        // The same device and size as the window's run, so that both reports describe the same
        // kind of test.
        program.start(QStringLiteral(QUORREL_EXECUTABLE),
                      {"--test", "--vram", "--allow-software", "--device", "llvmpipe", "--size",
                       "8", "--seconds", "1", "--no-history", "--report", cli});
        QVERIFY(program.waitForFinished(120000));
        QVERIFY2(program.exitCode() == 0, program.readAllStandardError().constData());
        QFile cliFile(cli);
        QVERIFY(cliFile.open(QIODevice::ReadOnly));
        const QJsonObject fromCli = QJsonDocument::fromJson(cliFile.readAll()).object();
        // Only the names are compared, at the top level and inside "vram", because measured values
        // can differ between two runs. keys() is sorted, so the order of writing plays no part.
        QCOMPARE(report.keys(), fromCli.keys());
        QCOMPARE(report[QStringLiteral("vram")].toObject().keys(),
                 fromCli[QStringLiteral("vram")].toObject().keys());
    }

    // The Stop button, clicked while the run shows its progress, ends it.
    void stopButtonEndsTheRun() {
        windows::frmVram window;
        window.Show();
        QVERIFY(QTest::qWaitForWindowExposed(window.Widget()));
        QTimer watch;
        bool clicked = false;
        // Fires from the events handled inside Run. Waiting for the progress caption makes sure
        // that the click lands in a run under way, and the flag keeps it to one click.
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (!clicked &&
                window.lblProgress->Caption().startsWith(QStringLiteral("VRAM 8 MiB"))) {
                clicked = true;
                QTest::mouseClick(window.cmdStop->Button(), Qt::LeftButton);
            }
        });
        watch.start(10);
        // Far longer than the other runs, so that the click, not the run's own end, is what
        // finishes it.
        QCOMPARE(window.Run(VramOnSoftware(600)), run::Outcome::NoConclusion);
        QVERIFY(clicked);
        QCOMPARE(resultLines(window).last(), QStringLiteral("Test stopped by the user."));
        QCOMPARE(window.Report()[QStringLiteral("verdict")].toString(), QStringLiteral("stopped"));
        QCOMPARE(window.Report()[QStringLiteral("stopped_reason")].toString(),
                 QStringLiteral("Test stopped by the user."));
        // The time between the two ends varies, so only the text around it is checked.
        QVERIFY2(window.lblProgress->Caption().startsWith(QStringLiteral("Stopped after ")) &&
                     window.lblProgress->Caption().endsWith(QStringLiteral(" s: no conclusion")),
                 qPrintable(window.lblProgress->Caption()));
        QVERIFY(window.cmdSaveReport->Widget()->isVisible());
    }

    // A software device is named on the desktop too, and the user decides,
    // as for the GPU test: No refuses it, Yes tests it.
    void asksForSoftwareDevice_data() {
        QTest::addColumn<bool>("yes");
        // The outcome is kept as an int and Run's result is cast to match.
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("says");
        QTest::addColumn<QString>("caption");
        QTest::newRow("no") << false << int(run::Outcome::NoConclusion) << "is a software device"
                            << "Stopped after ";
        QTest::newRow("yes") << true << int(run::Outcome::Clean) << "0 errors"
                             << "No errors in ";
    }
    void asksForSoftwareDevice() {
        QFETCH(bool, yes);
        QFETCH(int, outcome);
        QFETCH(QString, says);
        QFETCH(QString, caption);
        windows::frmVram window;
        window.Show();
        QVERIFY(QTest::qWaitForWindowExposed(window.Widget()));
        vram::VramSettings settings = VramOnSoftware(1);
        // With the permission taken away, Run has to ask before it uses the device.
        settings.allowSoftware = false;
        QString question;
        QTimer answer;
        answer.setInterval(20);
        // The question is a modal box that holds up Run, but timers still fire in its event loop,
        // so the answer can come from here.
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // A question already noted means that the answer was given, so later ticks do nothing.
            if (!box || !box->isVisible() || !question.isEmpty())
                return;
            // The text is copied before the click, since the box may be gone once it is answered.
            question = box->text();
            box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
        });
        answer.start();
        QCOMPARE(int(window.Run(settings)), outcome);
        // The text before this ending is left out of the comparison. If no box came up, the
        // question is still empty and fails here.
        QVERIFY2(question.endsWith(QStringLiteral("is a software device (it runs on the CPU), not "
                                                  "a graphics card.\nRun the VRAM test on it "
                                                  "anyway?")),
                 qPrintable(question));
        QVERIFY2(resultLines(window).join('\n').contains(says),
                 qPrintable(resultLines(window).join('\n')));
        QVERIFY2(window.lblProgress->Caption().startsWith(caption),
                 qPrintable(window.lblProgress->Caption()));
    }
};

// The moc file is included below because the Q_OBJECT class is defined in this source file;
// without it the class's meta-object would be missing at link time.
QUORREL_TEST_MAIN(VramWindowTest)
#include "test_vram_window.moc"
