// The engine against small fake roles: no display involved.
#include "engine/clsCorvane.h"
#include "platform/Error.h"
#include "tests/TestSupport.h"

#include <QTest>
#include <functional>

using engine::clsCorvane;

namespace {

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
    void setPicture(const QImage& p) override {
        picture = p.convertToFormat(QImage::Format_RGB32);
        shown = picture;
    }
    float ScaleWidth() const override { return float(picture.width()); }
    float ScaleHeight() const override { return float(picture.height()); }
    std::int32_t Point(float x, float y) override {
        const QImage& from = autoRedraw ? picture : shown;
        (autoRedraw ? recordReads : testReads) << QPoint(int(x), int(y));
        if (x < 0 || y < 0 || x >= from.width() || y >= from.height())
            return -1;
        const QRgb c = from.pixel(int(x), int(y));
        return (qBlue(c) << 16) | (qGreen(c) << 8) | qRed(c);
    }

    QStringList log;
    FakeWindow parent;
    QImage picture, shown;
    bool autoRedraw = false;
    QList<QPointF> moves;
    QList<QPoint> recordReads, testReads;
};

int errorNumberOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const platform::Error& e) {
        return e.Number();
    }
    return 0;
}

} // namespace

class EngineTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString bitmap(const QString& name, int w, int h) {
        const QString path = dir.filePath(name);
        testsupport::WriteBitmap(path, testsupport::Pattern(w, h));
        return path;
    }

