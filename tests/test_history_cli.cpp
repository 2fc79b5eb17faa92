// The history from the command line: the real program's runs of every
// instrument kept with their labels, --history and --history --json, the
// bound, a damaged file, --no-history and the page to share.
#include "cli/CommandLine.h"
#include "tests/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

namespace {

using Outcome = testsupport::ProgramRun;

// Runs the program with its history in `state`.
Outcome runProgram(const QStringList& arguments, const QString& state,
                   const QStringList& environment = {}) {
    // The bare QUORREL_HISTORY_MAX_RUNS carries no value; the caller's entries come after it, so
    // that boundAndDamagedFile can give its own "=2" while the other tests pass none.
    return testsupport::RunProgram(
        QStringLiteral(QUORREL_EXECUTABLE), arguments, {},
        QStringList{"XDG_STATE_HOME=" + state, "QUORREL_HISTORY_MAX_RUNS"} + environment);
}

// A file that cannot be opened or parsed gives an empty object, so a missing report shows up as a
// failed comparison in the caller and not as an error here.
QJsonObject readJson(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Finds the number to hand to --device: the first listed line with digits, two spaces and
// "llvmpipe", cut at its first space, so "1  llvmpipe" gives "1". It is empty when no line
// matches, which the caller has to check.
QString softwareVulkanDevice(const QString& state) {
    const Outcome o = runProgram({"--list-devices"}, state);
    for (const QString& line : o.out.split('\n'))
        if (line.contains(QRegularExpression(QStringLiteral("^\\d+  llvmpipe"))))
            return line.section(' ', 0, 0);
    return {};
}

QString runsFolder(const QString& state) {
    return QDir(state).filePath("quorrel/runs");
}

// Newest first: the names begin with the start time in fixed-width form, as in
// 2000-01-01T00-00-00.000Z-gpu.json, so reversed name order is reversed time order. The last entry
// is therefore the oldest run. A folder that does not exist gives an empty list.
QStringList keptFiles(const QString& state) {
    return QDir(runsFolder(state)).entryList({"*.json"}, QDir::Files, QDir::Name | QDir::Reversed);
}

} // namespace

// Tests that start the program give it a state folder inside a temporary directory of their own,
// so the counts of kept files do not depend on the order of the tests. Only the bitmap folder is
// shared. The option tests at the end call cli::Parse directly and start no process.
class HistoryCliTest : public QObject {
    Q_OBJECT

    QTemporaryDir bitmaps_;

private slots:
    // Qt Test calls this once before the tests. The folder holds this one bitmap, and later checks
    // rely on that: one map in the kept evidence, named a.bmp, and two pictures in the shared
    // page.
    void initTestCase() {
        testsupport::WriteBitmap(bitmaps_.filePath("a.bmp"), testsupport::Pattern(48, 48));
    }

