// The history on disk: keeping, bounding, damaged files, what a line says of
// a run, and the page to share, all without a display.
#include "history/History.h"
#include "report/Evidence.h"
#include "report/HtmlReport.h"
#include "report/Maps.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A fixed moment in UTC makes the names of kept files the same in every time zone, which the tests
// on file names and their order rely on.
const QDateTime kStart(QDate(2026, 5, 1), QTime(20, 0, 0), Qt::UTC);

// Each sample becomes a two-element array of seconds and value: {10, 71} is stored as [10, 71].
QJsonObject sensor(const QString& name, const QString& unit,
                   const std::vector<std::pair<double, double>>& samples) {
    QJsonArray pairs;
    for (const auto& [s, v] : samples)
        pairs.append(QJsonArray{s, v});
    return QJsonObject{{"name", name}, {"unit", unit}, {"samples", pairs}};
}

// The smallest report these tests need. The verdict follows from the total, and the 65 seconds
// come back as "1:05" in the history's cells.
QJsonObject runReport(const QString& instrument, const QDateTime& started, qint64 total = 0,
                      const QString& label = {}) {
    QJsonObject r{{"instrument", instrument},
                  {"started", started.toString(Qt::ISODate)},
                  {"seconds", 65.0},
                  {"total", total},
                  {"verdict", total ? "artifacts" : "clean"},
                  {"device", QJsonObject{{"name", "Test card"}, {"software", false}}}};
    // Without a label the key is left out altogether, not stored as an empty string.
    if (!label.isEmpty())
        r["label"] = label;
    return r;
}

// Hidden files are listed too, so a temporary file left behind under a dotted name would show up
// in the count.
QStringList filesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A display run's record with one map that counted artifacts at known points.
run::RunRecord recordWithMap() {
    // Both passes check the same 16 by 8 picture at index 0, so their points gather in one map.
    // (15, 7) is its last corner, and (1, 1) turns up in both passes, so that point is counted
    // more than once.
    run::RunRecord record;
    record.Start({});
    record.BeginPass(1, 0);
    record.AddCheck(0, "noise.bmp", 16, 8, {{1, 1}, {15, 7}, {3, 0}}, 0.5);
    record.EndPass(1);
    record.BeginPass(2, 1);
    record.AddCheck(0, "noise.bmp", 16, 8, {{1, 1}}, 1.5);
    record.EndPass(2);
    record.Finish(2);
    return record;
}

} // namespace

