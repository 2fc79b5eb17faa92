// The real program under the faults a user's machine makes: a full disk, an
// output that is a device, a FIFO or one of the run's own bitmaps, an X
// server that dies, a process stopped and continued, closed standard
// descriptors, names that are not UTF-8 text, bad options over an old
// report, a run too short to check anything. None may give a false verdict,
// crash, hang, or leave a report that is lost, empty or stale.
#include "tests/TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

// What is done to the run while it goes on.
enum class Fault {
    None,
    // The X server's socket takes the program's first connection (its check
    // that a display is there) and refuses the next (the toolkit's own): the
    // display goes away between the two.
    DisplayGoneBeforeTheRun,
    // The X server is killed once the trigger is seen.
    KillDisplay,
    // The small disk is filled once the trigger is seen.
    FillDisk,
    // SIGSTOP once the trigger is seen, SIGCONT when a wait on the device
    // would long have passed its deadline.
    StopAndContinue,
};
Q_DECLARE_METATYPE(Fault)

namespace {

// Bytes that are not UTF-8 text, and what a lossy conversion makes of them.
const QByteArray kOdd = "\xff\xfe";
const QByteArray kReplaced = "\xef\xbf\xbd";

QByteArray shellQuoted(const QByteArray& text) {
    QByteArray quoted = text;
    quoted.replace('\'', "'\\''");
    return '\'' + quoted + '\'';
}

// An X server of the test's own, on a display number it chose itself.
class OwnServer {
public:
    OwnServer() {
        xvfb_.start(QStringLiteral("Xvfb"),
                    {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                     QStringLiteral("0"), QStringLiteral("800x600x24"), QStringLiteral("-nolisten"),
                     QStringLiteral("tcp"), QStringLiteral("-noreset")});
        QByteArray number;
        while (!number.endsWith('\n') && xvfb_.waitForReadyRead(20000))
            number += xvfb_.readAllStandardOutput();
        if (number.endsWith('\n'))
            number_ = number.trimmed();
    }
    ~OwnServer() { Kill(); }
    bool Ready() const { return !number_.isEmpty(); }
    QByteArray Number() const { return number_; }
    void Kill() {
        if (xvfb_.state() == QProcess::NotRunning)
            return;
        xvfb_.kill();
        xvfb_.waitForFinished(20000);
    }

private:
    QProcess xvfb_;
    QByteArray number_;
};

// A display of its own in front of a real server: the first client is
// carried through to the server, every later one is refused at once.
class VanishingDisplay {
public:
    explicit VanishingDisplay(const QByteArray& serverNumber) : server_(serverNumber) {
        for (int n = 700; n < 800 && number_.isEmpty(); ++n) {
            const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(n);
            if (QFile::exists(socket) || QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
                continue;
            if (listener_.listen(socket))
                number_ = QByteArray::number(n);
        }
        QObject::connect(&listener_, &QLocalServer::newConnection, [this] { accept(); });
    }
    ~VanishingDisplay() { listener_.close(); }
    QByteArray Number() const { return number_; }

private:
    void accept() {
        while (QLocalSocket* client = listener_.nextPendingConnection()) {
            if (carried_) {
                client->abort();
                client->deleteLater();
                continue;
            }
            carried_ = true;
            auto* server = new QLocalSocket(client);
            QObject::connect(client, &QLocalSocket::readyRead,
                             [=] { server->write(client->readAll()); });
            QObject::connect(server, &QLocalSocket::readyRead,
                             [=] { client->write(server->readAll()); });
            QObject::connect(client, &QLocalSocket::disconnected, server,
                             &QLocalSocket::disconnectFromServer);
            server->connectToServer(QStringLiteral("/tmp/.X11-unix/X") +
                                    QString::fromLatin1(server_));
            if (!server->waitForConnected(10000))
                client->abort();
            else
                server->write(client->readAll());
        }
    }

    QLocalServer listener_;
    QByteArray server_, number_;
    bool carried_ = false;
};

// A tmpfs of the given size, mounted for as long as the object lives.
class SmallDisk {
public:
    SmallDisk(const QByteArray& at, const QByteArray& size) : at_(at) {
        ::mkdir(at.constData(), 0755);
        mounted_ = QProcess::execute(QStringLiteral("mount"),
                                     {QStringLiteral("-t"), QStringLiteral("tmpfs"),
                                      QStringLiteral("-o"), QStringLiteral("size=") + size,
                                      QStringLiteral("tmpfs"), QString::fromLocal8Bit(at)}) == 0;
    }
    ~SmallDisk() {
        if (mounted_)
            QProcess::execute(QStringLiteral("umount"),
                              {QStringLiteral("-l"), QString::fromLocal8Bit(at_)});
    }
    bool Mounted() const { return mounted_; }
    // Takes every byte left.
    bool Fill() const {
        const QByteArray path = at_ + "/filler";
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd < 0)
            return errno == ENOSPC;
        const QByteArray block(4096, 'x');
        for (;;) {
            if (::write(fd, block.constData(), size_t(block.size())) < 0) {
                const bool full = errno == ENOSPC;
                ::close(fd);
                return full;
            }
        }
    }

private:
    QByteArray at_;
    bool mounted_ = false;
};

// What a file is, to prove it was left as it was.
QByteArray fileState(const QByteArray& path) {
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0)
        return "missing";
    QByteArray state = "mode " + QByteArray::number(st.st_mode & S_IFMT) + " rdev " +
                       QByteArray::number(qulonglong(st.st_rdev));
    if (S_ISREG(st.st_mode)) {
        QFile file(QString::fromLocal8Bit(path));
        if (file.open(QIODevice::ReadOnly))
            state += " " + file.readAll().toHex().left(4096);
    }
    return state;
}

