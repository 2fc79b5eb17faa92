// The GPU test on Mesa's llvmpipe under Xvfb: no real GPU is needed.
#include "gpu/GpuInstrument.h"
#include "gpu/GpuTest.h"
#include "gpu/PixelHash.h"
#include "gpu/Renderer.h"
#include "platform/Error.h"
#include "platform/GlFunctions.h"
#include "platform/GlWindow.h"
#include "run/RunPlan.h"
#include "run/Runner.h"
#include "run/StopSource.h"
#include "tests/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>
#include <QWindow>
#include <X11/keysym.h>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

namespace {

// A pixel of a pass checked on the card, spoiled between its drawing and its
// check: its framebuffer place (y up) and the bits flipped.
struct Spoil {
    std::uint64_t frame;
    int pass;
    int x, y;
    std::uint32_t bits;
};

class SpoiledGpuTest : public gpu::GpuTest {
public:
    SpoiledGpuTest(platform::GlWindow& window, gpu::GpuSettings settings, std::vector<Spoil> spoils)
        : GpuTest(window, std::move(settings)), spoils_(std::move(spoils)) {}

protected:
    void AfterPassDraw(std::uint64_t frame, int pass, gpu::Renderer& renderer) override {
        for (const Spoil& s : spoils_)
            if (s.frame == frame && s.pass == pass)
                renderer.Overwrite(
                    s.x, s.y,
                    gpu::PixelValue(s.x, s.y, gpu::PassSeed(frame, pass), renderer.Rounds()) ^
                        s.bits);
    }

private:
    std::vector<Spoil> spoils_;
};

// Draws one pass of 64 x 48 with the shader at the rounds, checks it on the
// card and reads it back; returns the card's count of wrong pixels and the
// words.
struct DrawnPass {
    std::uint64_t wrongOnCard = 0;
    std::vector<std::uint32_t> words;
};
// words: the check reads the target as words where the context can (and it
// must then do so), or unpacks its colour.
DrawnPass drawAndCheck(std::uint32_t seed, std::uint32_t rounds, const char* shader = nullptr,
                       bool words = true) {
    const QSize size(64, 48);
    gpu::Renderer renderer(size, 2, 3, shader, nullptr, words);
    [&] {
        QCOMPARE(renderer.ChecksWords(), words && platform::CurrentGl()->glTextureView != nullptr);
    }();
    renderer.SetRounds(rounds);
    renderer.Use(0);
    renderer.Draw(seed);
    renderer.BeginCheck(seed);
    DrawnPass d;
    d.wrongOnCard = renderer.CheckResult(0);
    const std::uint32_t* data = renderer.ReadTarget(0);
    d.words.assign(data, data + size.width() * size.height());
    renderer.EndReadTarget();
    return d;
}

// The exit status the program gives a GPU run that ended with the result:
// the runner's rule over what the GPU instrument makes of it.
class EndedGpuRun : public gpu::GpuInstrument {
public:
    explicit EndedGpuRun(gpu::GpuResult result) : GpuInstrument({}), result_(std::move(result)) {}
    std::optional<QString> Refusal() override { return std::nullopt; }
    void Run(run::RunContext&) override { Take(result_); }

private:
    gpu::GpuResult result_;
};
// What the program makes of a GPU run that ended with the result: its exit
// status, its report's verdict, the console's closing lines (after the
// summary) and the main window's score panel.
struct Ended {
    int status = -1;
    QString verdict;
    QStringList closing;
    QString panel;
    bool chartStopped = false;
};
Ended endOf(const gpu::GpuResult& result) {
    EndedGpuRun instrument(result);
    run::RunSettings settings;
    settings.instrument = QStringLiteral("gpu");
    settings.line = [](const QString&) {};
    settings.progress = [](const QString&) {};
    settings.failure = [](const QString&) {};
    settings.sensors = false;
    settings.keep = false;
    run::Runner runner(instrument, settings);
    Ended ended;
    ended.status = run::ExitStatus(runner.Run());
    ended.verdict = runner.Report()[QStringLiteral("verdict")].toString();
    ended.closing = instrument.Summary().mid(result.SummaryLines().size());
    ended.panel = run::ScoreCaption(runner.Found(), static_cast<std::int64_t>(result.mismatches));
    ended.chartStopped = instrument.Record().stoppedReason.has_value();
    // A stop on the run's own window asks the whole program; the next case
    // starts afresh.
    run::stop::ClearUserRequest();
    return ended;
}
int exitStatusOf(const gpu::GpuResult& result) {
    return endOf(result).status;
}

// A draw shader with one change to the right one.
QByteArray wrongShader(const QString& from, const QString& to) {
    QString source = QString::fromLatin1(gpu::kFragmentShader);
    const qsizetype at = source.indexOf(from);
    if (at < 0)
        return {};
    return source.replace(at, from.size(), to).toLatin1();
}

} // namespace