private slots:
    void folderEndsInOneSeparator_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no separator") << "/opt/quorrel" << "/opt/quorrel/";
        QTest::newRow("separator") << "/opt/quorrel/" << "/opt/quorrel/";
        QTest::newRow("root") << "/" << "/";
        QTest::newRow("spaces and non-ASCII") << "/home/zoë/my apps" << "/home/zoë/my apps/";
    }
    void folderEndsInOneSeparator() {
        QFETCH(QString, folder);
        QFETCH(QString, expected);
        QCOMPARE(clsCorvane(folder).GetPath(), expected);
    }

    void bitmapListKeepsASpareSlot() {
        clsCorvane corvane(QStringLiteral("/a"));
        QCOMPARE(corvane.GetBitmapCount(), -1);
        QCOMPARE(corvane.GetScore(0), 0);
        QCOMPARE(errorNumberOf([&] { corvane.GetScore(1); }), platform::err::SubscriptOutOfRange);

        for (const char* name : {"x.bmp", "y.bmp", "z.bmp"})
            corvane.AddBitmap(QStringLiteral("/a/") + QLatin1String(name));
        QCOMPARE(corvane.GetBitmapCount(), 2);
        QCOMPARE(corvane.GetBitmapPath(0), QStringLiteral("/a/x.bmp"));
        QCOMPARE(corvane.GetBitmapPath(2), QStringLiteral("/a/z.bmp"));
        QCOMPARE(corvane.GetBitmapPath(3), QString()); // the spare slot
        for (std::int16_t i = 0; i <= 3; ++i)
            QCOMPARE(corvane.GetScore(i), 0);
        QCOMPARE(errorNumberOf([&] { corvane.GetScore(4); }), platform::err::SubscriptOutOfRange);
        QCOMPARE(errorNumberOf([&] { corvane.GetScore(-1); }), platform::err::SubscriptOutOfRange);
    }

    void consoleLines() {
        clsCorvane corvane(QStringLiteral("/a"));
        auto console = std::make_shared<FakeConsole>();
        corvane.SetConsoleObject(console);
        QVERIFY(console->locked);
        QCOMPARE(console->text, QStringLiteral("Corvane 1.0 Engine instance created.\r\n"));
        QCOMPARE(console->selStart, console->text.size());

        corvane.ConsoleTextAdd(QString());
        QCOMPARE(console->text, QStringLiteral("Corvane 1.0 Engine instance created.\r\n\r\n"));
        corvane.ConsoleTextAdd(QStringLiteral("Loading bitmap12"));
        QVERIFY(console->text.endsWith(QStringLiteral("\r\n\r\nLoading bitmap12\r\n")));
        QCOMPARE(console->selStart, console->text.size());
    }

    void consoleNotYetBoundIsAnError() {
        clsCorvane corvane(QStringLiteral("/a"));
        QCOMPARE(errorNumberOf([&] { corvane.ConsoleTextAdd(QStringLiteral("x")); }),
                 platform::err::ObjectNotSet);
    }

    void bindingPreparesSurfaceInOrder() {
        clsCorvane corvane(QStringLiteral("/a"));
        auto surface = std::make_shared<FakeSurface>();
        corvane.SetTestObject(surface);
        QCOMPARE(surface->log, QStringList({"AutoRedraw=0", "ScaleMode=3", "AutoSize=1",
                                            "Parent.ScaleMode=3", "Parent.hwnd", "Cls"}));
    }

    // Which points the two passes read: x and y from 1 to the size itself.
    void passesSampleOneToSize() {
        clsCorvane corvane(dir.path());
        corvane.AddBitmap(bitmap(QStringLiteral("s.bmp"), 3, 2));
        auto surface = std::make_shared<FakeSurface>();
        corvane.SetTestObject(surface);
        corvane.LoadBitmap(0);
        corvane.RecordPixels();
        QVERIFY(!surface->autoRedraw);
        corvane.TestPixels(0);
        const QList<QPoint> expected = {{1, 1}, {1, 2}, {2, 1}, {2, 2}, {3, 1}, {3, 2}};
        QCOMPARE(surface->recordReads, expected);
        QCOMPARE(surface->testReads, expected);
        QCOMPARE(corvane.GetScore(0), 0);
    }

    void countsChangedPoints_data() {
        QTest::addColumn<QList<QPoint>>("changed");
        QTest::addColumn<QRgb>("colour");
        QTest::addColumn<int>("expected");
        QTest::newRow("none") << QList<QPoint>{} << QRgb(0) << 0;
        QTest::newRow("one point") << QList<QPoint>{{5, 5}} << qRgb(255, 0, 255) << 1;
        QTest::newRow("several") << QList<QPoint>{{1, 1}, {2, 7}, {9, 9}, {3, 3}} << qRgb(1, 2, 3) << 4;
        QTest::newRow("column 0 and row 0 are never compared")
            << QList<QPoint>{{0, 4}, {4, 0}, {0, 0}, {6, 6}} << qRgb(9, 9, 9) << 1;
    }
    void countsChangedPoints() {
        QFETCH(QList<QPoint>, changed);
        QFETCH(QRgb, colour);
        QFETCH(int, expected);
        clsCorvane corvane(dir.path());
        corvane.AddBitmap(bitmap(QStringLiteral("c.bmp"), 10, 10));
        auto surface = std::make_shared<FakeSurface>();
        corvane.SetTestObject(surface);
        corvane.LoadBitmap(0);
        corvane.RecordPixels();
        for (const QPoint& p : changed)
            surface->shown.setPixel(p, colour);
        corvane.TestPixels(0);
        QCOMPARE(corvane.GetScore(0), expected);
    }

    void colourOneBitAwayCounts() {
        clsCorvane corvane(dir.path());
        corvane.AddBitmap(bitmap(QStringLiteral("b.bmp"), 4, 4));
        auto surface = std::make_shared<FakeSurface>();
        corvane.SetTestObject(surface);
        corvane.LoadBitmap(0);
        corvane.RecordPixels();
        surface->shown.setPixel(2, 2, surface->shown.pixel(2, 2) ^ 0x000001);
        corvane.TestPixels(0);
        QCOMPARE(corvane.GetScore(0), 1);
    }

    void secondTestOverwritesScore() {
        clsCorvane corvane(dir.path());
        corvane.AddBitmap(bitmap(QStringLiteral("o.bmp"), 6, 6));
        auto surface = std::make_shared<FakeSurface>();
        corvane.SetTestObject(surface);
        corvane.LoadBitmap(0);
        corvane.RecordPixels();
        surface->shown.fill(Qt::red);
        corvane.TestPixels(0);
        QCOMPARE(corvane.GetScore(0), 25);
        corvane.LoadBitmap(0);
        corvane.RecordPixels();
        corvane.TestPixels(0);
        QCOMPARE(corvane.GetScore(0), 0);
    }

    void failuresGoToTheCaller() {
        clsCorvane corvane(dir.path());
        corvane.AddBitmap(bitmap(QStringLiteral("f.bmp"), 4, 4));
        auto surface = std::make_shared<FakeSurface>();
        QCOMPARE(errorNumberOf([&] { corvane.LoadBitmap(0); }), platform::err::ObjectNotSet);
        corvane.SetTestObject(surface);
        corvane.LoadBitmap(0);
        // Nothing recorded yet: the grid has no bounds.
        QCOMPARE(errorNumberOf([&] { corvane.TestPixels(0); }), platform::err::SubscriptOutOfRange);
        corvane.RecordPixels();
        QCOMPARE(errorNumberOf([&] { corvane.TestPixels(2); }), platform::err::SubscriptOutOfRange);
        QCOMPARE(errorNumberOf([&] { corvane.LoadBitmap(1); }), platform::err::FileNotFound);
        QCOMPARE(errorNumberOf([&] { corvane.LoadBitmap(2); }), platform::err::SubscriptOutOfRange);
        QCOMPARE(errorNumberOf([&] { corvane.LoadBitmap(-1); }), platform::err::SubscriptOutOfRange);
    }
};

QUORREL_TEST_MAIN(EngineTest)
#include "test_engine.moc"
