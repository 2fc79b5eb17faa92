// The display instrument on the screens people own: each screen shape on an
// X server of its own, faults made the way a faulty display makes them (after
// the recording and in the middle of the orbit, in the first bitmap and in a
// later one), and a run kept going through a screen saver.
#include "display/StrayPoints.h"
#include "display/TestHost.h"
#include "display/frmTest.h"
#include "engine/ConsoleObject.h"
#include "engine/clsCorvane.h"
#include "report/Maps.h"
#include "report/Report.h"
#include "run/RunPlan.h"
#include "selftest/SelfTest.h"
#include "selftest/SilentConsole.h"
#include "tests/TestSupport.h"
#include "windows/main/frmMain.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <optional>

#include <xcb/composite.h>
#include <xcb/screensaver.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace {

const QStringList kBitmaps = {QStringLiteral("colourbars.bmp"), QStringLiteral("gradient.bmp"),
                              QStringLiteral("noise.bmp")};

QString samplePath(const QString& file) {
    return QStringLiteral(QUORREL_APP_DIR "/") + file;
}

// A connection to one display that closes with the object.
struct Connection {
    explicit Connection(const QByteArray& display) : c(xcb_connect(display.constData(), nullptr)) {}
    ~Connection() { xcb_disconnect(c); }
    bool ok() const { return c && !xcb_connection_has_error(c); }
    xcb_connection_t* c;
};

template <typename T> std::unique_ptr<T, decltype(&std::free)> reply(T* r) {
    return {r, &std::free};
}

// Whether a compositing manager draws the screen already, not only holds
// its selection: it redirects the root's children for itself, which no other
// client may then do. Tried with the server grabbed and undone at once, so
// the manager never finds it taken.
bool compositorRedirects(const QByteArray& display) {
    Connection x(display);
    if (!x.ok())
        return false;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x.c)).data->root;
    auto version = reply(
        xcb_composite_query_version_reply(x.c, xcb_composite_query_version(x.c, 0, 4), nullptr));
    if (!version)
        return false;
    xcb_grab_server(x.c);
    auto error = reply(xcb_request_check(
        x.c, xcb_composite_redirect_subwindows_checked(x.c, root, XCB_COMPOSITE_REDIRECT_MANUAL)));
    if (!error)
        xcb_composite_unredirect_subwindows(x.c, root, XCB_COMPOSITE_REDIRECT_MANUAL);
    xcb_ungrab_server(x.c);
    std::free(xcb_get_input_focus_reply(x.c, xcb_get_input_focus(x.c), nullptr));
    return error && error->error_code == XCB_ACCESS;
}

bool compositorOwns(const QByteArray& display) {
    Connection x(display);
    if (!x.ok())
        return false;
    auto atom =
        reply(xcb_intern_atom_reply(x.c, xcb_intern_atom(x.c, 0, 13, "_NET_WM_CM_S0"), nullptr));
    if (!atom)
        return false;
    auto owner = reply(
        xcb_get_selection_owner_reply(x.c, xcb_get_selection_owner(x.c, atom->atom), nullptr));
    return owner && owner->owner != XCB_WINDOW_NONE;
}

// An X server of the test's own, with one screen of the given size, and a
// compositing manager on it when asked; both end with the object.
class OwnScreen {
public:
    OwnScreen(QSize size, bool compositor) {
        xvfb_.start(QStringLiteral("Xvfb"),
                    {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                     QStringLiteral("0"),
                     QStringLiteral("%1x%2x24").arg(size.width()).arg(size.height()),
                     QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                     // Settings such as the screen saver's outlive the client
                     // that made them.
                     QStringLiteral("-noreset")});
        // The server writes its display number once it accepts clients.
        QByteArray number;
        while (!number.endsWith('\n') && xvfb_.waitForReadyRead(20000))
            number += xvfb_.readAllStandardOutput();
        if (!number.endsWith('\n'))
            return;
        display_ = ':' + number.trimmed();
        if (!compositor) {
            ready_ = true;
            return;
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display_));
        picom_.setProcessEnvironment(env);
        picom_.start(QStringLiteral("picom"),
                     {QStringLiteral("--config"), QStringLiteral("/dev/null"),
                      QStringLiteral("--backend"), QStringLiteral("xrender")});
        if (!picom_.waitForStarted())
            return;
        // Compositing once it owns the screen's selection and has taken
        // the windows over: a manager that starts to redirect while a run
        // goes on puts its overlay over the picture, which is rightly a
        // covered picture.
        QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired() && picom_.state() == QProcess::Running)
            if (compositorOwns(display_) && compositorRedirects(display_)) {
                ready_ = true;
                return;
            } else {
                QTest::qWait(20);
            }
    }
    ~OwnScreen() {
        for (QProcess* p : {&picom_, &xvfb_})
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(5000))
                    p->kill();
                p->waitForFinished(5000);
            }
    }
    bool Ready() const { return ready_; }
    QByteArray Display() const { return display_; }
    QString Errors() {
        QByteArray text;
        for (QProcess* p : {&xvfb_, &picom_})
            if (p->state() != QProcess::NotRunning)
                text += p->readAllStandardError();
        return QString::fromLocal8Bit(text);
    }

