// The toolkit layer on a real X server: file listing, picture loading, the
// window life cycle and the picture box as a measuring instrument.
#include "display/Orbit.h"
#include "display/PictureBox.h"
#include "display/StrayPoints.h"
#include "engine/clsCorvane.h"
#include "platform/Application.h"
#include "platform/Controls.h"
#include "platform/Error.h"
#include "platform/Form.h"
#include "tests/TestSupport.h"

#include <QApplication>
#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMoveEvent>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <QtEndian>
#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace {

// A black window holding one picture box, like the test window.
class SurfaceForm : public platform::Form {
public:
    std::shared_ptr<display::PictureBox> pct;
    std::shared_ptr<platform::FileListBox> files;
    std::function<void(SurfaceForm&)> onLoad;
    int builds = 0;

protected:
    void InitializeComponent() override {
        ++builds;
        SetWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        SetBackColor(Qt::black);
        SetClientSize(640 * 15, 480 * 15);
        SetPosition(0, 0);
        pct = std::make_shared<display::PictureBox>(*this,
                                                    platform::TwipsRect{1800, 1440, 4335, 3495});
        files = std::make_shared<platform::FileListBox>(platform::ContainerOf(*this),
                                                        platform::TwipsRect{0, 0, 100, 100});
        files->setVisible(false);
    }
    void Form_Load() override {
        if (onLoad)
            onLoad(*this);
    }
};

// The same window, kept between loads as the test window is.
class KeptSurfaceForm : public SurfaceForm {
public:
    explicit KeptSurfaceForm(std::chrono::milliseconds keepFor = std::chrono::minutes(1)) {
        KeepWindowBetweenLoads(keepFor);
    }
};

// Keeps every position Qt gives a window in its move events.
class MoveWatcher : public QObject {
public:
    MoveWatcher(QWindow* window, QList<QPoint>& seen) : seen_(seen) {
        window->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Move)
            seen_ << static_cast<QMoveEvent*>(event)->pos();
        return false;
    }

private:
    QList<QPoint>& seen_;
};

} // namespace

class PlatformTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    // A bound, shown surface holding a 200 x 200 pattern, its colours recorded.
    struct Bench {
        SurfaceForm form;
        engine::clsCorvane corvane;
        explicit Bench(const QString& folder) : corvane(folder) {}
    };
    std::unique_ptr<Bench> recordedSurface() {
        const QString path = dir.filePath(QStringLiteral("pattern.bmp"));
        if (!QFile::exists(path))
            testsupport::WriteBitmap(path, testsupport::Pattern(200, 200));
        auto bench = std::make_unique<Bench>(dir.path());
        bench->corvane.AddBitmap(path);
        bench->form.Show();
        bench->corvane.SetTestObject(bench->form.pct);
        bench->corvane.LoadBitmap(0);
        if (!QTest::qWaitForWindowExposed(bench->form.Widget())) {
            qWarning() << "not exposed" << bench->form.Widget()->isVisible()
                       << bench->form.Widget()->windowHandle()->isExposed()
                       << bench->form.Widget()->geometry() << bench->form.Widget()->windowState();
            return nullptr;
        }
        // The picture is on the screen once its own window was exposed and
        // painted.
        if (!QTest::qWaitForWindowExposed(bench->form.pct->NativeWindow()))
            return nullptr;
        bench->corvane.RecordPixels();
        return bench;
    }
    static unsigned long surfaceWindow(Bench& b) { return b.form.pct->NativeWindow()->winId(); }
    static double scale(Bench& b) { return b.form.pct->NativeWindow()->devicePixelRatio(); }
    // Where the server puts a place given in the surface's logical pixels.
    static QPoint device(Bench& b, QPoint logical) {
        return QPoint(qRound(logical.x() * scale(b)), qRound(logical.y() * scale(b)));
    }
    // A device pixel that lies in the given point's block and in no other
    // compared point's (1..199 on a 200 x 200 picture): on a fractional scale
    // neighbouring blocks share their edge pixels.
    static int onlyIn(int logical, double s) {
        auto first = [s](int x) { return static_cast<int>(std::floor(x * s)); };
        auto last = [s](int x) { return static_cast<int>(std::ceil((x + 1) * s)) - 1; };
        for (int d = first(logical); d <= last(logical); ++d)
            if ((logical - 1 < 1 || d > last(logical - 1)) &&
                (logical + 1 > 199 || d < first(logical + 1)))
                return d;
        return first(logical);
    }
    static QPoint devicePixelOf(Bench& b, QPoint logical) {
        return QPoint(onlyIn(logical.x(), scale(b)), onlyIn(logical.y(), scale(b)));
    }
    // Runs the orbit on the bench's surface; returns where it ended.
    static QPoint orbit(Bench& b) {
        SurfaceForm& form = b.form;
        QPoint last;
        const int passes = windows::orbit::Run(
            [&] {
                return windows::orbit::Sizes{form.ScaleWidth(), form.ScaleHeight(),
                                             form.pct->ScaleWidth(), form.pct->ScaleHeight()};
            },
            [&](QPoint p) {
                b.corvane.MoveTestObject(p.x(), p.y());
                last = p;
            });
        if (passes != 71901)
            qWarning() << "orbit of" << passes << "passes";
        return last;
    }