QByteArray readBytes(const QByteArray& path) {
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return {};
    QByteArray bytes;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, n);
    ::close(fd);
    return bytes;
}

// Every empty regular file under the folder, the filler of a full disk
// aside: where an output should be, an empty file is a lost one.
QStringList emptyFiles(const QString& folder) {
    QStringList empty;
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo& entry : entries) {
        if (entry.isDir() && !entry.isSymLink())
            empty += emptyFiles(entry.filePath());
        else if (entry.isFile() && entry.size() == 0 && entry.fileName() != QLatin1String("filler"))
            empty << entry.filePath();
    }
    return empty;
}

class Faults : public QObject {
    Q_OBJECT

private slots:
    void survives_data() {
        // Paths: @tmp a folder of the row's own, @bitmaps a folder in it with
        // one bitmap a.bmp, @report @tmp/report.json, @full a tmpfs with no
        // byte left, @small a tmpfs with some room that the fault fills,
        // @odd bytes that are not UTF-8 text, @bad what a lossy conversion
        // makes of them.
        QTest::addColumn<QStringList>("arguments");
        // Made before the run: "x/" a folder, "x.bmp" a bitmap, "fifo:x" a
        // FIFO, "old:x" an old clean report of this program.
        QTest::addColumn<QStringList>("made");
        // The program runs from a copy in @tmp/p@odd.
        QTest::addColumn<bool>("oddProgram");
        // Shell redirections of the program's own descriptors.
        QTest::addColumn<QString>("redirect");
        QTest::addColumn<Fault>("fault");
        // Looked for in standard output and in the report's text.
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("stderrMatches");
        // The report read after the run, its verdict ("none": no file
        // there) and what its stopped_reason matches (null reads as "").
        QTest::addColumn<QString>("reportAt");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<QString>("reasonMatches");
        // A file that must be left exactly as it was, and one that must not
        // be made.
        QTest::addColumn<QString>("kept");
        QTest::addColumn<QString>("absent");

        const QStringList display = {"--test",   "--allow-software", "--bitmaps",
                                     "@bitmaps", "--report",         "@report"};
        const QStringList gpu = {"--test", "--gpu", "--allow-software", "--report", "@report"};
        const QStringList vram = {"--test", "--vram",   "--allow-software", "--size",
                                  "4",      "--report", "@report"};
        const QStringList selfTest = {"--self-test", "--report", "@report"};
        const QString noReport = "none";
        const QString lost =
            "The display connection was lost at [0-9]+\\.[0-9] s: no conclusion\\.";
        const QString noDisplay = "there is no X display to run the test on";

        // A full disk: the report cannot be made, and the run says so.
        for (const auto& [name, arguments] :
             {std::pair{"display", display}, std::pair{"gpu", gpu}, std::pair{"vram", vram},
              std::pair{"self-test", selfTest}}) {
            QStringList onFull = arguments;
            onFull.replace(onFull.indexOf("@report"), "@full/r.json");
            QTest::addRow("full disk: %s report", name)
                << onFull << QStringList{} << false << QString() << Fault::None << QString() << 2
                << "cannot write the report @full/r\\.json: No space left on device"
                << "@full/r.json" << noReport << ""
                << ""
                << "";
        }
        QTest::newRow("full disk: maps are found out before the run")
            << display + QStringList{"--passes", "1", "--map", "@full/maps"} << QStringList{}
            << false << QString() << Fault::None << QString() << 2
            << "not enough space in @full/maps for the maps"
            << "@report"
            << "stopped"
            << "not enough space in @full/maps for the maps"
            << ""
            << "";
        QTest::newRow("disk fills during the run: maps and report cannot be saved")
            << QStringList{"--test",       "--allow-software", "--bitmaps",
                           "@bitmaps",     "--passes",         "200",
                           "--map",        "@small/maps",      "--report",
                           "@small/r.json"}
            << QStringList{} << false << QString() << Fault::FillDisk << "Pass 1:" << 2
            << "cannot write the map @small/maps/a\\.bmp\\.png: No space left on device"
            << "@small/r.json"
            << "incomplete"
            << ""
            << ""
            << "";

        // Outputs that are not regular files, or are the run's own inputs.
        QTest::newRow("FIFO as the report")
            << QStringList{"--test", "--gpu",    "--allow-software", "--seconds",
                           "1",      "--report", "@tmp/fifo"}
            << QStringList{"fifo:@tmp/fifo"} << false << QString() << Fault::None << QString() << 2
            << "the report @tmp/fifo is not a regular file"
            << "@report" << noReport << ""
            << "@tmp/fifo"
            << "";
        QTest::newRow("device node as the report")
            << QStringList{"--test", "--vram",   "--allow-software", "--seconds",
                           "1",      "--report", "/dev/null"}
            << QStringList{} << false << QString() << Fault::None << QString() << 2
            << "the report /dev/null is not a regular file"
            << "@report" << noReport << ""
            << "/dev/null"
            << "";
        QTest::newRow("a test bitmap as the report")
            << QStringList{"--test", "--allow-software", "--bitmaps",     "@bitmaps", "--passes",
                           "1",      "--report",         "@bitmaps/a.bmp"}
            << QStringList{} << false << QString() << Fault::None << QString() << 2
            << "the report @bitmaps/a\\.bmp is one of the run's own files"
            << "@report" << noReport << ""
            << "@bitmaps/a.bmp"
            << "";
        QTest::newRow("report in a folder that does not exist")
            << QStringList{"--test", "--vram",   "--allow-software",   "--seconds",
                           "1",      "--report", "@tmp/missing/r.json"}
            << QStringList{} << false << QString() << Fault::None << QString() << 2
            << "the folder @tmp/missing does not exist"
            << "@report" << noReport << ""
            << ""
            << "@tmp/missing";

        // The X server gone before, early in and during each run on it.
        for (const auto& [name, arguments, during] :
             {std::tuple{"display", display + QStringList{"--passes", "1000"}, QString("Pass 1:")},
              std::tuple{"gpu", gpu + QStringList{"--seconds", "600"},
                         QString("window:Quorrel GPU test")},
              std::tuple{"self-test", selfTest, QString("display read-back:")}}) {
            QTest::addRow("display gone before the run: %s", name)
                << arguments << QStringList{} << false << QString()
                << Fault::DisplayGoneBeforeTheRun << QString() << 2
                << "the X display :[0-9]+ went away"
                << "@report"
                << "stopped" << noDisplay << ""
                << "";
            QTest::addRow("X server killed early: %s", name)
                << arguments << QStringList{} << false << QString() << Fault::KillDisplay
                << "\"incomplete\"" << 2 << lost << "@report"
                << "stopped"
                << "^" + lost + "$"
                << ""
                << "";
            QTest::addRow("X server killed during the run: %s", name)
                << arguments << QStringList{} << false << QString() << Fault::KillDisplay << during
                << 2 << lost << "@report"
                << "stopped"
                << "^" + lost + "$"
                << ""
                << "";
        }

        // A process stopped for longer than any deadline, then continued,
        // is not a card that stopped responding.
        QTest::newRow("SIGSTOP and SIGCONT around a VRAM wait")
            << QStringList{"--test",    "--vram", "--allow-software", "--size", "64",
                           "--seconds", "40",     "--report",         "@report"}
            << QStringList{} << false << QString() << Fault::StopAndContinue << "Testing " << 0
            << "^$"
            << "@report"
            << "clean"
            << "^$"
            << ""
            << "";

        // Closed standard descriptors: no connection may take them.
        for (const auto& [name, run] :
             {std::pair{"display", display + QStringList{"--passes", "1"}},
              std::pair{"gpu", gpu + QStringList{"--seconds", "3"}}})
            QTest::addRow("closed standard output and error: %s", name)
                << run << QStringList{} << false << "1>&- 2>&-" << Fault::None << QString() << 0
                << "^$"
                << "@report"
                << "clean"
                << "^$"
                << ""
                << "";

        // Names are bytes.
        QTest::newRow("report name that is not UTF-8")
            << QStringList{"--test",    "--vram", "--allow-software", "--size",         "4",
                           "--seconds", "5",      "--report",         "@tmp/r@odd.json"}
            << QStringList{} << false << QString() << Fault::None << QString() << 0 << "^$"
            << "@tmp/r@odd.json"
            << "clean"
            << "^$"
            << ""
            << "@tmp/r@bad.json";
        QTest::newRow("bitmap folder name that is not UTF-8")
            << QStringList{"--test", "--allow-software", "--bitmaps", "@tmp/b@odd", "--passes",
                           "1",      "--report",         "@report"}
            << QStringList{"@tmp/b@odd/", "@tmp/b@odd/a.bmp"} << false << QString() << Fault::None
            << QString() << 0 << "^$"
            << "@report"
            << "clean"
            << "^$"
            << ""
            << "";
        QTest::newRow("bitmap name that is not UTF-8")
            << display + QStringList{"--passes", "1"} << QStringList{"@bitmaps/@odd.bmp"} << false
            << QString() << Fault::None << QString() << 0
            << "^quorrel: the bitmap \\\\xff\\\\xfe\\.bmp is not tested: its name is not UTF-8 "
               "text[^\\n]*\\n$"
            << "@report"
            << "clean"
            << "^$"
            << ""
            << "";
        QTest::newRow("program in a folder whose name is not UTF-8")
            << QStringList{"--test",    "--vram", "--allow-software", "--size", "4",
                           "--seconds", "5",      "--report",         "@report"}
            << QStringList{} << true << QString() << Fault::None << QString() << 0 << "^$"
            << "@report"
            << "clean"
            << "^$"
            << ""
            << "";

        // An old report never stands for a run that did not start.
        QTest::newRow("bad option over an old report")
            << QStringList{"--test", "--passes", "x", "--report", "@report"}
            << QStringList{"old:@report"} << false << QString() << Fault::None << QString() << 2
            << "--passes needs a whole number"
            << "@report"
            << "stopped"
            << "^bad option: --passes needs a whole number"
            << ""
            << "";
        QTest::newRow("bad option with a bitmap as the report")
            << QStringList{"--test", "--passes", "x", "--report", "@bitmaps/a.bmp"} << QStringList{}
            << false << QString() << Fault::None << QString() << 2
            << "--passes needs a whole number"
            << "@report" << noReport << ""
            << "@bitmaps/a.bmp"
            << "";

        // No conclusion always says why.
        QTest::newRow("tiny --seconds: gpu")
            << gpu + QStringList{"--seconds", "1e-9"} << QStringList{} << false << QString()
            << Fault::None << QString() << 2 << "quorrel: the run ended before it had checked"
            << "@report"
            << "stopped"
            << "^the run ended before it had checked anything"
            << ""
            << "";
        // The VRAM test's time is up only once the pattern and its
        // complement were both checked everywhere: a time too short for one
        // pass is a run that goes on to its conclusion, not one that ends
        // with nothing checked.
        QTest::newRow("VRAM size too large for one pass in the time given")
            << QStringList{"--test",    "--vram", "--allow-software", "--size", "256",
                           "--seconds", "1e-3",   "--report",         "@report"}
            << QStringList{} << false << QString() << Fault::None << QString() << 0 << "^$"
            << "@report"
            << "clean"
            << "^$"
            << ""
            << "";
    }