// Every test keeps its files in a temporary folder of its own, so none of them reads the user's
// real history or what another test left.
class HistoryTest : public QObject {
    Q_OBJECT

private slots:
    // The newest runs stay, up to the count or the size, whichever comes
    // first; the run just kept stays whatever its size; nothing half-written
    // is left beside them.
    void keepsTheNewestWithinBounds_data() {
        QTest::addColumn<int>("runs");
        QTest::addColumn<int>("mostRuns");
        QTest::addColumn<double>("mostFiles"); // the size bound, in files' worth
        QTest::addColumn<int>("kept");
        QTest::newRow("within both") << 4 << 10 << 100.0 << 4;
        QTest::newRow("count reached") << 7 << 3 << 100.0 << 3;
        // Room for 2.5 files holds two whole ones, as a third would need 3. In the next row not
        // even one fits, yet the run just kept must stay.
        QTest::newRow("size reached") << 7 << 10 << 2.5 << 2;
        QTest::newRow("one run larger than the size") << 3 << 10 << 0.1 << 1;
    }
    void keepsTheNewestWithinBounds() {
        QFETCH(int, runs);
        QFETCH(int, mostRuns);
        QFETCH(double, mostFiles);
        QFETCH(int, kept);
        QTemporaryDir dir;
        // None of these nested folders exists yet, so Keep() has to make them.
        const QString folder = dir.filePath("state/quorrel/runs");
        // Every file the same size: the label pads them alike.
        const qint64 fileSize = [&] {
            QTemporaryDir probe;
            // The size is measured by really keeping a run, in a folder of its own so that the one
            // under test starts empty. The size is read inside the lambda because the folder is
            // deleted when it returns.
            const history::Kept k =
                history::Keep(runReport("gpu", kStart, 0, "run 0"), kStart, probe.path());
            return QFileInfo(k.path).size();
        }();
        QVERIFY(fileSize > 0);
        // The fraction is turned into bytes here: at 400 bytes a file, 2.5 files give a bound of
        // 1000.
        const history::Bounds bounds{mostRuns, qint64(mostFiles * double(fileSize))};
        QStringList paths;
        for (int i = 0; i < runs; ++i) {
            const QDateTime started = kStart.addSecs(60 * i);
            // The labels run from "run 0" to at most "run 6", all the same length. A tenth run
            // would add a digit, and the files would no longer be equal in size.
            const history::Kept k =
                history::Keep(runReport("gpu", started, 0, QStringLiteral("run %1").arg(i)),
                              started, folder, bounds);
            QVERIFY2(k.error.isEmpty(), qPrintable(k.error));
            // Checked after each Keep(), so a run that its own trimming deleted is caught at once,
            // not only at the end.
            QVERIFY(QFileInfo::exists(k.path));
            paths << k.path;
        }
        const std::vector<history::Entry> entries = history::List(folder);
        QCOMPARE(int(entries.size()), kept);
        for (int i = 0; i < kept; ++i) {
            // The list is newest first and paths is oldest first. With 7 runs and 3 kept, entries
            // 0, 1 and 2 must be paths 6, 5 and 4.
            QCOMPARE(entries[std::size_t(i)].path, paths[runs - 1 - i]);
            QCOMPARE(entries[std::size_t(i)].report["label"].toString(),
                     QStringLiteral("run %1").arg(runs - 1 - i));
        }
        QCOMPARE(filesIn(folder).size(), kept);
        // Names begin with the start time in UTC, with dashes where the time would have colons,
        // and end with the instrument. Only the hour is checked, as the minute depends on the row.
        QVERIFY(QFileInfo(paths.last()).fileName().startsWith("2026-05-01T20-"));
        QVERIFY(paths.last().endsWith("Z-gpu.json"));
    }

    // Two runs that start in the same millisecond are both kept, the later
    // one listed first.
    void runsOfOneMomentBothKept() {
        QTemporaryDir dir;
        const history::Kept a =
            history::Keep(runReport("self-test", kStart, 0, "a"), kStart, dir.path());
        const history::Kept b =
            history::Keep(runReport("self-test", kStart, 0, "b"), kStart, dir.path());
        // Start time and instrument are equal, so a name made from those two alone would make the
        // second run overwrite the first.
        QVERIFY(a.path != b.path);
        const std::vector<history::Entry> entries = history::List(dir.path());
        QCOMPARE(entries.size(), std::size_t(2));
        QCOMPARE(entries[0].report["label"].toString(), QStringLiteral("b"));
        QCOMPARE(entries[1].report["label"].toString(), QStringLiteral("a"));
    }

    void folderThatCannotBeMadeIsSaid() {
        QTemporaryDir dir;
        // A plain file stands where a folder is needed, so making the path below it fails whatever
        // rights the user has.
        writeFile(dir.filePath("file"), "x");
        const history::Kept k =
            history::Keep(runReport("gpu", kStart), kStart, dir.filePath("file/runs"));
        QVERIFY(k.path.isEmpty());
        QVERIFY2(k.error.contains(dir.filePath("file/runs")), qPrintable(k.error));
    }