private slots:
    void fileListShowsMatchingRegularFilesInNameOrder() {
        QTemporaryDir folder;
        for (const char* name : {"b.bmp", "A.BMP", "c.Bmp", "notes.txt", "bmp", ".hidden.bmp"}) {
            QFile f(folder.filePath(QLatin1String(name)));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("folder.bmp")));
        QVERIFY(QFile::link(folder.filePath(QStringLiteral("nowhere")),
                            folder.filePath(QStringLiteral("d.bmp"))));
        SurfaceForm form;
        form.Show();
        form.files->setPath(folder.path());
        form.files->setPattern(QStringLiteral("*.bmp"));
        QCOMPARE(form.files->ListCount(), 4);
        QStringList names;
        for (int i = 0; i < form.files->ListCount(); ++i)
            names << form.files->List(i);
        QCOMPARE(names, QStringList({"A.BMP", "b.bmp", "c.Bmp", "d.bmp"}));
        QCOMPARE(testsupport::ErrorNumberOf(
                     [&] { form.files->setPath(folder.filePath(QStringLiteral("none"))); }),
                 76);
    }

    // The file list's patterns, as the classic file list box takes them.
    void fileListPatterns_data() {
        QTest::addColumn<QString>("patterns");
        QTest::addColumn<QStringList>("listed");
        const QStringList all = {"a.bmp", "B.BMP", "bmp", "c.bmp.txt", "d1.bmp", "e[1].bmp"};
        QTest::newRow("everything") << "*" << all;
        QTest::newRow("a dot somewhere")
            << "*.*" << QStringList{"a.bmp", "B.BMP", "c.bmp.txt", "d1.bmp", "e[1].bmp"};
        QTest::newRow("bitmaps in any case")
            << "*.bmp" << QStringList{"a.bmp", "B.BMP", "d1.bmp", "e[1].bmp"};
        QTest::newRow("one character") << "?.bmp" << QStringList{"a.bmp", "B.BMP"};
        QTest::newRow("two patterns") << "*.txt; bmp" << QStringList{"bmp", "c.bmp.txt"};
        QTest::newRow("a set") << "[ab].bmp" << QStringList{"a.bmp", "B.BMP"};
        QTest::newRow("a range") << "d[0-9].bmp" << QStringList{"d1.bmp"};
        QTest::newRow("not in a set") << "[!a]*.bmp" << QStringList{"B.BMP", "d1.bmp", "e[1].bmp"};
        QTest::newRow("no match") << "*.png" << QStringList{};
        QTest::newRow("star in the middle") << "b*p" << QStringList{"B.BMP", "bmp"};
    }
    void fileListPatterns() {
        QFETCH(QString, patterns);
        QFETCH(QStringList, listed);
        QTemporaryDir folder;
        for (const char* name : {"a.bmp", "B.BMP", "bmp", "c.bmp.txt", "d1.bmp", "e[1].bmp"}) {
            QFile f(folder.filePath(QLatin1String(name)));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QCOMPARE(platform::ListFiles(folder.path(), patterns), listed);
    }

    void loadPicture_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("error");
        QByteArray tiny;
        {
            QBuffer buffer(&tiny);
            buffer.open(QIODevice::WriteOnly);
            QImage(1, 1, QImage::Format_RGB888).save(&buffer, "BMP");
        }
        QByteArray huge = tiny;
        qToLittleEndian<qint32>(60000, huge.data() + 18);
        qToLittleEndian<qint32>(60000, huge.data() + 22);
        QTest::newRow("1x1 bitmap") << "one.bmp" << tiny << 0;
        QTest::newRow("missing") << "" << QByteArray() << platform::err::FileNotFound;
        QTest::newRow("empty") << "empty.bmp" << QByteArray() << platform::err::InvalidPicture;
        QTest::newRow("corrupt") << "corrupt.bmp" << QByteArray("BM\x10\x00garbage garbage", 20)
                                 << platform::err::InvalidPicture;
        QTest::newRow("claims 60000 x 60000")
            << "huge.bmp" << huge << platform::err::InvalidPicture;
        QTest::newRow("a folder") << "folder" << QByteArray() << platform::err::InvalidPicture;
        // Guards against a file in another format being decoded by whichever
        // image plug-in claims its content.
        QByteArray png;
        {
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            QImage(2, 2, QImage::Format_RGB888).save(&buffer, "PNG");
        }
        QTest::newRow("a PNG named .bmp") << "png.bmp" << png << platform::err::InvalidPicture;
        QTest::newRow("an SVG named .bmp")
            << "svg.bmp"
            << QByteArray("<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'>"
                          "<rect width='4' height='4'/></svg>")
            << platform::err::InvalidPicture;
        QTest::newRow("an XPM named .bmp")
            << "xpm.bmp"
            << QByteArray("/* XPM */\nstatic char *x[] = {\"1 1 1 1\", \"a c #FF0000\", \"a\"};\n")
            << platform::err::InvalidPicture;
    }
    void loadPicture() {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(int, error);
        QString path = dir.filePath(QStringLiteral("absent.bmp"));
        if (name == QLatin1String("folder")) {
            path = dir.filePath(QStringLiteral("dir.bmp"));
            QDir().mkpath(path);
        } else if (!name.isEmpty()) {
            path = dir.filePath(name);
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        QCOMPARE(testsupport::ErrorNumberOf([&] { platform::LoadPicture(path); }), error);
    }

    void loadPictureKeepsPaletteColours() {
        QImage indexed(4, 4, QImage::Format_Indexed8);
        indexed.setColorTable({qRgb(10, 20, 30), qRgb(200, 100, 50)});
        indexed.fill(1);
        indexed.setPixel(0, 0, 0);
        const QString path = dir.filePath(QStringLiteral("palette.bmp"));
        QVERIFY(indexed.save(path, "BMP"));
        const QImage loaded = platform::LoadPicture(path);
        QCOMPARE(loaded.size(), QSize(4, 4));
        QCOMPARE(loaded.pixel(0, 0), qRgb(10, 20, 30));
        QCOMPARE(loaded.pixel(3, 3), qRgb(200, 100, 50));
    }

    // Pictures are kept decoded between loads, never past a change of the
    // file: one just written is read anew each time, however its new content
    // came, and a settled one once it is replaced.
    void loadPictureFollowsTheFile() {
        const QString path = dir.filePath(QStringLiteral("changing.bmp"));
        const QImage first = testsupport::Pattern(3, 3);
        QImage second = first;
        second.setPixel(1, 1, qRgb(1, 2, 3));
        QVERIFY(first.save(path, "BMP"));
        QCOMPARE(platform::LoadPicture(path).pixel(1, 1), first.pixel(1, 1));
        {
            // The same size, written in place.
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(second.save(&f, "BMP"));
        }
        QCOMPARE(platform::LoadPicture(path).pixel(1, 1), qRgb(1, 2, 3));

        platform::testing::SetPictureSettleTime(0);
        QCOMPARE(platform::LoadPicture(path).pixel(1, 1), qRgb(1, 2, 3));
        const QString next = dir.filePath(QStringLiteral("next.bmp"));
        QVERIFY(first.save(next, "BMP"));
        QVERIFY(::rename(QFile::encodeName(next).constData(),
                         QFile::encodeName(path).constData()) == 0);
        QCOMPARE(platform::LoadPicture(path).pixel(1, 1), first.pixel(1, 1));
        QVERIFY(QImage(5, 4, QImage::Format_RGB32).save(path, "BMP"));
        QCOMPARE(platform::LoadPicture(path).size(), QSize(5, 4));
        platform::testing::SetPictureSettleTime(2000000000);
    }

    // A full cache makes room by the pictures used longest ago: the one the
    // run keeps using stays decoded, however many others it loads.
    void pictureInUseStaysDecoded() {
        platform::testing::SetPictureSettleTime(0);
        QStringList paths;
        for (int i = 0; i < 12; ++i) { // 3 MB each decoded, beyond the cache's 32 MiB
            QImage picture(1000, 750, QImage::Format_RGB32);
            picture.fill(qRgb(i, 0, 0));
            paths << dir.filePath(QStringLiteral("kept%1.bmp").arg(i));
            QVERIFY(picture.save(paths.last(), "BMP"));
        }
        const qint64 inUse = platform::LoadPicture(paths[0]).cacheKey();
        for (int i = 1; i < paths.size(); ++i) {
            QCOMPARE(platform::LoadPicture(paths[i]).pixel(0, 0), qRgb(i, 0, 0));
            QCOMPARE(platform::LoadPicture(paths[0]).cacheKey(), inUse);
        }
        platform::testing::SetPictureSettleTime(2000000000);
    }

    void unreadablePictureIsAnError() {
        if (::geteuid() == 0)
            QSKIP("root reads every file");
        const QString path = dir.filePath(QStringLiteral("locked.bmp"));
        testsupport::WriteBitmap(path, testsupport::Pattern(2, 2));
        QFile::setPermissions(path, QFileDevice::Permissions());
        QCOMPARE(testsupport::ErrorNumberOf([&] { platform::LoadPicture(path); }),
                 platform::err::PathFileAccess);
    }

    // The save dialog tells a file's type by its name and never reads the
    // file: a read of /proc/kmsg or of a device in /dev can wait for ever,
    // and the dialog asks for a typed path's type on the program's only
    // thread. Here a PNG picture without an extension stands for such a file:
    // read, it would be called a PNG image.
    void saveDialogReadsNoFile() {
        const QString folder = dir.filePath(QStringLiteral("dialog"));
        QVERIFY(QDir().mkpath(folder));
        const QString unnamed = folder + QStringLiteral("/kmsg");
        QVERIFY(testsupport::Pattern(4, 4).save(unnamed, "PNG"));
        QString type;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible())
                return;
            poll.stop();
            // As a path typed into the dialog reaches it.
            if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                QTest::keyClicks(name, unnamed);
            if (auto* model = dialog->findChild<QFileSystemModel*>()) {
                QElapsedTimer waited;
                waited.start();
                while ((type = model->type(model->index(unnamed))).isEmpty() &&
                       waited.elapsed() < 10000)
                    QTest::qWait(20);
            }
            dialog->reject();
        });
        poll.start();
        QCOMPARE(platform::AskSaveFileName(QStringLiteral("Save"), folder + QStringLiteral("/a.png"),
                                           QStringLiteral("All files (*)")),
                 QString());
        QVERIFY2(!type.isEmpty() && !type.contains(QStringLiteral("PNG")), qPrintable(type));
    }

    // A window that unloads itself in its own load step: the show that loaded
    // it returns safely, and the next show builds it anew.
    void unloadInsideLoadIsSafe() {
        SurfaceForm form;
        form.onLoad = [](SurfaceForm& f) {
            f.pct->setVisible(true);
            f.Unload();
        };
        form.Show();
        QVERIFY(!form.IsLoaded());
        QCOMPARE(testsupport::ErrorNumberOf([&] { form.pct->Cls(); }), platform::err::ObjectNotSet);
        form.onLoad = nullptr;
        form.Show();
        QVERIFY(form.IsLoaded());
        QCOMPARE(form.builds, 2);
        QVERIFY(QTest::qWaitForWindowExposed(form.Widget()));
    }

    // A kept window is hidden, not destroyed, by Unload, and its controls go
    // with the load; its picture box's surface is hidden and set aside, no
    // longer the box's. The next Show builds the controls again on the same
    // native window, the new box takes the same surface, and the instrument
    // counts exactly as on a new one.
    void keptWindowIsBuiltAgainOnTheSameWindow() {
        const QString path = dir.filePath(QStringLiteral("kept.bmp"));
        testsupport::WriteBitmap(path, testsupport::Pattern(200, 200));
        engine::clsCorvane corvane(dir.path());
        corvane.AddBitmap(path);
        testsupport::XPainter x;
        KeptSurfaceForm form;
        form.Show();
        QVERIFY(QTest::qWaitForWindowExposed(form.Widget()));
        const WId top = form.Widget()->winId();
        const QPointer<QWindow> firstSurface = form.pct->NativeWindow();
        const QPointer<QWidget> firstControl = form.Widget()->findChild<QWidget*>();
        QVERIFY(firstControl);

        form.Unload();
        QVERIFY(!form.IsLoaded());
        QVERIFY(!firstSurface.isNull());
        QVERIFY(!firstSurface->isVisible());
        QVERIFY(!form.pct->NativeWindow());
        QVERIFY(firstControl.isNull());
        QVERIFY(!x.Viewable(top));

        for (int load = 2; load <= 3; ++load) {
            form.Show();
            QCOMPARE(form.builds, load);
            QCOMPARE(form.Widget()->winId(), top);
            QVERIFY(QTest::qWaitForWindowExposed(form.Widget()));
            QVERIFY(x.Viewable(top));
            QCOMPARE(form.Widget()->findChildren<QWidget*>().size(), 1);
            QCOMPARE(form.Widget()->windowHandle()->findChildren<QWindow*>().size(), 1);
            QCOMPARE(form.pct->NativeWindow(), firstSurface.data());
            corvane.SetTestObject(form.pct);
            corvane.LoadBitmap(0);
            corvane.RecordPixels();
            platform::DoEvents();
            const double s = form.pct->NativeWindow()->devicePixelRatio();
            x.DrawPoints(form.pct->NativeWindow()->winId(), {QPoint(onlyIn(40, s), onlyIn(40, s))},
                         0x123456);
            corvane.TestPixels(0);
            QCOMPARE(corvane.GetScore(0), 1);
            form.Unload();
            QVERIFY(!x.Viewable(top));
        }
    }

    // A kept window not shown again in time is destroyed; the next Show
    // builds a new one.
    void keptWindowGoesWhenNotShownInTime() {
        KeptSurfaceForm form(std::chrono::milliseconds(20));
        form.Show();
        QVERIFY(QTest::qWaitForWindowExposed(form.Widget()));
        const QPointer<QWidget> first = form.Widget();
        form.Unload();
        QVERIFY(first);
        QTRY_VERIFY(first.isNull());
        form.Show();
        QVERIFY(form.IsLoaded());
        QVERIFY(QTest::qWaitForWindowExposed(form.Widget()));
        QCOMPARE(form.builds, 2);
    }

    void undisturbedSurfaceScoresZero() {
        auto b = recordedSurface();
        QVERIFY(b);
        QCOMPARE(b->form.pct->ScaleMode(), engine::vbPixels);
        QCOMPARE(b->form.ScaleMode(), engine::vbPixels);
        QCOMPARE(b->form.pct->ScaleWidth(), 200.0f);
        platform::DoEvents();
        b->corvane.TestPixels(0);
        QCOMPARE(b->corvane.GetScore(0), 0);
    }

    void drawnPointsAreCounted_data() {
        QTest::addColumn<QList<QPoint>>("points");
        QTest::addColumn<bool>("oneBitAway");
        QTest::addColumn<int>("expected");
        // Points on multiples of 4 own a device pixel of their own at every
        // scale tried (x * s is whole for s = 1, 1.25, 1.5, 1.75, 2).
        QTest::newRow("one point") << QList<QPoint>{{16, 24}} << false << 1;
        QTest::newRow("several points")
            << QList<QPoint>{{4, 4}, {52, 60}, {120, 8}, {196, 196}} << false << 4;
        QTest::newRow("a colour one bit away") << QList<QPoint>{{100, 100}} << true << 1;
        // The first column and row are compared too: the classic loops from
        // 1 never read them.
        QTest::newRow("column 0 and row 0")
            << QList<QPoint>{{32, 0}, {0, 36}, {0, 0}, {36, 4}} << false << 4;
    }
    void drawnPointsAreCounted() {
        QFETCH(QList<QPoint>, points);
        QFETCH(bool, oneBitAway);
        QFETCH(int, expected);
        auto b = recordedSurface();
        QVERIFY(b);
        testsupport::XPainter x;
        for (const QPoint& p : points) {
            const QPoint d = devicePixelOf(*b, p);
            const unsigned shown = x.PixelAt(surfaceWindow(*b), d.x(), d.y());
            const unsigned colour = oneBitAway ? shown ^ 0x000100u : ~shown & 0xffffffu;
            x.DrawPoints(surfaceWindow(*b), {d}, colour);
        }
        b->corvane.TestPixels(0);
        QCOMPARE(b->corvane.GetScore(0), expected);
    }

    // A column read gives what its points give one by one, from the record
    // and from the screen, at the box's edges and past them.
    void aColumnReadsAsItsPoints() {
        auto b = recordedSurface();
        QVERIFY(b);
        testsupport::XPainter x;
        x.DrawPoints(surfaceWindow(*b),
                     {devicePixelOf(*b, QPoint(16, 4)), devicePixelOf(*b, QPoint(196, 192))},
                     0x123456);
        platform::DoEvents();
        display::PictureBox& box = *b->form.pct;
        for (const bool autoRedraw : {true, false}) {
            box.setAutoRedraw(autoRedraw);
            for (const float column : {-1.0f, 0.0f, 16.0f, 196.0f, 199.0f, 200.0f})
                for (const float top : {-3.0f, 0.0f, 1.0f, 190.0f, 2.5f}) {
                    std::vector<std::int32_t> read(15, -2);
                    box.PointColumn(column, top, 15, read.data());
                    for (int i = 0; i < 15; ++i)
                        QVERIFY2(read[i] == box.Point(column, top + float(i)),
                                 qPrintable(QStringLiteral("AutoRedraw %1, point %2, %3")
                                                .arg(autoRedraw)
                                                .arg(column)
                                                .arg(top + float(i))));
                }
        }
        // The drawn points are what the screen shows, not what was recorded.
        box.setAutoRedraw(false);
        std::vector<std::int32_t> shown(8);
        box.PointColumn(16.0f, 0.0f, 8, shown.data());
        QCOMPARE(shown[4], 0x563412);
        box.setAutoRedraw(true);
        box.PointColumn(16.0f, 0.0f, 8, shown.data());
        QVERIFY(shown[4] != 0x563412);
    }

    // The same surface read again after a picture of another size made it
    // larger, then smaller: each read is of the whole surface as it is now.
    void readAfterTheSurfaceChangedSize() {
        auto b = recordedSurface();
        QVERIFY(b);
        platform::DoEvents();
        b->corvane.TestPixels(0);
        QCOMPARE(b->corvane.GetScore(0), 0);
        testsupport::XPainter x;
        for (const QSize size : {QSize(240, 220), QSize(120, 80)}) {
            const QString path = dir.filePath(QStringLiteral("sized%1.bmp").arg(size.width()));
            testsupport::WriteBitmap(path, testsupport::Pattern(size.width(), size.height()));
            const auto id = static_cast<std::int16_t>(b->corvane.GetBitmapCount() + 1);
            b->corvane.AddBitmap(path);
            b->corvane.LoadBitmap(id);
            b->corvane.RecordPixels();
            platform::DoEvents();
            QCOMPARE(b->form.pct->ScaleWidth(), float(size.width()));
            const QPoint corner = devicePixelOf(*b, QPoint(size.width() - 4, size.height() - 4));
            x.DrawPoints(surfaceWindow(*b), {corner}, 0x654321);
            b->corvane.TestPixels(id);
            QCOMPARE(b->corvane.GetScore(id), 1);
        }
    }

    // The self-test's stray pixels, drawn from a connection of their own,
    // reach the display and are counted like a faulty display's.
    void strayPointsAreCounted() {
        auto b = recordedSurface();
        QVERIFY(b);
        testsupport::XPainter x;
        std::vector<std::pair<QPoint, QRgb>> stray;
        for (const QPoint p : {QPoint(8, 8), QPoint(40, 16), QPoint(96, 120)}) {
            const QPoint d = devicePixelOf(*b, p);
            stray.emplace_back(d, ~x.PixelAt(surfaceWindow(*b), d.x(), d.y()) & 0xffffffu);
        }
        display::DrawStrayPoints(surfaceWindow(*b), stray);
        b->corvane.TestPixels(0);
        QCOMPARE(b->corvane.GetScore(0), 3);
    }

    // The moves are carried out by the X server, which copies the surface's
    // pixels; nothing repaints it from its picture, so what was drawn into it
    // is still there after the orbit and the events that follow.
    void drawnPointsSurviveTheOrbit() {
        auto b = recordedSurface();
        QVERIFY(b);
        testsupport::XPainter x;
        x.DrawPoints(surfaceWindow(*b),
                     {devicePixelOf(*b, {12, 12}), devicePixelOf(*b, {148, 40}),
                      devicePixelOf(*b, {88, 180})},
                     0xff00ff);
        const QPoint last = orbit(*b);
        platform::DoEvents();
        QCOMPARE(b->form.pct->PixelPosition(), last);
        QCOMPARE(x.WindowPosition(surfaceWindow(*b)),
                 device(*b, last)); // the server moved it there
        b->corvane.TestPixels(0);
        QCOMPARE(b->corvane.GetScore(0), 3);
    }

    // While the picture travels, the server does not report the strips it
    // uncovers of the window one by one; once the event point after the orbit
    // has run, what the orbit swept is painted again.
    void stripsTheOrbitUncoveredArePaintedAgain() {
        auto b = recordedSurface();
        QVERIFY(b);
        const QPoint start = b->form.pct->PixelPosition();
        const QPoint last = orbit(*b);
        platform::DoEvents();
        // A point the picture covered before the orbit and not after it.
        const QSize size = b->form.pct->NativeWindow()->size();
        const QRect after(last, size);
        QPoint uncovered;
        for (int y = start.y(); y < start.y() + size.height() && uncovered.isNull(); ++y)
            for (int x = start.x(); x < start.x() + size.width(); ++x)
                if (!after.adjusted(-1, -1, 1, 1).contains(x, y)) {
                    uncovered = QPoint(x, y);
                    break;
                }
        QVERIFY(!uncovered.isNull());
        testsupport::XPainter x;
        const QPoint d = device(*b, uncovered);
        QTRY_COMPARE(x.PixelAt(b->form.Widget()->winId(), d.x(), d.y()), 0u); // the window's black
    }

    // Regression: after the orbit Qt still worked through hundreds of stale
    // positions of the surface, and until then other clients could find it
    // where the orbit began. Once the event point after the orbit has run,
    // Qt and the server agree on where the orbit left it, and a late resize
    // of the window (a window manager's maximize) neither moves nor repaints it.
    void surfaceStaysWhereTheOrbitLeftIt() {
        auto b = recordedSurface();
        QVERIFY(b);
        testsupport::XPainter x;
        x.DrawPoints(surfaceWindow(*b), {devicePixelOf(*b, {20, 32}), devicePixelOf(*b, {120, 60})},
                     0x00ffff);
        QWindow* surface = b->form.pct->NativeWindow();
        QList<QPoint> seenByQt;
        MoveWatcher watcher(surface, seenByQt);
        const QPoint last = orbit(*b);
        platform::DoEvents();
        QCOMPARE(surface->position(), last);
        QCOMPARE(x.WindowPosition(surfaceWindow(*b)), device(*b, last));

        QWidget* window = b->form.Widget();
        const QSize larger = window->size() + QSize(40, 30);
        window->resize(larger);
        QTRY_COMPARE(window->size(), larger);
        platform::DoEvents();
        QCOMPARE(x.WindowPosition(surfaceWindow(*b)), device(*b, last));
        QCOMPARE(surface->position(), last);
        for (const QPoint& p : std::as_const(seenByQt))
            QCOMPARE(p, last); // never a place of the past
        b->corvane.TestPixels(0);
        QCOMPARE(b->corvane.GetScore(0), 2); // nothing repainted the surface
    }

    // Another program's window over the picture (a window switcher, a
    // notification) is never counted as artifacts: the read-back refuses it,
    // and once the window is gone and the events are processed, the same
    // picture reads clean again.
    void coveredSurfaceIsNeverCounted_data() {
        QTest::addColumn<QRect>("cover"); // relative to the surface, logical pixels
        QTest::addColumn<bool>("goneBeforeTheCheck");
        QTest::newRow("over the centre") << QRect(20, 20, 160, 160) << false;
        QTest::newRow("one corner") << QRect(-30, -30, 40, 40) << false;
        QTest::newRow("gone again before the check") << QRect(50, 50, 100, 100) << true;
    }
    void coveredSurfaceIsNeverCounted() {
        QFETCH(QRect, cover);
        QFETCH(bool, goneBeforeTheCheck);
        auto b = recordedSurface();
        QVERIFY(b);
        testsupport::XPainter x;
        const QPoint origin = x.RootPosition(surfaceWindow(*b));
        const QRect area(
            origin + device(*b, cover.topLeft()),
            QSize(qRound(cover.width() * scale(*b)), qRound(cover.height() * scale(*b))));
        const unsigned long window = x.Cover(area);
        if (goneBeforeTheCheck)
            x.Uncover(window);
        QCOMPARE(testsupport::ErrorNumberOf([&] { b->corvane.TestPixels(0); }),
                 platform::err::SurfaceCovered);
        if (!goneBeforeTheCheck)
            x.Uncover(window);
        platform::DoEvents(); // the uncovered part is painted again
        b->corvane.TestPixels(0);
        QCOMPARE(b->corvane.GetScore(0), 0);
    }

    // The instrument at every scale a desktop offers: an undisturbed picture
    // scores 0 and one changed device pixel is counted. Each scale needs a
    // process of its own.
    void instrumentAtEveryScale_data() {
        QTest::addColumn<QString>("factor");
        for (const char* f : {"1", "1.25", "1.5", "1.75", "2"})
            QTest::newRow(f) << QString::fromLatin1(f);
    }
    void instrumentAtEveryScale() {
        QFETCH(QString, factor);
        if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR"))
            QSKIP("already running at one scale");
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), factor);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {"undisturbedSurfaceScoresZero", "drawnPointsAreCounted",
                     "aColumnReadsAsItsPoints", "drawnPointsSurviveTheOrbit",
                     "surfaceStaysWhereTheOrbitLeftIt", "coveredSurfaceIsNeverCounted"});
        QVERIFY(child.waitForFinished(240000));
        const QByteArray output = child.readAll();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 output.constData());
    }

    // Only windows wholly under the cover stop painting, and only while it
    // lasts; one the program had stopped itself stays stopped.
    void windowsUnderACoverAreNotPainted() {
        SurfaceForm cover;
        cover.Show();
        QVERIFY(QTest::qWaitForWindowExposed(cover.Widget()));
        auto window = [](QRect geometry) {
            auto w = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint);
            w->setGeometry(geometry);
            w->show();
            return w;
        };
        const auto under = window(QRect(100, 100, 200, 100));
        const auto across = window(QRect(500, 400, 300, 200));
        const auto stopped = window(QRect(40, 40, 50, 50));
        stopped->setUpdatesEnabled(false);
        const auto hidden = window(QRect(60, 300, 50, 50));
        hidden->hide();
        for (QWidget* w : {under.get(), across.get(), stopped.get()})
            QVERIFY(QTest::qWaitForWindowExposed(w));
        {
            const platform::PaintingPausedUnder paused(cover);
            QVERIFY(!under->updatesEnabled());
            QVERIFY(across->updatesEnabled());
            QVERIFY(hidden->updatesEnabled());
            QVERIFY(cover.Widget()->updatesEnabled());
        }
        QVERIFY(under->updatesEnabled());
        QVERIFY(!stopped->updatesEnabled());
    }

    // A console under the cover keeps its text as it is written, and its
    // view, once the cover goes, shows what a console never covered shows
    // after the same writing: a few lines, more lines than it keeps, and
    // its text set in the middle of the pause.
    void consoleUnderACoverShowsItsLinesAfter_data() {
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("during");
        QTest::addColumn<bool>("setText");
        QTest::newRow("a few lines") << 3 << 5 << false;
        QTest::newRow("more lines than it keeps")
            << 10 << platform::TextBox::kMaxLines + 37 << false;
        QTest::newRow("text set in the pause") << 4 << 6 << true;
    }
    void consoleUnderACoverShowsItsLinesAfter() {
        QFETCH(int, before);
        QFETCH(int, during);
        QFETCH(bool, setText);
        SurfaceForm cover;
        cover.Show();
        QVERIFY(QTest::qWaitForWindowExposed(cover.Widget()));
        QWidget underWindow(nullptr, Qt::FramelessWindowHint);
        QWidget besideWindow(nullptr, Qt::FramelessWindowHint);
        underWindow.setGeometry(100, 100, 300, 200);
        besideWindow.setGeometry(700, 100, 300, 200);
        platform::TextBox under(&underWindow, platform::TwipsRect{0, 0, 4000, 2500});
        platform::TextBox beside(&besideWindow, platform::TwipsRect{0, 0, 4000, 2500});
        underWindow.show();
        besideWindow.show();
        QVERIFY(QTest::qWaitForWindowExposed(&underWindow));
        const auto view = [](platform::TextBox& box) {
            return static_cast<QPlainTextEdit*>(box.Widget())->toPlainText();
        };
        const auto write = [&](int from, int to) {
            for (int i = from; i < to; ++i)
                for (platform::TextBox* box : {&under, &beside})
                    box->AppendLine(QStringLiteral("line %1").arg(i));
        };
        write(0, before);
        {
            const platform::PaintingPausedUnder paused(cover);
            QVERIFY(!underWindow.updatesEnabled());
            QVERIFY(besideWindow.updatesEnabled());
            write(before, before + during / 2);
            if (setText)
                for (platform::TextBox* box : {&under, &beside})
                    box->setText(box->Text() + QStringLiteral("set\r\n"));
            write(before + during / 2, before + during);
            QCOMPARE(under.Text(), beside.Text());
        }
        QCOMPARE(under.Text(), beside.Text());
        QCOMPARE(view(under), view(beside));
        QVERIFY(view(under).endsWith(QStringLiteral("line %1\n").arg(before + during - 1)));
    }

    void boundWindowIsTopmost() {
        testsupport::WindowManager wm;
        if (!wm.Running())
            QSKIP("openbox did not start");
        auto b = recordedSurface();
        QVERIFY(b);
        testsupport::XPainter x;
        QTRY_VERIFY(x.NetWmState(b->form.Widget()->winId()).contains("_NET_WM_STATE_ABOVE"));
    }
};

QUORREL_TEST_MAIN(PlatformTest)
#include "test_platform.moc"
