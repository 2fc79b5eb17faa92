#include "display/frmTest.h"

#include "display/DisplayBackend.h"
#include "display/Orbit.h"
#include "engine/clsCorvane.h"
#include "platform/Application.h"
#include "platform/Error.h"
#include "platform/ScreenSaver.h"
#include "run/Runner.h"
#include "run/StopSource.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPalette>
#include <QStringList>
#include <optional>

namespace windows {

using platform::TwipsRect;

namespace {
// Unwinds the run from an event point where the user asked it to stop.
struct StopRequested {};

// Causes the user can act on, not faults: said as a sentence of the report.
bool namedCause(int number) {
    return number == platform::err::SurfaceCovered || number == platform::err::NothingChecked ||
           number == platform::err::CoverUnwatched;
}

// The first place was chosen for the surface before it held a picture: a
// larger picture would reach past the window, and the part outside, never on
// the screen, would be painted again when the orbit brings it in, unstressed.
// The surface is moved inside for the picture's size and painted whole there,
// so that the record is taken from a picture wholly on the screen that will
// not be painted again.
void placeInside(platform::Form& form, display::PictureBox& box, QSize picture) {
    if (picture.isEmpty())
        return;
    const QPoint now = box.PixelPosition();
    const QPointF inside = orbit::KeepInside(
        QPointF(now), orbit::Sizes{form.ScaleWidth(), form.ScaleHeight(), double(picture.width()),
                                   double(picture.height())});
    if (inside.toPoint() == now)
        return;
    box.Move(inside.x(), inside.y());
    box.Refresh();
}
} // namespace

frmTest::frmTest(TestHost& host) : host_(host) {
    // A run soon after another shows its full-screen window at once.
    KeepWindowBetweenLoads(std::chrono::minutes(1));
}

frmTest::~frmTest() {
    Unload();
}

QString frmTest::StoppedByUserText() {
    return run::StoppedByUserText();
}

QString frmTest::StoppedAtArtifactText() {
    return QStringLiteral("Stopped at the first bitmap that reported artifacts.");
}

void frmTest::SetPlan(run::RunPlan plan) {
    plan_ = std::move(plan);
}

void frmTest::InitializeComponent() {
    // A tool window stays out of the task bar.
    SetWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    SetBackColor(Qt::black);
    SetClientSize(6900, 6030);
    SetStartUpCentred();
    SetStartMaximized();

    pctTest = std::make_shared<display::PictureBox>(*this, TwipsRect{1800, 1440, 4335, 3495});
    pctTest->setBackColor(QGuiApplication::palette().color(QPalette::Base));
    pctTest->setVisible(false);

    lblStatus = std::make_shared<platform::Label>(platform::ContainerOf(*this),
                                                  TwipsRect{0, 0, 720, 510}, QStringLiteral("$$$"));
    lblStatus->setForeColor(QColor(0, 255, 0));
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(21.75);
    font.setBold(true);
    lblStatus->setFont(font);
    lblStatus->setAutoSize(true);

    // Across from the status captions, on the same top edge.
    lblProgress = std::make_shared<platform::Label>(platform::ContainerOf(*this),
                                                    TwipsRect{0, 0, 720, 510}, QString());
    lblProgress->setForeColor(QColor(0, 255, 0));
    QFont small(QStringLiteral("Arial"));
    small.setPointSizeF(12);
    small.setBold(true);
    lblProgress->setFont(small);
    lblProgress->setAlignment(Qt::AlignRight | Qt::AlignTop);
}

void frmTest::Form_Resize() {
    if (!lblProgress || !Widget())
        return;
    const int width = Widget()->width();
    const int wide = qMin(width, 900);
    lblProgress->setPixelGeometry(QRect(width - wide - 12, 10, wide, 30));
}

bool frmTest::RequestStop() {
    if (!inRun_)
        return false;
    run::stop::Request();
    return true;
}

void frmTest::Form_QueryUnload(int& Cancel, int /*UnloadMode*/) {
    // The run closes its window itself once it has stopped.
    if (RequestStop())
        Cancel = 1;
}

void frmTest::Form_KeyDown(int KeyCode, int /*Shift*/) {
    if (KeyCode == platform::vbKeyEscape)
        RequestStop();
}

double frmTest::Elapsed() const {
    if (running_.clock)
        return running_.clock();
    return static_cast<double>(clock_.nsecsElapsed()) / 1e9;
}

void frmTest::EventPoint() {
    // The program's one stop source (Escape, a close request, a signal), and
    // whatever else an observer stops the run for (the runner: a lost
    // display).
    bool stop = run::stop::Requested();
    for (run::RunObserver* observer : running_.observers) {
        observer->EventPoint(record_);
        stop = observer->StopRequested() || stop;
    }
    if (stop)
        throw StopRequested{};
}

void frmTest::ShowProgress(int bitmap, int bitmaps, int pass) {
    run::Progress progress;
    progress.at = QStringLiteral("Bitmap %1 of %2").arg(bitmap).arg(bitmaps);
    progress.pass = static_cast<std::uint64_t>(pass);
    progress.errors = static_cast<std::uint64_t>(record_.Total());
    progress.noun = run::kArtifacts;
    // A run measured in minutes shows its clock; one in passes, how many.
    if (running_.minutes) {
        progress.elapsed = Elapsed();
        progress.length = *running_.minutes * 60;
    } else {
        progress.passes = static_cast<std::uint64_t>(running_.passes);
    }
    QStringList notes;
    for (run::RunObserver* observer : running_.observers)
        notes << observer->ProgressNote();
    const QString where = run::ProgressWhere(progress);
    lblProgress->setCaption(run::ProgressLine(where, notes));
    for (run::RunObserver* observer : running_.observers)
        observer->ProgressShown(where);
}

void frmTest::Form_Load() {
    engine::clsCorvane& Corvane = host_.Engine();
    running_ = std::exchange(plan_, run::RunPlan{});
    const bool lines = !running_.passSummaries;
    record_.Start(run::DescribeDisplay(display::CompositorRunning()));
    clock_.start();
    run::stop::ClearUserRequest();
    inRun_ = true;
    std::int32_t i = -1;
    // No screen saver or locker comes over the picture while the run goes on.
    platform::ScreenSaverInhibitor awake(QStringLiteral("Display stability test running"));
    try {
        Corvane.SetTestObject(pctTest);
        Corvane.ConsoleTextAdd(QStringLiteral("Set corvane test object successful."));
        Show();
        platform::DoEvents();
        // The main window under the picture is left as it is until the run
        // ends: a console line painted there is painted for nobody.
        const platform::PaintingPausedUnder unseen(*this);
        EventPoint();
        pctTest->setVisible(true);
        // The classic first place, kept inside the window: a part outside
        // would be uncovered by the orbit's first move and painted again,
        // unstressed, on screens wider or taller than 4:3.
        const QPointF place =
            orbit::KeepInside(QPointF(ScaleHeight() / 2, ScaleWidth() / 2),
                              orbit::Sizes{ScaleWidth(), ScaleHeight(), pctTest->ScaleWidth(),
                                           pctTest->ScaleHeight()});
        pctTest->Move(place.x(), place.y());

        const std::int32_t n = Corvane.GetBitmapCount();
        if (n > INT16_MAX)
            throw platform::Error(platform::err::Overflow);
        // The total of a run that reports every bitmap, as a 32-bit count
        // that raises error 6 rather than wrap; an endurance run counts in 64
        // bits in its record.
        std::int32_t total = 0;
        bool more = true;
        const bool multiPass = running_.minutes || running_.passes > 1;
        for (int pass = 1; more; ++pass) {
            record_.BeginPass(pass, Elapsed());
            for (i = 0; i <= n; ++i) {
                const auto id = static_cast<std::int16_t>(i);
                const QString index = QString::number(i);
                ShowProgress(i + 1, n + 1, pass);
                if (lines)
                    Corvane.ConsoleTextAdd(QStringLiteral("Loading bitmap") + index);
                // Placed for the picture's size before it gets that size, so
                // the surface grows where it stays; checked again once it
                // has it.
                const QImage picture = Corvane.ReadBitmap(id);
                placeInside(*this, *pctTest, picture.size());
                Corvane.ShowPicture(picture);
                KeepPictureInside();
                if (lines)
                    Corvane.ConsoleTextAdd(QStringLiteral("Recording pixels for bitmap") + index);
                lblStatus->setCaption(QStringLiteral("Recording original pixel data..."));
                Corvane.RecordPixels();
                const QString file = QFileInfo(Corvane.GetBitmapPath(id)).fileName();
                for (run::RunObserver* observer : running_.observers)
                    observer->Recorded(run::Moment{pass, i, file, pctTest->hwnd()});
                if (lines)
                    Corvane.ConsoleTextAdd(QStringLiteral("Testing bitmap") + index);
                lblStatus->setCaption(QStringLiteral("Testing..."));
                Orbit();
                platform::DoEvents();
                EventPoint();
                if (lines)
                    Corvane.ConsoleTextAdd(QStringLiteral("Checking bitmap") + index);
                lblStatus->setCaption(QStringLiteral("Checking for corruption..."));
                // In a run of more than one pass, a window over the picture
                // leaves this check of it unchecked, and the run goes on.
                bool wholeUnchecked = false;
                try {
                    Corvane.TestPixels(id);
                } catch (const platform::Error& e) {
                    if (!multiPass || !namedCause(e.Number()) ||
                        e.Number() == platform::err::CoverUnwatched)
                        throw;
                    wholeUnchecked = true;
                }
                const int width = static_cast<int>(pctTest->ScaleWidth());
                const int height = static_cast<int>(pctTest->ScaleHeight());
                const std::vector<QRect> unchecked =
                    wholeUnchecked ? std::vector<QRect>{QRect(0, 0, width, height)}
                                   : Corvane.GetUncheckedAreas();
                record_.AddCheck(i, file, width, height,
                                 wholeUnchecked ? std::vector<QPoint>{}
                                                : Corvane.GetArtifactPoints(),
                                 Elapsed(), unchecked);
                for (run::RunObserver* observer : running_.observers)
                    observer->Checked(run::Moment{pass, i, file, pctTest->hwnd()}, record_);
                const run::BitmapResult& checked = record_.passes.back().bitmaps.back();
                const std::int32_t score = wholeUnchecked ? 0 : Corvane.GetScore(id);
                if (lines) {
                    Corvane.ConsoleTextAdd(
                        QStringLiteral("Bitmap%1 reported %2 artifacts.").arg(index).arg(score));
                    total = platform::AddLong(total, score);
                }
                if (checked.unchecked != 0)
                    Corvane.ConsoleTextAdd(run::BitmapUncheckedLine(i, checked));
                if (running_.stopOnArtifact && score != 0) {
                    record_.Stop(StoppedAtArtifactText(), run::StopKind::AtArtifact);
                    more = false;
                    break;
                }
            }
            i = -1;
            record_.EndPass(Elapsed());
            if (running_.passSummaries)
                Corvane.ConsoleTextAdd(run::PassSummary(record_.passes.back()));
            for (run::RunObserver* observer : running_.observers)
                observer->PassEnded(record_);
            more = more && running_.MorePasses(pass, Elapsed());
        }

        const std::int64_t score = lines ? total : record_.Total();
        const run::Findings found = record_.Found();
        for (const QString& line : run::ClosingLines(found, score))
            Corvane.ConsoleTextAdd(line);
        host_.ShowScore(run::ScoreCaption(found, score));
        // What no pass compared is said after the verdict it withheld.
        const run::Coverage coverage = record_.RunCoverage();
        if (coverage.neverCompared != 0)
            Corvane.ConsoleTextAdd(run::CoverageSentence(coverage, score != 0));
    } catch (const StopRequested&) {
        record_.Stop(StoppedByUserText(), run::StopKind::User);
        const run::Findings found = record_.Found();
        platform::ResumeNext(
            [&] {
                for (const QString& line : run::ClosingLines(found, record_.Total()))
                    Corvane.ConsoleTextAdd(line);
            },
            [&] { host_.ShowScore(run::ScoreCaption(found, record_.Total())); });
    } catch (const platform::Error& e) {
        // A covered surface is a cause the user can act on, not a fault.
        ReportStop(i, namedCause(e.Number())
                          ? e.Description()
                          : QStringLiteral("%1 (error %2)").arg(e.Description()).arg(e.Number()));
    } catch (const std::exception& e) {
        ReportStop(i, QString::fromLocal8Bit(e.what()));
    }
    inRun_ = false;
    platform::ResumeNext([&] { record_.moves = pctTest->MovesMade(); });
    record_.Finish(Elapsed());
    for (run::RunObserver* observer : running_.observers)
        platform::ResumeNext([&] { observer->Finished(record_); });
    const bool namesSoftware = running_.namesSoftwareScreen;
    running_ = run::RunPlan{};
    // Whatever happened, the user is never left behind a topmost full-screen
    // window.
    Unload();
    // What drew the screen, asked once the picture is gone: the first answer
    // loads the OpenGL driver, which must not delay the run or the screen
    // saver's suspension. A verdict on a screen no card draws stands as the
    // run found it, and is followed by a line that says so.
    platform::ResumeNext([&] {
        run::DescribeRenderer(record_.display);
        if (namesSoftware && record_.display.software && !record_.stoppedReason)
            Corvane.ConsoleTextAdd(run::SoftwareScreenLine(record_.display));
    });
}

void frmTest::ReportStop(int bitmap, const QString& reason) {
    engine::clsCorvane& Corvane = host_.Engine();
    QString line = QStringLiteral("Test stopped: %1.").arg(reason);
    if (bitmap >= 0)
        platform::ResumeNext([&] {
            const QString file =
                QFileInfo(Corvane.GetBitmapPath(static_cast<std::int16_t>(bitmap))).fileName();
            line = QStringLiteral("Bitmap%1 (%2) could not be tested: %3. Test stopped.")
                       .arg(bitmap)
                       .arg(file, reason);
        });
    record_.Stop(line);
    platform::ResumeNext(
        [&] { Corvane.ConsoleTextAdd(line); },
        // No total was measured, so none is shown.
        [&] { host_.ShowScore(run::ScoreCaption(record_.Found(), record_.Total())); });
}

void frmTest::KeepPictureInside() {
    placeInside(
        *this, *pctTest,
        QSize(static_cast<int>(pctTest->ScaleWidth()), static_cast<int>(pctTest->ScaleHeight())));
}

void frmTest::Orbit() {
    engine::clsCorvane& Corvane = host_.Engine();
    // Each move goes to the server as soon as it is worked out.
    orbit::RunMoves(
        orbit::Sizes{ScaleWidth(), ScaleHeight(), pctTest->ScaleWidth(), pctTest->ScaleHeight()},
        [&](QPoint p) { Corvane.MoveTestObject(p.x(), p.y()); });
}

} // namespace windows
