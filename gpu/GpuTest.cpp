/*
 * Draws images whose pixel values follow from a seed and a formula, and counts where the card's
 * result departs from it. Each turn of the loop in Run draws a group of passes that the card
 * checks itself, then one frame that goes through a ring of read-back slots and is compared on the
 * CPU some turns later. Both ways add to one GpuResult, which the progress callback sees as it
 * grows and which the JSON and the summary are made from. A target's check result must be taken
 * before the target is drawn on again, and a slot's frame compared before the slot is reused.
 */
#include "gpu/GpuTest.h"

#include "gpu/PixelHash.h"
#include "gpu/Renderer.h"
#include "platform/Error.h"
#include "platform/GlWindow.h"
#include "run/RunPlan.h"
#include "run/StopSource.h"

#include <QElapsedTimer>
#include <QFont>
#include <QFontMetrics>
#include <QJsonArray>
#include <QPainter>
#include <QRandomGenerator>
#include <algorithm>
#include <cmath>
#include <deque>
#include <random>

namespace gpu {

namespace {

// How many places each pass checked on the card plants, at least and at most:
// a count that varies from pass to pass, so a counter stuck at some value
// cannot pass for a check.
constexpr int kLeastPlanted = 2;
constexpr int kMostPlanted = 6;
// plant takes the smaller of its random count and the renderer's limit, so without this check a
// larger constant here would be cut down silently.
static_assert(kMostPlanted <= Renderer::kMostPlanted);

// Null keeps "did not happen" apart from a real 0, such as a first mismatch at 0 s.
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
    // The margins are 8 pixels left and right and 4 above and below. drawText takes the baseline,
    // hence the ascent added to the top margin below.
    QImage image(metrics.horizontalAdvance(text) + 16, metrics.height() + 8,
                 QImage::Format_RGBA8888);
    // A new QImage holds undefined pixels until it is filled.
    image.fill(Qt::black);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(QColor(0, 255, 0));
    painter.drawText(8, 4 + metrics.ascent(), text);
    return image;
}

} // namespace

// The frame number counts compared frames, not drawn ones, so it trails the drawing by the frames
// still in flight.
QString GpuTest::ProgressCounts(const GpuResult& result, double seconds) {
    run::Progress progress;
    progress.at = QStringLiteral("Frame %1").arg(result.frames);
    progress.errors = result.mismatches;
    progress.noun = run::kMismatches;
    progress.elapsed = result.seconds;
    progress.length = seconds;
    return run::ProgressWhere(progress);
}

// A hang and a reset read the same here; only the JSON tells them apart.
QString GpuFault::Line() const {
    return QStringLiteral("The graphics card stopped responding at %1 s.").arg(seconds, 0, 'f', 1);
}

QString LoadLevel::Text() const {
    return QStringLiteral("%1 (--load %2 --intensity %3)")
        .arg(QLatin1String(name))
        .arg(load)
        .arg(intensity);
}

// Gives the software renderer's name, or an empty string, which callers take to mean a real card.
// The text may be renderer and vendor joined by a line break, as Run passes it.
QString SoftwareRenderer(const QString& renderer) {
    return run::SoftwareName(renderer);
}

QString SoftwareRefusal(const QString& software) {
    return QStringLiteral("OpenGL here is drawn by %1, a software renderer: no graphics card would "
                          "be tested. Add --allow-software to run on it anyway.")
        .arg(software);
}

