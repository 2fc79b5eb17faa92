#include "gpu/GpuTest.h"

#include "gpu/PixelHash.h"
#include "gpu/Renderer.h"
#include "platform/GlWindow.h"
#include "run/RunPlan.h"

#include <QElapsedTimer>
#include <QFont>
#include <QFontMetrics>
#include <QJsonArray>
#include <QPainter>
#include <cmath>
#include <deque>

namespace gpu {

namespace {

QJsonValue optional(const std::optional<double>& v) {
    return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}

// The progress line as an image: green on black, like the test window's
// captions.
QImage progressLine(const QString& text) {
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(18);
    font.setBold(true);
    const QFontMetrics metrics(font);
    QImage image(metrics.horizontalAdvance(text) + 16, metrics.height() + 8,
                 QImage::Format_RGBA8888);
    image.fill(Qt::black);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(QColor(0, 255, 0));
    painter.drawText(8, 4 + metrics.ascent(), text);
    return image;
}

} // namespace

QString GpuTest::ProgressText(const GpuResult& result, double seconds, const QString& notes) {
    QStringList parts;
    parts << QStringLiteral("Frame %1").arg(result.frames)
          << (result.mismatches == 1 ? QStringLiteral("1 mismatch")
                                     : QStringLiteral("%1 mismatches").arg(result.mismatches))
          << QStringLiteral("%1 of %2").arg(run::ClockText(result.seconds), run::ClockText(std::ceil(seconds)));
    if (!notes.isEmpty())
        parts << notes;
    parts << QStringLiteral("Esc stops");
    return parts.join(QStringLiteral(" \u00b7 "));
}

QJsonObject GpuResult::ToJson() const {
    QJsonArray list;
    for (const Mismatch& m : kept)
        list.append(QJsonObject{{QStringLiteral("frame"), static_cast<double>(m.frame)},
                                {QStringLiteral("x"), m.x},
                                {QStringLiteral("y"), m.y},
                                {QStringLiteral("xor"), static_cast<double>(m.difference)},
                                {QStringLiteral("seconds"), m.seconds}});
    return QJsonObject{
        {QStringLiteral("renderer"), renderer},
        {QStringLiteral("driver"), driver},
        {QStringLiteral("width"), width},
        {QStringLiteral("height"), height},
        {QStringLiteral("load"), load},
        {QStringLiteral("seconds"), seconds},
        {QStringLiteral("frames"), static_cast<double>(frames)},
        {QStringLiteral("pixels_compared"), static_cast<double>(pixelsCompared)},
        {QStringLiteral("mismatches"), static_cast<double>(mismatches)},
        {QStringLiteral("first_mismatch_seconds"), optional(firstMismatchSeconds)},
        {QStringLiteral("rates"),
         QJsonObject{{QStringLiteral("render_pixels_per_second"), optional(renderRate)},
                     {QStringLiteral("readback_pixels_per_second"), optional(readbackRate)},
                     {QStringLiteral("compare_pixels_per_second"), optional(compareRate)},
                     {QStringLiteral("checked_pixels_per_second"), optional(checkedRate)}}},
        {QStringLiteral("mismatch_list"), list},
    };
}

QStringList GpuResult::SummaryLines() const {
    QStringList lines;
    lines << QStringLiteral("GPU test on %1, OpenGL %2").arg(renderer, driver)
          << QStringLiteral("%1 frames of %2 x %3, %4 pixels compared, %5 mismatches in %6 s")
                 .arg(frames)
                 .arg(width)
                 .arg(height)
                 .arg(pixelsCompared)
                 .arg(mismatches)
                 .arg(seconds, 0, 'f', 1);
    if (!kept.empty()) {
        const Mismatch& m = kept.front();
        lines << QStringLiteral("First mismatch at %1 s: frame %2, x %3, y %4, XOR 0x%5")
                     .arg(m.seconds, 0, 'f', 2)
                     .arg(m.frame)
                     .arg(m.x)
                     .arg(m.y)
                     .arg(m.difference, 8, 16, QLatin1Char('0'));
    }
    return lines;
}

int GpuResult::ExitStatus() const {
    if (mismatches > 0)
        return 1;
    if (frames == 0 || stopped)
        return 2;
    return 0;
}

StageRates MeasureStages(Renderer& renderer, int load, double secondsPerStage) {
    const QSize size = renderer.Size();
    const double pixels = double(size.width()) * size.height();
    const auto rate = [&](const std::function<void(int)>& step) {
        QElapsedTimer clock;
        clock.start();
        int n = 0;
        do
            step(n++);
        while (n < 3 || clock.nsecsElapsed() < qint64(secondsPerStage * 1e9));
        return n * pixels / (double(clock.nsecsElapsed()) * 1e-9);
    };
    StageRates r;
    r.render = rate([&](int n) {
        renderer.Draw(FrameSeed(std::uint64_t(n)), load);
        renderer.Finish();
    });
    r.readback = rate([&](int n) {
        const int slot = n % renderer.Buffers();
        renderer.StartReadback(slot);
        renderer.MapReadback(slot);
        renderer.UnmapReadback(slot);
    });
    // A right frame made on the CPU: what the GPU drew here is not checked,
    // so no frame of it may stand for a checked one.
    std::vector<std::uint32_t> frame(std::size_t(size.width()) * size.height());
    const std::uint32_t seed = FrameSeed(0);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            frame[std::size_t(y) * size.width() + x] = PixelHash(x, y, seed);
    r.compare = rate([&](int) {
        CompareFrame(frame.data(), size.width(), size.height(), seed,
                     [](int, int, std::uint32_t) {});
    });
    return r;
}

GpuTest::GpuTest(platform::GlWindow& window, GpuSettings settings)
    : window_(window), settings_(settings) {}

GpuTest::~GpuTest() = default;

void GpuTest::AfterDraw(std::uint64_t, Renderer&) {}

GpuResult GpuTest::Run(const Progress& progress) {
    window_.MakeCurrent();
    const QSize size = window_.PixelSize();
    Renderer renderer(size, settings_.readbackBuffers);
    const int buffers = renderer.Buffers();

    GpuResult result;
    result.renderer = Renderer::RendererString();
    result.driver = Renderer::DriverString();
    result.width = size.width();
    result.height = size.height();
    result.load = settings_.load;
    const auto pixels = static_cast<std::uint64_t>(size.width()) * size.height();

    const StageRates stages = MeasureStages(renderer, settings_.load, 0.1);
    result.renderRate = stages.render;
    result.readbackRate = stages.readback;
    result.compareRate = stages.compare;

    QElapsedTimer clock;
    clock.start();
    qint64 lastPresent = -1'000'000;

    struct Pending {
        std::uint64_t frame;
        double seconds;
    };
    std::deque<Pending> pending;

    // Maps the oldest frame in flight and compares it with the formula.
    auto check = [&] {
        const Pending p = pending.front();
        pending.pop_front();
        const int slot = static_cast<int>(p.frame % static_cast<std::uint64_t>(buffers));
        const std::uint32_t* data = renderer.MapReadback(slot);
        const std::uint64_t found =
            CompareFrame(data, size.width(), size.height(), FrameSeed(p.frame),
                         [&](int x, int y, std::uint32_t difference) {
                             if (result.kept.size() < GpuResult::kMismatchesKept)
                                 result.kept.push_back(
                                     {p.frame, x, size.height() - 1 - y, difference, p.seconds});
                         });
        renderer.UnmapReadback(slot);
        if (found > 0) {
            if (!result.firstMismatchSeconds)
                result.firstMismatchSeconds = p.seconds;
            const auto second = static_cast<std::size_t>(p.seconds);
            if (result.perSecond.size() <= second)
                result.perSecond.resize(second + 1);
            result.perSecond[second] += found;
        }
        result.mismatches += found;
        result.frames += 1;
        result.pixelsCompared += pixels;
    };

    for (std::uint64_t frame = 0;; ++frame) {
        if (window_.PollStop() || (settings_.stopRequested && settings_.stopRequested())) {
            result.stopped = true;
            break;
        }
        const double now = static_cast<double>(clock.nsecsElapsed()) * 1e-9;
        if (now >= settings_.seconds || (settings_.frameLimit && frame >= *settings_.frameLimit))
            break;
        window_.MakeCurrent();
        const int slot = static_cast<int>(frame % static_cast<std::uint64_t>(buffers));
        renderer.Draw(FrameSeed(frame), settings_.load);
        AfterDraw(frame, renderer);
        // While this frame is drawn, the oldest one in flight is compared.
        while (static_cast<int>(pending.size()) >= buffers - 1)
            check();
        renderer.StartReadback(slot);
        pending.push_back({frame, now});
        // The user sees the frames, about ten times a second: showing every
        // one would cost more than drawing it.
        if (clock.elapsed() - lastPresent >= 100) {
            lastPresent = clock.elapsed();
            renderer.Present(window_.DefaultFramebuffer(), window_.PixelSize(),
                             progressLine(ProgressText(result, settings_.seconds,
                                                       notes_ ? notes_() : QString())));
            window_.SwapBuffers();
        }
        result.seconds = static_cast<double>(clock.nsecsElapsed()) * 1e-9;
        if (progress)
            progress(result);
    }
    // Frames already drawn are checked too.
    window_.MakeCurrent();
    while (!pending.empty())
        check();
    result.seconds = static_cast<double>(clock.nsecsElapsed()) * 1e-9;

    if (result.seconds > 0)
        result.checkedRate = static_cast<double>(result.pixelsCompared) / result.seconds;
    return result;
}

} // namespace gpu
