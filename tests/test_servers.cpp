// Every instrument on the X servers people run: an X.Org server (Xvfb) and
// the X server of a Wayland desktop (Xwayland under weston's headless
// backend), each started by the test for its row. Xwayland lacks extensions
// that X.Org servers have; a request of an absent one once broke the
// program's own X connection at the start of every run.
#include "display/frmTest.h"
#include "tests/DesktopApp.h"
#include "tests/TestSupport.h"
#include "windows/main/frmMain.h"

#include <QDBusConnection>
#include <QDir>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <optional>

using windows::frmMain;

namespace {

const QString kOnServer = QStringLiteral(QUORREL_SOURCE_DIR "/tests/on_server.sh");

// A session bus of the test's own with the desktop's screen-saver service on
// it, as GNOME and KDE offer it, recording what the program asks of it.
class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    QStringList inhibits;
    int released = 0;
public slots:
    uint Inhibit(const QString& application, const QString& reason) {
        inhibits << application + QStringLiteral(": ") + reason;
        return 7;
    }
    void UnInhibit(uint cookie) { released += cookie == 7; }
};

class SessionBus {
public:
    SessionBus() {
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--session"), QStringLiteral("--nofork"),
                       QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
        while (!address_.endsWith('\n') && daemon_.waitForReadyRead(20000))
            address_ += daemon_.readAllStandardOutput();
        address_ = address_.trimmed();
        if (address_.isEmpty())
            return;
        QDBusConnection bus = QDBusConnection::connectToBus(QString::fromLatin1(address_),
                                                            QStringLiteral("fake desktop"));
        ready_ = bus.isConnected() &&
                 bus.registerService(QStringLiteral("org.freedesktop.ScreenSaver")) &&
                 bus.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &service,
                                    QDBusConnection::ExportAllSlots);
    }
    ~SessionBus() {
        QDBusConnection::disconnectFromBus(QStringLiteral("fake desktop"));
        daemon_.terminate();
        daemon_.waitForFinished(5000);
    }
    bool Ready() const { return ready_; }
    QString Address() const { return QString::fromLatin1(address_); }
    FakeScreenSaver service;

private:
    QProcess daemon_;
    QByteArray address_;
    bool ready_ = false;
};

struct Outcome {
    bool finished = false;
    int exitCode = -1;
    QString output; // standard output and standard error together
};

// Runs a program on an X server of its own: `server` is "xvfb" or
// "xwayland", on a screen of 1920 x 1080.
Outcome runOn(const QString& server, const QString& program, const QStringList& arguments,
              const QStringList& environment = {}) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& e : environment)
        env.insert(e.section('=', 0, 0), e.section('=', 1));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("/bin/bash"),
                QStringList{kOnServer, server, QStringLiteral("1920x1080"), program} + arguments);
    Outcome out;
    // The event loop runs meanwhile: the desktop's services of a bus of the
    // test's own answer from it.
    QSignalSpy finished(&child, &QProcess::finished);
    out.finished = finished.wait(240000);
    out.exitCode = child.exitCode();
    out.output = QString::fromLocal8Bit(child.readAll());
    return out;
}

// The main window started from a folder of its own, with bitmaps in it.
using App = testsupport::DesktopApp;

bool onRowServer() { return qEnvironmentVariableIsSet("QUORREL_ROW_SERVER"); }

} // namespace

