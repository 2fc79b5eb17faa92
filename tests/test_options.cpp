// The command line as scripts and terminals meet it: each range message, the
// short options, one line for a bad option, the report on standard output,
// and the progress line on a terminal.
#include "cli/CommandLine.h"
#include "platform/Application.h"
#include "platform/Error.h"
#include "tests/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Mode = cli::Options::Mode;

// What the program wrote on a terminal, and how it ended.
struct TerminalRun {
    QByteArray output;
    int status = -1;
};

// Runs the program with a pseudo-terminal for its standard input, output and
// error, as a user's terminal would be, and reads all it writes.
TerminalRun runOnTerminal(const QStringList& arguments) {
    TerminalRun run;
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd <= 2; ++fd)
        posix_spawn_file_actions_adddup2(&actions, slave, fd);
    posix_spawn_file_actions_addclose(&actions, master);
    std::vector<QByteArray> words{QByteArrayLiteral(QUORREL_EXECUTABLE)};
    for (const QString& a : arguments)
        words.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(slave);
    if (spawned != 0) {
        ::close(master);
        return run;
    }
    // Read until the terminal closes (EIO once the program and its children
    // have gone), whatever the program does in between.
    char buffer[4096];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 120000) <= 0)
            break;
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0)
            run.output.append(buffer, n);
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(master);
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    return run;
}

// The lines a terminal shows at the end, with carriage returns and
// clear-to-end-of-line carried out as a terminal carries them out.
QStringList screenLines(const QByteArray& output) {
    QStringList lines;
    QString line;
    qsizetype column = 0;
    const QString text = QString::fromLocal8Bit(output);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\r')) {
            column = 0;
        } else if (c == QLatin1Char('\n')) {
            lines << line;
            line.clear();
            column = 0;
        } else if (c == QChar(0x1b) && text.mid(i, 3) == QLatin1String("\x1b[K")) {
            line.truncate(column);
            i += 2;
        } else {
            if (column < line.size())
                line[column] = c;
            else
                line += c;
            ++column;
        }
    }
    if (!line.isEmpty())
        lines << line;
    return lines;
}

// A 24-bit BMP of the image, its rows stored top down (a negative height),
// as some programs write them.
QByteArray topDownBmp(const QImage& image) {
    const int w = image.width(), h = image.height();
    const int stride = (w * 3 + 3) / 4 * 4;
    QByteArray bytes(54 + stride * h, '\0');
    char* d = bytes.data();
    d[0] = 'B';
    d[1] = 'M';
    qToLittleEndian<quint32>(quint32(bytes.size()), d + 2);
    qToLittleEndian<quint32>(54, d + 10);
    qToLittleEndian<quint32>(40, d + 14);
    qToLittleEndian<qint32>(w, d + 18);
    qToLittleEndian<qint32>(-h, d + 22);
    qToLittleEndian<quint16>(1, d + 26);
    qToLittleEndian<quint16>(24, d + 28);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const QRgb c = image.pixel(x, y);
            char* p = d + 54 + y * stride + x * 3;
            p[0] = char(qBlue(c));
            p[1] = char(qGreen(c));
            p[2] = char(qRed(c));
        }
    return bytes;
}

QString makeBitmaps(const QTemporaryDir& dir) {
    const QString folder = dir.filePath(QStringLiteral("bitmaps"));
    QDir().mkpath(folder);
    testsupport::WriteBitmap(folder + QStringLiteral("/a.bmp"), testsupport::Pattern(40, 30));
    testsupport::WriteBitmap(folder + QStringLiteral("/b.bmp"), testsupport::Pattern(30, 20));
    return folder;
}

} // namespace