private:
    QProcess xvfb_, picom_;
    QByteArray display_;
    bool ready_ = false;
};

using selftest::SilentConsole;

class Host : public windows::TestHost {
public:
    explicit Host(engine::clsCorvane& engine) : engine_(engine) {}
    engine::clsCorvane& Engine() override { return engine_; }
    void ShowScore(const QString&) override {}

private:
    engine::clsCorvane& engine_;
};

// Faults put into one check of a run: points drawn once the bitmap is
// recorded, and points drawn by a second client at the orbit's 50th move.
struct Fault {
    int pass, bitmap, afterRecording, midOrbit;
};

class FaultMaker : public run::RunObserver {
public:
    explicit FaultMaker(std::vector<Fault> faults) : faults_(std::move(faults)) {}

    void Recorded(const run::Moment& moment) override {
        for (const Fault& f : faults_) {
            if (f.pass != moment.pass || f.bitmap != moment.bitmap)
                continue;
            const QImage picture =
                QImage(samplePath(kBitmaps[moment.bitmap])).convertToFormat(QImage::Format_RGB32);
            display::DrawStrayPoints(moment.surfaceWindow, points(picture, 0, f.afterRecording));
            if (f.midOrbit > 0)
                atMove_ = std::make_unique<display::StrayPointsAtMove>(
                    moment.surfaceWindow, 50, points(picture, f.afterRecording, f.midOrbit));
        }
    }
    void EventPoint(const run::RunRecord&) override {
        if (atMove_) {
            missedMidOrbit_ += !atMove_->Wait();
            atMove_.reset();
        }
    }
    int MissedMidOrbit() const { return missedMidOrbit_; }

private:
    // Distinct points on a grid of 8 (multiples of 4 start on a device pixel
    // at every scale), each in the complement of the picture's colour there.
    static std::vector<std::pair<QPoint, QRgb>> points(const QImage& picture, int first,
                                                       int count) {
        const double scale = QGuiApplication::primaryScreen()->devicePixelRatio();
        std::vector<std::pair<QPoint, QRgb>> out;
        for (int i = first; i < first + count; ++i) {
            const QPoint p(8 + 8 * (i % 20), 8 + 8 * (i / 20));
            out.emplace_back(
                QPoint(int(std::lround(p.x() * scale)), int(std::lround(p.y() * scale))),
                ~picture.pixel(p) & 0xFFFFFFu);
        }
        return out;
    }

    std::vector<Fault> faults_;
    std::unique_ptr<display::StrayPointsAtMove> atMove_;
    int missedMidOrbit_ = 0;
};

// A run of the test window over the sample bitmaps, as Begin Test makes it.
run::RunRecord runWindow(int passes, const std::vector<Fault>& faults, int* missedMidOrbit) {
    engine::clsCorvane corvane(QStringLiteral(QUORREL_APP_DIR));
    corvane.SetConsoleObject(std::make_shared<SilentConsole>());
    for (const QString& file : kBitmaps)
        corvane.AddBitmap(samplePath(file));
    Host host(corvane);
    windows::frmTest test(host);
    FaultMaker maker(faults);
    run::RunPlan plan;
    plan.passes = passes;
    plan.observers.push_back(&maker);
    test.SetPlan(plan);
    test.Show();
    *missedMidOrbit = maker.MissedMidOrbit();
    return test.LastRun();
}