class ServersTest : public QObject {
    Q_OBJECT

private slots:
    // One row a server and a way in. The program and the desktop's own
    // clicks run to their usual end on both servers: the same exit status,
    // the same lines, and a report that names the server.
    void everyInstrumentOnEveryServer_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("serverName"); // as the report names it
        QTest::addColumn<QString>("readBack");   // what the report says the read-back reads
        // The program's arguments, or, for the desktop, whether a window is
        // mapped over the picture while it is tested.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        // Lines of the program's output, or the desktop console's last lines.
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("score"); // the desktop's score panel
        // With the desktop's screen-saver service on the session bus, and
        // whether the program must then say it cannot keep the screen awake:
        // Xwayland's own screen saver never blanks a Wayland desktop, so only
        // the desktop's service keeps it awake there.
        QTest::addColumn<bool>("desktopService");
        QTest::addColumn<bool>("sleepWarning");
        const QStringList selfTest{"display read-back: 25 of 25 injected points found",
                                   "GPU: 25 of 25 injected pixels found",
                                   "VRAM: 25 of 25 injected words found",
                                   "GPU load passes: 25 of 25 injected pixels found"};
        const QStringList clean{"Score is 0 QuorrelMarks",
                                "You have no artifacts...overclock some more!"};
        const QStringList cleanDesktop = QStringList{"Bitmap1 reported 0 artifacts.", ""} + clean;
        const QString gpu = QStringLiteral("--test --gpu --seconds 2 --allow-software");
        for (const auto& [server, name, readBack, wayland] :
             {std::tuple{QStringLiteral("xvfb"), QStringLiteral("The X.Org Foundation"),
                         QStringLiteral("screen"), false},
              std::tuple{QStringLiteral("xwayland"), QStringLiteral("Xwayland"),
                         QStringLiteral("window buffer"), true}}) {
            const QByteArray s = server.toLatin1();
            auto row = [&](const char* what) -> QTestData& {
                return QTest::newRow(s + ": " + what) << server << name << readBack;
            };
            row("the self-test") << QStringList{"--self-test"} << 0 << selfTest << QString()
                                 << false << wayland;
            // Neither server here is drawn by a card: the display test is
            // allowed on them.
            const QStringList display{"--test", "--allow-software"};
            row("the display test") << display << 0 << clean << QString() << false << wayland;
            row("the display test, the desktop's screen saver kept away")
                << display << 0 << clean << QString() << true << false;
            row("the GPU test") << gpu.split(' ') << 0 << QStringList() << QString() << false
                                << wayland;
            row("Begin Test, clicked") << QStringList{"uncovered"} << 0 << cleanDesktop
                                       << "0 QuorrelMarks" << true << false;
            // Xwayland keeps the picture's window in a buffer of its own,
            // which another window over it never touches: what is read back
            // is the picture, and the run measures it. On X.Org, the
            // covered picture is on the screen that is read, and the run
            // stops rather than count the other window as artifacts.
            row("a window over the picture")
                << QStringList{"covered"} << 0
                << (wayland ? cleanDesktop
                            : QStringList{"Checking bitmap1",
                                          "Bitmap1 (b.bmp) could not be tested: another window "
                                          "covered the test window. Test stopped."})
                << (wayland ? "0 QuorrelMarks" : "Test stopped.") << false << wayland;
        }
    }
    void everyInstrumentOnEveryServer() {
        QFETCH(QString, server);
        QFETCH(QString, serverName);
        QFETCH(QString, readBack);
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QStringList, lines);
        QFETCH(QString, score);
        QFETCH(bool, desktopService);
        QFETCH(bool, sleepWarning);
        if (onRowServer())
            QSKIP("already on a server of its own");
        SessionBus bus;
        if (desktopService)
            QVERIFY2(bus.Ready(), "no session bus of the test's own");
        const QString busAddress = QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") +
                                   (desktopService ? bus.Address()
                                                   : QStringLiteral("unix:path=/nonexistent"));
        QTemporaryDir dir;
        const QString report = dir.filePath(QStringLiteral("r.json"));
        const bool desktop = !arguments.constFirst().startsWith(QLatin1String("--"));
        const Outcome out =
            desktop ? runOn(server, QCoreApplication::applicationFilePath(),
                            {QStringLiteral("desktopRunOnThisServer")},
                            {QStringLiteral("QUORREL_ROW_SERVER=1"), busAddress,
                             QStringLiteral("QUORREL_COVER=") + arguments.constFirst(),
                             QStringLiteral("QUORREL_EXPECT_SERVER=") + serverName,
                             QStringLiteral("QUORREL_EXPECT_LINES=") + lines.join('\n'),
                             QStringLiteral("QUORREL_EXPECT_SCORE=") + score})
                    : runOn(server, QStringLiteral(QUORREL_EXECUTABLE),
                            arguments + QStringList{QStringLiteral("--report"), report},
                            {busAddress});
        QVERIFY2(out.finished, qPrintable(out.output));
        QVERIFY2(out.exitCode == exitCode, qPrintable(out.output));
        // A broken connection is never how a run ends.
        QVERIFY2(!out.output.contains(QLatin1String("connection broke")), qPrintable(out.output));
        const QStringList outputLines = out.output.split(QLatin1Char('\n'));
        for (const QString& line :
             desktop ? QStringList{QStringLiteral("PASS   : ServersTest::desktopRunOnThisServer()")}
                     : lines)
            QVERIFY2(outputLines.contains(line), qPrintable(line + " not in:\n" + out.output));
        QVERIFY2(out.output.contains(QLatin1String("screen saver cannot be kept away")) ==
                     sleepWarning,
                 qPrintable(out.output));
        if (desktopService) {
            // Asked once for the run, and let go at its end.
            QCOMPARE(bus.service.inhibits,
                     QStringList{QStringLiteral("quorrel: Display stability test running")});
            QCOMPARE(bus.service.released, 1);
        }
        if (desktop)
            return;
        QFile file(report);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(report));
        const QJsonObject json = QJsonDocument::fromJson(file.readAll()).object();
        QCOMPARE(json[QStringLiteral("verdict")].toString(), QStringLiteral("clean"));
        if (json.contains(QStringLiteral("display"))) {
            const QJsonObject display = json[QStringLiteral("display")].toObject();
            QCOMPARE(display[QStringLiteral("server")].toString(), serverName);
            QCOMPARE(display[QStringLiteral("read_back")].toString(), readBack);
        }
    }

    // Begin Test, clicked in the program's own window (weston's headless
    // backend has no seat to type or click through), with another client's
    // window mapped over the picture while the second bitmap is tested when
    // QUORREL_COVER says "covered".
    void desktopRunOnThisServer() {
        if (!onRowServer())
            QSKIP("runs on a server of its own (everyInstrumentOnEveryServer)");
        const QStringList expected = qEnvironmentVariable("QUORREL_EXPECT_LINES").split('\n');
        App app({"a.bmp", "b.bmp"});
        QVERIFY(app.start());
        testsupport::XPainter x;
        unsigned long cover = 0;
        std::optional<testsupport::LineWatch> watch;
        watch.emplace(*app.main->txtConsole, [&] {
            if (cover || qEnvironmentVariable("QUORREL_COVER") != QLatin1String("covered") ||
                app.console().last() != QLatin1String("Testing bitmap1"))
                return;
            // 160 x 160 over the centre of the screen, where the picture is.
            const QRect screen = QGuiApplication::primaryScreen()->geometry();
            const qreal s = QGuiApplication::primaryScreen()->devicePixelRatio();
            cover = x.Cover(QRect(screen.center() * s - QPoint(80, 80), QSize(160, 160)));
        });
        app.clickBeginTest();
        watch.reset();
        QCOMPARE(bool(cover), qEnvironmentVariable("QUORREL_COVER") == QLatin1String("covered"));
        if (cover)
            x.Uncover(cover);
        // A verdict on these CPU-drawn screens is followed by a line saying so.
        const QStringList lines = expected.last().startsWith(QLatin1String("You have"))
                                      ? testsupport::WithoutSoftwareScreenLine(app.console())
                                      : app.console();
        QCOMPARE(lines.mid(lines.size() - expected.size()), expected);
        QCOMPARE(app.main->lblScore->Caption(), qEnvironmentVariable("QUORREL_EXPECT_SCORE"));
        QVERIFY(!app.main->TestWindow().IsLoaded());
        QCOMPARE(app.main->TestWindow().LastRun().display.server,
                 qEnvironmentVariable("QUORREL_EXPECT_SERVER"));
    }
};

QUORREL_TEST_MAIN(ServersTest)
#include "test_servers.moc"