class OptionsTest : public QObject {
    Q_OBJECT

private slots:
    // A value out of range is refused with the range it had to be in.
    void rangeMessages_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");
        QTest::newRow("seconds beyond a week")
            << QStringList{"--test", "--gpu", "--seconds", "1000000"}
            << "--seconds needs a number of seconds above 0 and at most 604800 (a week), not "
               "'1000000'.";
        QTest::newRow("no seconds")
            << QStringList{"--test", "--vram", "--seconds", "0"}
            << "--seconds needs a number of seconds above 0 and at most 604800 (a week), not '0'.";
        QTest::newRow("minutes beyond a week")
            << QStringList{"--test", "--minutes", "10081"}
            << "--minutes needs a number of minutes above 0 and at most 10080 (a week), not "
               "'10081'.";
        QTest::newRow("no passes") << QStringList{"--test", "--passes", "0"}
                                   << "--passes needs a whole number from 1 to 2147483647, not '0'.";
        QTest::newRow("passes beyond a whole number")
            << QStringList{"--test", "--passes", "3000000000"}
            << "--passes needs a whole number from 1 to 2147483647, not '3000000000'.";
        QTest::newRow("load") << QStringList{"--test", "--gpu", "--load", "257"}
                              << "--load needs a whole number from 0 to 256, not '257'.";
        QTest::newRow("intensity") << QStringList{"--test", "--gpu", "--intensity", "-1"}
                                   << "--intensity needs a whole number from 0 to 1024, not '-1'.";
        QTest::newRow("size") << QStringList{"--test", "--vram", "--size", "1048577"}
                              << "--size needs a whole number of MiB from 1 to 1048576, not "
                                 "'1048577'.";
    }
    void rangeMessages() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        const cli::Options o = cli::Parse(QStringList{"quorrel"} + arguments);
        QCOMPARE(o.mode, Mode::Usage);
        QCOMPARE(o.error, error);
    }

    void shortOptions_data() {
        QTest::addColumn<QString>("option");
        QTest::addColumn<Mode>("mode");
        QTest::newRow("-h") << "-h" << Mode::Help;
        QTest::newRow("-V") << "-V" << Mode::Version;
        QTest::newRow("--help") << "--help" << Mode::Help;
        QTest::newRow("--version") << "--version" << Mode::Version;
    }
    void shortOptions() {
        QFETCH(QString, option);
        QFETCH(Mode, mode);
        QCOMPARE(cli::Parse({"quorrel", option}).mode, mode);
    }

    // A mistyped option gets its own line and where to look, not the whole
    // usage again.
    void badOptionIsOneLine_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("err");
        QTest::newRow("unknown option") << QStringList{"--test", "--colour"}
                                        << "quorrel: Unknown option 'colour'.\n"
                                           "Try 'quorrel --help'.\n";
        QTest::newRow("out of range") << QStringList{"--test", "--passes", "0"}
                                      << "quorrel: --passes needs a whole number from 1 to "
                                         "2147483647, not '0'.\nTry 'quorrel --help'.\n";
    }
    void badOptionIsOneLine() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, err);
        QProcess program;
        program.start(QStringLiteral(QUORREL_EXECUTABLE), arguments);
        QVERIFY(program.waitForFinished(60000));
        QCOMPARE(program.exitCode(), 2);
        QCOMPARE(QString::fromLocal8Bit(program.readAllStandardError()), err);
        QCOMPARE(program.readAllStandardOutput(), QByteArray());
    }

    // A BMP stored top down is as valid as one stored bottom up, and reads
    // the right way up.
    void topDownBitmapIsRead() {
        QTemporaryDir dir;
        const QImage pattern = testsupport::Pattern(37, 23).convertToFormat(QImage::Format_RGB32);
        const QString path = dir.filePath(QStringLiteral("top-down.bmp"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(topDownBmp(pattern));
        file.close();
        QCOMPARE(platform::BitmapProblem(path), std::optional<QString>());
        QImage read;
        try {
            read = platform::LoadPicture(path);
        } catch (const platform::Error& e) {
            QFAIL(qPrintable(e.Description()));
        }
        QCOMPARE(read.convertToFormat(QImage::Format_RGB32), pattern);
    }

    // A folder whose every bitmap is bad has nothing to test: each is named
    // with its reason, and the run ends with no conclusion.
    void noBitmapLeftEndsTheRun() {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("bitmaps"));
        QVERIFY(QDir().mkpath(folder));
        QFile png(folder + QStringLiteral("/a.bmp"));
        QVERIFY(png.open(QIODevice::WriteOnly));
        QVERIFY(testsupport::Pattern(20, 20).save(&png, "PNG"));
        png.close();
        testsupport::WriteBitmap(folder + QStringLiteral("/b.bmp"),
                                 testsupport::Pattern(2000, 10));
        QProcess program;
        program.start(QStringLiteral(QUORREL_EXECUTABLE),
                      {"--test", "--allow-software", "--bitmaps", folder, "--report", "-"});
        QVERIFY(program.waitForFinished(120000));
        const QString err = QString::fromLocal8Bit(program.readAllStandardError());
        QCOMPARE(program.exitCode(), 2);
        const QSize screen = QGuiApplication::primaryScreen()->size();
        for (const QString& line :
             {folder + QStringLiteral("/a.bmp is not tested: it is not a BMP file: it is a PNG "
                                      "picture\n"),
              folder + QStringLiteral("/b.bmp is not tested: it is 2000 x 10 pixels, larger than "
                                      "the screen (%1 x %2)\n")
                           .arg(screen.width())
                           .arg(screen.height()),
              QStringLiteral("none of the 2 files named *.bmp can be tested\n")})
            QVERIFY2(err.contains(line), qPrintable(err));
        const QJsonObject report = QJsonDocument::fromJson(program.readAllStandardOutput()).object();
        QCOMPARE(report["verdict"].toString(), QStringLiteral("stopped"));
        QCOMPARE(report["stopped_reason"].toString(),
                 QStringLiteral("none of the 2 files named *.bmp can be tested"));
    }

    // "--report -": the report, whole and alone, on standard output; the
    // console on standard error; no file named "-".
    void reportToStandardOutput() {
        QTemporaryDir dir;
        const QString bitmaps = makeBitmaps(dir);
        QProcess program;
        program.setWorkingDirectory(dir.path());
        program.start(QStringLiteral(QUORREL_EXECUTABLE),
                      {"--test", "--allow-software", "--bitmaps", bitmaps, "--report", "-"});
        QVERIFY(program.waitForFinished(120000));
        const QByteArray out = program.readAllStandardOutput();
        const QString err = QString::fromLocal8Bit(program.readAllStandardError());
        QVERIFY2(program.exitCode() == 0, qPrintable(err));
        QJsonParseError parsed;
        const QJsonObject report = QJsonDocument::fromJson(out, &parsed).object();
        QVERIFY2(parsed.error == QJsonParseError::NoError, qPrintable(QString::fromLocal8Bit(out)));
        QCOMPARE(report["verdict"].toString(), QStringLiteral("clean"));
        QCOMPARE(report["bitmaps"].toArray().size(), 2);
        QVERIFY2(err.contains(QStringLiteral("Bitmap1 reported 0 artifacts.")), qPrintable(err));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("-"))));
    }

    // On a terminal a console line never runs into the progress line: the
    // progress line is cleared before it and drawn again after, and it says
    // how a terminal stops the run.
    void progressLineStaysApartFromConsoleLines() {
        QTemporaryDir dir;
        const QString bitmaps = makeBitmaps(dir);
        const TerminalRun run =
            runOnTerminal({"--test", "--allow-software", "--bitmaps", bitmaps, "--minutes", "0.05"});
        const QString raw = QString::fromLocal8Bit(run.output);
        QVERIFY2(run.status == 0, qPrintable(raw));
        QVERIFY2(raw.contains(QStringLiteral(" \u00b7 Ctrl+C stops")), qPrintable(raw));
        QVERIFY2(!raw.contains(QStringLiteral("Esc stops")), qPrintable(raw));
        const QStringList lines = screenLines(run.output);
        int passLines = 0;
        for (const QString& line : lines) {
            QVERIFY2(!line.contains(QStringLiteral("stops")), qPrintable(line));
            passLines += line.startsWith(QStringLiteral("Pass "));
        }
        // The progress line was drawn again after a console line, not only
        // before the first.
        const qsizetype firstPass = raw.indexOf(QStringLiteral("Pass 1:"));
        QVERIFY2(firstPass >= 0, qPrintable(raw));
        QVERIFY2(raw.indexOf(QStringLiteral("Ctrl+C stops"), firstPass) > firstPass, qPrintable(raw));
        QVERIFY2(passLines >= 2, qPrintable(lines.join('\n')));
    }
};

QTEST_MAIN(OptionsTest)
#include "test_options.moc"
