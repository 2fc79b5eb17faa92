// The engine against small fake roles: no display involved.
#include "engine/clsCorvane.h"
#include "platform/Error.h"
#include "tests/TestSupport.h"

#include <QTest>
#include <algorithm>
#include <functional>

using engine::clsCorvane;

namespace {

// Holds whatever was set last, for the tests to read from its fields. The selection starts at -1,
// which is no text position, so a missing call would be noticed.
class FakeConsole : public engine::ConsoleObject {
public:
    void setLocked(bool on) override { locked = on; }
    QString Text() const override { return text; }
    void setText(const QString& t) override { text = t; }
    void setSelStart(int p) override { selStart = p; }
    bool locked = false;
    QString text;
    int selStart = -1;
};

// Writes into the surface's log instead of one of its own, so that calls on the surface and on its
// parent appear in one list in the order they were made. It holds only a reference, and the log
// must outlive it.
class FakeWindow : public engine::WindowObject {
public:
    void setScaleMode(int mode) override { log << QStringLiteral("Parent.ScaleMode=%1").arg(mode); }
    std::intptr_t hwnd() override {
        log << QStringLiteral("Parent.hwnd");
        return 0;
    }
    QStringList& log;
    explicit FakeWindow(QStringList& l) : log(l) {}
};

// A surface whose stored image is its picture and whose display is a second
// image the test can disturb.
class FakeSurface : public engine::TestObject {
public:
    // The parent gets a reference to the log, which is declared before it and so already exists at
    // this point. Keep the two members in that order.
    FakeSurface() : parent(log) {}
    void setAutoRedraw(bool on) override {
        autoRedraw = on;
        log << QStringLiteral("AutoRedraw=%1").arg(on);
    }
    void setScaleMode(int mode) override { log << QStringLiteral("ScaleMode=%1").arg(mode); }
    void setAutoSize(bool on) override { log << QStringLiteral("AutoSize=%1").arg(on); }
    engine::WindowObject& Parent() override { return parent; }
    void Cls() override { log << QStringLiteral("Cls"); }
    void Move(double l, double t) override { moves << QPointF(l, t); }
    // Loading a picture renews both images, which wipes out any change a test made to the shown
    // one. They share their pixels until one is written to. A setPixel on the shown image then
    // gives it a copy of its own and leaves the stored picture as it was.
    void setPicture(const QImage& p) override {
        picture = p.convertToFormat(QImage::Format_RGB32);
        shown = picture;
    }
    float ScaleWidth() const override { return float(picture.width()); }
    float ScaleHeight() const override { return float(picture.height()); }
    // The redraw flag chooses the image to read: the stored picture while it is on, the shown one
    // while it is off. It also chooses the list that notes the read.
    std::int32_t Point(float x, float y) override {
        const QImage& from = autoRedraw ? picture : shown;
        (autoRedraw ? recordReads : testReads) << QPoint(int(x), int(y));
        // The read has been noted by now, so a read outside the picture would still appear in the
        // lists the tests compare.
        if (x < 0 || y < 0 || x >= from.width() || y >= from.height())
            return -1;
        const QRgb c = from.pixel(int(x), int(y));
        // Red goes in the lowest byte and blue in the third, the reverse of QRgb: pure red gives
        // 255 and pure blue 0xFF0000.
        return (qBlue(c) << 16) | (qGreen(c) << 8) | qRed(c);
    }

    QStringList log;
    FakeWindow parent;
    QImage picture, shown;
    bool autoRedraw = false;
    // Fills one flag per point going down from (x, y), 1 where the point is listed as unread. With
    // (2,1), (2,2) and (2,3) listed, five points from (2,0) give 0, 1, 1, 1, 0. The buffer must
    // have room for count bytes.
    void UncheckedColumn(float x, float y, std::int32_t count, std::uint8_t* out) override {
        for (std::int32_t i = 0; i < count; ++i)
            out[i] = unread.contains(QPoint(int(x), int(y) + i));
    }

