// The command line: the real program started with --test on the suite's X
// server, its exit status, its report and its artifact maps.
#include "report/Maps.h"
#include "report/Report.h"
#include "run/RunPlan.h"
#include "run/RunRecord.h"
#include "tests/TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QTest>

#include <csignal>
#include <signal.h>

namespace {

// The width and height of a.bmp. The injected points reach 63, which is kSide - 1, so a smaller
// side would put the corner points outside the picture.
constexpr int kSide = 64;

// The points a second X connection draws into the surface, in its pixels.
// The corners and edges among them: every point of the picture is compared.
std::vector<QPoint> injectedPoints() {
    // The nine points must stay distinct and inside 0..63. The test compares the program's total
    // with the size of this list, but the map with a set made from it, and a duplicate would make
    // those two disagree.
    return {{0, 0}, {5, 9}, {17, 3}, {30, 30}, {41, 12}, {63, 63}, {50, 40}, {63, 0}, {0, 63}};
}

} // namespace

// One test builds a run record in memory and reads the map drawn from it. The other is driven by a
// table: each row starts the real program as a child process, may disturb it while it runs, then
// checks the exit status, standard error and the JSON report. The child must share this process's
// X server, because the report's display name and size are compared with the DISPLAY and primary
// screen seen here.
class CommandLineTest : public QObject {
    Q_OBJECT

private slots:
    // The map of a bitmap checked three times: black where nothing was ever
    // counted, and the more checks counted a point, the brighter it is.
    void mapIsBrighterTheMoreOften() {
        run::RunRecord record;
        // The record is fed in the order of a real run: Start, then BeginPass, AddCheck and
        // EndPass for each pass, then Finish. The times are made up: pass n begins and is checked
        // at n seconds and ends at n + 0.5.
        record.Start({});
        for (int pass = 1; pass <= 3; ++pass) {
            record.BeginPass(pass, pass);
            std::vector<QPoint> points = {{2, 3}};
            if (pass == 1)
                points.push_back({5, 1});
            // Pass 1 reports (2,3) and (5,1), pass 2 reports (2,3) alone and pass 3 nothing. The
            // total is therefore 2 + 1 + 0 = 3, with the first artifact at second 1.
            record.AddCheck(0, "a.bmp", 8, 6, pass == 3 ? std::vector<QPoint>{} : points, pass);
            record.EndPass(pass + 0.5);
        }
        record.Finish(4);
        QCOMPARE(record.Total(), 3);
        // A missing time becomes -1, which no run can have, so the comparison fails with a
        // readable value.
        QCOMPARE(record.firstArtifactSeconds.value_or(-1), 1.0);
        QCOMPARE(run::VerdictName(record.verdict()), QStringLiteral("artifacts"));
        const QImage map = report::MapImage(record.maps.at(0));
        QCOMPARE(map.size(), QSize(8, 6));
        // (2,3) was counted in two passes and (5,1) in one.
        const QColor twice = map.pixelColor(2, 3), once = map.pixelColor(5, 1);
        QVERIFY(once != Qt::black);
        // Brighter as the eye sees it: red, then toward yellow.
        QVERIFY(qGray(twice.rgb()) > qGray(once.rgb()));
        int black = 0;
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x)
                black += map.pixelColor(x, y) == Qt::black;
        // 48 points less the two that were counted leaves 46 black ones, so the map marks no
        // neighbour and no point with x and y exchanged.
        QCOMPARE(black, 8 * 6 - 2);
    }

    // Qt Test calls this first and then runs commandLine once for each row. The temporary folder
    // does not exist yet, so the arguments hold the marks @dir, @report and @map, which
    // commandLine replaces with real paths. An empty stderrSays leaves standard error unchecked,
    // and an empty verdict belongs to rows whose report is not read.
    void commandLine_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("display"); // the suite's, "unset" or "absent"
        QTest::addColumn<QString>("action");  // what happens while it runs
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("stderrSays");
        QTest::addColumn<QString>("verdict"); // the report's

        // The suite's X server is drawn by no card: every run here allows it.
        const QStringList test = {"--test", "--allow-software", "--bitmaps", "@dir", "--report",
                                  "@report"};
        const QString x = "suite";
        // Neither --minutes nor --passes is given, and the report must then hold exactly one pass.
        QTest::newRow("clean run") << "two" << test << x << "" << 0 << ""
                                   << "clean";
        QTest::newRow("points drawn by a second X connection")
            << "one" << test + QStringList{"--minutes", "1", "--stop-on-artifact", "--map", "@map"}
            << x << "inject" << 1 << ""
            << "artifacts";
        // One bad file among good ones is passed over with its reason; the
        // rest are tested.
        QTest::newRow("corrupt bitmap")
            << "corrupt" << test << x << "" << 0
            << "/b.bmp is not tested: it is not a BMP file: its header is damaged\n"
            << "clean";
        QTest::newRow("a PNG named .bmp")
            << "png" << test << x << "" << 0
            << "/b.bmp is not tested: it is not a BMP file: it is a PNG picture\n"
            << "clean";
        // One pass stops at a covered picture.
        QTest::newRow("a window over the picture")
            << "one" << test << x << "cover" << 2
            << "Bitmap0 (a.bmp) could not be tested: another window covered the test window. "
               "Test stopped."
            << "stopped";
        // For a display other than the suite's, the status and standard error are all that is
        // checked: commandLine returns before it reads a report.
        QTest::newRow("no display") << "two" << test << "unset"
                                    << "" << 2 << "no X display"
                                    << "";
        QTest::newRow("a display that is not there") << "two" << test << "absent"
                                                     << "" << 2 << "cannot open the X display :987."
                                                     << "";
        QTest::newRow("unknown option") << "two" << QStringList{"--test", "--colour"} << x << ""
                                        << 2 << "Unknown option 'colour'."
                                        << "";
        // 0 parses as a number and must still be refused.
        QTest::newRow("bad value") << "two" << QStringList{"--test", "--passes", "0"} << x << ""
                                   << 2 << "--passes needs a whole number"
                                   << "";
        // 0.04 minutes are 2.4 seconds: short for a test, yet long enough that two small bitmaps
        // are gone through more than once, which the checks at the end rely on.
        QTest::newRow("minutes") << "two" << test + QStringList{"--minutes", "0.04"} << x << "" << 0
                                 << ""
                                 << "clean";
        // The limit of 5 minutes lies far beyond the moment of the signal, so a report of under
        // 300 seconds shows that the signal ended the run.
        QTest::newRow("interrupted") << "two" << test + QStringList{"--minutes", "5"} << x
                                     << "interrupt" << 2 << "quorrel: Test stopped by the user."
                                     << "stopped";
    }

    void commandLine() {
        QFETCH(QString, folder);
        QFETCH(QStringList, arguments);
        QFETCH(QString, display);
        QFETCH(QString, action);
        QFETCH(int, status);
        QFETCH(QString, stderrSays);
        QFETCH(QString, verdict);

        // The folder and all in it go when this object is destroyed, also when a failed check
        // returns early.
        QTemporaryDir dir;
        const QString bitmaps = dir.filePath("bitmaps");
        QVERIFY(QDir().mkpath(bitmaps));
        testsupport::WriteBitmap(bitmaps + "/a.bmp", testsupport::Pattern(kSide, kSide));
        if (folder == "two" || folder == "corrupt" || folder == "png") {
            // The file is closed, and its bytes flushed, at the end of this block, well before the
            // program is started to read it.
            QFile b(bitmaps + "/b.bmp");
            QVERIFY(b.open(QIODevice::WriteOnly));
            if (folder == "corrupt")
                b.write("BM this is not a picture");
            else if (folder == "png")
                QVERIFY(testsupport::Pattern(40, 30).save(&b, "PNG"));
            else
                b.write([] {
                    // Declared before the buffer, so that it outlives the QBuffer that writes into
                    // it.
                    QByteArray bytes;
                    QBuffer buffer(&bytes);
                    testsupport::Pattern(40, 30).save(&buffer, "BMP");
                    return bytes;
                }());
        }
        const QString reportPath = dir.filePath("report.json");
        const QString mapPath = dir.filePath("maps");
        // The marks are replaced inside each argument. The option --report holds no @ and stays as
        // it is.
        for (QString& a : arguments)
            a.replace("@dir", bitmaps).replace("@report", reportPath).replace("@map", mapPath);

        // Declared after the folder and so destroyed before it: if a check fails while the program
        // runs, the QProcess destructor kills it before its files are removed.
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (display == "unset")
            env.remove("DISPLAY");
        else if (display == "absent")
            env.insert("DISPLAY", ":987");
        // Stray points, or a cover over the whole screen that stays, come at
        // the 60th move of the picture, from a library loaded ahead of
        // libxcb (stray_at_move.cpp): the picture is recorded by then and
        // still moving, however fast the program and however the server
        // shares its time between clients. (A second client that watches
        // the picture's place cannot promise that: the server may carry out
        // a whole orbit before it answers that client.)
        const QString strayDone = dir.filePath("stray-done");
        if (action == "cover" || action == "inject") {
            env.insert("LD_PRELOAD", QUORREL_STRAY_AT_MOVE);
            env.insert("QUORREL_STRAY_MOVE", "60");
            if (action == "cover") {
                env.insert("QUORREL_STRAY_COVER", "1");
            } else {
                QStringList points;
                // The points go over as one string, such as "0,0,ff00ff;5,9,ff00ff;17,3,ff00ff".
                for (const QPoint& p : injectedPoints())
                    points << QStringLiteral("%1,%2,ff00ff").arg(p.x()).arg(p.y());
                env.insert("QUORREL_STRAY_POINTS", points.join(';'));
            }
            // The path of a file whose existence is checked after the run. Without it, a
            // disturbance that never came would look like a program that failed to notice one.
            env.insert("QUORREL_STRAY_DONE", strayDone);
            // Under AddressSanitizer the library comes ahead of its runtime.
            env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
        }
        // A process takes its environment when it starts, so this has to come before start().
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(QUORREL_EXECUTABLE), arguments);
        QVERIFY(program.waitForStarted());
        // The wait also ends when the program has stopped by itself, so an early exit fails at
        // once instead of after 30 seconds. peek leaves the output in QProcess's buffer, where
        // readAllStandardOutput finds it later.
        if (action == "interrupt") {
            // Once the run is under way, the way Ctrl+C or timeout ends it.
            QTRY_VERIFY_WITH_TIMEOUT(program.state() != QProcess::Running ||
                                         program.peek(1 << 16).contains("Pass 1:"),
                                     30000);
            // This guards the kill below as well: the process id of a program that has ended is 0,
            // and kill(0, SIGINT) would signal the test's own process group.
            QCOMPARE(program.state(), QProcess::Running);
            ::kill(pid_t(program.processId()), SIGINT);
        }
        // The state is asked first because waitForFinished returns false for a process that has
        // already finished. Two minutes leave room for the row limited to one minute.
        QVERIFY(program.state() == QProcess::NotRunning || program.waitForFinished(120000));
        if (action == "cover")
            QVERIFY2(QFile::exists(strayDone), "the screen was not covered");
        if (action == "inject")
            QVERIFY2(QFile::exists(strayDone), "the points were not drawn");
        const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
        const QString err = QString::fromLocal8Bit(program.readAllStandardError());
        // exitCode means something only after a normal exit. For the interrupted row this also
        // proves that the program handled SIGINT and left by itself with status 2, since death by
        // the signal would count as a crash.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QVERIFY2(program.exitCode() == status, qPrintable(QStringLiteral("exit %1: %2\n%3")
                                                              .arg(program.exitCode())
                                                              .arg(err, out.right(400))));
        if (!stderrSays.isEmpty())
            QVERIFY2(err.contains(stderrSays),
                     qPrintable(QStringLiteral("standard error: [%1]; standard output ends: [%2]")
                                    .arg(err, out.right(400))));
        // Rows that name no report file, such as the one with the unknown option, end here.
        if (!arguments.contains("@report") && !arguments.contains(reportPath))
            return;
        if (display != "suite")
            return;

        QFile file(reportPath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject report = QJsonDocument::fromJson(file.readAll()).object();
        const QJsonArray passes = report["passes"].toArray();
        // Malformed JSON turns into an empty object, whose list of passes is empty, so a broken
        // report fails here.
        QVERIFY(!passes.isEmpty());
        QCOMPARE(report["verdict"].toString(), verdict);
        QVERIFY2(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$")
                     .match(report["started"].toString())
                     .hasMatch(),
                 qPrintable(report["started"].toString()));
        QVERIFY(report["seconds"].toDouble() > 0);
        const QJsonObject screen = report["display"].toObject();
        QCOMPARE(screen["name"].toString(), qEnvironmentVariable("DISPLAY"));
        QCOMPARE(screen["width"].toInt(), QGuiApplication::primaryScreen()->geometry().width());
        QCOMPARE(screen["height"].toInt(), QGuiApplication::primaryScreen()->geometry().height());
        QCOMPARE(screen["depth"].toInt(), 24);
        QCOMPARE(screen["scale"].toDouble(), 1.0);
        // Comparing with a QJsonValue tells false from a missing key, which toBool() would also
        // turn into false.
        QCOMPARE(screen["compositing"], QJsonValue(false));
        // Xvfb has no DRI3 to name its card: the screen's renderer names it.
        const QJsonObject device = report["device"].toObject();
        QVERIFY2(device["name"].toString().startsWith("llvmpipe"),
                 qPrintable(QJsonDocument(device).toJson()));
        QCOMPARE(device["software"], QJsonValue(true));
        // A missing key reads as undefined, not null, so the report must hold the address and hold
        // it as null.
        QVERIFY(device["pci_address"].isNull());
        // Xvfb is drawn by Mesa on the CPU, and the report says so.
        QVERIFY2(!run::SoftwareName(screen["renderer"].toString()).isEmpty(),
                 qPrintable(screen["renderer"].toString()));
        QCOMPARE(screen["software"], QJsonValue(true));
        QCOMPARE(report["software"], QJsonValue(true));

        // The QLatin1String makes this compare the text. Two plain char pointers would be compared
        // by address.
        if (QTest::currentDataTag() == QLatin1String("clean run")) {
            // The default of -1 makes a missing total fail, where toInt() alone would give the
            // expected 0.
            QCOMPARE(report["total"].toInt(-1), 0);
            QVERIFY(report["first_artifact_seconds"].isNull());
            QVERIFY(report["stopped_reason"].isNull());
            QCOMPARE(passes.size(), 1);
            const QJsonObject pass = passes[0].toObject();
            QCOMPARE(pass["pass"].toInt(), 1);
            QVERIFY(pass["seconds"].toDouble() > 0);
            const QJsonArray list = pass["bitmaps"].toArray();
            QCOMPARE(list.size(), 2);
            // Whole objects are compared, so a key added to the report's bitmaps or taken away
            // fails here as well. All 64 * 64 = 4096 points must have been compared.
            QCOMPARE(list[0].toObject(), QJsonObject({{"file", "a.bmp"},
                                                      {"width", kSide},
                                                      {"height", kSide},
                                                      {"artifacts", 0},
                                                      {"unchecked", 0},
                                                      {"points_compared", kSide * kSide},
                                                      {"points_unchecked", 0}}));
            QCOMPARE(list[1].toObject(), QJsonObject({{"file", "b.bmp"},
                                                      {"width", 40},
                                                      {"height", 30},
                                                      {"artifacts", 0},
                                                      {"unchecked", 0},
                                                      {"points_compared", 40 * 30},
                                                      {"points_unchecked", 0}}));
            // 4096 points of a.bmp and 1200 of b.bmp make 5296. With a single pass, the pass and
            // the whole report give the same number.
            QCOMPARE(pass["points_compared"].toInt(), kSide * kSide + 40 * 30);
            QCOMPARE(report["points_compared"].toInt(), kSide * kSide + 40 * 30);
            QCOMPARE(report["points_unchecked"].toInt(-1), 0);
            QCOMPARE(report["points_never_compared"].toInt(-1), 0);
            QVERIFY(out.endsWith("Score is 0 QuorrelMarks\nYou have no artifacts...overclock some "
                                 "more!\n"));
        } else if (action == "cover") {
            QVERIFY(report["stopped_reason"].toString().endsWith(
                "could not be tested: another window covered the test window. Test stopped."));
        } else if (folder == "corrupt" || folder == "png") {
            // A file that was passed over does not count as a stop, and the report's own list
            // holds just the bitmap that was tested.
            QVERIFY(report["stopped_reason"].isNull());
            const QJsonArray list = report["bitmaps"].toArray();
            QCOMPARE(list.size(), 1);
            QCOMPARE(list[0].toObject()["file"].toString(), QStringLiteral("a.bmp"));
        } else if (QTest::currentDataTag() == QLatin1String("interrupted")) {
            QCOMPARE(report["stopped_reason"].toString(), "Test stopped by the user.");
            QVERIFY(out.endsWith("Test stopped by the user.\n"));
            QVERIFY(report["seconds"].toDouble() < 5 * 60);
        } else if (action == "inject") {
            const int k = int(injectedPoints().size());
            // Exactly the nine drawn points: each is counted once, and no other point is.
            QCOMPARE(report["total"].toInt(), k);
            QVERIFY(report["first_artifact_seconds"].toDouble() > 0);
            // The run ended at the bitmap that reported them.
            const QJsonArray last = passes.last().toObject()["bitmaps"].toArray();
            QCOMPARE(last.last().toObject()["artifacts"].toInt(), k);
            QVERIFY(report["seconds"].toDouble() < 60); // it ended there, not at the limit
            // The map is named after the bitmap's whole file name with .png added. If it is
            // missing, the image is null and the size check fails.
            const QImage map(mapPath + "/a.bmp.png");
            QCOMPARE(map.size(), QSize(kSide, kSide));
            // The mask drops the alpha byte: an opaque black pixel is 0xff000000 and would
            // otherwise count as marked.
            QSet<QPoint> marked;
            for (int y = 0; y < map.height(); ++y)
                for (int x = 0; x < map.width(); ++x)
                    if ((map.pixel(x, y) & 0xffffff) != 0)
                        marked.insert(QPoint(x, y));
            // Kept in a variable because both iterators must come from the same vector, and each
            // call of injectedPoints() makes a new one.
            const std::vector<QPoint> expected = injectedPoints();
            QCOMPARE(marked, QSet<QPoint>(expected.begin(), expected.end()));
        } else if (QTest::currentDataTag() == QLatin1String("minutes")) {
            // Whole passes until the time was up, and not one pass more.
            const double limit = 0.04 * 60;
            const double seconds = report["seconds"].toDouble();
            const double lastPass = passes.last().toObject()["seconds"].toDouble();
            // The limit does not cut a pass short: the run lasts at least 2.4 seconds, and its
            // last pass must have begun before then.
            QVERIFY2(seconds >= limit, qPrintable(QString::number(seconds)));
            const double lastStart = passes.last().toObject()["start_seconds"].toDouble();
            QVERIFY2(lastStart < limit, qPrintable(QString::number(lastStart)));
            // The last pass must lie within the run. The 1e-9 allows for rounding when the two
            // times are added.
            QVERIFY(lastStart + lastPass <= seconds + 1e-9);
            QVERIFY(passes.size() > 1);
            QVERIFY(out.contains(
                QRegularExpression("^Pass 1: 0 artifacts in 2 bitmaps, \\d+\\.\\d\\d s$",
                                   QRegularExpression::MultilineOption)));
        }
    }
};

QUORREL_TEST_MAIN(CommandLineTest)
#include "test_cli.moc"