    // A damaged file is named in its place with why; the runs around it stand.
    void damagedFilesListedByName() {
        QTemporaryDir dir;
        history::Keep(runReport("display", kStart, 3, "first"), kStart, dir.path());
        // JSON cut off in the middle of a key, as an interrupted write would leave it. Its name
        // puts it one minute after the first run and the next file at two, both before the last
        // run at 180 seconds.
        writeFile(dir.filePath("2026-05-01T20-01-00.000Z-gpu.json"),
                  "{\"instrument\": \"gpu\", \"tot");
        // This one parses, but it is an array and not an object, so it must be refused for its
        // shape and get a different reason.
        writeFile(dir.filePath("2026-05-01T20-02-00.000Z-vram.json"), "[1, 2, 3]");
        history::Keep(runReport("vram", kStart.addSecs(180), 0, "last"), kStart.addSecs(180),
                      dir.path());
        const std::vector<history::Entry> entries = history::List(dir.path());
        QCOMPARE(entries.size(), std::size_t(4));
        QCOMPARE(entries[0].report["label"].toString(), QStringLiteral("last"));
        // With nothing readable inside, a damaged file can be placed only by its name, which is
        // why the names written above follow the pattern of kept runs.
        QCOMPARE(entries[1].file, QStringLiteral("2026-05-01T20-02-00.000Z-vram.json"));
        QCOMPARE(entries[1].damaged, QStringLiteral("not a report of a run"));
        QCOMPARE(entries[2].file, QStringLiteral("2026-05-01T20-01-00.000Z-gpu.json"));
        QVERIFY2(entries[2].damaged.contains("at byte"), qPrintable(entries[2].damaged));
        QCOMPARE(entries[3].report["label"].toString(), QStringLiteral("first"));
        QVERIFY(entries[0].damaged.isEmpty() && entries[3].damaged.isEmpty());
        const history::Summary damaged = history::Summarize(entries[2]);
        // The inner parentheses are needed: the commas between braces would otherwise split the
        // macro's arguments. A damaged entry yields just these two keys, with no made-up values
        // for the run.
        QCOMPARE(history::ToJson(damaged),
                 (QJsonObject{{"file", entries[2].file}, {"damaged", entries[2].damaged}}));
    }

    // The peak temperature, and the clocks read nearest that moment.
    void sensorsOfARun_data() {
        QTest::addColumn<QJsonArray>("sensors");
        QTest::addColumn<QVariant>("peak");
        QTest::addColumn<QVariant>("core");
        QTest::addColumn<QVariant>("memory");
        // The peak is 71 at 10 seconds. The sclk samples at 9 and 11 are equally near, and the
        // earlier, 2100, is expected; mclk is nearest at 10.4 with 1000. The 180 of PPT is in
        // watts and must not pass for a temperature.
        const QJsonArray amd{
            sensor("card0 edge", "°C", {{0, 50}, {10, 71}, {20, 66}}),
            sensor("card0 sclk", "MHz", {{0, 500}, {9, 2100}, {11, 2050}, {20, 800}}),
            sensor("card0 mclk", "MHz", {{0, 96}, {10.4, 1000}, {20, 96}}),
            sensor("card0 PPT", "W", {{0, 20}, {10, 180}})};
        QTest::newRow("amdgpu") << amd << QVariant(71.0) << QVariant(2100.0) << QVariant(1000.0);
        // The junction's 88 beats the edge's 45, and freq1 serves as the core clock. No series
        // gives a memory clock, so that value stays empty.
        const QJsonArray hot{sensor("card0 edge", "°C", {{0, 40}, {5, 45}}),
                             sensor("card0 junction", "°C", {{0, 60}, {5, 88}}),
                             sensor("card0 freq1", "MHz", {{0, 300}, {5, 1900}})};
        QTest::newRow("hottest of two") << hot << QVariant(88.0) << QVariant(1900.0) << QVariant();
        // With no temperature there is no moment to look near, so the expected clock is the
        // highest of the three samples, 1850.
        const QJsonArray clocks{sensor("card0 sclk", "MHz", {{0, 500}, {3, 1850}, {6, 1200}})};
        QTest::newRow("clocks without temperature")
            << clocks << QVariant() << QVariant(1850.0) << QVariant();
        // A device without sensors still has an entry, with a status and no samples, and that must
        // give empty values, not zeros.
        QJsonArray none{
            QJsonObject{{"name", "card0"}, {"status", "no sensors"}, {"samples", QJsonArray()}}};
        QTest::newRow("no sensors") << none << QVariant() << QVariant() << QVariant();
    }
    void sensorsOfARun() {
        QFETCH(QJsonArray, sensors);
        QFETCH(QVariant, peak);
        QFETCH(QVariant, core);
        QFETCH(QVariant, memory);
        history::Entry entry;
        entry.file = "x.json";
        entry.report = runReport("gpu", kStart);
        entry.report["sensors"] = sensors;
        const history::Summary s = history::Summarize(entry);
        // Turns an empty optional into an invalid QVariant, so that "no value" can stand in the
        // table and be compared like any other result.
        const auto value = [](const std::optional<double>& v) {
            return v ? QVariant(*v) : QVariant();
        };
        QCOMPARE(value(s.peakCelsius), peak);
        QCOMPARE(value(s.coreMHz), core);
        QCOMPARE(value(s.memoryMHz), memory);
        const QStringList cells = history::Cells(s);
        // Cells are looked up by column, so each row needs exactly one cell for each header. A
        // missing value still takes its place, as "-".
        QCOMPARE(cells.size(), history::Headers().size());
        QCOMPARE(cells[history::Core], core.isValid() ? QString::number(core.toDouble()) : "-");
        QCOMPARE(cells[history::Length], QStringLiteral("1:05"));
        QCOMPARE(cells[history::Device], QStringLiteral("Test card"));
    }

