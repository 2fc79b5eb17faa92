// The real windows end to end on a real X server under openbox: start-up,
// the test run started by a real click, and the main window's commands.
#include "display/frmTest.h"
#include "platform/Application.h"
#include "platform/Error.h"
#include "tests/DesktopApp.h"
#include "tests/TestSupport.h"
#include "windows/main/frmMain.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <map>

using windows::frmMain;

namespace {

using testsupport::ConsoleLines;

using App = testsupport::DesktopApp;

// Draws points onto the test surface the moment the console announces a
// stage of a bitmap: by default its check, after the orbit and its event
// processing, just before the read-back.
class ArtifactMaker {
public:
    ArtifactMaker(App& app, std::map<int, int> pointsPerBitmap,
                  QString stage = QStringLiteral("Checking bitmap"))
        : app_(app), points_(std::move(pointsPerBitmap)), stage_(std::move(stage)) {
        watch_ = std::make_unique<testsupport::LineWatch>(*app.main->txtConsole,
                                                          [this] { onConsole(); });
    }

    // What was seen of the test window while it ran.
    QRect windowGeometry;
    QStringList wmState;

private:
    void onConsole() {
        const QStringList lines = app_.console();
        if (lines.isEmpty() || !lines.last().startsWith(stage_))
            return;
        const int bitmap = lines.last().mid(stage_.size()).toInt();
        windows::frmTest& test = app_.main->TestWindow();
        windowGeometry = test.Widget()->geometry();
        // The manager puts the window above the others when it gets to the
        // request, which on a loaded machine can be after the first check.
        const unsigned long top = test.Widget()->winId();
        if (painter_.ManagerSupports().contains(QStringLiteral("_NET_WM_STATE_ABOVE")))
            painter_.WaitForNetWmState(top, QStringLiteral("_NET_WM_STATE_ABOVE"), 10000);
        wmState = painter_.NetWmState(top);
        QWindow* surface = test.pctTest->NativeWindow();
        const int r = qRound(surface->devicePixelRatio());
        std::vector<QPoint> points;
        for (int i = 0; i < points_[bitmap]; ++i)
            points.push_back(QPoint(10 + 20 * i, 30 + 7 * i) * r);
        painter_.DrawPoints(surface->winId(), points, 0xff00ff);
    }

    App& app_;
    std::map<int, int> points_;
    QString stage_;
    testsupport::XPainter painter_;
    std::unique_ptr<testsupport::LineWatch> watch_;
};

// Presses keys for real (XTest, through xdotool) the moment the console
// announces a stage, and notes what the test window showed then.
class KeyPresser {
public:
    // Presses the keys through the X server, to whichever window has the
    // keyboard, or does `press` instead.
    KeyPresser(App& app, QString stage, QStringList keys, std::function<void()> press = {})
        : app_(app), stage_(std::move(stage)), keys_(std::move(keys)), press_(std::move(press)) {
        watch_ = std::make_unique<testsupport::LineWatch>(*app.main->txtConsole,
                                                          [this] { onConsole(); });
    }

    bool pressed = false;
    QString status, progress;

private:
    void onConsole() {
        const QStringList lines = app_.console();
        if (pressed || lines.isEmpty() || lines.last() != stage_)
            return;
        pressed = true;
        windows::frmTest& test = app_.main->TestWindow();
        status = test.lblStatus->Caption();
        progress = test.lblProgress->Caption();
        if (press_)
            press_();
        else
            QProcess::execute(QStringLiteral("xdotool"), QStringList{"key"} + keys_);
    }

    App& app_;
    QString stage_;
    QStringList keys_;
    std::function<void()> press_;
    std::unique_ptr<testsupport::LineWatch> watch_;
};

const QStringList kRunOfOne = {"Set corvane test object successful.",
                               "Loading bitmap0",
                               "Recording pixels for bitmap0",
                               "Testing bitmap0",
                               "Checking bitmap0",
                               "Bitmap0 reported 0 artifacts.",
                               "",
                               "Score is 0 QuorrelMarks",
                               "You have no artifacts...overclock some more!"};

} // namespace

class WindowsTest : public QObject {
    Q_OBJECT
    std::unique_ptr<testsupport::WindowManager> wm;

private slots:
    void initTestCase() {
        wm = std::make_unique<testsupport::WindowManager>();
        QVERIFY2(wm->Running(), "openbox did not start");
    }
    void cleanupTestCase() { wm.reset(); }