// The suite's program started again on another display, running only the
// given test functions.
bool runChild(const QByteArray& display, const QString& scale, const QStringList& functions,
              const QStringList& extraEnvironment, QByteArray* output) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), scale);
    env.insert(QStringLiteral("QUORREL_ROW_SCREEN"), QStringLiteral("1"));
    for (const QString& e : extraEnvironment)
        env.insert(e.section('=', 0, 0), e.section('=', 1));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), functions);
    const bool finished = child.waitForFinished(600000);
    *output = child.readAll();
    return finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
}

// A device pixel that shows the logical point p of a side of `side` points
// and no neighbour of it: multiples of 4 start exactly on a device pixel at
// every quarter scale, and the last point owns the side's last device pixel.
int devicePixel(int p, int side, double scale) {
    if (p == side - 1)
        return int(std::ceil(side * scale)) - 1;
    return int(std::lround(p * scale));
}

// The four corners and the middles of the four edges of a picture (one point
// for a picture of one), each in the complement of the picture's colour.
std::vector<QPoint> rimPoints(QSize size) {
    const int r = size.width() - 1, b = size.height() - 1;
    std::vector<QPoint> points = {{0, 0}, {r, 0}, {0, b}, {r, b}};
    if (size.width() >= 8 && size.height() >= 8)
        points.insert(points.end(),
                      {{r / 2 + 1, 0}, {0, b / 2 + 1}, {r, b / 2 + 1}, {r / 2 + 1, b}});
    std::sort(points.begin(), points.end(),
              [](QPoint a, QPoint c) { return std::pair(a.x(), a.y()) < std::pair(c.x(), c.y()); });
    points.erase(std::unique(points.begin(), points.end()), points.end());
    return points;
}

std::vector<std::pair<QPoint, QRgb>> deviceFaults(const QImage& picture,
                                                  const std::vector<QPoint>& points, double scale) {
    std::vector<std::pair<QPoint, QRgb>> out;
    for (const QPoint& p : points)
        out.emplace_back(QPoint(devicePixel(p.x(), picture.width(), scale),
                                devicePixel(p.y(), picture.height(), scale)),
                         ~picture.pixel(p) & 0xFFFFFFu);
    return out;
}

// Maps a window over part of the surface once the first bitmap is recorded,
// and takes it away at once: the server exposes that part, which must be
// painted again before the check.
class PassingWindow : public run::RunObserver {
public:
    explicit PassingWindow(QRect overSurface) : over_(overSurface) {}
    void Recorded(const run::Moment& moment) override {
        if (moment.pass != 1 || moment.bitmap != 0)
            return;
        const QPoint origin = x_.RootPosition(moment.surfaceWindow);
        x_.Uncover(x_.Cover(over_.translated(origin)));
    }

private:
    testsupport::XPainter x_;
    QRect over_;
};

} // namespace

Q_DECLARE_METATYPE(std::vector<Fault>)