    void folderFollowsXdg() {
        const QByteArray saved = qgetenv("XDG_STATE_HOME");
        qputenv("XDG_STATE_HOME", "/tmp/some state");
        QCOMPARE(history::Folder(), QStringLiteral("/tmp/some state/quorrel/runs"));
        // The XDG rule: a relative path is ignored.
        qputenv("XDG_STATE_HOME", "relative/state");
        QCOMPARE(history::Folder(), QDir::home().filePath(".local/state/quorrel/runs"));
        qputenv("XDG_STATE_HOME", saved);
    }

    // The chart's points, the passes and the maps survive the trip through
    // the kept file.
    void evidenceRoundTrip() {
        const run::RunRecord record = recordWithMap();
        // The picture has the map's own size, 16 by 8, because the overlay draws the map's points
        // on it.
        QImage picture(16, 8, QImage::Format_RGB32);
        picture.fill(Qt::white);
        QJsonObject report = runReport("display", kStart, record.Total());
        const QJsonObject evidence = report::Evidence(record, [&](int) { return picture; });
        // The evidence is merged into the top level of the report, where a key of the same name
        // would replace the report's own.
        for (auto it = evidence.begin(); it != evidence.end(); ++it)
            report[it.key()] = it.value();
        // Going through text and back puts the report in the state it has when read from a file,
        // so whatever JSON cannot carry is lost before the comparison.
        report = QJsonDocument::fromJson(QJsonDocument(report).toJson()).object();
        const run::RunRecord again = report::RecordFrom(report);
        QCOMPARE(again.Total(), record.Total());
        QCOMPARE(again.PassesDone(), record.PassesDone());
        QCOMPARE(again.ArtifactsPerPass().Points(), record.ArtifactsPerPass().Points());
        const std::vector<report::MapPicture> maps = report::MapsFrom(report);
        QCOMPARE(maps.size(), std::size_t(1));
        // Comparing two QImages also compares their pixel formats, and an image decoded from PNG
        // may come back in another one, so it is converted first.
        QCOMPARE(maps[0].map.convertToFormat(QImage::Format_RGB32),
                 report::MapImage(record.maps[0]));
        QCOMPARE(maps[0].overlay.convertToFormat(QImage::Format_RGB32),
                 report::OverlayImage(record.maps[0], picture));

        // The overlay travels a pixel to a point; one kept already scaled up,
        // as earlier runs kept it, reads back the same.
        QJsonObject map = report["evidence"].toObject()["maps"].toArray()[0].toObject();
        // The lambda holds map by reference, so the second call below decodes the overlay that has
        // been put in by then.
        const auto decoded = [&] {
            return QImage::fromData(
                QByteArray::fromBase64(map["overlay_png"].toString().toLatin1()), "PNG");
        };
        QCOMPARE(decoded().size(), QSize(16, 8));
        QByteArray png;
        QBuffer buffer(&png);
        QVERIFY(buffer.open(QIODevice::WriteOnly) &&
                report::OverlayImage(record.maps[0], picture).save(&buffer, "PNG"));
        map["overlay_png"] = QString::fromLatin1(png.toBase64());
        // The drawn overlay has 25 pixels to a point each way: 16 * 25 = 400 and 8 * 25 = 200.
        QCOMPARE(decoded().size(), QSize(400, 200));
        // Reading a nested JSON value gives a copy, so the changed map has to be put back level by
        // level: into the evidence, then into the report.
        QJsonObject evidenceAgain = report["evidence"].toObject();
        evidenceAgain["maps"] = QJsonArray{map};
        report["evidence"] = evidenceAgain;
        QCOMPARE(report::MapsFrom(report).at(0).overlay.convertToFormat(QImage::Format_RGB32),
                 report::OverlayImage(record.maps[0], picture));
    }