    // A run of every instrument is kept with its label, and the history lists
    // them newest first with the report's own verdict, errors and device; a
    // run with --no-history is not kept.
    void everyInstrumentKept() {
        QTemporaryDir dir;
        const QString state = dir.filePath("state");
        // This already runs the program on the same state folder. Listing devices must leave no
        // kept run behind, or the count of one after the first run below would fail.
        const QString vram = softwareVulkanDevice(state);
        QVERIFY2(!vram.isEmpty(), "Mesa's lavapipe (mesa-vulkan-drivers) is needed");
        struct Run {
            QString instrument;
            QStringList arguments;
            QString label;
        };
        // The instrument names double as the endings of the kept files' names. The labels are
        // chosen to be awkward: "+" and "," and, in the last, letters outside ASCII that must
        // survive the command line, the file and both listings.
        const std::vector<Run> runs = {
            {"display", {"--test", "--allow-software", "--bitmaps", bitmaps_.path()}, "display at stock"},
            {"gpu",
             {"--test", "--gpu", "--seconds", "1", "--allow-software"},
             "core +150, mem +800"},
            {"vram",
             {"--test", "--vram", "--seconds", "1", "--size", "8", "--device", vram,
              "--allow-software"},
             "mem +800"},
            {"self-test", {"--self-test"}, "ünïcode ✓ self-test"},
        };
        std::vector<QJsonObject> reports;
        for (const Run& run : runs) {
            const QString report = dir.filePath(run.instrument + ".json");
            const Outcome o = runProgram(
                run.arguments + QStringList{"--label", run.label, "--report", report}, state);
            // Status 1 is let through as well, because the test does not presume a clean verdict;
            // it compares the history with whatever the report says.
            QVERIFY2(o.status == 0 || o.status == 1, qPrintable(run.instrument + ": " + o.err));
            reports.push_back(readJson(report));
            QCOMPARE(reports.back()["label"].toString(), run.label);
            // Checked after each run, so that a run kept twice or not at all is caught at the
            // instrument that caused it.
            QCOMPARE(keptFiles(state).size(), qsizetype(reports.size()));
            QVERIFY(keptFiles(state).constFirst().endsWith("-" + run.instrument + ".json"));
        }
        // Left out of the history.
        QCOMPARE(runProgram({"--self-test", "--no-history"}, state).status, 0);
        QCOMPARE(keptFiles(state).size(), qsizetype(runs.size()));

        // The kept run is the final report, with the evidence for its chart
        // and maps: the display run kept the map of its bitmap.
        const QJsonObject kept =
            readJson(QDir(runsFolder(state)).filePath(keptFiles(state).last()));
        // The last file is the oldest, which is the display run, so it is compared with
        // reports[0].
        QCOMPARE(kept["verdict"], reports[0]["verdict"]);
        QCOMPARE(kept["passes"], reports[0]["passes"]);
        const QJsonArray maps = kept["evidence"].toObject()["maps"].toArray();
        QCOMPARE(maps.size(), 1);
        QCOMPARE(maps[0].toObject()["file"].toString(), QStringLiteral("a.bmp"));
        QVERIFY(!maps[0].toObject()["map_png"].toString().isEmpty());
        QVERIFY(!maps[0].toObject()["overlay_png"].toString().isEmpty());
        // The JSON report stays the counts.
        QVERIFY(!reports[0].contains("evidence"));

        const Outcome json = runProgram({"--history", "--json"}, state);
        QCOMPARE(json.status, 0);
        QVERIFY2(json.err.isEmpty(), qPrintable(json.err));
        const QJsonArray listed = QJsonDocument::fromJson(json.out.toUtf8()).array();
        QCOMPARE(listed.size(), qsizetype(runs.size()));
        for (std::size_t i = 0; i < runs.size(); ++i) {
            // The reports are in the order of the runs and the listing is newest first, so the
            // index is mirrored: with four runs, report 0 is at entry 3 and report 3 at entry 0.
            const QJsonObject line = listed[qsizetype(runs.size() - 1 - i)].toObject();
            const QJsonObject& report = reports[i];
            QCOMPARE(line["instrument"].toString(), runs[i].instrument);
            QCOMPARE(line["label"].toString(), runs[i].label);
            QCOMPARE(line["verdict"], report["verdict"]);
            // The same count has two names: "errors" in the listing, "total" in the report.
            QCOMPARE(line["errors"].toDouble(), report["total"].toDouble());
            QCOMPARE(line["started"], report["started"]);
            QCOMPARE(line["seconds"].toDouble(), report["seconds"].toDouble());
            // The listing holds just the device's name where the report holds an object. A report
            // without such an object has no name to compare.
            if (report["device"].isObject())
                QCOMPARE(line["device"], report["device"].toObject()["name"]);
            // The suite's runs read no card's sensors.
            QVERIFY(line["peak_celsius"].isNull());
        }

        const Outcome text = runProgram({"--history"}, state);
        QCOMPARE(text.status, 0);
        QVERIFY2(text.err.isEmpty(), qPrintable(text.err));
        const QStringList lines = text.out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), qsizetype(runs.size() + 1));
        QVERIFY2(lines[0].startsWith("When") && lines[0].contains("Peak °C") &&
                     lines[0].endsWith("Label"),
                 qPrintable(lines[0]));
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const QString& line = lines[qsizetype(runs.size() - i)];
            const QJsonObject& report = reports[i];
            QVERIFY2(line.contains(QStringLiteral("  %1  ").arg(runs[i].instrument)),
                     qPrintable(line));
            // The label has to be escaped, since the "+" in "core +150" would otherwise be a
            // quantifier. " +" takes up the column's padding, and "$" demands that nothing follows
            // the label.
            QVERIFY2(line.contains(
                         QRegularExpression(QStringLiteral("  %1 +%2$")
                                                .arg(report["verdict"].toString(),
                                                     QRegularExpression::escape(runs[i].label)))),
                     qPrintable(line));
            // The text shows the start in local time to the second, so the report's time is
            // converted before it is compared.
            const QDateTime started =
                QDateTime::fromString(report["started"].toString(), Qt::ISODate);
            QVERIFY2(line.startsWith(started.toLocalTime().toString("yyyy-MM-dd HH:mm:ss")),
                     qPrintable(line));
        }
    }

    // The bound the environment sets for the suite; a damaged file is named
    // while the others are listed.
    void boundAndDamagedFile() {
        QTemporaryDir dir;
        const QString state = dir.filePath("state");
        for (int i = 0; i < 3; ++i)
            QCOMPARE(runProgram({"--self-test", "--label", QString::number(i)}, state,
                                {"QUORREL_HISTORY_MAX_RUNS=2"})
                         .status,
                     0);
        // Of the runs labelled 0, 1 and 2 the oldest has been dropped, which the labels in the
        // listing below confirm.
        QCOMPARE(keptFiles(state).size(), 2);
        // The year 2000 makes this the oldest name in the folder, so the damaged file is expected
        // at the end of both listings.
        const QString damaged = "2000-01-01T00-00-00.000Z-gpu.json";
        {
            // The block closes the file, and so writes out its buffer, before the program reads
            // it.
            QFile file(QDir(runsFolder(state)).filePath(damaged));
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Cut off inside a string, so that the text cannot be parsed as JSON.
            file.write("{\"instrument\": \"gpu\", \"verdict\": \"cle");
        }
        const Outcome text = runProgram({"--history"}, state);
        QCOMPARE(text.status, 0);
        QVERIFY2(text.err.contains(QDir(runsFolder(state)).filePath(damaged) + " is damaged"),
                 qPrintable(text.err));
        const QStringList lines = text.out.split('\n', Qt::SkipEmptyParts);
        // The heading, the two kept runs and the line for the damaged file.
        QCOMPARE(lines.size(), 4);
        QVERIFY2(lines[1].contains(QRegularExpression("  clean +2$")) &&
                     lines[2].contains(QRegularExpression("  clean +1$")),
                 qPrintable(text.out));
        QVERIFY2(lines[3].startsWith(damaged + ": damaged ("), qPrintable(lines[3]));

        const Outcome json = runProgram({"--history", "--json"}, state);
        QCOMPARE(json.status, 0);
        const QJsonArray listed = QJsonDocument::fromJson(json.out.toUtf8()).array();
        QCOMPARE(listed.size(), 3);
        QCOMPARE(listed[0].toObject()["label"].toString(), QStringLiteral("2"));
        QCOMPARE(listed[2].toObject()["file"].toString(), damaged);
        QVERIFY(listed[2].toObject()["damaged"].toString().contains("at byte"));

        // An empty history lists nothing, and says nothing.
        const Outcome empty = runProgram({"--history"}, dir.filePath("nothing"));
        // The folder "nothing" is never created by the test; its absence counts as an empty
        // history and not as a failure.
        QCOMPARE(empty.status, 0);
        QVERIFY(empty.out.isEmpty() && empty.err.isEmpty());
        // With --json even an empty history prints an array, so a reader of the output can parse
        // it without a special case.
        QCOMPARE(runProgram({"--history", "--json"}, dir.filePath("nothing")).out.trimmed(),
                 QStringLiteral("[\n]"));
    }

    // --report run.html writes the page to share, with the run's map in it.
    void pageFromTheCommandLine() {
        QTemporaryDir dir;
        const QString page = dir.filePath("run.html");
        const Outcome o = runProgram(
            {"--test", "--allow-software", "--bitmaps", bitmaps_.path(), "--label", "core +150",
             "--report", page},
            dir.filePath("state"));
        // Here status 1 will not do, unlike in everyInstrumentKept: the page is checked for the
        // clean verdict below.
        QVERIFY2(o.status == 0, qPrintable(o.err));
        QFile file(page);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString html = QString::fromUtf8(file.readAll());
        QVERIFY(html.startsWith("<!DOCTYPE html>"));
        QVERIFY(html.contains("<span class=\"verdict clean\">clean</span>"));
        QVERIFY(html.contains("<p class=\"label\">core +150</p>"));
        QCOMPARE(html.count("src=\"data:image/png;base64,"), 2); // the map and its overlay
        // The page also quotes the options of the run, down to its own path.
        QVERIFY(html.contains("--report " + page));
    }

    // Qt Test pairs this with optionsOfTheHistory by name and runs that once a row; the column
    // names must match those in its QFETCH lines.
    void optionsOfTheHistory_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");
        QTest::newRow("json alone") << QStringList{"--json"} << "--json needs --history.";
        QTest::newRow("history of a run")
            << QStringList{"--history", "--test"} << "--history takes no --test.";
        QTest::newRow("history with a label")
            << QStringList{"--history", "--label", "x"} << "--history takes no --label.";
        // A label of blanks counts as empty, and gets the same message as one that is too long.
        QTest::newRow("empty label") << QStringList{"--test", "--label", " "}
                                     << "--label needs a note of 1 to 200 characters.";
        // 201 characters, one more than the limit.
        QTest::newRow("label too long") << QStringList{"--self-test", "--label", QString(201, 'x')}
                                        << "--label needs a note of 1 to 200 characters.";
        QTest::newRow("label without a run")
            << QStringList{"--label", "x"} << "--label needs --test.";
        QTest::newRow("no history without a run")
            << QStringList{"--no-history"} << "--no-history needs --test.";
        QTest::newRow("device list") << QStringList{"--list-devices", "--no-history"}
                                     << "--list-devices takes no --no-history.";
    }
    void optionsOfTheHistory() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        // Parse expects the program's name as the first element. A refused command line comes back
        // as mode Usage with the reason in error.
        const cli::Options o = cli::Parse(QStringList{"quorrel"} + arguments);
        QCOMPARE(o.mode, cli::Options::Mode::Usage);
        QCOMPARE(o.error, error);
    }

    void optionsThatAreRight() {
        cli::Options o = cli::Parse({"quorrel", "--history", "--json"});
        QCOMPARE(o.mode, cli::Options::Mode::History);
        QVERIFY(o.json);
        // The label is tidied: blanks at the ends go and the double blank inside becomes one, so "
        // core  +150 " is kept as "core +150".
        o = cli::Parse({"quorrel", "--test", "--gpu", "--label", "  core  +150 ", "--no-history"});
        QCOMPARE(o.mode, cli::Options::Mode::GpuTest);
        QCOMPARE(o.label, QStringLiteral("core +150"));
        QVERIFY(!o.keep);
        // Keeping the run is the default; only the line above, with --no-history, turns it off.
        QVERIFY(cli::Parse({"quorrel", "--self-test"}).keep);
    }
};

QUORREL_TEST_MAIN(HistoryCliTest)
#include "test_history_cli.moc"
