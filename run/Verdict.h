#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace run {

// The exit status of every test, whatever the instrument.
enum class Outcome : int {
    // The whole run was clean.
    Clean = 0,
    // The hardware showed errors at some point: artifacts, mismatches, bad
    // words, a device that stopped responding or was reset; also when the
    // run was stopped after the errors were found.
    Errors = 1,
    // No conclusion: the run could not start, was stopped before any error,
    // or was given a bad option.
    NoConclusion = 2,
};

int ExitStatus(Outcome outcome);

// What a run concluded, as its report names it. Unchecked: the run went to
// its end without errors, but some of what it claims to test was compared
// nowhere; it concludes nothing. Stopped: any other run without errors that
// concludes nothing.
enum class Verdict { Clean, Artifacts, Stopped, Unchecked };

// "clean", "artifacts", "stopped", "unchecked": the report's verdict.
QString VerdictName(Verdict verdict);
// The verdict a report names; none for "incomplete" or anything else.
std::optional<Verdict> VerdictNamed(const QString& name);

// What a run compared and how it ended: all that its verdict, its exit
// status, its score lines and the score panel are decided from, the same for
// every instrument and every front end.
struct Findings {
    // Hardware errors found: artifacts, mismatched pixels, bad words.
    std::uint64_t errors = 0;
    // A finding that counts as an error without a count: a device that
    // stopped responding or was reset, a check on the card that was lost.
    bool fault = false;
    // Some work was compared: a bitmap checked, a frame, a pass.
    bool compared = false;
    // Some of what the run claims to test was compared in no pass (points
    // repainted, covered, outside the read-back).
    bool unchecked = false;
    // The user stopped it: Escape, a close request, Stop, a signal.
    bool stopped = false;
    // It could not go on, or could not write what it must.
    bool failed = false;

    // Errors found stand, whatever ended the run; a run is clean only when
    // it went to its end and compared everything it claims.
    Verdict verdict() const;
    Outcome outcome() const;
    // Whether the run measured its total to its end, so that its score is
    // said and shown: not when the user stopped it or it failed.
    bool Scored() const;
};

// The console's closing lines: "Test stopped by the user." after a user's
// stop; after a run that measured its total, an empty line, "Score is N
// QuorrelMarks" and the verdict sentence, which a run without errors that
// left something unchecked does not get (the instrument says what it could
// not compare); nothing after a failure, whose reason is said instead.
QStringList ClosingLines(const Findings& found, std::int64_t score);
// The main window's score panel: "N QuorrelMarks" for a run that measured
// its total, else "Test stopped.": a total never measured is never shown.
QString ScoreCaption(const Findings& found, std::int64_t score);

// The banner of the modern results windows (GPU, VRAM, the chart), from the
// run's verdict: "No errors in 5:00 on llvmpipe (...)", "12 errors",
// "Stopped after 14.3 s: no conclusion" or, for a run that went to its end
// but compared only part of what it tests, "Not everything was checked in
// 5:00: no conclusion". Pass and fail never read alike.
QString Banner(Verdict verdict, std::uint64_t errors, double seconds, const QString& device);

// The console's closing sentences, the same for every instrument.
QString StoppedByUserText();
// "You have artifacts...lower your video settings" when errors were found,
// else "You have no artifacts...overclock some more!".
QString VerdictSentence(bool errors);

} // namespace run
