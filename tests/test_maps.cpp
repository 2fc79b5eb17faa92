// The artifact maps and their overlays, as files a user opens: a point
// counted once must be plain to see, and the overlay shows it on the picture.
#include "report/Maps.h"
#include "report/Report.h"
#include "run/RunPlan.h"

#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A record of one bitmap checked `checks` times, with the given points
// counted in so many of those checks each.
run::RunRecord recordOf(const QString& file, QSize size, int checks,
                        const std::vector<std::pair<QPoint, int>>& counted) {
    run::RunRecord record;
    record.Start({});
    for (int check = 0; check < checks; ++check) {
        std::vector<QPoint> points;
        for (const auto& [point, times] : counted)
            if (check < times)
                points.push_back(point);
        record.BeginPass(check + 1, check);
        record.AddCheck(0, file, size.width(), size.height(), points, check);
        record.EndPass(check + 0.5);
    }
    record.Finish(checks);
    return record;
}

// A picture with a colour of its own at every point.
QImage picture(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb(x * 7 % 256, y * 11 % 256, (x + y) * 5 % 256));
    return image;
}

bool isGrey(QRgb c) {
    return qRed(c) == qGreen(c) && qGreen(c) == qBlue(c);
}

} // namespace

class MapsTest : public QObject {
    Q_OBJECT

private slots:
    // A run is clean only when every point of every bitmap was compared in
    // some pass: points no pass compared make it unchecked (no conclusion),
    // errors found stand, and the counts are given per bitmap, per pass and
    // for the run. Each pass checks an 8x6 picture, some of it unchecked.
    void uncheckedIsNeverClean_data() {
        QTest::addColumn<QList<QRect>>("uncheckedPerPass"); // one area a pass
        QTest::addColumn<int>("artifacts");                 // in the last pass
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<int>("neverCompared");
        QTest::addColumn<int>("compared");
        QTest::addColumn<QString>("sentence");
        QTest::addColumn<int>("blue"); // points the map shows as unchecked in some check
        QTest::newRow("all compared")
            << QList<QRect>{QRect()} << 0 << "clean" << 0 << 48 << "" << 0;
        QTest::newRow("a corner unchecked in the one pass")
            << QList<QRect>{QRect(0, 0, 2, 3)} << 0 << "unchecked" << 6 << 42
            << "No conclusion: 42 of 48 points were compared; 6 could not be checked in any pass."
            << 6;
        QTest::newRow("the whole picture covered, then compared")
            << QList<QRect>{QRect(0, 0, 8, 6), QRect()} << 0 << "clean" << 0 << 48 << "" << 48;
        QTest::newRow("unchecked in turn, every point compared once")
            << QList<QRect>{QRect(0, 0, 4, 6), QRect(4, 0, 4, 6)} << 0 << "clean" << 0 << 48 << ""
            << 48;
        QTest::newRow("the same points unchecked in both passes")
            << QList<QRect>{QRect(7, 5, 1, 1), QRect(6, 4, 2, 2)} << 0 << "unchecked" << 1 << 91
            << "No conclusion: 47 of 48 points were compared; 1 could not be checked in any pass."
            << 4;
        QTest::newRow("errors stand beside unchecked points")
            << QList<QRect>{QRect(0, 0, 8, 1)} << 2 << "artifacts" << 8 << 40
            << "Only 40 of 48 points were compared; 8 could not be checked in any pass." << 8;
    }
    void uncheckedIsNeverClean() {
        QFETCH(QList<QRect>, uncheckedPerPass);
        QFETCH(int, artifacts);
        QFETCH(QString, verdict);
        QFETCH(int, neverCompared);
        QFETCH(int, compared);
        QFETCH(QString, sentence);
        QFETCH(int, blue);
        run::RunRecord record;
        record.Start({});
        for (int pass = 0; pass < uncheckedPerPass.size(); ++pass) {
            record.BeginPass(pass + 1, pass);
            std::vector<QPoint> points;
            if (pass == uncheckedPerPass.size() - 1)
                for (int i = 0; i < artifacts; ++i)
                    points.emplace_back(7 - i, 5);
            const QRect area = uncheckedPerPass[pass];
            record.AddCheck(0, "a.bmp", 8, 6, points, pass,
                            area.isEmpty() ? std::vector<QRect>{} : std::vector<QRect>{area});
            record.EndPass(pass + 0.5);
        }
        record.Finish(uncheckedPerPass.size());
        QCOMPARE(run::VerdictName(record.verdict()), verdict);
        QCOMPARE(record.RunCoverage().neverCompared, neverCompared);
        QCOMPARE(record.PointsCompared(), compared);
        QCOMPARE(record.PointsCompared() + record.PointsUnchecked(), 48 * uncheckedPerPass.size());
        QCOMPARE(record.RunCoverage().neverCompared == 0
                     ? QString()
                     : run::CoverageSentence(record.RunCoverage(), artifacts != 0),
                 sentence);

        const QJsonObject json = report::ToJson(record);
        QCOMPARE(json["points_compared"].toInteger(), compared);
        QCOMPARE(json["points_never_compared"].toInteger(), neverCompared);
        const QJsonObject first = json["passes"].toArray()[0].toObject();
        const qint64 firstUnchecked =
            qint64(uncheckedPerPass[0].width()) * uncheckedPerPass[0].height();
        QCOMPARE(first["points_unchecked"].toInteger(), firstUnchecked);
        QCOMPARE(first["points_compared"].toInteger(), 48 - firstUnchecked);
        const QJsonObject bitmap = first["bitmaps"].toArray()[0].toObject();
        QCOMPARE(bitmap["points_unchecked"].toInteger(), firstUnchecked);
        QCOMPARE(bitmap["points_compared"].toInteger(), 48 - firstUnchecked);
        const QJsonObject overRun = json["bitmaps"].toArray()[0].toObject();
        QCOMPARE(overRun["points_never_compared"].toInteger(), neverCompared);
        QCOMPARE(overRun["points_compared"].toInteger(), compared);
        // The map shows a point no check compared in its own colour.
        const QImage map = report::MapImage(record.maps.at(0));
        int shownBlue = 0;
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x)
                shownBlue += map.pixel(x, y) == report::kUncheckedColour;
        QCOMPARE(shownBlue, blue);
    }

    void consoleLineOfAnUncheckedBitmap() {
        run::BitmapResult check;
        check.unchecked = 66800;
        check.compared = 160000 - 66800;
        QCOMPARE(run::BitmapUncheckedLine(0, check),
                 QStringLiteral("Bitmap0: 66,800 of 160,000 points could not be checked."));
    }

    void colourOfACount_data() {
        QTest::addColumn<uint>("count");
        QTest::addColumn<int>("checks");
        QTest::addColumn<QRgb>("colour");
        QTest::newRow("never counted") << 0u << 100 << qRgb(0, 0, 0);
        QTest::newRow("never counted, never checked") << 0u << 0 << qRgb(0, 0, 0);
        QTest::newRow("once in one check") << 1u << 1 << qRgb(255, 0, 0);
        QTest::newRow("once in a long run") << 1u << 100000 << qRgb(255, 0, 0);
        QTest::newRow("once in two") << 1u << 2 << qRgb(255, 0, 0);
        QTest::newRow("in both of two") << 2u << 2 << qRgb(255, 255, 0);
        QTest::newRow("in ten of a hundred") << 10u << 100 << qRgb(255, 128, 0);
        QTest::newRow("in two of eight") << 2u << 8 << qRgb(255, 85, 0);
        QTest::newRow("in every check") << 100u << 100 << qRgb(255, 255, 0);
        QTest::newRow("more than the checks") << 7u << 5 << qRgb(255, 255, 0);
        QTest::newRow("counted, checks unknown") << 3u << 0 << qRgb(255, 255, 0);
    }
    void colourOfACount() {
        QFETCH(uint, count);
        QFETCH(int, checks);
        QFETCH(QRgb, colour);
        QCOMPARE(report::MapColour(count, checks) & 0xffffff, colour & 0xffffff);
    }

    // The more often a point was counted, never the darker it gets.
    void brighterWithMoreCounts() {
        const int checks = 1000;
        int lastGreen = -1;
        for (std::uint32_t count = 1; count <= checks; ++count) {
            const QRgb c = report::MapColour(count, checks);
            QCOMPARE(qRed(c), 255);
            QCOMPARE(qBlue(c), 0);
            QVERIFY(qGreen(c) >= lastGreen);
            lastGreen = qGreen(c);
        }
    }

    void overlayScale_data() {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<int>("scale");
        QTest::addColumn<QSize>("overlay");
        QTest::newRow("200 x 200") << QSize(200, 200) << 2 << QSize(400, 400);
        QTest::newRow("wide 150 x 40") << QSize(150, 40) << 3 << QSize(450, 120);
        QTest::newRow("tall 30 x 399") << QSize(30, 399) << 2 << QSize(60, 798);
        QTest::newRow("exactly 400") << QSize(400, 10) << 1 << QSize(400, 10);
        QTest::newRow("larger than 400") << QSize(640, 480) << 1 << QSize(640, 480);
        QTest::newRow("one pixel") << QSize(1, 1) << 400 << QSize(400, 400);
        QTest::newRow("7 x 3") << QSize(7, 3) << 58 << QSize(406, 174);
    }
    void overlayScale() {
        QFETCH(QSize, picture);
        QFETCH(int, scale);
        QFETCH(QSize, overlay);
        QCOMPARE(report::OverlayScale(picture.width(), picture.height()), scale);
        const run::RunRecord record = recordOf("p.bmp", picture, 1, {});
        QCOMPARE(report::OverlayImage(record.maps.at(0), ::picture(picture)).size(), overlay);
    }

    // An artifact counted once covers its whole square of the overlay in
    // full red; every other point is the picture's own grey.
    void overlayShowsTheArtifact() {
        const QSize size(60, 50);
        const QPoint once(17, 23), twice(40, 5);
        const run::RunRecord record = recordOf("p.bmp", size, 2, {{once, 1}, {twice, 2}});
        const QImage source = picture(size);
        const QImage overlay = report::OverlayImage(record.maps.at(0), source);
        const int scale = report::OverlayScale(size.width(), size.height());
        QCOMPARE(scale, 7);
        QCOMPARE(overlay.size(), size * scale);
        for (int y = 0; y < overlay.height(); ++y)
            for (int x = 0; x < overlay.width(); ++x) {
                const QPoint at(x / scale, y / scale);
                const QRgb c = overlay.pixel(x, y) & 0xffffff;
                if (at == once)
                    QCOMPARE(c, qRgb(255, 0, 0) & 0xffffff);
                else if (at == twice)
                    QCOMPARE(c, qRgb(255, 255, 0) & 0xffffff);
                else if (!isGrey(c))
                    QFAIL(qPrintable(QStringLiteral("(%1, %2) is not grey").arg(x).arg(y)));
            }
        // The grey follows the picture: a dark point stays darker than a
        // light one.
        QImage twoTone(size, QImage::Format_RGB32);
        twoTone.fill(Qt::white);
        twoTone.setPixel(0, 0, qRgb(0, 0, 0));
        const QImage shaded = report::OverlayImage(record.maps.at(0), twoTone);
        QVERIFY(qGray(shaded.pixel(0, 0)) < qGray(shaded.pixel(scale, 0)));
        QVERIFY(qGray(shaded.pixel(scale, 0)) < qRed(report::MapColour(1, 2)));
    }

    // The files a run leaves: the map and the overlay beside it.
    void mapsAndOverlaysWritten() {
        QTemporaryDir dir;
        const QString bitmaps = dir.filePath("bitmaps");
        QVERIFY(QDir().mkpath(bitmaps));
        const QSize size(120, 90);
        QVERIFY(picture(size).save(bitmaps + "/noise.bmp", "BMP"));
        const QPoint artifact(31, 77);
        const run::RunRecord record = recordOf("noise.bmp", size, 4, {{artifact, 1}});
        const QString maps = dir.filePath("maps/deeper");
        QString error;
        QVERIFY2(report::WriteMaps(maps, record, {bitmaps}, &error), qPrintable(error));
        const QImage map(maps + "/noise.bmp.png");
        QCOMPARE(map.size(), size);
        QCOMPARE(map.pixel(artifact) & 0xffffff, qRgb(255, 0, 0) & 0xffffff);
        const QImage overlay(maps + "/" + report::OverlayFileName("noise.bmp"));
        QCOMPARE(overlay.size(), QSize(480, 360));
        QCOMPARE(overlay.pixel(artifact * 4 + QPoint(2, 3)) & 0xffffff, qRgb(255, 0, 0) & 0xffffff);
        QVERIFY(isGrey(overlay.pixel(0, 0)));
    }

    // A picture gone since the run still leaves its map, and says why its
    // overlay is missing; it is never drawn over nothing.
    // So does one that is no BMP, whatever its name says: a bitmap is read
    // as a BMP only, here as in the run.
    void pictureGoneSinceTheRun_data() {
        QTest::addColumn<bool>("there");
        QTest::newRow("gone") << false;
        QTest::newRow("a PNG by the name of a bitmap") << true;
    }
    void pictureGoneSinceTheRun() {
        QFETCH(bool, there);
        QTemporaryDir dir;
        const QString bitmaps = dir.filePath("bitmaps");
        QVERIFY(QDir().mkpath(bitmaps));
        if (there)
            QVERIFY(picture(QSize(20, 20)).save(bitmaps + "/gone.bmp", "PNG"));
        const run::RunRecord record = recordOf("gone.bmp", QSize(20, 20), 1, {{QPoint(3, 3), 1}});
        QString error;
        QVERIFY(!report::WriteMaps(dir.path(), record, {bitmaps}, &error));
        QVERIFY2(error.contains("gone.bmp") && error.contains("cannot be read"), qPrintable(error));
        QVERIFY(QFile::exists(dir.filePath("gone.bmp.png")));
        QVERIFY(!QFile::exists(dir.filePath(report::OverlayFileName("gone.bmp"))));
    }
};

QTEST_GUILESS_MAIN(MapsTest)
#include "test_maps.moc"