    // A map encoded while the run went on stands in the evidence only as it
    // is at the end: one that changed since, or was drawn on another
    // picture, is encoded again. A clean map's encoding, started before the
    // check, stands only for a check that found the map clean.
    void earlyMapsNeverStale_data() {
        QTest::addColumn<bool>("beforeCheck");
        QTest::addColumn<bool>("artifacts");
        QTest::addColumn<bool>("checkedAgain");
        QTest::addColumn<bool>("otherPicture");
        QTest::addColumn<bool>("taken");
        QTest::newRow("unchanged") << false << true << false << false << true;
        QTest::newRow("checked again since") << false << true << true << false << false;
        QTest::newRow("another picture") << false << true << false << true << false;
        QTest::newRow("clean, started before the check") << true << false << false << false << true;
        // The clean encoding is out of date once the check finds artifacts, but the start made
        // after the check covers the map as it then stands, so a result can still be taken.
        QTest::newRow("started clean, artifacts found") << true << true << false << false << true;
        // The first check finds nothing and the second adds a point after both starts, so neither
        // of them shows the final map.
        QTest::newRow("started clean, checked again with artifacts")
            << true << false << true << false << false;
        QTest::newRow("started clean, another picture") << true << false << false << true << false;
    }
    void earlyMapsNeverStale() {
        QFETCH(bool, beforeCheck);
        QFETCH(bool, artifacts);
        QFETCH(bool, checkedAgain);
        QFETCH(bool, otherPicture);
        QFETCH(bool, taken);
        QImage picture(16, 8, QImage::Format_RGB32);
        picture.fill(Qt::white);
        picture.setPixel(5, 5, qRgb(200, 10, 10));
        // A deep copy that differs from the first picture in a single pixel, the smallest change
        // that must still count as another picture.
        QImage other = picture.copy();
        other.setPixel(2, 2, qRgb(0, 0, 255));
        run::RunRecord record;
        record.Start({});
        record.BeginPass(1, 0);
        report::EarlyMaps early;
        if (beforeCheck)
            early.StartClean(0, picture);
        // A check with no points still creates the map, which is why record.maps[0] exists on the
        // next line in the clean rows too.
        record.AddCheck(0, "noise.bmp", 16, 8,
                        artifacts ? std::vector<QPoint>{{1, 1}, {15, 7}} : std::vector<QPoint>{},
                        0.5);
        // Called in every row, after the check and before the possible second one. That order
        // matters: the later check is what makes this encoding stale.
        early.Start(0, record.maps[0], picture);
        if (checkedAgain)
            record.AddCheck(0, "noise.bmp", 16, 8, {{3, 0}}, 0.7);
        record.EndPass(1);
        record.Finish(1);
        const QImage shown = otherPicture ? other : picture;
        const auto pictureOf = [&](int) { return shown; };
        QCOMPARE(early.Take(0, record.maps[0], shown).has_value(), taken);
        // Early maps may save time but must never change the outcome: with or without them the
        // evidence is the same, whether or not a result could be taken.
        QCOMPARE(report::Evidence(record, pictureOf, &early), report::Evidence(record, pictureOf));
        QCOMPARE(report::MapsFrom(report::Evidence(record, pictureOf, &early))
                     .at(0)
                     .overlay.convertToFormat(QImage::Format_RGB32),
                 report::OverlayImage(record.maps[0], shown));
    }