    void survives() {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, made);
        QFETCH(bool, oddProgram);
        QFETCH(QString, redirect);
        QFETCH(Fault, fault);
        QFETCH(QString, trigger);
        QFETCH(int, exitCode);
        QFETCH(QString, stderrMatches);
        QFETCH(QString, reportAt);
        QFETCH(QString, verdict);
        QFETCH(QString, reasonMatches);
        QFETCH(QString, kept);
        QFETCH(QString, absent);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Qt cannot remove a name that is not text; rm can.
        struct Remover {
            QString path;
            ~Remover() { QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), path}); }
        } remover{dir.path()};
        const QByteArray tmp = QFile::encodeName(dir.path());
        const QByteArray bitmaps = tmp + "/bitmaps";
        QVERIFY(QDir().mkpath(QString::fromLocal8Bit(bitmaps)));
        testsupport::WriteBitmap(QString::fromLocal8Bit(bitmaps + "/a.bmp"),
                                 testsupport::Pattern(48, 48));
        const auto path = [&](const QString& entry) {
            QByteArray p = entry.toUtf8();
            p.replace("@tmp", tmp)
                .replace("@bitmaps", bitmaps)
                .replace("@report", tmp + "/report.json")
                .replace("@full", tmp + "/full")
                .replace("@small", tmp + "/small")
                .replace("@odd", kOdd)
                .replace("@bad", kReplaced);
            return p;
        };
        // Lines name paths with the bytes that are not text escaped.
        const auto shown = [&](QString pattern) {
            pattern.replace("@tmp", QRegularExpression::escape(dir.path()))
                .replace("@bitmaps", QRegularExpression::escape(QString::fromLocal8Bit(bitmaps)))
                .replace("@full", QRegularExpression::escape(dir.path() + "/full"))
                .replace("@small", QRegularExpression::escape(dir.path() + "/small"));
            return QRegularExpression(pattern);
        };

        std::unique_ptr<SmallDisk> full, small;
        const QString everything = arguments.join(' ') + made.join(' ');
        if (everything.contains("@full")) {
            full = std::make_unique<SmallDisk>(tmp + "/full", "64k");
            if (!full->Mounted())
                QSKIP("A tmpfs cannot be mounted here (mounting needs root): no full disk to "
                      "test on.");
            QVERIFY(full->Fill());
        }
        if (everything.contains("@small")) {
            small = std::make_unique<SmallDisk>(tmp + "/small", "8m");
            if (!small->Mounted())
                QSKIP("A tmpfs cannot be mounted here (mounting needs root): no disk to fill.");
        }
        for (const QString& entry : made) {
            if (entry.startsWith("fifo:")) {
                QCOMPARE(::mkfifo(path(entry.mid(5)).constData(), 0644), 0);
            } else if (entry.startsWith("old:")) {
                QFile old(QString::fromLocal8Bit(path(entry.mid(4))));
                QVERIFY(old.open(QIODevice::WriteOnly));
                old.write(R"({"program": {"name": "quorrel"}, "verdict": "clean", "total": 0})");
            } else if (entry.endsWith('/')) {
                QCOMPARE(::mkdir(path(entry).constData(), 0755), 0);
            } else {
                // Written under a name Qt can use, then given its own.
                const QByteArray temporary = tmp + "/bitmap.tmp";
                testsupport::WriteBitmap(QString::fromLocal8Bit(temporary),
                                         testsupport::Pattern(32, 32));
                QCOMPARE(::rename(temporary.constData(), path(entry).constData()), 0);
            }
        }
        const QByteArray keptBefore = kept.isEmpty() ? QByteArray() : fileState(path(kept));

        QByteArray program = QFile::encodeName(QStringLiteral(QUORREL_EXECUTABLE));
        if (oddProgram) {
            const QByteArray folder = tmp + "/p" + kOdd;
            QCOMPARE(::mkdir(folder.constData(), 0755), 0);
            const QString from = QFileInfo(QStringLiteral(QUORREL_EXECUTABLE)).path();
            for (const QString& name : QDir(from).entryList({"quorrel", "lib*.so"}, QDir::Files)) {
                QCOMPARE(QProcess::execute("cp", {from + '/' + name, dir.path() + "/copy"}), 0);
                QCOMPARE(::rename(QFile::encodeName(dir.path() + "/copy").constData(),
                                  (folder + '/' + QFile::encodeName(name)).constData()),
                         0);
            }
            program = folder + "/quorrel";
        }

        // The server the run is shown on, and the display it is given.
        OwnServer server;
        QVERIFY(server.Ready());
        QByteArray displayNumber = server.Number();
        std::unique_ptr<VanishingDisplay> vanishing;
        if (fault == Fault::DisplayGoneBeforeTheRun) {
            vanishing = std::make_unique<VanishingDisplay>(server.Number());
            QVERIFY(!vanishing->Number().isEmpty());
            displayNumber = vanishing->Number();
        }

        // Through a shell, so that names reach the program as the very bytes
        // they are (the script itself is text: those bytes are made by
        // printf), and descriptors can be closed.
        const auto word = [](const QByteArray& bytes) {
            QByteArray quoted;
            qsizetype from = 0;
            for (qsizetype at; (at = bytes.indexOf(kOdd, from)) >= 0; from = at + kOdd.size())
                quoted += shellQuoted(bytes.mid(from, at - from)) + "\"$odd\"";
            return quoted + shellQuoted(bytes.mid(from));
        };
        QByteArray script = "odd=$(printf '\\377\\376'); exec " + word(program);
        for (const QString& a : arguments)
            script += ' ' + word(path(a));
        script += ' ' + redirect.toLatin1();
        QProcess run;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", ':' + QString::fromLatin1(displayNumber));
        run.setProcessEnvironment(env);
        run.start("/bin/sh", {"-c", QString::fromLocal8Bit(script)});
        QVERIFY(run.waitForStarted());

        QByteArray out;
        bool done = fault == Fault::None || fault == Fault::DisplayGoneBeforeTheRun;
        const QByteArray reportPath = path(reportAt);
        const auto triggered = [&] {
            if (trigger.startsWith("window:")) {
                QProcess look;
                look.setStandardOutputFile(QProcess::nullDevice());
                look.setStandardErrorFile(QProcess::nullDevice());
                look.start("xwininfo", {"-display", ':' + QString::fromLatin1(server.Number()),
                                        "-name", trigger.mid(7)});
                return look.waitForFinished(20000) && look.exitStatus() == QProcess::NormalExit &&
                       look.exitCode() == 0;
            }
            return out.contains(trigger.toUtf8()) ||
                   readBytes(reportPath).contains(trigger.toUtf8());
        };
        QDeadlineTimer deadline(240000);
        while (run.state() != QProcess::NotRunning && !deadline.hasExpired()) {
            QTest::qWait(20);
            out += run.readAllStandardOutput();
            if (done || !triggered())
                continue;
            done = true;
            if (fault == Fault::KillDisplay)
                server.Kill();
            else if (fault == Fault::FillDisk)
                QVERIFY(small->Fill());
            else if (fault == Fault::StopAndContinue) {
                QCOMPARE(::kill(pid_t(run.processId()), SIGSTOP), 0);
                // Longer than any wait's deadline (10 s and ten of the
                // slowest steps): the stop itself is the fault.
                QTest::qWait(16000);
                QCOMPARE(::kill(pid_t(run.processId()), SIGCONT), 0);
            }
        }
        if (run.state() != QProcess::NotRunning) {
            run.kill();
            run.waitForFinished();
            QFAIL(qPrintable("the run did not end; its output: " + QString::fromLocal8Bit(out)));
        }
        out += run.readAllStandardOutput();
        const QString err = QString::fromLocal8Bit(run.readAllStandardError())
                                .remove(QRegularExpression("QStandardPaths: [^\\n]*\\n"));
        QVERIFY2(done, "the trigger was never seen");
        QCOMPARE(run.exitStatus(), QProcess::NormalExit);
        QVERIFY2(run.exitCode() == exitCode,
                 qPrintable(QString("exit %1; stderr: %2").arg(run.exitCode()).arg(err)));
        QVERIFY2(shown(stderrMatches).match(err).hasMatch(), qPrintable(err));

        struct stat st {};
        if (verdict == "none") {
            QVERIFY2(::stat(reportPath.constData(), &st) != 0, reportPath.constData());
        } else {
            const QJsonObject report = QJsonDocument::fromJson(readBytes(reportPath)).object();
            QCOMPARE(report["verdict"].toString(), verdict);
            const QString reason = report["stopped_reason"].toString();
            QVERIFY2(shown(reasonMatches).match(reason).hasMatch(), qPrintable(reason));
        }
        if (!kept.isEmpty())
            QCOMPARE(fileState(path(kept)), keptBefore);
        if (!absent.isEmpty())
            QVERIFY2(::stat(path(absent).constData(), &st) != 0, path(absent).constData());
        const QStringList empty = emptyFiles(dir.path());
        QVERIFY2(empty.isEmpty(), qPrintable(empty.join(", ")));
    }
};

} // namespace

QUORREL_TEST_MAIN(Faults)
#include "test_faults.moc"