    QList<QPointF> moves;
    QList<QPoint> recordReads, testReads;
    QList<QPoint> unread; // points the display could not be read at
};

} // namespace

// The tests share one temporary folder for their bitmaps, but each makes its own engine and fakes,
// so no score or record carries over from one test to another.
class EngineTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString bitmap(const QString& name, int w, int h) {
        const QString path = dir.filePath(name);
        testsupport::WriteBitmap(path, testsupport::Pattern(w, h));
        return path;
    }

    // An engine with one w x h bitmap on a fake surface, its colours recorded.
    struct Recorded {
        clsCorvane corvane;
        // Shared with the engine, so a test can alter the shown image after the colours were
        // recorded and before they are compared.
        std::shared_ptr<FakeSurface> surface = std::make_shared<FakeSurface>();
        explicit Recorded(const QString& folder) : corvane(folder) {}
    };
    // The order matters: a bitmap cannot be loaded before a surface is bound, and the record is
    // taken from the loaded picture. Tests go on from here by disturbing the surface and calling
    // TestPixels(0).
    std::unique_ptr<Recorded> recorded(int w, int h) {
        auto r = std::make_unique<Recorded>(dir.path());
        r->corvane.AddBitmap(bitmap(QStringLiteral("%1x%2.bmp").arg(w).arg(h), w, h));
        r->corvane.SetTestObject(r->surface);
        r->corvane.LoadBitmap(0);
        r->corvane.RecordPixels();
        return r;
    }