class DisplayTest : public QObject {
    Q_OBJECT

private slots:
    // Every screen shape on an X server of its own: the self-test finds its
    // 25 points, an undisturbed run scores 0, and faults made after the
    // recording and in the middle of the orbit are counted exactly, with no
    // point left unchecked. (On screens wider or taller than 4:3 the first
    // bitmap once scored 0 whatever was drawn into it.)
    void screenShapes_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("scale");
        QTest::addColumn<bool>("compositor");
        QTest::newRow("4:3 1024x768") << QSize(1024, 768) << "1" << false;
        QTest::newRow("16:9 1920x1080") << QSize(1920, 1080) << "1" << false;
        QTest::newRow("16:10 1440x900") << QSize(1440, 900) << "1" << false;
        QTest::newRow("21:9 2560x1080") << QSize(2560, 1080) << "1" << false;
        QTest::newRow("portrait 1080x1920") << QSize(1080, 1920) << "1" << false;
        QTest::newRow("4K 3840x2160 at scale 2") << QSize(3840, 2160) << "2" << false;
        QTest::newRow("16:9 under picom") << QSize(1920, 1080) << "1" << true;
    }
    void screenShapes() {
        QFETCH(QSize, size);
        QFETCH(QString, scale);
        QFETCH(bool, compositor);
        if (qEnvironmentVariableIsSet("QUORREL_ROW_SCREEN"))
            QSKIP("already on a screen of its own");
        OwnScreen screen(size, compositor);
        QVERIFY2(screen.Ready(), qPrintable(screen.Errors()));
        QByteArray output;
        QVERIFY2(
            runChild(screen.Display(), scale,
                     {QStringLiteral("selfTestOnThisScreen"), QStringLiteral("runsOnThisScreen")},
                     {QStringLiteral("QUORREL_EXPECT_COMPOSITING=%1").arg(compositor)}, &output),
            output.constData());
    }

    void selfTestOnThisScreen() {
        if (!qEnvironmentVariableIsSet("QUORREL_ROW_SCREEN"))
            QSKIP("runs on a screen of its own (screenShapes)");
        QCOMPARE(selftest::TestDisplay().Line(),
                 QStringLiteral("display read-back: 25 of 25 injected points found"));
    }

    void runsOnThisScreen_data() {
        QTest::addColumn<int>("passes");
        QTest::addColumn<std::vector<Fault>>("faults");
        // Artifacts per check, pass by pass, bitmap by bitmap.
        QTest::addColumn<QList<int>>("expected");
        QTest::newRow("undisturbed") << 1 << std::vector<Fault>{} << QList<int>{0, 0, 0};
        QTest::newRow("after recording, bitmap 0 of pass 1")
            << 1 << std::vector<Fault>{{1, 0, 16, 0}} << QList<int>{16, 0, 0};
        QTest::newRow("mid-orbit, bitmap 0 of pass 1")
            << 1 << std::vector<Fault>{{1, 0, 0, 16}} << QList<int>{16, 0, 0};
        QTest::newRow("both, and mid-orbit in a later bitmap of pass 2")
            << 2 << std::vector<Fault>{{1, 0, 5, 7}, {2, 2, 0, 9}} << QList<int>{12, 0, 0, 0, 0, 9};
    }
    void runsOnThisScreen() {
        QFETCH(int, passes);
        QFETCH(std::vector<Fault>, faults);
        QFETCH(QList<int>, expected);
        if (!qEnvironmentVariableIsSet("QUORREL_ROW_SCREEN"))
            QSKIP("runs on a screen of its own (screenShapes)");
        int missed = 0;
        const run::RunRecord record = runWindow(passes, faults, &missed);
        QVERIFY2(!record.stoppedReason, qPrintable(record.stoppedReason.value_or(QString())));
        QCOMPARE(missed, 0);
        QCOMPARE(record.display.compositing,
                 qEnvironmentVariable("QUORREL_EXPECT_COMPOSITING") == "1");
        QList<int> counted, unchecked;
        for (const run::PassResult& pass : record.passes)
            for (const run::BitmapResult& b : pass.bitmaps) {
                counted << int(b.artifacts);
                unchecked << int(b.unchecked);
            }
        QCOMPARE(counted, expected);
        QCOMPARE(unchecked, QList<int>(expected.size(), 0));
    }

    // Every point of pictures of every size compared, on the screens people
    // own, from the command line and from the desktop: a fault drawn in the
    // middle of the first bitmap's orbit at each corner and edge is counted,
    // and no point is left unchecked. (A picture larger than the surface's
    // first size was placed reaching past the window, and 42 to 61% of the
    // first bitmap went unchecked while the run said clean; the first column
    // and row were never compared.)
    void everyPointOfEverySize_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("scale");
        QTest::newRow("16:9 1920x1080") << QSize(1920, 1080) << "1";
        QTest::newRow("16:9 2560x1440") << QSize(2560, 1440) << "1";
        QTest::newRow("4:3 1024x768") << QSize(1024, 768) << "1";
        QTest::newRow("portrait 1080x1920") << QSize(1080, 1920) << "1";
        QTest::newRow("4:3 2048x1536 at scale 1.5") << QSize(2048, 1536) << "1.5";
        QTest::newRow("4K 3840x2160 at scale 2") << QSize(3840, 2160) << "2";
    }
    void everyPointOfEverySize() {
        QFETCH(QSize, size);
        QFETCH(QString, scale);
        if (qEnvironmentVariableIsSet("QUORREL_ROW_SCREEN"))
            QSKIP("already on a screen of its own");
        OwnScreen screen(size, false);
        QVERIFY2(screen.Ready(), qPrintable(screen.Errors()));
        QByteArray output;
        QVERIFY2(
            runChild(screen.Display(), scale, {QStringLiteral("sizesOnThisScreen")}, {}, &output),
            output.constData());
    }

    void sizesOnThisScreen_data() {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<bool>("commandLine");
        // The command line first: a desktop row keeps its test window a while.
        for (const bool commandLine : {true, false})
            for (const QSize& picture :
                 {QSize(200, 200), QSize(400, 400), QSize(800, 600), QSize(1, 1)})
                QTest::addRow("%dx%d from the %s", picture.width(), picture.height(),
                              commandLine ? "command line" : "desktop")
                    << picture << commandLine;
    }
    void sizesOnThisScreen() {
        QFETCH(QSize, picture);
        QFETCH(bool, commandLine);
        if (!qEnvironmentVariableIsSet("QUORREL_ROW_SCREEN"))
            QSKIP("runs on a screen of its own (everyPointOfEverySize)");
        QTemporaryDir dir;
        const QImage image = testsupport::Pattern(picture.width(), picture.height())
                                 .convertToFormat(QImage::Format_RGB32);
        for (const char* name : {"a.bmp", "b.bmp"})
            testsupport::WriteBitmap(dir.filePath(QLatin1String(name)), image);
        const std::vector<QPoint> rim = rimPoints(picture);
        const double scale = QGuiApplication::primaryScreen()->devicePixelRatio();
        const qint64 points = qint64(picture.width()) * picture.height();
        // Far enough into the first orbit that the first place and the
        // placing of the picture are behind it.
        constexpr int kMove = 60;

        // Artifacts and points compared of every check, in order.
        QList<qint64> artifacts, compared, unchecked;
        if (commandLine) {
            // The points go in from a connection of their own when the
            // program asks for its 60th move of the picture, before that
            // move is sent: the picture is recorded and still moving, and
            // the check after this orbit, the first, must find them.
            const QString reportPath = dir.filePath(QStringLiteral("report.json"));
            const QString drawnPath = dir.filePath(QStringLiteral("drawn"));
            QStringList faults;
            for (const auto& [p, colour] : deviceFaults(image, rim, scale))
                faults << QStringLiteral("%1,%2,%3")
                              .arg(p.x())
                              .arg(p.y())
                              .arg(colour, 6, 16, QLatin1Char('0'));
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(QUORREL_STRAY_AT_MOVE));
            env.insert(QStringLiteral("QUORREL_STRAY_MOVE"), QString::number(kMove));
            env.insert(QStringLiteral("QUORREL_STRAY_POINTS"), faults.join(QLatin1Char(';')));
            env.insert(QStringLiteral("QUORREL_STRAY_DONE"), drawnPath);
            // Under AddressSanitizer the library comes ahead of its runtime.
            env.insert(QStringLiteral("ASAN_OPTIONS"),
                       env.value(QStringLiteral("ASAN_OPTIONS")) +
                           QStringLiteral(":verify_asan_link_order=0"));
            QProcess program;
            program.setProcessEnvironment(env);
            program.start(QStringLiteral(QUORREL_EXECUTABLE),
                          {QStringLiteral("--test"), QStringLiteral("--allow-software"),
                           QStringLiteral("--passes"), QStringLiteral("2"),
                           QStringLiteral("--bitmaps"), dir.path(), QStringLiteral("--report"),
                           reportPath});
            QVERIFY(program.waitForStarted());
            QVERIFY(program.waitForFinished(300000));
            const QByteArray out = program.readAllStandardOutput() + program.readAllStandardError();
            QCOMPARE(program.exitStatus(), QProcess::NormalExit);
            QVERIFY2(QFile::exists(drawnPath), "the points were not drawn");
            QVERIFY2(program.exitCode() == 1, out.constData());
            QVERIFY2(!out.contains("could not be checked"), out.constData());
            QFile file(reportPath);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QJsonObject report = QJsonDocument::fromJson(file.readAll()).object();
            QCOMPARE(report[QStringLiteral("points_never_compared")].toInteger(-1), 0);
            QCOMPARE(report[QStringLiteral("points_compared")].toInteger(), 4 * points);
            QCOMPARE(report[QStringLiteral("verdict")].toString(), QStringLiteral("artifacts"));
            for (const QJsonValue pass : report[QStringLiteral("passes")].toArray())
                for (const QJsonValue b : pass[QStringLiteral("bitmaps")].toArray()) {
                    artifacts << b[QStringLiteral("artifacts")].toInteger();
                    compared << b[QStringLiteral("points_compared")].toInteger();
                    unchecked << b[QStringLiteral("points_unchecked")].toInteger(-1);
                }
        } else {
            // Begin Test in the main window, as a user starts it; twice, the
            // second in the test window kept from the first.
            platform::testing::SetAppPath(dir.path());
            windows::frmMain main;
            main.Show();
            QVERIFY(QTest::qWaitForWindowExposed(main.Widget()));
            for (int click = 0; click < 2; ++click) {
                std::unique_ptr<display::StrayPointsAtMove> atMove;
                bool drawn = false;
                std::optional<testsupport::LineWatch> watch;
                watch.emplace(
                    *main.txtConsole, [&] {
                        const QString text = main.txtConsole->Text();
                        if (!atMove && !drawn &&
                            text.endsWith(QStringLiteral("Testing bitmap0\r\n")))
                            atMove = std::make_unique<display::StrayPointsAtMove>(
                                main.TestWindow().pctTest->hwnd(), kMove,
                                deviceFaults(image, rim, scale));
                        else if (atMove && text.endsWith(QStringLiteral("Checking bitmap0\r\n"))) {
                            drawn = atMove->Wait();
                            atMove.reset();
                        }
                    });
                QTest::mouseClick(main.cmdBeginTest->Button(), Qt::LeftButton);
                watch.reset();
                QVERIFY2(drawn, "the picture stopped moving before the points were drawn");
                const run::RunRecord& record = main.TestWindow().LastRun();
                QVERIFY2(!record.stoppedReason,
                         qPrintable(record.stoppedReason.value_or(QString())));
                QCOMPARE(run::VerdictName(record.verdict()),
                         QStringLiteral("artifacts"));
                QCOMPARE(record.RunCoverage().neverCompared, 0);
                for (const run::PassResult& pass : record.passes)
                    for (const run::BitmapResult& b : pass.bitmaps) {
                        artifacts << b.artifacts;
                        compared << b.compared;
                        unchecked << b.unchecked;
                    }
                QStringList lines = main.txtConsole->Text().split(QStringLiteral("\r\n"));
                lines.removeLast(); // the text ends in a line break
                lines = testsupport::WithoutSoftwareScreenLine(lines);
                QCOMPARE(lines.mid(lines.size() - 9),
                         QStringList({QStringLiteral("Bitmap0 reported %1 artifacts.").arg(rim.size()),
                                      "Loading bitmap1", "Recording pixels for bitmap1",
                                      "Testing bitmap1", "Checking bitmap1",
                                      "Bitmap1 reported 0 artifacts.", "",
                                      QStringLiteral("Score is %1 QuorrelMarks").arg(rim.size()),
                                      "You have artifacts...lower your video settings"}));
            }
        }
        // Two runs of one pass from the desktop: only the first bitmap's
        // checks have the points, each counted once. Two passes from the
        // command line: only the first check has them; the next picture
        // paints over them.
        QList<qint64> expected(4, 0);
        expected[0] = qint64(rim.size());
        if (!commandLine)
            expected[2] = qint64(rim.size());
        QCOMPARE(artifacts, expected);
        QCOMPARE(compared, QList<qint64>(expected.size(), points));
        QCOMPARE(unchecked, QList<qint64>(expected.size(), 0));
    }

    // A window that passes over part of the picture between recording and
    // check: only that part is painted again, and it is reported unchecked,
    // never clean; the map shows it in its own colour. Over the whole
    // picture, nothing is left to check and the run stops saying why.
    void passingWindowLeavesPointsUnchecked_data() {
        QTest::addColumn<QRect>("over");
        QTest::addColumn<int>("unchecked");
        QTest::addColumn<QString>("stopped");
        QTest::newRow("a corner") << QRect(0, 0, 50, 40) << 50 * 40 << QString();
        QTest::newRow("a band inside") << QRect(30, 60, 100, 20) << 100 * 20 << QString();
        QTest::newRow("the whole picture")
            << QRect(-10, -10, 300, 300) << -1
            << QStringLiteral("the display painted the whole picture again before it could be "
                              "checked, so none of it was tested");
    }
    void passingWindowLeavesPointsUnchecked() {
        QFETCH(QRect, over);
        QFETCH(int, unchecked);
        QFETCH(QString, stopped);
        if (qEnvironmentVariableIsSet("QUORREL_ROW_SCREEN"))
            QSKIP("runs on the suite's screen");
        engine::clsCorvane corvane(QStringLiteral(QUORREL_APP_DIR));
        corvane.SetConsoleObject(std::make_shared<SilentConsole>());
        corvane.AddBitmap(samplePath(kBitmaps[0]));
        Host host(corvane);
        windows::frmTest test(host);
        PassingWindow passing(over);
        run::RunPlan plan;
        plan.observers.push_back(&passing);
        test.SetPlan(plan);
        test.Show();
        const run::RunRecord& record = test.LastRun();
        QCOMPARE(record.stoppedReason.value_or(QString()).contains(stopped), true);
        QVERIFY2(record.stoppedReason.has_value() == !stopped.isEmpty(),
                 qPrintable(record.stoppedReason.value_or(QString())));
        QCOMPARE(record.Total(), 0);
        if (unchecked < 0)
            return;
        QCOMPARE(record.passes.at(0).bitmaps.at(0).unchecked, unchecked);
        const QImage map = report::MapImage(record.maps.at(0));
        QCOMPARE(map.pixel(over.topLeft()), report::kUncheckedColour);
        QCOMPARE(map.pixel(over.bottomRight()), report::kUncheckedColour);
        QCOMPARE(map.pixel(over.bottomRight() + QPoint(1, 1)), qRgb(0, 0, 0));
    }

    // The connection that watches for covering windows cannot be opened: the
    // run stops and says so, rather than count whatever covers the picture.
    void unwatchableDisplayStopsTheRun() {
        if (!qEnvironmentVariableIsSet("QUORREL_ROW_SCREEN")) {
            QByteArray output;
            QVERIFY2(runChild(qgetenv("DISPLAY"), QStringLiteral("1"),
                              {QStringLiteral("unwatchableDisplayStopsTheRun")},
                              {QStringLiteral("QUORREL_BREAK_WATCH=1")}, &output),
                     output.constData());
            return;
        }
        if (!qEnvironmentVariableIsSet("QUORREL_BREAK_WATCH"))
            QSKIP("needs a process whose first surface watches nothing");
        // The toolkit is connected already; the watch's own connection, made
        // with the first surface, goes to a display that is not there.
        const QByteArray display = qgetenv("DISPLAY");
        qputenv("DISPLAY", ":9876");
        int missed = 0;
        const run::RunRecord record = runWindow(1, {}, &missed);
        qputenv("DISPLAY", display);
        QVERIFY(record.stoppedReason);
        QVERIFY2(record.stoppedReason->contains(
                     "the display could not be watched for windows over the test window"),
                 qPrintable(*record.stoppedReason));
        QCOMPARE(record.Total(), 0);
    }

    // An X screen saver set to start after 2 s of idleness: a --test run
    // longer than that runs to its end, and the saver starts again once the
    // run is over.
    void screenSaverKeptAwayDuringARun() {
        if (qEnvironmentVariableIsSet("QUORREL_ROW_SCREEN"))
            QSKIP("runs on the suite's screen");
        OwnScreen screen(QSize(1024, 768), false);
        QVERIFY2(screen.Ready(), qPrintable(screen.Errors()));
        for (const QStringList& setting : {QStringList{"s", "2", "2"}, QStringList{"s", "noblank"}})
            QCOMPARE(QProcess::execute(
                         QStringLiteral("xset"),
                         QStringList{"-display", QString::fromLatin1(screen.Display())} + setting),
                     0);
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(screen.Display()));
        program.setProcessEnvironment(env);
        program.start(
            QStringLiteral(QUORREL_EXECUTABLE),
            {QStringLiteral("--test"), QStringLiteral("--allow-software"), QStringLiteral("--minutes"),
             QStringLiteral("0.1")});
        QVERIFY(program.waitForFinished(120000));
        const QString err = QString::fromLocal8Bit(program.readAllStandardError());
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QVERIFY2(program.exitCode() == 0, qPrintable(err));
        QVERIFY2(!err.contains("screen saver"), qPrintable(err));

        // Nothing touches the idle server now: its saver comes on by itself.
        Connection x(screen.Display());
        QVERIFY(x.ok());
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x.c)).data->root;
        auto state = [&] {
            auto info = reply(xcb_screensaver_query_info_reply(
                x.c, xcb_screensaver_query_info(x.c, root), nullptr));
            return info ? int(info->state) : -1;
        };
        QTRY_COMPARE_WITH_TIMEOUT(state(), int(XCB_SCREENSAVER_STATE_ON), 30000);
    }
};

QUORREL_TEST_MAIN(DisplayTest)
#include "test_display.moc"
