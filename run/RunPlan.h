#pragma once

#include "run/Instrument.h"
#include "run/RunRecord.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace run {

// What an instrument counts as its errors, as its progress line names them.
struct Noun {
    const char* one;
    const char* many;
};
inline constexpr Noun kArtifacts{"artifact", "artifacts"};
inline constexpr Noun kMismatches{"mismatch", "mismatches"};
inline constexpr Noun kErrors{"error", "errors"};

// Where a run stands, as every instrument's progress line shows it, in this
// order and each part only when given: what it works on, its pass, its
// errors, its clock.
struct Progress {
    QString at;                          // "Bitmap 3 of 40", "Frame 120", "VRAM 7.2 GiB"
    std::optional<std::uint64_t> pass;   // "pass 2"
    std::optional<std::uint64_t> passes; // "pass 2 of 5", when the run counts passes
    std::optional<std::uint64_t> errors;
    Noun noun = kErrors;
    std::optional<double> elapsed; // seconds since the run began: "1:10 of 5:00"
    double length = 0;             // seconds the run lasts, with elapsed
};

// A bitmap at one of the run's points, for those who watch a run.
struct Moment {
    int pass = 0;
    int bitmap = 0; // the engine's index
    QString file;
    // The test surface's native window on the display server.
    std::uintptr_t surfaceWindow = 0;
};

// Watches a run at its points. Everything runs on the run's own thread,
// inside the run.
class RunObserver {
public:
    virtual ~RunObserver() = default;
    // The bitmap's true colours were recorded; the orbit and the check follow.
    virtual void Recorded(const Moment&) {}
    // The bitmap was checked: the record holds the check.
    virtual void Checked(const Moment&, const RunRecord&) {}
    // The run processed its pending events; the record so far.
    virtual void EventPoint(const RunRecord&) {}
    virtual void PassEnded(const RunRecord&) {}
    virtual void Finished(RunRecord&) {}
    // A short note for the progress line, or nothing.
    virtual QString ProgressNote() { return {}; }
    // The progress line changed: where the run stands, without the notes.
    virtual void ProgressShown(const QString&) {}
    // Asked at every event point: true stops the run there, as Escape does.
    virtual bool StopRequested() { return false; }
};

// How long a run lasts and how it reports.
struct RunPlan {
    int passes = 1;
    std::optional<double> minutes; // whole passes until this much time has passed
    bool stopOnArtifact = false;
    // A summary line per pass on the console instead of the lines per bitmap.
    bool passSummaries = false;
    // Whether a verdict on a screen that only the CPU draws is followed by a
    // line that says so. The command line refuses such a screen unless
    // --allow-software says the user knows; the desktop runs and says it.
    bool namesSoftwareScreen = true;
    std::vector<RunObserver*> observers;
    // The run's clock, in seconds since it began: the runner's, so that the
    // record's times, the sensors' and the console's agree. Without one (a
    // run on its own, as the self-test makes), the test window counts from
    // its load.
    std::function<double()> clock;

    // Whether another pass follows the one just ended.
    bool MorePasses(int passesDone, double elapsedSeconds) const;
};

// "Bitmap 3 of 40 · pass 2 of 5 · 0 artifacts", "Frame 120 · 1 mismatch ·
// 1:12 of 5:00": where the run stands.
QString ProgressWhere(const Progress& progress);
// Where a run stands, its notes (the sensors) and how to stop it ("Esc
// stops" on a window, "Ctrl+C stops" on a terminal): every instrument's
// progress line.
QString ProgressLine(const QString& where, const QStringList& notes,
                     const QString& howToStop = QStringLiteral("Esc stops"));
// "1:05": minutes and seconds of a run.
QString ClockText(double seconds);

// The software renderer or device a name or vendor string names (llvmpipe,
// softpipe, swrast, "Software Rasterizer", SwiftShader, "Microsoft Basic
// Render Driver"), where no graphics card does the work; empty otherwise.
QString SoftwareName(const QString& text);

// "66,800": a count of points as the console gives it.
QString PointCount(std::int64_t points);
// "Bitmap0: 66,800 of 160,000 points could not be checked.": the console's
// line for a check that left points unchecked.
QString BitmapUncheckedLine(int bitmap, const BitmapResult& check);
// How much of a run's pictures no pass compared. Without errors the run
// concludes nothing: "No conclusion: 93,200 of 160,000 points were compared;
// 66,800 could not be checked in any pass."; with errors, which stand, "Only
// 93,200 of 160,000 points were compared; ...".
QString CoverageSentence(const Coverage& coverage, bool errors);

// "The X screen :0 is drawn by llvmpipe (...), a software renderer: no
// graphics card's display was tested.": said after a display run on a screen
// that only the CPU draws (Xvfb, Xvnc), whose clean verdict proves nothing
// about a card.
QString SoftwareScreenLine(const DisplayInfo& screen);

// The console's line for a pass of an endurance run.
QString PassSummary(const PassResult& pass);

} // namespace run