Q_DECLARE_METATYPE(std::vector<Spoil>)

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
        // Shared among the cores, the same pixels in the same order; at most
        // the number asked for are given, all are counted.
        QList<QPoint> foundOnAllCores;
        QCOMPARE(gpu::CompareFrameOnAllCores(
                     frame.data(), w, h, seed, 0,
                     [&](int x, int y, std::uint32_t) { foundOnAllCores << QPoint(x, y); }, 100),
                 count);
        QCOMPARE(foundOnAllCores, found);
        foundOnAllCores.clear();
        QCOMPARE(gpu::CompareFrameOnAllCores(
                     frame.data(), w, h, seed, 0,
                     [&](int x, int y, std::uint32_t) { foundOnAllCores << QPoint(x, y); }, 1),
                 count);
        QCOMPARE(foundOnAllCores, found.mid(0, 1));
        // Another frame's seed makes nearly every pixel wrong.
        QVERIFY(gpu::CompareFrame(frame.data(), w, h, gpu::FrameSeed(8),
                                  [](int, int, std::uint32_t) {}) > std::uint64_t(w * h * 9 / 10));
    }

    // The chain's value, the same on the CPU and the card at every
    // intensity; the words are worked out apart from the program.
    void intensityTable_data() {
        QTest::addColumn<std::uint32_t>("rounds");
        QTest::addColumn<std::uint32_t>("atOrigin");  // x 0, y 0, frame 0
        QTest::addColumn<std::uint32_t>("elsewhere"); // x 17, y 5, frame 3
        QTest::newRow("no rounds") << 0u << 0x982cd3f5u << 0x73a5ad85u;
        QTest::newRow("1 round") << 1u << 0xed14d88au << 0x64b73adau;
        QTest::newRow("8 rounds") << 8u << 0xcf108435u << 0x635992c5u;
        QTest::newRow("64 rounds") << 64u << 0x424c09f5u << 0xa8d5cb85u;
    }
    void intensityTable() {
        QFETCH(std::uint32_t, rounds);
        QFETCH(std::uint32_t, atOrigin);
        QFETCH(std::uint32_t, elsewhere);
        QCOMPARE(gpu::PixelValue(0, 0, gpu::FrameSeed(0), rounds), atOrigin);
        QCOMPARE(gpu::PixelValue(17, 5, gpu::FrameSeed(3), rounds), elsewhere);
        // The check route takes the right words back, and no word one bit off.
        const gpu::ChainMap chain = gpu::ComposeChain(rounds);
        QVERIFY(gpu::CheckRoute(atOrigin, 0, 0, gpu::FrameSeed(0), chain));
        QVERIFY(gpu::CheckRoute(elsewhere, 17, 5, gpu::FrameSeed(3), chain));
        for (int bit = 0; bit < 32; ++bit)
            QVERIFY(!gpu::CheckRoute(elsewhere ^ (1u << bit), 17, 5, gpu::FrameSeed(3), chain));

        platform::GlWindow window;
        window.Open(QStringLiteral("GPU test"));
        const DrawnPass d = drawAndCheck(gpu::FrameSeed(3), rounds);
        QCOMPARE(d.words[5 * 64 + 17], elsewhere);
        QCOMPARE(d.wrongOnCard, std::uint64_t(0));
        QCOMPARE(drawAndCheck(gpu::FrameSeed(3), rounds, nullptr, false).wrongOnCard,
                 std::uint64_t(0));
        const auto none = [](int, int, std::uint32_t) {};
        QCOMPARE(gpu::CompareFrame(d.words.data(), 64, 48, gpu::FrameSeed(3), rounds, none),
                 std::uint64_t(0));
        QCOMPARE(
            gpu::CompareFrameOnAllCores(d.words.data(), 64, 48, gpu::FrameSeed(3), rounds, none, 0),
            std::uint64_t(0));
        // One round more or less is another value nearly everywhere.
        QVERIFY(gpu::CompareFrame(d.words.data(), 64, 48, gpu::FrameSeed(3), rounds + 1, none) >
                std::uint64_t(64 * 48 * 9 / 10));
    }

    // A drawing that is wrong is found wrong by the card's check, at the
    // same pixels as on the CPU: the check cannot pass everything.
    void checkRouteDisagreesWithAWrongDraw_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<int>("wrong"); // of the 64 x 48 pixels
        QTest::newRow("one round short") << "i < rounds"
                                         << "i + 1u < rounds" << 64 * 48;
        QTest::newRow("a multiplier of the hash") << "h *= 0x846CA68Bu"
                                                  << "h *= 0x846CA68Du" << 64 * 48;
        QTest::newRow("one column a bit off")
            << "colour = vec4("
            << "h ^= uint(gl_FragCoord.x) == 9u ? 0x100u : 0u; colour = vec4(" << 48;
        QTest::newRow("one pixel's top bit")
            << "colour = vec4("
            << "h ^= uint(gl_FragCoord.x) == 63u && uint(gl_FragCoord.y) == 47u ? 0x80000000u "
               ": 0u; colour = vec4("
            << 1;
    }
    void checkRouteDisagreesWithAWrongDraw() {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(int, wrong);
        const QByteArray shader = wrongShader(from, to);
        QVERIFY(!shader.isEmpty());
        platform::GlWindow window;
        window.Open(QStringLiteral("GPU test"));
        const std::uint32_t seed = gpu::FrameSeed(11);
        // Both routes of the check: the target read as words, and unpacked.
        for (const bool words : {true, false}) {
            const DrawnPass d = drawAndCheck(seed, 8, shader.constData(), words);
            const auto count =
                gpu::CompareFrame(d.words.data(), 64, 48, seed, 8, [](int, int, std::uint32_t) {});
            QCOMPARE(count, std::uint64_t(wrong));
            QCOMPARE(d.wrongOnCard, std::uint64_t(wrong));
        }
    }

    // Pixels spoiled in a pass that only the card checks are found, each at
    // its frame, pass and place with its bits, and nothing else is.
    void mismatchInGpuCheckedPassFoundAtItsPlace_data() {
        QTest::addColumn<std::vector<Spoil>>("spoils");
        QTest::newRow("first pass, a corner") << std::vector<Spoil>{{0, 0, 0, 0, 0xFFFFFFFFu}};
        QTest::newRow("last pass of a later frame")
            << std::vector<Spoil>{{2, 2, 40, 30, 0x00000100u}};
        QTest::newRow("two in one pass")
            << std::vector<Spoil>{{1, 1, 3, 4, 0x80000000u}, {1, 1, 70, 60, 0x00000001u}};
    }
    void mismatchInGpuCheckedPassFoundAtItsPlace() {
        QFETCH(std::vector<Spoil>, spoils);
        platform::GlWindow window;
        window.Open(QStringLiteral("GPU test"));
        SpoiledGpuTest test(window, {.seconds = 60, .load = 3, .frameLimit = 4, .intensity = 8},
                            spoils);
        const gpu::GpuResult r = test.Run();
        QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
        QCOMPARE(r.frames, std::uint64_t(4));
        QCOMPARE(r.passes, std::uint64_t(12));
        const auto pixels = std::uint64_t(r.width) * std::uint64_t(r.height);
        QCOMPARE(r.pixelsCheckedGpu, 12 * pixels);
        QCOMPARE(r.pixelsCheckedCpu, 4 * pixels);
        QCOMPARE(r.pixelsDrawn, r.pixelsCheckedCpu + r.pixelsCheckedGpu);
        QCOMPARE(r.mismatches, std::uint64_t(spoils.size()));
        QCOMPARE(r.unlocated, std::uint64_t(0));
        // The planted places were counted by the card, told apart on the
        // read-back and never taken for mismatches.
        QVERIFY(r.planted >= 2 * r.passes && r.planted <= 6 * r.passes);
        QCOMPARE(r.checkLost, std::uint64_t(0));
        QCOMPARE(r.kept.size(), spoils.size());
        std::set<std::tuple<std::uint64_t, int, int, int, std::uint32_t>> expected, found;
        for (const Spoil& s : spoils)
            expected.insert({s.frame, s.pass, s.x, r.height - 1 - s.y, s.bits});
        for (const gpu::Mismatch& m : r.kept)
            found.insert({m.frame, m.pass, m.x, m.y, m.difference});
        QCOMPARE(found, expected);
        QCOMPARE(exitStatusOf(r), 1);
        const QJsonObject json = r.ToJson();
        QCOMPARE(json["pixels_drawn"].toDouble(), double(r.pixelsDrawn));
        QCOMPARE(json["mismatch_list"].toArray().first().toObject()["checked"].toString(),
                 QStringLiteral("gpu"));
    }

    // Guards against a zero from the card's check standing for "every pixel
    // right": a check that never ran, or ran over part of the frame, counts
    // fewer than the places planted in it, which is a finding, whatever it
    // missed (here a spoiled pixel that the dead check never sees).
    void checkOnCardThatDidNotRun_data() {
        QTest::addColumn<QByteArray>("checkShader"); // empty: the program's own
        QTest::addColumn<int>("lost"); // passes whose check was lost; -1: some, not known which
        QTest::addColumn<std::vector<Spoil>>("spoils");
        QTest::addColumn<quint64>("mismatches");
        QTest::addColumn<int>("exitStatus");
        const std::vector<Spoil> one{{1, 1, 3, 4, 0x80000000u}};
        const QString real = QString::fromLatin1(gpu::kCheckShader);
        QTest::newRow("the check that runs") << QByteArray() << 0 << one << quint64(1) << 1;
        QTest::newRow("the check that runs, nothing wrong")
            << QByteArray() << 0 << std::vector<Spoil>{} << quint64(0) << 0;
        QTest::newRow("a check that discards every fragment")
            << QByteArray("#version 330 core\nout vec4 colour;\nvoid main() { discard; }\n") << 12
            << one << quint64(0) << 1;
        QTest::newRow("a check that skips the frame's right half")
            << QString(real)
                   .replace(QStringLiteral("if (h == start)"),
                            QStringLiteral("if (h == start || 2 * p.x >= textureSize(drawn, 0).x)"))
                   .toLatin1()
            << -1 << std::vector<Spoil>{} << quint64(0) << 1;
    }
    void checkOnCardThatDidNotRun() {
        QFETCH(QByteArray, checkShader);
        QFETCH(int, lost);
        QFETCH(std::vector<Spoil>, spoils);
        QFETCH(quint64, mismatches);
        QFETCH(int, exitStatus);
        platform::GlWindow window;
        window.Open(QStringLiteral("GPU test"));
        gpu::GpuSettings settings{.seconds = 60, .load = 3, .frameLimit = 4, .intensity = 8};
        settings.checkShader = checkShader.isEmpty() ? nullptr : checkShader.constData();
        SpoiledGpuTest test(window, settings, spoils);
        const gpu::GpuResult r = test.Run();
        QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
        QCOMPARE(r.passes, std::uint64_t(12));
        QVERIFY(r.planted >= 2 * r.passes && r.planted <= 6 * r.passes);
        if (lost >= 0)
            QCOMPARE(r.checkLost, std::uint64_t(lost));
        else
            QVERIFY(r.checkLost > 0 && r.checkLost <= r.passes);
        QCOMPARE(r.mismatches, mismatches);
        QCOMPARE(r.unlocated, std::uint64_t(0));
        QCOMPARE(exitStatusOf(r), exitStatus);
        const QJsonObject json = r.ToJson();
        QCOMPARE(json["check_lost"].toDouble(), double(r.checkLost));
        QCOMPARE(json["planted_mismatches"].toDouble(), double(r.planted));
        QCOMPARE(json["first_check_lost_seconds"].isNull(), r.checkLost == 0);
        const QString line = QStringLiteral("%1 of 12 passes checked on the card counted fewer "
                                            "wrong pixels than were planted in them: the card's "
                                            "check did not cover every pixel.")
                                 .arg(r.checkLost);
        QCOMPARE(r.SummaryLines().contains(line), r.checkLost > 0);
    }

    // A card that stops answering ends the run as a finding, at its
    // deadline, with what was counted before kept; a wait that fails ends
    // it with no conclusion and the counts kept; a stop asked for while the
    // card hangs ends it at once.
    void cardThatStopsAnswering_data() {
        QTest::addColumn<QString>("answer"); // what the driver answers once it fails
        QTest::addColumn<bool>("stop");      // a stop is asked for while it fails
        QTest::addColumn<QString>("faultKey");
        QTest::addColumn<bool>("stopped");
        QTest::addColumn<bool>("error");
        QTest::addColumn<int>("exitStatus");
        QTest::newRow("a fence that never signals")
            << "timeout" << false << "hang" << false << false << 1;
        QTest::newRow("a reset") << "reset" << false << "reset" << false << false << 1;
        QTest::newRow("a wait that fails") << "failed" << false << "" << false << true << 2;
        QTest::newRow("stopped while hung") << "timeout" << true << "" << true << false << 2;
        // A wait that comes back seconds after its slice: the process did not
        // run (stopped and continued, or starved), and the card is not blamed.
        QTest::newRow("a wait the process slept through")
            << "late" << true << "" << true << false << 2;
    }
    void cardThatStopsAnswering() {
        QFETCH(QString, answer);
        QFETCH(bool, stop);
        QFETCH(QString, faultKey);
        QFETCH(bool, stopped);
        QFETCH(bool, error);
        QFETCH(int, exitStatus);
        platform::GlWindow window;
        window.Open(QStringLiteral("GPU test"));
        std::atomic<bool> failing = false;
        std::atomic<int> unanswered = 0;
        gpu::GpuSettings settings{.seconds = 60, .load = 2, .intensity = 4};
        settings.deadlineSeconds = answer == "late" ? 2 : 0.5;
        settings.clientWait = [&](void* fence, std::uint64_t timeoutNs) -> unsigned {
            if (!failing || answer == "reset")
                return window.Gl().glClientWaitSync(static_cast<GLsync>(fence),
                                                    GL_SYNC_FLUSH_COMMANDS_BIT, timeoutNs);
            ++unanswered;
            if (answer == "late") {
                std::this_thread::sleep_for(std::chrono::seconds(4));
                return window.Gl().glClientWaitSync(static_cast<GLsync>(fence),
                                                    GL_SYNC_FLUSH_COMMANDS_BIT, timeoutNs);
            }
            if (answer == "failed")
                return GL_WAIT_FAILED;
            // A hung card answers no sooner than the timeout.
            std::this_thread::sleep_for(std::chrono::nanoseconds(timeoutNs));
            return GL_TIMEOUT_EXPIRED;
        };
        settings.resetStatus = [&]() -> unsigned {
            return failing && answer == "reset" ? 0x8253u : 0u; // guilty
        };
        settings.stopRequested = [&] { return stop && unanswered > (answer == "late" ? 0 : 2); };
        gpu::GpuTest test(window, settings);
        const gpu::GpuResult r = test.Run([&](const gpu::GpuResult& now) {
            if (now.frames >= 2)
                failing = true;
        });
        QCOMPARE(bool(r.fault), !faultKey.isEmpty());
        QCOMPARE(r.stopped, stopped);
        QCOMPARE(!r.error.isEmpty(), error);
        QCOMPARE(exitStatusOf(r), exitStatus);
        // What was counted before is kept.
        QVERIFY(r.frames >= 2);
        QVERIFY(r.passes >= 4);
        QCOMPARE(r.mismatches, std::uint64_t(0));
        QVERIFY(r.seconds < 30);
        const QJsonObject json = r.ToJson();
        for (const char* key : {"hang", "reset"})
            QCOMPARE(json[key].isObject(), faultKey == key);
        if (r.fault) {
            const QString line = r.SummaryLines().last();
            QVERIFY2(
                QRegularExpression(
                    QStringLiteral("^The graphics card stopped responding at \\d+\\.\\d s\\.$"))
                    .match(line)
                    .hasMatch(),
                qPrintable(line));
            QCOMPARE(line, r.fault->Line());
            QCOMPARE(json[faultKey].toObject()["seconds"].toDouble(), r.fault->seconds);
            QVERIFY(r.fault->seconds <= r.seconds);
        }
    }

    void softwareRenderers_data() {
        QTest::addColumn<QString>("renderer");
        QTest::addColumn<bool>("software");
        QTest::newRow("llvmpipe") << "llvmpipe (LLVM 15.0.6, 256 bits)" << true;
        QTest::newRow("softpipe") << "softpipe" << true;
        QTest::newRow("swrast") << "Mesa DRI swrast" << true;
        QTest::newRow("Software Rasterizer") << "Apple Software Renderer / Software Rasterizer"
                                             << true;
        QTest::newRow("SwiftShader") << "Google SwiftShader" << true;
        QTest::newRow("Microsoft Basic Render Driver")
            << "D3D12 (Microsoft Basic Render Driver)" << true;
        QTest::newRow("radeonsi") << "AMD Radeon RX 6800 (radeonsi, navi21, LLVM 15.0.6)" << false;
        QTest::newRow("nvidia") << "NVIDIA GeForce RTX 3060/PCIe/SSE2" << false;
        QTest::newRow("intel") << "Mesa Intel(R) UHD Graphics 620 (KBL GT2)" << false;
    }
    void softwareRenderers() {
        QFETCH(QString, renderer);
        QFETCH(bool, software);
        QCOMPARE(gpu::IsSoftwareRenderer(renderer), software);
    }

    // Guards against judging a throwaway context: the run itself reads the
    // renderer and vendor of the context it draws with, and without leave
    // refuses a software one before drawing anything.
    void softwareJudgedOnTheContextThatDraws() {
        platform::GlWindow window;
        window.Open(QStringLiteral("GPU test"));
        gpu::GpuSettings settings{.seconds = 1, .load = 1};
        settings.allowSoftware = false;
        gpu::GpuTest test(window, settings);
        const int error = testsupport::ErrorNumberOf([&] { test.Run(); });
        QCOMPARE(error, platform::err::GraphicsUnavailable);
        QCOMPARE(test.Result().frames, std::uint64_t(0));
        QVERIFY(test.Result().software.contains("llvmpipe", Qt::CaseInsensitive));
        settings.allowSoftware = true;
        const gpu::GpuResult r = gpu::GpuTest(window, settings).Run();
        QVERIFY(r.frames > 0);
        QCOMPARE(r.ToJson()["software"], QJsonValue(true));
        QVERIFY(!r.ToJson()["vendor"].toString().isEmpty());
    }

    // The GPU window's line: its counts through the one progress builder, a
    // length of 59.5 s shown whole.
    void progressLine() {
        gpu::GpuResult r;
        r.frames = 120;
        r.mismatches = 1;
        r.seconds = 72.6;
        QCOMPARE(run::ProgressLine(gpu::GpuTest::ProgressCounts(r, 300), {"card0 edge 64 °C"}),
                 QStringLiteral("Frame 120 · 1 mismatch · 1:12 of 5:00 · card0 edge 64 °C · "
                                "Esc stops"));
        r.mismatches = 0;
        QCOMPARE(run::ProgressLine(gpu::GpuTest::ProgressCounts(r, 59.5), {QString()}),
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
        QCOMPARE(exitStatusOf(r), 1);
        r.stopped = true; // a mismatch found is found, stopped or not
        QCOMPARE(exitStatusOf(r), 1);
    }

    // One verdict rule for the GPU run's end: what the console, the score
    // panel, the report and the exit status say, from what it compared and
    // how it ended.
    void endedRunConcludes_data() {
        QTest::addColumn<quint64>("frames");
        QTest::addColumn<quint64>("mismatches");
        QTest::addColumn<bool>("stopped");
        QTest::addColumn<bool>("hung");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<QStringList>("closing");
        QTest::addColumn<QString>("panel");
        const QString clean = "You have no artifacts...overclock some more!";
        const QString artifacts = "You have artifacts...lower your video settings";
        const QString user = "Test stopped by the user.";
        QTest::newRow("clean") << quint64(3) << quint64(0) << false << false << "" << 0 << "clean"
                               << QStringList{"", "Score is 0 QuorrelMarks", clean}
                               << "0 QuorrelMarks";
        QTest::newRow("mismatches")
            << quint64(3) << quint64(2) << false << false << "" << 1 << "artifacts"
            << QStringList{"", "Score is 2 QuorrelMarks", artifacts} << "2 QuorrelMarks";
        QTest::newRow("nothing compared") << quint64(0) << quint64(0) << false << false << "" << 2
                                          << "stopped" << QStringList{} << "Test stopped.";
        QTest::newRow("stopped clean") << quint64(3) << quint64(0) << true << false << "" << 2
                                       << "stopped" << QStringList{user} << "Test stopped.";
        // Errors found stand in the exit status and the report; the score
        // panel shows no total that the run did not measure to its end.
        QTest::newRow("stopped after mismatches")
            << quint64(3) << quint64(2) << true << false << "" << 1 << "artifacts"
            << QStringList{user} << "Test stopped.";
        QTest::newRow("card stopped responding")
            << quint64(3) << quint64(0) << false << true << "" << 1 << "artifacts"
            << QStringList{"", "Score is 0 QuorrelMarks", artifacts} << "0 QuorrelMarks";
        // Regression: a read-back that failed mid-run was followed by "You
        // have no artifacts...", a pass for a run that did not finish.
        QTest::newRow("read-back failed") << quint64(3) << quint64(0) << false << false
                                          << "glReadPixels failed" << 2 << "stopped"
                                          << QStringList{} << "Test stopped.";
        QTest::newRow("read-back failed after mismatches")
            << quint64(3) << quint64(2) << false << false << "glReadPixels failed" << 1
            << "artifacts" << QStringList{} << "Test stopped.";
    }
    void endedRunConcludes() {
        QFETCH(quint64, frames);
        QFETCH(quint64, mismatches);
        QFETCH(bool, stopped);
        QFETCH(bool, hung);
        QFETCH(QString, error);
        QFETCH(int, status);
        QFETCH(QString, verdict);
        QFETCH(QStringList, closing);
        QFETCH(QString, panel);
        gpu::GpuResult r;
        r.renderer = QStringLiteral("llvmpipe");
        r.frames = frames;
        r.passes = frames;
        r.mismatches = mismatches;
        r.seconds = 1.5;
        r.stopped = stopped;
        if (hung)
            r.fault = gpu::GpuFault{gpu::GpuFault::Kind::Hang, 1.2, {}};
        r.error = error;
        const Ended ended = endOf(r);
        QCOMPARE(ended.status, status);
        QCOMPARE(ended.verdict, verdict);
        QCOMPARE(ended.closing, closing);
        QCOMPARE(ended.panel, panel);
        // The chart's title says "stopped" for a run that did not go to its
        // end, as the panel does.
        QCOMPARE(ended.chartStopped, stopped || !error.isEmpty());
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
        QCOMPARE(r.SummaryLines().size(), 3);
        QVERIFY(r.SummaryLines()[2].startsWith(
            QStringLiteral("%1 passes checked on the card at intensity 0: ").arg(r.passes)));
        QVERIFY(r.frames > 0);
        // Every pass drawn was checked, the frames on the CPU and the load's
        // one pass per frame on the card.
        QCOMPARE(r.passes, r.frames);
        QCOMPARE(r.pixelsCheckedCpu, r.pixelsCompared);
        QCOMPARE(r.pixelsDrawn, r.pixelsCheckedCpu + r.pixelsCheckedGpu);
        QCOMPARE(r.pixelsCheckedGpu, r.pixelsCheckedCpu);
        QCOMPARE(r.width, window.PixelSize().width());
        QCOMPARE(r.height, window.PixelSize().height());
        QCOMPARE(r.pixelsCompared, r.frames * std::uint64_t(r.width) * std::uint64_t(r.height));
        QCOMPARE(progressCalls, int(r.frames));
        QVERIFY(!r.stopped);
        QVERIFY(r.seconds >= 1.5);
        QCOMPARE(exitStatusOf(r), 0);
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
        QCOMPARE(exitStatusOf(r), 2);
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
        QCOMPARE(exitStatusOf(r), 2);
    }
};

QUORREL_TEST_MAIN(GpuTestTest)
#include "test_gpu.moc"