private slots:
    void folderEndsInOneSeparator_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no separator") << "/opt/quorrel"
                                      << "/opt/quorrel/";
        QTest::newRow("separator") << "/opt/quorrel/"
                                   << "/opt/quorrel/";
        // The root already ends in its separator and must not become two.
        QTest::newRow("root") << "/"
                              << "/";
        QTest::newRow("spaces and non-ASCII") << "/home/zoë/my apps"
                                              << "/home/zoë/my apps/";
    }
    void folderEndsInOneSeparator() {
        QFETCH(QString, folder);
        QFETCH(QString, expected);
        QCOMPARE(clsCorvane(folder).GetPath(), expected);
    }

    void bitmapListKeepsASpareSlot() {
        clsCorvane corvane(QStringLiteral("/a"));
        // The count is really the index of the last bitmap: -1 for an empty list, 2 after three
        // were added. The score slot 0 exists even before the first bitmap.
        QCOMPARE(corvane.GetBitmapCount(), -1);
        QCOMPARE(corvane.GetScore(0), 0);
        QCOMPARE(testsupport::ErrorNumberOf([&] { corvane.GetScore(1); }),
                 platform::err::SubscriptOutOfRange);

        for (const char* name : {"x.bmp", "y.bmp", "z.bmp"})
            corvane.AddBitmap(QStringLiteral("/a/") + QLatin1String(name));
        QCOMPARE(corvane.GetBitmapCount(), 2);
        QCOMPARE(corvane.GetBitmapPath(0), QStringLiteral("/a/x.bmp"));
        QCOMPARE(corvane.GetBitmapPath(2), QStringLiteral("/a/z.bmp"));
        QCOMPARE(corvane.GetBitmapPath(3), QString()); // the spare slot
        // Runs to 3 inclusive, since the spare slot has a score as well. Index 4 is the first one
        // out of range.
        for (std::int16_t i = 0; i <= 3; ++i)
            QCOMPARE(corvane.GetScore(i), 0);
        QCOMPARE(testsupport::ErrorNumberOf([&] { corvane.GetScore(4); }),
                 platform::err::SubscriptOutOfRange);
        QCOMPARE(testsupport::ErrorNumberOf([&] { corvane.GetScore(-1); }),
                 platform::err::SubscriptOutOfRange);
    }

    void consoleLines() {
        clsCorvane corvane(QStringLiteral("/a"));
        auto console = std::make_shared<FakeConsole>();
        corvane.SetConsoleObject(console);
        // Binding alone has to lock the console and write the first line, with no further call
        // from the owner.
        QVERIFY(console->locked);
        QCOMPARE(console->text, QStringLiteral("Corvane 1.0 Engine instance created.\r\n"));
        QCOMPARE(console->selStart, console->text.size());

        // An empty text still adds its line end, which is how a blank line gets into the console.
        corvane.ConsoleTextAdd(QString());
        QCOMPARE(console->text, QStringLiteral("Corvane 1.0 Engine instance created.\r\n\r\n"));
        corvane.ConsoleTextAdd(QStringLiteral("Loading bitmap12"));
        QVERIFY(console->text.endsWith(QStringLiteral("\r\n\r\nLoading bitmap12\r\n")));
        QCOMPARE(console->selStart, console->text.size());
    }

    void consoleNotYetBoundIsAnError() {
        clsCorvane corvane(QStringLiteral("/a"));
        // A line written with no console bound raises an error to the caller and is not silently
        // dropped.
        QCOMPARE(testsupport::ErrorNumberOf([&] { corvane.ConsoleTextAdd(QStringLiteral("x")); }),
                 platform::err::ObjectNotSet);
    }

    void bindingPreparesSurfaceInOrder() {
        clsCorvane corvane(QStringLiteral("/a"));
        auto surface = std::make_shared<FakeSurface>();
        corvane.SetTestObject(surface);
        // The whole list is compared, so an extra, missing or swapped call fails. The flags appear
        // as 0 and 1, and the parent's entries stand among the surface's because both write to the
        // same log.
        QCOMPARE(surface->log, QStringList({"AutoRedraw=0", "ScaleMode=3", "AutoSize=1",
                                            "Parent.ScaleMode=3", "Parent.hwnd", "Cls"}));
    }

    // Which points the two passes read: every point of the picture, x and y
    // from 0 to the size less one. (The classic loops from 1 to the size
    // never read the first column and row, and read the last ones outside
    // the picture.)
    void passesReadEveryPointOfThePicture() {
        auto r = recorded(3, 2);
        // Recording must leave the flag off. Otherwise the test pass would read the stored picture
        // again and never see a change on the display.
        QVERIFY(!r->surface->autoRedraw);
        r->corvane.TestPixels(0);
        // Three columns of two rows, read one column after the other with y running fastest.
        const QList<QPoint> expected = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}};
        QCOMPARE(r->surface->recordReads, expected);
        QCOMPARE(r->surface->testReads, expected);
        QCOMPARE(r->corvane.GetScore(0), 0);
        QCOMPARE(r->corvane.GetComparedCount(), 6);
        QCOMPARE(r->corvane.GetUncheckedCount(), 0);
    }

    void countsChangedPoints_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QList<QPoint>>("changed");
        QTest::addColumn<bool>("oneBitAway");
        QTest::addColumn<int>("expected");
        QTest::newRow("none") << QSize(10, 10) << QList<QPoint>{} << false << 0;
        QTest::newRow("one point") << QSize(10, 10) << QList<QPoint>{{5, 5}} << false << 1;
        QTest::newRow("several") << QSize(10, 10) << QList<QPoint>{{1, 1}, {2, 7}, {9, 9}, {3, 3}}
                                 << false << 4;
        // In a 10 x 7 bitmap the last column is 9 and the last row 6. All eight points lie on the
        // border, where a loop with a wrong start or end would miss some.
        QTest::newRow("the four corners and the edges")
            << QSize(10, 7)
            << QList<QPoint>{{0, 0}, {9, 0}, {0, 6}, {9, 6}, {4, 0}, {0, 3}, {9, 2}, {5, 6}}
            << false << 8;
        // Flips only the lowest bit of blue, which shows that the comparison has no tolerance.
        QTest::newRow("a colour one bit away")
            << QSize(10, 10) << QList<QPoint>{{2, 2}} << true << 1;
        QTest::newRow("1x1") << QSize(1, 1) << QList<QPoint>{{0, 0}} << false << 1;
    }
    void countsChangedPoints() {
        QFETCH(QSize, size);
        QFETCH(QList<QPoint>, changed);
        QFETCH(bool, oneBitAway);
        QFETCH(int, expected);
        auto r = recorded(size.width(), size.height());
        // Recording is over at this point, so changes to the shown image alone make it differ from
        // the record.
        QImage& shown = r->surface->shown;
        for (const QPoint& p : changed)
            shown.setPixel(p, oneBitAway ? shown.pixel(p) ^ 0x000001 : ~shown.pixel(p));
        r->corvane.TestPixels(0);
        QCOMPARE(r->corvane.GetScore(0), expected);
        QCOMPARE(r->corvane.GetComparedCount(), qint64(size.width()) * size.height());
        std::vector<QPoint> points(changed.begin(), changed.end());
        std::vector<QPoint> found = r->corvane.GetArtifactPoints();
        // The engine reports points in the order it reads them and the table lists them freely, so
        // both are sorted by x and then y before they are compared.
        auto order = [](QPoint a, QPoint b) {
            return std::pair(a.x(), a.y()) < std::pair(b.x(), b.y());
        };
        std::sort(points.begin(), points.end(), order);
        std::sort(found.begin(), found.end(), order);
        QCOMPARE(found, points);
    }

    // Points the surface cannot vouch for are never compared and never lent
    // their recorded colour: a changed one is not an artifact, an unchanged
    // one is not clean; they are counted, and given back as column runs.
    void uncheckedPointsAreNeitherArtifactsNorClean() {
        auto r = recorded(6, 5);
        QImage& shown = r->surface->shown;
        for (const QPoint& p : {QPoint(0, 0), QPoint(2, 1), QPoint(5, 4)})
            shown.setPixel(p, ~shown.pixel(p));
        // Column 2 rows 1..3 and the last point are unchecked.
        r->surface->unread = {{2, 1}, {2, 2}, {2, 3}, {5, 4}};
        // Three points were changed, but (2,1) and (5,4) are also unread, which leaves (0,0) as
        // the only artifact. Of the 6 x 5 = 30 points 4 are unchecked and 26 compared.
        r->corvane.TestPixels(0);
        QCOMPARE(r->corvane.GetScore(0), 1);
        QCOMPARE(r->corvane.GetArtifactPoints(), std::vector<QPoint>{QPoint(0, 0)});
        QCOMPARE(r->corvane.GetUncheckedCount(), 4);
        QCOMPARE(r->corvane.GetComparedCount(), 26);
        // The three points below each other in column 2 come back as one rectangle, 1 wide and 3
        // high, and the last point as one of its own.
        QCOMPARE(r->corvane.GetUncheckedAreas(),
                 (std::vector<QRect>{QRect(2, 1, 1, 3), QRect(5, 4, 1, 1)}));
    }

    // A check of a picture of another size than the record compares what
    // both hold; a point the record lacks ends the check with error 9, the
    // points before it counted.
    void checkOfAnotherSizeThanTheRecord_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("score");
        // The record is 4 x 4 and is compared column by column. A 3 x 3 picture fits, giving 9. At
        // 4 x 5, column 0 counts 4 points and then asks for row 4, which the record lacks. At 5 x
        // 4, four full columns count 16 before column 4 is missing. An error of 0 means that none
        // was raised.
        QTest::newRow("smaller") << QSize(3, 3) << 0 << 9;
        QTest::newRow("taller") << QSize(4, 5) << int(platform::err::SubscriptOutOfRange) << 4;
        QTest::newRow("wider") << QSize(5, 4) << int(platform::err::SubscriptOutOfRange) << 16;
    }
    void checkOfAnotherSizeThanTheRecord() {
        QFETCH(QSize, size);
        QFETCH(int, error);
        QFETCH(int, score);
        auto r = recorded(4, 4);
        // The images are replaced on the surface directly, without LoadBitmap or RecordPixels, so
        // the engine keeps its 4 x 4 record. The expected scores count on the pattern having no
        // pure red point.
        r->surface->picture = QImage(size, QImage::Format_RGB32);
        r->surface->picture.fill(Qt::red);
        r->surface->shown = r->surface->picture;
        QCOMPARE(testsupport::ErrorNumberOf([&] { r->corvane.TestPixels(0); }), error);
        // The score is read after the error as well: what was counted up to that point must have
        // been stored.
        QCOMPARE(r->corvane.GetScore(0), score);
    }

    void secondTestOverwritesScore() {
        auto r = recorded(6, 6);
        r->surface->shown.fill(Qt::red);
        r->corvane.TestPixels(0);
        QCOMPARE(r->corvane.GetScore(0), 36);
        // Loading again restores the shown image. The second result has to replace the 36 of the
        // first test, not add to it.
        r->corvane.LoadBitmap(0);
        r->corvane.RecordPixels();
        r->corvane.TestPixels(0);
        QCOMPARE(r->corvane.GetScore(0), 0);
    }

    void failuresGoToTheCaller() {
        clsCorvane corvane(dir.path());
        corvane.AddBitmap(bitmap(QStringLiteral("f.bmp"), 4, 4));
        auto surface = std::make_shared<FakeSurface>();
        // The bitmap is in the list, but there is no surface yet to load it onto.
        QCOMPARE(testsupport::ErrorNumberOf([&] { corvane.LoadBitmap(0); }),
                 platform::err::ObjectNotSet);
        corvane.SetTestObject(surface);
        corvane.LoadBitmap(0);
        // Nothing recorded yet: the grid has no bounds.
        QCOMPARE(testsupport::ErrorNumberOf([&] { corvane.TestPixels(0); }),
                 platform::err::SubscriptOutOfRange);
        corvane.RecordPixels();
        // One bitmap makes slots 0 and 1, the second being the spare, so 2 is the first index past
        // the end.
        QCOMPARE(testsupport::ErrorNumberOf([&] { corvane.TestPixels(2); }),
                 platform::err::SubscriptOutOfRange);
        // The spare slot is a valid index with an empty path, so it fails as a missing file,
        // whereas 2 and -1 fail as indexes.
        QCOMPARE(testsupport::ErrorNumberOf([&] { corvane.LoadBitmap(1); }),
                 platform::err::FileNotFound);
        QCOMPARE(testsupport::ErrorNumberOf([&] { corvane.LoadBitmap(2); }),
                 platform::err::SubscriptOutOfRange);
        QCOMPARE(testsupport::ErrorNumberOf([&] { corvane.LoadBitmap(-1); }),
                 platform::err::SubscriptOutOfRange);
    }

    // The run's total: past the 32-bit range it raises Overflow instead of
    // wrapping into a wrong (or negative) score.
    void totalOverflowIsError6_data() {
        QTest::addColumn<qint32>("total");
        QTest::addColumn<qint32>("score");
        QTest::addColumn<int>("error");
        // For the rows that fail, the sum is 0 because the result keeps its starting value: the
        // error leaves the call before anything is assigned.
        QTest::addColumn<qint32>("sum");
        QTest::newRow("ordinary") << 926500 << 39601 << 0 << 966101;
        QTest::newRow("up to the limit") << INT32_MAX - 5 << 5 << 0 << INT32_MAX;
        QTest::newRow("one past the limit") << INT32_MAX - 5 << 6 << platform::err::Overflow << 0;
        // The true sum is 4,000,000,000, which in 32 bits would wrap to -294,967,296.
        QTest::newRow("two large counts")
            << 2000000000 << 2000000000 << platform::err::Overflow << 0;
        // The range is guarded at its lower end too, where one less would wrap to the largest
        // positive number.
        QTest::newRow("below the lower limit") << INT32_MIN << -1 << platform::err::Overflow << 0;
    }
    void totalOverflowIsError6() {
        QFETCH(qint32, total);
        QFETCH(qint32, score);
        QFETCH(int, error);
        QFETCH(qint32, sum);
        std::int32_t result = 0;
        QCOMPARE(testsupport::ErrorNumberOf([&] { result = platform::AddLong(total, score); }),
                 error);
        QCOMPARE(result, sum);
    }
};

QUORREL_TEST_MAIN(EngineTest)
#include "test_engine.moc"