    // The page holds everything it shows and reaches for nothing outside
    // itself; what the user typed is text, never markup.
    void pageIsSelfContained() {
        const run::RunRecord record = recordWithMap();
        // The label mixes tags, an ampersand, quotes and a script element, covering the characters
        // that would turn typed text into markup.
        QJsonObject report = runReport("display", kStart, record.Total(),
                                       "<b>core +150</b> & \"mem\" +800 <script>x()</script>");
        report["program"] = QJsonObject{{"name", "quorrel"}, {"version", "3 (Corvane 9 Engine)"}};
        report["options"] = QJsonArray{"--test", "--passes", "2"};
        report["sensors"] = QJsonArray{sensor("card0 edge", "°C", {{0, 50}, {1, 61}})};
        // Called without a source of pictures, unlike in the round trip above, so the map itself
        // is the only image the page can carry.
        const QJsonObject evidence = report::Evidence(record);
        for (auto it = evidence.begin(); it != evidence.end(); ++it)
            report[it.key()] = it.value();
        const QString html = report::HtmlReport(report);
        QVERIFY(html.startsWith("<!DOCTYPE html>"));
        QVERIFY(html.contains("&lt;b&gt;core +150&lt;/b&gt; &amp; &quot;mem&quot; +800"));
        // This holds for the whole page, not just the label: the page has no script of its own
        // either.
        QVERIFY(!html.contains("<script", Qt::CaseInsensitive));
        QVERIFY(!html.contains("<b>core"));
        // The sensor's line gives the lowest and highest sample to one decimal, 50 and 61 here.
        // The strings are read as UTF-8 because of the degree sign.
        for (const char* shown : {"Test card", "3 (Corvane 9 Engine)", "--test --passes 2",
                                  "artifacts", "card0 edge: 50.0 to 61.0 °C", "<svg",
                                  "class=\"errors\"", "class=\"sensor\"", "@media print"})
            QVERIFY2(html.contains(QString::fromUtf8(shown)), shown);
        // Nothing from outside: every source is data the page carries.
        static const QRegularExpression reference(
            QStringLiteral("(src|href|url)\\s*[=(]\\s*(?![\"']?data:)"),
            QRegularExpression::CaseInsensitiveOption);
        // The pattern finds src, href or url followed by = or ( whose value does not begin with
        // data:, with or without a quote. So src="data:image/png..." passes and url(font.woff)
        // would be caught.
        QVERIFY2(!reference.match(html).hasMatch(), qPrintable(reference.match(html).captured()));
        QVERIFY(!html.contains("http:") && !html.contains("https:") && !html.contains("//www"));
        QCOMPARE(html.count("src=\"data:image/png;base64,"), 1); // the overlay needs the picture
        // The page's content policy starts by refusing every source, so a browser would block an
        // outside reference even if one got in.
        QVERIFY(html.contains("default-src 'none'"));

        QTemporaryDir dir;
        QString error;
        QVERIFY(report::WriteHtml(dir.filePath("run.html"), report, &error));
        // Writing does not create missing folders; it fails, and the error names the path.
        QVERIFY(!report::WriteHtml(dir.filePath("no folder/run.html"), report, &error));
        QVERIFY2(error.contains("no folder/run.html"), qPrintable(error));
        // The ending decides, in upper or lower case and as .html or .htm. A file simply named
        // "html" has no ending and does not count.
        QVERIFY(report::IsHtmlPath("a/run.HTML") && report::IsHtmlPath("r.htm") &&
                !report::IsHtmlPath("run.json") && !report::IsHtmlPath("html"));
    }
};

// Starts the tests with a QCoreApplication and no window system. The map and page code run here
// must therefore keep to QImage and stay off QPixmap and widgets, which need a GUI application.
QTEST_GUILESS_MAIN(HistoryTest)
#include "test_history.moc"