    void startUpRegistersTheFoldersBitmaps() {
        App app({"b.BMP", "a.bmp", "c.bmp"});
        for (const char* other : {"notes.txt", "bmp"}) {
            QFile f(app.dir.filePath(QLatin1String(other)));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QVERIFY(QDir(app.dir.path()).mkdir(QStringLiteral("folder.bmp")));
        QVERIFY(app.start());
        engine::clsCorvane& corvane = *app.main->Corvane;
        QCOMPARE(corvane.GetBitmapCount(), 2);
        const QString folder = app.dir.path() + QLatin1Char('/');
        QCOMPARE(corvane.GetPath(), folder);
        QCOMPARE(corvane.GetBitmapPath(0), folder + "a.bmp");
        QCOMPARE(corvane.GetBitmapPath(1), folder + "b.BMP");
        QCOMPARE(corvane.GetBitmapPath(2), folder + "c.bmp");
        QCOMPARE(app.main->txtConsole->Text(),
                 QStringLiteral("Corvane 1.0 Engine instance created.\r\n"));
        QVERIFY(app.main->txtConsole->Locked());
        QCOMPARE(app.main->lblScore->Caption(), QStringLiteral("Test not run."));
        QCOMPARE(app.main->Widget()->windowTitle(),
                 QStringLiteral("Quorrel 3: Featuring the Corvane 1.0 Engine"));
        QCOMPARE(app.main->Widget()->size(), QSize(470, 406)); // 7050 x 6090 twips
    }

    void runOfOneCleanBitmap() {
        App app({"one.bmp"});
        QVERIFY(app.start());
        app.clickBeginTest();
        QCOMPARE(testsupport::WithoutSoftwareScreenLine(app.console()).mid(1), kRunOfOne);
        QCOMPARE(app.main->lblScore->Caption(), QStringLiteral("0 QuorrelMarks"));
        QVERIFY(!app.main->TestWindow().IsLoaded());
        // The console's text is the classic one to the character, with the
        // line about the suite's software screen after it: every line ends in
        // a carriage return and a line feed, and the box shows it with the
        // end in view.
        const QString classic = QStringLiteral("Corvane 1.0 Engine instance created.\r\n") +
                                (kRunOfOne + QStringList{app.console().last()})
                                    .join(QStringLiteral("\r\n")) +
                                QStringLiteral("\r\n");
        QCOMPARE(app.main->txtConsole->Text(), classic);
        auto* edit = static_cast<QPlainTextEdit*>(app.main->txtConsole->Widget());
        QCOMPARE(edit->toPlainText(), QString(classic).replace(QStringLiteral("\r\n"), "\n"));
        QCOMPARE(edit->textCursor().position(), edit->document()->characterCount() - 1);
    }

    // A long run's console keeps its last 1,000 lines, in the text and on the
    // screen, with the newest line in view; a short one keeps them all.
    void consoleKeepsTheLastLines_data() {
        QTest::addColumn<int>("added");
        QTest::addColumn<int>("firstKept"); // 0 is the engine's first line
        QTest::addColumn<int>("kept");
        QTest::newRow("a few") << 9 << 0 << 10;
        QTest::newRow("one below the cap") << 999 << 0 << 1000;
        QTest::newRow("at the cap") << 1000 << 1 << 1000;
        QTest::newRow("a long run") << 2500 << 1501 << 1000;
    }
    void consoleKeepsTheLastLines() {
        QFETCH(int, added);
        QFETCH(int, firstKept);
        QFETCH(int, kept);
        App app({"a.bmp"}, 20);
        QVERIFY(app.start());
        QStringList all = {QStringLiteral("Corvane 1.0 Engine instance created.")};
        for (int pass = 1; pass <= added; ++pass) {
            all << QStringLiteral("Pass %1: 0 artifacts in 1 bitmaps, 0.01 s").arg(pass);
            app.main->Corvane->ConsoleTextAdd(all.last());
        }
        const QStringList expected = all.mid(firstKept);
        QCOMPARE(expected.size(), kept);
        QCOMPARE(app.main->txtConsole->Text(), expected.join("\r\n") + "\r\n");
        auto* edit = static_cast<QPlainTextEdit*>(app.main->txtConsole->Widget());
        QCOMPARE(edit->toPlainText(), expected.join("\n") + "\n");
        QCOMPARE(edit->document()->blockCount(), kept + 1);
        QCOMPARE(edit->textCursor().position(), edit->document()->characterCount() - 1);
        // The newest line is on the screen.
        const QTextCursor newest(edit->document()->findBlockByNumber(kept - 1));
        QCOMPARE(newest.block().text(), expected.last());
        QTRY_VERIFY(edit->viewport()->rect().contains(edit->cursorRect(newest)));
    }

    void runCountsArtifactsOnTheDisplay() {
        App app({"a.bmp", "b.bmp"});
        QVERIFY(app.start());
        ArtifactMaker artifacts(app, {{0, 3}, {1, 4}});
        app.clickBeginTest();
        const QStringList lines = testsupport::WithoutSoftwareScreenLine(app.console());
        QCOMPARE(lines.mid(lines.size() - 8),
                 QStringList({"Loading bitmap1", "Recording pixels for bitmap1", "Testing bitmap1",
                              "Checking bitmap1", "Bitmap1 reported 4 artifacts.", "",
                              "Score is 7 QuorrelMarks",
                              "You have artifacts...lower your video settings"}));
        QVERIFY(lines.contains("Bitmap0 reported 3 artifacts."));
        QCOMPARE(app.main->lblScore->Caption(), QStringLiteral("7 QuorrelMarks"));
        // While it ran, the test window covered the screen and stayed on top;
        // afterwards it is gone.
        // (Weston's manager for Xwayland keeps no such state: it puts a
        // window that covers the screen above the others by itself.)
        QCOMPARE(artifacts.windowGeometry, QGuiApplication::primaryScreen()->geometry());
        QVERIFY2(artifacts.wmState.contains("_NET_WM_STATE_ABOVE") ||
                     !testsupport::XPainter().ManagerSupports().contains("_NET_WM_STATE_ABOVE"),
                 qPrintable(artifacts.wmState.join(' ')));
        QVERIFY(!app.main->TestWindow().IsLoaded());
        QVERIFY(app.main->IsVisible());
    }

    // Points the display spoils before the orbit must still be there when it
    // is read back: neither the moves nor the events processed after them
    // (the surface's first exposure among them) may repaint the picture.
    void artifactsFromBeforeTheOrbitAreCounted() {
        App app({"a.bmp"});
        QVERIFY(app.start());
        ArtifactMaker artifacts(app, {{0, 5}}, QStringLiteral("Testing bitmap"));
        app.clickBeginTest();
        QVERIFY(app.console().contains("Bitmap0 reported 5 artifacts."));
    }

    void secondRunOverwritesTheCounts() {
        App app({"a.bmp"});
        QVERIFY(app.start());
        {
            ArtifactMaker artifacts(app, {{0, 5}});
            app.clickBeginTest();
        }
        QCOMPARE(app.main->Corvane->GetScore(0), 5);
        app.clickBeginTest();
        QCOMPARE(app.main->Corvane->GetScore(0), 0);
        QCOMPARE(app.main->lblScore->Caption(), QStringLiteral("0 QuorrelMarks"));
        const QStringList lines = testsupport::WithoutSoftwareScreenLine(app.console());
        QCOMPARE(lines.mid(lines.size() - 9), kRunOfOne);
    }

    // A bitmap that is not a picture ends the run: it is named with the
    // reason, no total is shown, and the full-screen window goes away.
    void badBitmapStopsTheRunAndClosesTheWindow() {
        App app({"a.bmp"});
        QFile bad(app.dir.filePath(QStringLiteral("b.bmp")));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        bad.write("BM not really a bitmap");
        bad.close();
        QVERIFY(app.start());
        app.clickBeginTest();
        const QStringList lines = app.console();
        QCOMPARE(lines.mid(lines.size() - 3),
                 QStringList({"Bitmap0 reported 0 artifacts.", "Loading bitmap1",
                              "Bitmap1 (b.bmp) could not be tested: Invalid picture (error 481). "
                              "Test stopped."}));
        QCOMPARE(app.main->lblScore->Caption(), QStringLiteral("Test stopped."));
        QVERIFY(!app.main->TestWindow().IsLoaded());
        QVERIFY(app.main->IsVisible());
        // The program goes on: the next run works.
        QFile::remove(app.dir.filePath(QStringLiteral("b.bmp")));
        testsupport::WriteBitmap(app.dir.filePath(QStringLiteral("b.bmp")),
                                 testsupport::Pattern(50, 50));
        app.clickBeginTest();
        QCOMPARE(app.main->lblScore->Caption(), QStringLiteral("0 QuorrelMarks"));
    }

    // Escape, and the close request that Alt+F4 makes, stop a run at its next
    // event point: the window closes and the program goes on. They may reach
    // the main window instead, before the window manager has given the
    // keyboard to the test window, or when it will not: they stop the run
    // there too, and the main window stays.
    void userStopsTheRun_data() {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("toMain");
        QTest::newRow("Escape") << QStringList{"Escape"} << QString();
        QTest::newRow("Alt+F4") << QStringList{"alt+F4"} << QString();
        QTest::newRow("Escape in the main window") << QStringList() << QStringLiteral("Escape");
        QTest::newRow("main window closed") << QStringList() << QStringLiteral("close");
    }
    void userStopsTheRun() {
        QFETCH(QStringList, keys);
        QFETCH(QString, toMain);
        QStringList names;
        for (int i = 0; i < 12; ++i)
            names << QStringLiteral("b%1.bmp").arg(i, 2, 10, QLatin1Char('0'));
        App app(names, 60);
        QVERIFY(app.start());
        std::function<void()> press;
        if (toMain == QLatin1String("Escape"))
            press = [&] { QTest::keyClick(app.main->Widget(), Qt::Key_Escape); };
        else if (toMain == QLatin1String("close"))
            press = [&] { QVERIFY(!app.main->Widget()->close()); };
        KeyPresser presser(app, QStringLiteral("Testing bitmap0"), keys, press);
        app.clickBeginTest();
        QVERIFY(presser.pressed);
        // The status captions keep their texts; the progress line is beside them.
        QCOMPARE(presser.status, QStringLiteral("Recording original pixel data..."));
        QCOMPARE(presser.progress,
                 QString::fromUtf8("Bitmap 1 of 12 \u00b7 pass 1 of 1 \u00b7 0 artifacts \u00b7 "
                                   "no sensors \u00b7 Esc stops"));
        const QStringList lines = app.console();
        QCOMPARE(lines.last(), QStringLiteral("Test stopped by the user."));
        QVERIFY2(!lines.contains(QStringLiteral("Bitmap11 reported 0 artifacts.")),
                 "the run went on to its end");
        QVERIFY(!lines.contains(QStringLiteral("Score is 0 QuorrelMarks")));
        QCOMPARE(app.main->lblScore->Caption(), QStringLiteral("Test stopped."));
        QCOMPARE(app.main->TestWindow().LastRun().verdict(), run::Verdict::Stopped);
        QVERIFY(!app.main->TestWindow().IsLoaded());
        QVERIFY(app.main->IsVisible());
        app.clickBeginTest();
        QCOMPARE(app.main->lblScore->Caption(), QStringLiteral("0 QuorrelMarks"));
    }

    // Another program maps a window over the picture while it is tested (a
    // window switcher held open): the run names the cause and stops, with no
    // count, total or verdict, and the full-screen window goes away.
    void coveredPictureStopsTheRun() {
        App app({"a.bmp", "b.bmp"});
        QVERIFY(app.start());
        testsupport::XPainter x;
        unsigned long cover = 0;
        const testsupport::LineWatch watch(*app.main->txtConsole, [&] {
            if (cover || app.console().last() != QLatin1String("Testing bitmap1"))
                return;
            // 160 x 160 over the centre of the screen, where the picture is.
            const QRect screen = QGuiApplication::primaryScreen()->geometry();
            const qreal s = QGuiApplication::primaryScreen()->devicePixelRatio();
            const QPoint centre = screen.center() * s;
            cover = x.Cover(QRect(centre - QPoint(80, 80), QSize(160, 160)));
        });
        app.clickBeginTest();
        QVERIFY(cover);
        x.Uncover(cover);
        const QStringList lines = app.console();
        QCOMPARE(lines.mid(lines.size() - 5),
                 QStringList({"Loading bitmap1", "Recording pixels for bitmap1", "Testing bitmap1",
                              "Checking bitmap1",
                              "Bitmap1 (b.bmp) could not be tested: another window covered the "
                              "test window. Test stopped."}));
        QVERIFY(lines.contains("Bitmap0 reported 0 artifacts."));
        QCOMPARE(app.main->lblScore->Caption(), QStringLiteral("Test stopped."));
        QVERIFY(!app.main->TestWindow().IsLoaded());
        QVERIFY(app.main->IsVisible());
        // Uncovered, the next run measures again.
        app.clickBeginTest();
        QCOMPARE(app.main->lblScore->Caption(), QStringLiteral("0 QuorrelMarks"));
    }

    // The picture of the main window after a run that the package's AppStream
    // metainfo shows, taken from what the X server shows, so that it is
    // always the program as it is.
    void screenshotAfterARun() {
        App app({"bars.bmp", "noise.bmp"});
        QVERIFY(app.start());
        app.clickBeginTest();
        QCOMPARE(app.main->lblScore->Caption(), QStringLiteral("0 QuorrelMarks"));
        QWidget* window = app.main->Widget();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // Painted again after the run: its green console is on the screen.
        const auto showsConsole = [](const QImage& shot) {
            const QImage rgb = shot.convertToFormat(QImage::Format_RGB32);
            for (int y = 0; y < rgb.height(); ++y)
                for (int x = 0; x < rgb.width(); ++x)
                    if (rgb.pixel(x, y) == qRgb(0, 255, 0))
                        return true;
            return false;
        };
        QImage shot;
        QTRY_VERIFY_WITH_TIMEOUT(
            (shot = QGuiApplication::primaryScreen()->grabWindow(window->winId()).toImage(),
             shot.size() == window->size() * window->devicePixelRatio() && showsConsole(shot)),
            10000);
        QVERIFY(QDir().mkpath(QStringLiteral(QUORREL_SCREENSHOT_DIR)));
        QVERIFY(shot.save(QStringLiteral(QUORREL_SCREENSHOT_DIR "/after-a-run.png")));
    }

    // The classic three lines as they were, then the user's own folder for
    // bitmaps, which an installed program's folder is not.
    void aboutShowsItsThreeLines() {
        App app({"a.bmp"});
        QVERIFY(app.start());
        testsupport::MessageBoxCatcher box;
        QTimer::singleShot(
            0, [&] { QTest::mouseClick(app.main->cmdAbout->Button(), Qt::LeftButton); });
        QVERIFY(box.Wait());
        QCOMPARE(box.title, QStringLiteral("About this pimp..."));
        QCOMPARE(box.text,
                 QStringLiteral("Quorrel 3, and Corvane Engine all by Zelkovar\n"
                                "You can now use your own test bitmaps by copying them to the "
                                "program's folder (please keep them 200x200 or below!!!)\n"
                                "zelkovar@quorrel.example\n\n"
                                "Your own test bitmaps can also go in ") +
                     platform::UserBitmapFolder() + QStringLiteral("/"));
    }

    void startAmbriskRunsTheCompanionAndMinimizes() {
        App app({"a.bmp"});
        const QString marker = app.dir.filePath(QStringLiteral("ran"));
        QFile script(app.dir.filePath(QStringLiteral("ambrisk.exe")));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\npwd > ran\n");
        script.close();
        script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
        QVERIFY(app.start());
        QTest::mouseClick(app.main->cmdStartAmbrisk->Button(), Qt::LeftButton);
        QTRY_VERIFY(QFile::exists(marker));
        QFile ran(marker);
        QVERIFY(ran.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromLocal8Bit(ran.readAll()).trimmed(),
                 QDir(app.dir.path()).canonicalPath());
        QCOMPARE(app.main->WindowState(), platform::vbMinimized);
        QTRY_VERIFY(!app.main->Widget()->windowHandle()->isExposed());
    }

    void missingCompanionIsReportedAndTheProgramGoesOn_data() {
        QTest::addColumn<bool>("present");
        QTest::newRow("missing") << false;
        QTest::newRow("not executable") << true;
    }
    void missingCompanionIsReportedAndTheProgramGoesOn() {
        QFETCH(bool, present);
        App app({"a.bmp"});
        if (present) {
            QFile f(app.dir.filePath(QStringLiteral("ambrisk.exe")));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("MZ");
        }
        QVERIFY(app.start());
        testsupport::MessageBoxCatcher box;
        QTimer::singleShot(
            0, [&] { QTest::mouseClick(app.main->cmdStartAmbrisk->Button(), Qt::LeftButton); });
        QVERIFY(box.Wait());
        QVERIFY2(box.text.startsWith("ambrisk.exe could not be started."), qPrintable(box.text));
        QVERIFY2(box.text.contains(present ? "not an executable" : "File not found"),
                 qPrintable(box.text));
        QCOMPARE(app.main->WindowState(), platform::vbNormal);
        QVERIFY(app.main->IsVisible());
    }
};

QUORREL_TEST_MAIN(WindowsTest)
#include "test_windows.moc"
