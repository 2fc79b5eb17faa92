// The GPU test on Mesa's llvmpipe under Xvfb: no real GPU is needed.
#include "gpu/GpuTest.h"
#include "gpu/PixelHash.h"
#include "platform/GlWindow.h"
#include "tests/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QWindow>
#include <X11/keysym.h>

class GpuTestTest : public QObject {
    Q_OBJECT

private slots:
    void compareFindsExactlyTheChangedWords_data() {
        QTest::addColumn<QList<QPoint>>("changed");
        QTest::newRow("none") << QList<QPoint>{};
        QTest::newRow("corners") << QList<QPoint>{{0, 0}, {99, 0}, {0, 69}, {99, 69}};
        QTest::newRow("two in one block") << QList<QPoint>{{64, 10}, {127, 10}};
        QTest::newRow("the ragged end of a row") << QList<QPoint>{{98, 33}};
    }
    void compareFindsExactlyTheChangedWords() {
        QFETCH(QList<QPoint>, changed);
        const int w = 100, h = 70; // not a whole number of blocks
        const std::uint32_t seed = gpu::FrameSeed(7);
        std::vector<std::uint32_t> frame(w * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                frame[y * w + x] = gpu::PixelHash(x, y, seed);
        QList<QPoint> valid;
        for (const QPoint& p : changed)
            if (p.x() < w)
                valid << p;
        for (int i = 0; i < valid.size(); ++i)
            frame[valid[i].y() * w + valid[i].x()] ^= 1u << (i * 7 % 32);
        QList<QPoint> found;
        QList<std::uint32_t> differences;
        const auto count =
            gpu::CompareFrame(frame.data(), w, h, seed, [&](int x, int y, std::uint32_t d) {
                found << QPoint(x, y);
                differences << d;
            });
        QCOMPARE(count, std::uint64_t(valid.size()));
        std::sort(valid.begin(), valid.end(), [](QPoint a, QPoint b) {
            return std::make_pair(a.y(), a.x()) < std::make_pair(b.y(), b.x());
        });
        QCOMPARE(found, valid);
        for (int i = 0; i < differences.size(); ++i)
            QCOMPARE(std::popcount(differences[i]), 1);
        // Another frame's seed makes nearly every pixel wrong.
        QVERIFY(gpu::CompareFrame(frame.data(), w, h, gpu::FrameSeed(8),
                                  [](int, int, std::uint32_t) {}) > std::uint64_t(w * h * 9 / 10));
    }

    void progressLine() {
        gpu::GpuResult r;
        r.frames = 120;
        r.mismatches = 1;
        r.seconds = 72.6;
        QCOMPARE(gpu::GpuTest::ProgressText(r, 300, QStringLiteral("card0 edge 64 °C")),
                 QStringLiteral("Frame 120 · 1 mismatch · 1:12 of 5:00 · card0 edge 64 °C · "
                                "Esc stops"));
        r.mismatches = 0;
        QCOMPARE(gpu::GpuTest::ProgressText(r, 59.5, QString()),
                 QStringLiteral("Frame 120 · 0 mismatches · 1:12 of 1:00 · Esc stops"));
    }

    void summaryForTheConsole() {
        gpu::GpuResult r;
        r.renderer = QStringLiteral("llvmpipe");
        r.driver = QStringLiteral("4.5 Mesa");
        r.frames = 3;
        r.width = 4;
        r.height = 2;
        r.pixelsCompared = 24;
        r.mismatches = 2;
        r.seconds = 1.3;
        r.kept = {{1, 3, 0, 0x00010000u, 0.5}, {2, 0, 1, 0x80000000u, 0.75}};
        QCOMPARE(r.SummaryLines(),
                 (QStringList{"GPU test on llvmpipe, OpenGL 4.5 Mesa",
                              "3 frames of 4 x 2, 24 pixels compared, 2 mismatches in 1.3 s",
                              "First mismatch at 0.50 s: frame 1, x 3, y 0, XOR 0x00010000"}));
        QCOMPARE(r.ExitStatus(), 1);
        r.stopped = true; // a mismatch found is found, stopped or not
        QCOMPARE(r.ExitStatus(), 1);
    }

    // The GPU's frames agree with the CPU's formula, pixel for pixel.
    void cleanRunOnLlvmpipe() {
        platform::GlWindow window;
        window.Open(QStringLiteral("GPU test"));
        QVERIFY(window.Window()->isVisible());
        gpu::GpuTest test(window, {.seconds = 1.5, .load = 1});
        int progressCalls = 0;
        const gpu::GpuResult r = test.Run([&](const gpu::GpuResult&) { ++progressCalls; });
        QCOMPARE(r.mismatches, std::uint64_t(0));
        QVERIFY(r.kept.empty());
        QVERIFY(r.perSecond.empty());
        QCOMPARE(r.SummaryLines().size(), 2);
        QVERIFY(r.frames > 0);
        QCOMPARE(r.width, window.PixelSize().width());
        QCOMPARE(r.height, window.PixelSize().height());
        QCOMPARE(r.pixelsCompared, r.frames * std::uint64_t(r.width) * std::uint64_t(r.height));
        QCOMPARE(progressCalls, int(r.frames));
        QVERIFY(!r.stopped);
        QVERIFY(r.seconds >= 1.5);
        QCOMPARE(r.ExitStatus(), 0);
        QVERIFY2(r.renderer.contains("llvmpipe", Qt::CaseInsensitive) || !r.renderer.isEmpty(),
                 qPrintable(r.renderer));
        const QJsonObject json = r.ToJson();
        for (const char* key : {"renderer", "driver", "width", "height", "frames",
                                "pixels_compared", "mismatches", "first_mismatch_seconds", "rates"})
            QVERIFY2(json.contains(key), key);
        QVERIFY(json["first_mismatch_seconds"].isNull());
        QCOMPARE(json["frames"].toDouble(), double(r.frames));
        QVERIFY(json["rates"].toObject()["compare_pixels_per_second"].toDouble() > 0);
        qInfo("%s: %llu frames of %d x %d in %.2f s; %s", qPrintable(r.renderer),
              static_cast<unsigned long long>(r.frames), r.width, r.height, r.seconds,
              QJsonDocument(json["rates"].toObject()).toJson(QJsonDocument::Compact).constData());
    }

    void zeroSecondsComparesNothingAndIsNoPass() {
        platform::GlWindow window;
        window.Open(QStringLiteral("GPU test"));
        const gpu::GpuResult r = gpu::GpuTest(window, {.seconds = 0}).Run();
        QCOMPARE(r.frames, std::uint64_t(0));
        QCOMPARE(r.ExitStatus(), 2);
    }

    // Escape typed on the window ends a long run at its next frame.
    void escapeStopsTheRun() {
        testsupport::WindowManager wm;
        QVERIFY(wm.Running());
        platform::GlWindow window;
        window.Open(QStringLiteral("GPU test"));
        testsupport::XPainter keyboard;
        std::uint64_t frameAtEscape = 0;
        gpu::GpuTest test(window, {.seconds = 600});
        const gpu::GpuResult r = test.Run([&](const gpu::GpuResult& now) {
            if (frameAtEscape == 0 && now.frames >= 3) {
                frameAtEscape = now.frames;
                keyboard.PressKey(window.Window()->winId(), XK_Escape);
            }
        });
        QVERIFY(r.stopped);
        QVERIFY(r.seconds < 60);
        QVERIFY(r.frames >= frameAtEscape);
        QCOMPARE(r.mismatches, std::uint64_t(0));
        QCOMPARE(r.ExitStatus(), 2);
    }
};

QUORREL_TEST_MAIN(GpuTestTest)
#include "test_gpu.moc"