// Counters go out as doubles, which hold whole numbers exactly up to 2^53. The list holds all kept
// mismatches; GpuInstrument::Section shortens it for the report.
QJsonObject GpuResult::ToJson() const {
    QJsonArray list;
    for (const Mismatch& m : kept)
        list.append(QJsonObject{
            {QStringLiteral("frame"), static_cast<double>(m.frame)},
            {QStringLiteral("pass"), m.pass},
            {QStringLiteral("checked"), m.pass < 0 ? QStringLiteral("cpu") : QStringLiteral("gpu")},
            {QStringLiteral("x"), m.x},
            {QStringLiteral("y"), m.y},
            {QStringLiteral("xor"), static_cast<double>(m.difference)},
            {QStringLiteral("seconds"), m.seconds}});
    // One fault serves two keys: the key of the other kind gets null, so "hang" and "reset" are
    // never both filled. Only a reset carries a status.
    const auto faultOf = [&](GpuFault::Kind kind) -> QJsonValue {
        if (!fault || fault->kind != kind)
            return QJsonValue::Null;
        QJsonObject o{{QStringLiteral("seconds"), fault->seconds}};
        if (kind == GpuFault::Kind::Reset)
            o.insert(QStringLiteral("status"), fault->detail);
        return o;
    };
    return QJsonObject{
        {QStringLiteral("renderer"), renderer},
        {QStringLiteral("vendor"), vendor},
        {QStringLiteral("software"), !software.isEmpty()},
        {QStringLiteral("driver"), driver},
        {QStringLiteral("width"), width},
        {QStringLiteral("height"), height},
        {QStringLiteral("load"), load},
        {QStringLiteral("intensity"), intensity},
        {QStringLiteral("seconds"), seconds},
        {QStringLiteral("frames"), static_cast<double>(frames)},
        {QStringLiteral("passes_checked_on_card"), static_cast<double>(passes)},
        {QStringLiteral("pixels_compared"), static_cast<double>(pixelsCompared)},
        {QStringLiteral("pixels_drawn"), static_cast<double>(pixelsDrawn)},
        {QStringLiteral("pixels_checked_cpu"), static_cast<double>(pixelsCheckedCpu)},
        {QStringLiteral("pixels_checked_gpu"), static_cast<double>(pixelsCheckedGpu)},
        {QStringLiteral("mismatches"), static_cast<double>(mismatches)},
        {QStringLiteral("unlocated_mismatches"), static_cast<double>(unlocated)},
        {QStringLiteral("planted_mismatches"), static_cast<double>(planted)},
        {QStringLiteral("check_lost"), static_cast<double>(checkLost)},
        {QStringLiteral("first_check_lost_seconds"), optional(firstCheckLostSeconds)},
        {QStringLiteral("first_mismatch_seconds"), optional(firstMismatchSeconds)},
        {QStringLiteral("hang"), faultOf(GpuFault::Kind::Hang)},
        {QStringLiteral("reset"), faultOf(GpuFault::Kind::Reset)},
        {QStringLiteral("error"),
         error.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(error)},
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
    // Both names go in through a single arg call, so a "%2" inside the renderer's name is not
    // taken for a place marker.
    lines << QStringLiteral("GPU test on %1, OpenGL %2").arg(renderer, driver)
          << QStringLiteral("%1 frames of %2 x %3, %4 pixels compared, %5 mismatches in %6 s")
                 .arg(frames)
                 .arg(width)
                 .arg(height)
                 .arg(pixelsCompared)
                 .arg(mismatches)
                 .arg(seconds, 0, 'f', 1);
    // With a load of 0 no pass is drawn, and the line is left out.
    if (passes > 0)
        lines << QStringLiteral("%1 passes checked on the card at intensity %2: %3 pixels drawn, "
                                "%4 checked on the CPU, %5 on the card")
                     .arg(passes)
                     .arg(intensity)
                     .arg(pixelsDrawn)
                     .arg(pixelsCheckedCpu)
                     .arg(pixelsCheckedGpu);
    // This can be empty while mismatches is above zero: pixels the card counted wrong but the CPU
    // read back right have no place to show. The XOR is padded to eight hex digits, so a
    // difference of 128 reads 0x00000080.
    if (!kept.empty()) {
        const Mismatch& m = kept.front();
        lines << QStringLiteral("First mismatch at %1 s: frame %2, x %3, y %4, XOR 0x%5")
                     .arg(m.seconds, 0, 'f', 2)
                     .arg(m.frame)
                     .arg(m.x)
                     .arg(m.y)
                     .arg(m.difference, 8, 16, QLatin1Char('0'));
    }
    if (unlocated > 0)
        lines << QStringLiteral("%1 pixels were counted wrong by the card's check but read back "
                                "right: the card miscomputed its check")
                     .arg(unlocated);
    if (checkLost > 0)
        lines << CheckLostLine();
    if (fault)
        lines << fault->Line();
    if (!error.isEmpty())
        lines << QStringLiteral("The GPU test could not go on: %1").arg(error);
    return lines;
}

QString GpuResult::CheckLostLine() const {
    return QStringLiteral("%1 of %2 passes checked on the card counted fewer wrong pixels than "
                          "were planted in them: the card's check did not cover every pixel.")
        .arg(checkLost)
        .arg(passes);
}

// Times drawing, read-back and CPU compare separately, each over whole frames. The renderer's
// rounds must be set before, since they decide how much work a pixel takes; nothing measured here
// enters the result's counts.
StageRates MeasureStages(Renderer& renderer, double secondsPerStage) {
    const QSize size = renderer.Size();
    const double pixels = double(size.width()) * size.height();
    // Runs a step at least three times and until the time is up, then divides by the time really
    // taken, overshoot included. Ten steps of 1920 x 1080 in 0.1 s give 20,736,000 pixels / 0.1 s
    // = 207,360,000 per second.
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
    // Without Finish the clock would measure only how fast commands are handed over, not how fast
    // they are drawn.
    r.render = rate([&](int n) {
        renderer.Draw(FrameSeed(std::uint64_t(n)));
        renderer.Finish();
    });
    // Mapping straight after the start puts the whole wait for the transfer into the time. The
    // slot is unmapped before the next step so that it can be used again.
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
    const std::uint32_t rounds = renderer.Rounds();
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            frame[std::size_t(y) * size.width() + x] = PixelValue(x, y, seed, rounds);
    // The frame is right by construction, so the callback has nothing to record and no room is
    // asked for.
    r.compare = rate([&](int) {
        CompareFrameOnAllCores(
            frame.data(), size.width(), size.height(), seed, rounds, [](int, int, std::uint32_t) {},
            0);
    });
    return r;
}

GpuTest::GpuTest(platform::GlWindow& window, GpuSettings settings)
    : window_(window), settings_(std::move(settings)) {
    // Escape or a close request on the window asks what a signal asks.
    window_.SetStopRequest(run::stop::Request);
}

GpuTest::~GpuTest() = default;

// Runs after a frame is drawn and before its read-back starts, so whatever an override changes in
// the target is part of what gets compared.
void GpuTest::AfterDraw(std::uint64_t, Renderer&) {}

// Runs between a pass's drawing and the start of its check on the card, before the places are
// planted.
void GpuTest::AfterPassDraw(std::uint64_t, int, Renderer&) {}

// A callback given in the settings decides alone. Escape on the window only sets the request in
// run::stop, so such a callback must take that into account for the key to end the run.
bool GpuTest::stopAsked() const {
    return settings_.stopRequested ? settings_.stopRequested() : run::stop::Requested();
}

// Draws until the time, the frame limit or a stop, then gathers what is still in flight. Faults of
// the card, stopped waits and platform errors inside the try block end up in the result, with the
// counts so far. Errors during the setup before it, the software refusal among them, are thrown to
// the caller.
GpuResult GpuTest::Run(const Progress& progress) {
    result_ = GpuResult{};
    GpuResult& result = result_;
    // The renderer's construction and the driver strings below need this context to be current.
    window_.MakeCurrent();
    const QSize size = window_.PixelSize();
    Renderer renderer(size, settings_.readbackBuffers, 3, nullptr, settings_.checkShader);
    const int buffers = renderer.Buffers();
    // A negative intensity counts as 0, and the result reports the value used, not the one asked
    // for.
    const auto rounds = static_cast<std::uint32_t>(std::max(0, settings_.intensity));
    renderer.SetRounds(rounds);
    WaitPolicy waits{settings_.deadlineSeconds,
                     [this] {
                         // A wait for the card can be long; handling events within it lets Escape
                         // be noticed before it ends.
                         window_.ProcessEvents();
                         return stopAsked();
                     },
                     settings_.clientWait, settings_.resetStatus};
    renderer.SetWaitPolicy(waits);

    result.renderer = Renderer::RendererString();
    result.vendor = Renderer::VendorString();
    result.driver = Renderer::DriverString();
    // Judged on the context that draws, by its renderer and its vendor:
    // another context (another profile, another platform) may be drawn by
    // another driver.
    result.software = SoftwareRenderer(result.renderer + QLatin1Char('\n') + result.vendor);
    // Refused before anything is drawn, so no result can come from a renderer that is no graphics
    // card.
    if (!result.software.isEmpty() && !settings_.allowSoftware)
        throw platform::Error(platform::err::GraphicsUnavailable,
                              SoftwareRefusal(result.software));
    result.width = size.width();
    result.height = size.height();
    result.load = settings_.load;
    result.intensity = static_cast<int>(rounds);
    const auto pixels = static_cast<std::uint64_t>(size.width()) * size.height();

    QElapsedTimer ownClock;
    ownClock.start();
    // A clock from the caller may have started long before the drawing, so durations are measured
    // against begun and never against 0.
    const auto elapsed = [&] {
        return settings_.clock ? settings_.clock()
                               : static_cast<double>(ownClock.nsecsElapsed()) * 1e-9;
    };
    // Below zero means no frame has been shown yet, which makes the first one appear at once.
    double lastPresent = -1;
    double begun = 0;

    // Where the pixels of a pass went wrong, whichever way it was checked.
    const auto found = [&](std::uint64_t frame, int pass, double seconds) {
        return [&result, frame, pass, seconds, height = size.height()](int x, int y,
                                                                       std::uint32_t difference) {
            // OpenGL's rows run from the bottom up, while kept places count from the top: with
            // 1080 rows, row 0 is kept as y 1079. Mismatches past the limit are still counted by
            // tally.
            if (result.kept.size() < GpuResult::kMismatchesKept)
                result.kept.push_back({frame, x, height - 1 - y, difference, seconds, pass});
        };
    };
    // found never lets the list grow past the limit, so this unsigned difference cannot wrap
    // around.
    const auto room = [&] { return GpuResult::kMismatchesKept - result.kept.size(); };
    // Books wrong pixels under the second in which they were drawn, not found. A mismatch at 3.7 s
    // goes to index 3, and the list grows to four entries with zeros between. Clean seconds at the
    // end add no entry, so the list can be shorter than the run.
    const auto tally = [&](std::uint64_t count, double seconds) {
        if (count == 0)
            return;
        if (!result.firstMismatchSeconds)
            result.firstMismatchSeconds = seconds;
        const auto second = static_cast<std::size_t>(seconds);
        if (result.perSecond.size() <= second)
            result.perSecond.resize(second + 1);
        result.perSecond[second] += count;
        result.mismatches += count;
    };

    struct Pending {
        std::uint64_t frame;
        double seconds;
    };
    // Frames join at the back in the order drawn, so the front is the oldest.
    std::deque<Pending> pending;

    // Maps the oldest frame in flight and compares it with the formula.
    auto check = [&] {
        const Pending p = pending.front();
        // Must match the slot chosen when the read-back was started: with 3 buffers, frame 7 is in
        // slot 1 both times.
        const int slot = static_cast<int>(p.frame % static_cast<std::uint64_t>(buffers));
        const std::uint32_t* data = renderer.MapReadback(slot);
        // Pass -1 marks a mismatch found in a read-back frame; ToJson turns it into "cpu".
        const std::uint64_t wrong =
            CompareFrameOnAllCores(data, size.width(), size.height(), FrameSeed(p.frame), rounds,
                                   found(p.frame, -1, p.seconds), room());
        // Only after the compare, which reads the mapped memory.
        renderer.UnmapReadback(slot);
        pending.pop_front();
        tally(wrong, p.seconds);
        // Counted here and not when drawn, so a frame given up after a fault is never reported as
        // compared.
        result.frames += 1;
        result.pixelsCompared += pixels;
        result.pixelsCheckedCpu += pixels;
    };

    // The passes whose check on the card is in flight, by target.
    struct OnCard {
        std::uint64_t frame;
        int pass;
        std::uint32_t seed;
        double seconds;
        std::uint64_t planted;
    };
    // The planted places of each pass: how many, where and how wrong, chosen
    // anew every pass from the system's randomness, so neither a card nor a
    // driver can learn them.
    std::mt19937 random(QRandomGenerator::system()->generate());
    std::vector<Place> planted;
    const auto plant = [&] {
        // One place in the rows of a slot (Renderer::PlantedSlot), as many
        // as the target has slots.
        const int count = std::min(
            {kLeastPlanted + static_cast<int>(random() % (kMostPlanted - kLeastPlanted + 1)),
             size.height(), Renderer::kMostPlanted});
        planted.clear();
        // A place whose slot is taken is dropped and drawn again. The cap on count lets the loop
        // end: a target of 3 rows has no more than 3 slots to offer, and a fourth place would be
        // sought forever.
        while (static_cast<int>(planted.size()) < count) {
            const Place p{static_cast<int>(random() % static_cast<unsigned>(size.width())),
                          static_cast<int>(random() % static_cast<unsigned>(size.height()))};
            if (std::none_of(planted.begin(), planted.end(), [&](const Place& q) {
                    return Renderer::PlantedSlot(q.y) == Renderer::PlantedSlot(p.y);
                }))
                planted.push_back(p);
        }
        // A flip of 0 would leave the planted places right, and the pass would seem to have lost
        // pixels.
        std::uint32_t flip = 0;
        while (flip == 0)
            flip = static_cast<std::uint32_t>(random());
        return flip;
    };
    // An empty entry means that target has no check waiting.
    std::vector<std::optional<OnCard>> onCard(static_cast<std::size_t>(renderer.Targets()));
    // Takes a target's check result. A check that ran over every pixel
    // counts its planted places and the wrong pixels: more than the planted
    // places, and the pass is read back whole, each wrong pixel located (the
    // planted ones were drawn right, so the CPU's compare finds only the
    // real ones); fewer than the planted places plus those, and the check
    // lost pixels.
    auto collect = [&](int target) {
        std::optional<OnCard>& p = onCard[static_cast<std::size_t>(target)];
        // Empty on a target's first use, and when it last held a read-back frame.
        if (!p)
            return;
        const std::uint64_t counted = renderer.CheckResult(target);
        std::uint64_t wrong = 0, located = 0;
        // Say 4 places were planted. A count of 4 is a right pass and needs no read-back. A count
        // of 9 means 5 wrong: if the CPU finds 3 of them, 2 are unlocated; if it finds 7, the
        // check missed some and the pass is lost as well. A count of 3 is a lost check with no
        // wrong pixel known.
        if (counted > p->planted) {
            wrong = counted - p->planted;
            const std::uint32_t* data = renderer.ReadTarget(target);
            located = CompareFrameOnAllCores(data, size.width(), size.height(), p->seed, rounds,
                                             found(p->frame, p->pass, p->seconds), room());
            renderer.EndReadTarget();
            if (wrong > located)
                result.unlocated += wrong - located;
        }
        if (counted < p->planted || wrong < located) {
            result.checkLost += 1;
            if (!result.firstCheckLostSeconds)
                result.firstCheckLostSeconds = p->seconds;
        }
        result.planted += p->planted;
        // The larger number stands, so neither the card's miscounts nor pixels its check missed go
        // untallied.
        tally(std::max(wrong, located), p->seconds);
        result.passes += 1;
        result.pixelsCheckedGpu += pixels;
        p.reset();
    };

    std::uint64_t draws = 0;
    // Passes and frames take the targets in one shared rotation. The old check is collected before
    // the target is used again, because a bad count needs the old pixels read back, and the next
    // drawing overwrites them.
    const auto nextTarget = [&] {
        const int target =
            static_cast<int>(draws++ % static_cast<std::uint64_t>(renderer.Targets()));
        collect(target);
        renderer.Use(target);
        return target;
    };

    // The time given is when the wait began, not when it was given up: a fault raised at 42 s
    // after 10 s of waiting is put at 32 s.
    const auto fault = [&](const CardFault& f) {
        result.fault =
            GpuFault{f.kind == CardFault::Kind::Hang ? GpuFault::Kind::Hang : GpuFault::Kind::Reset,
                     std::max(0.0, elapsed() - f.waited), f.detail};
    };

    try {
        // Within the try block, so that a card failing already here is recorded like any later
        // fault.
        const StageRates stages = MeasureStages(renderer, 0.1);
        result.renderRate = stages.render;
        result.readbackRate = stages.readback;
        result.compareRate = stages.compare;
        // The time given is the drawing's: the stages timed above come on top.
        begun = elapsed();

        for (std::uint64_t frame = 0;; ++frame) {
            // Before the stop test, so that a key pressed since the last turn counts in this one.
            window_.ProcessEvents();
            if (stopAsked()) {
                result.stopped = true;
                break;
            }
            if (elapsed() - begun >= settings_.seconds ||
                (settings_.frameLimit && frame >= *settings_.frameLimit))
                break;
            // Event handling or the progress callback may have left another context current.
            window_.MakeCurrent();
            renderer.CheckReset();
            bool cut = false;
            // The first pass skips the test, which the loop has just made. A load of 0 leaves only
            // the read-back frame.
            for (int pass = 0; pass < settings_.load; ++pass) {
                // A long group still ends on time and stops at once.
                if (pass > 0 && (elapsed() - begun >= settings_.seconds || stopAsked())) {
                    cut = true;
                    break;
                }
                // Taken before nextTarget, which may have to wait for an older check; that wait
                // does not belong to this pass's time.
                const double now = elapsed();
                const int target = nextTarget();
                const std::uint32_t seed = PassSeed(frame, pass);
                renderer.Draw(seed);
                result.pixelsDrawn += pixels;
                AfterPassDraw(frame, pass, renderer);
                const std::uint32_t flip = plant();
                renderer.BeginCheck(seed, planted, flip);
                // The number planted is kept with the pass, since the next pass refills the list
                // before this one is collected.
                onCard[static_cast<std::size_t>(target)] =
                    OnCard{frame, pass, seed, now, planted.size()};
            }
            if (cut) {
                // The group is cut by the clock or by the user, and only the second is a stop. The
                // passes already begun are still collected below.
                result.stopped = stopAsked();
                break;
            }
            const double now = elapsed();
            // The frame is drawn on this target but checked on the CPU, so the target's entry
            // stays empty and the returned number is not needed.
            nextTarget();
            const int slot = static_cast<int>(frame % static_cast<std::uint64_t>(buffers));
            renderer.Draw(FrameSeed(frame));
            result.pixelsDrawn += pixels;
            AfterDraw(frame, renderer);
            // While this frame is drawn, the oldest one in flight is compared.
            while (static_cast<int>(pending.size()) >= buffers - 1)
                check();
            // The slot is free by now: with 3 buffers, when frame 7 takes slot 1, only frame 6 in
            // slot 0 is still waiting.
            renderer.StartReadback(slot);
            pending.push_back({frame, now});
            // The user sees the frames, about ten times a second: showing
            // every one would cost more than drawing it. Without a screen
            // (over SSH) nobody sees them.
            if (window_.Window() && (lastPresent < 0 || now - lastPresent >= 0.1)) {
                lastPresent = now;
                renderer.Present(window_.DefaultFramebuffer(), window_.PixelSize(),
                                 progressLine(run::ProgressLine(
                                     ProgressCounts(result, settings_.seconds),
                                     {notes_ ? notes_() : QString()})));
                window_.SwapBuffers();
            }
            // Kept current every turn, so that a copy made by the progress callback has a time
            // that fits its counts.
            result.seconds = elapsed();
            if (progress)
                progress(result);
        }
        // Passes and frames already drawn are checked too, stop or not; only
        // the deadline still ends a wait.
        waits.stop = nullptr;
        // A wait that still asked for a stop would be broken off after the user's stop, and the
        // work in flight would go unchecked.
        renderer.SetWaitPolicy(waits);
        window_.MakeCurrent();
        while (!pending.empty())
            check();
        // Goes by target number, not by age, so the last mismatches kept need not be in the order
        // drawn.
        for (int target = 0; target < renderer.Targets(); ++target)
            collect(target);
    } catch (const CardFault& f) {
        // Whatever was still in flight stays uncounted, here and in the two handlers below.
        fault(f);
    } catch (const WaitStopped&) {
        result.stopped = true;
    } catch (const platform::Error& e) {
        result.error = QStringLiteral("%1 (error %2)").arg(e.Description()).arg(e.Number());
    }
    // Read again after the last checks, so the time covers them as well.
    result.seconds = elapsed();

    // Over the drawing's own time: the stages timed before it are not its.
    if (const double drawn = result.seconds - begun; drawn > 0)
        result.checkedRate =
            static_cast<double>(result.pixelsCheckedCpu + result.pixelsCheckedGpu) / drawn;
    return result;
}

} // namespace gpu
