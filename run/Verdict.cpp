/*
 * Turns what a run found into a verdict, an exit status and the words shown to the user. verdict()
 * ranks the findings and outcome() folds that rank into the exit codes, while Scored() tests the
 * findings itself and decides whether a score is shown.
 */
#include "run/Verdict.h"

#include "run/RunPlan.h"

namespace run {

int ExitStatus(Outcome outcome) {
    return static_cast<int>(outcome);
}

QString VerdictName(Verdict verdict) {
    switch (verdict) {
    case Verdict::Clean:
        return QStringLiteral("clean");
    case Verdict::Artifacts:
        return QStringLiteral("artifacts");
    case Verdict::Unchecked:
        return QStringLiteral("unchecked");
    case Verdict::Stopped:
        break;
    }
    return QStringLiteral("stopped");
}

std::optional<Verdict> VerdictNamed(const QString& name) {
    // Comparing through VerdictName keeps the spellings in one place. A new verdict must be added
    // to this list too, or its name gives nullopt.
    for (const Verdict v :
         {Verdict::Clean, Verdict::Artifacts, Verdict::Stopped, Verdict::Unchecked})
        if (name == VerdictName(v))
            return v;
    return std::nullopt;
}

Verdict Findings::verdict() const {
    // Errors outrank a stop: a run stopped by the user after 3 errors is still Artifacts and exits
    // with Outcome::Errors.
    if (errors != 0 || fault)
        return Verdict::Artifacts;
    if (stopped || failed)
        return Verdict::Stopped;
    if (unchecked)
        return Verdict::Unchecked;
    // A check that never ran proves nothing.
    return compared ? Verdict::Clean : Verdict::Stopped;
}

Outcome Findings::outcome() const {
    switch (verdict()) {
    case Verdict::Clean:
        return Outcome::Clean;
    case Verdict::Artifacts:
        return Outcome::Errors;
    case Verdict::Stopped:
    case Verdict::Unchecked:
        break;
    }
    return Outcome::NoConclusion;
}

bool Findings::Scored() const {
    // Stricter than the verdict: a run that found errors and was then stopped has the verdict
    // Artifacts but no score.
    return !stopped && !failed && (compared || unchecked || errors != 0 || fault);
}

QStringList ClosingLines(const Findings& found, std::int64_t score) {
    // Tested first, so a stopped run gets this one line even when it found errors. A run that
    // failed without being stopped gets no lines at all.
    if (found.stopped)
        return {StoppedByUserText()};
    if (!found.Scored())
        return {};
    QStringList lines{QString(), QStringLiteral("Score is %1 QuorrelMarks").arg(score)};
    const bool errors = found.errors != 0 || found.fault;
    // With parts unchecked and no errors, neither sentence would be borne out, so the score stands
    // alone.
    if (errors || !found.unchecked)
        lines << VerdictSentence(errors);
    return lines;
}

QString ScoreCaption(const Findings& found, std::int64_t score) {
    return found.Scored() ? QStringLiteral("%1 QuorrelMarks").arg(score)
                          : QStringLiteral("Test stopped.");
}

QString Banner(Verdict verdict, std::uint64_t errors, double seconds, const QString& device) {
    switch (verdict) {
    case Verdict::Clean:
        // The two-argument form replaces both places in one pass, so a percent sign and digit
        // inside the device name is left as it is.
        return device.isEmpty()
                   ? QStringLiteral("No errors in %1").arg(ClockText(seconds))
                   : QStringLiteral("No errors in %1 on %2").arg(ClockText(seconds), device);
    case Verdict::Artifacts:
        return errors == 1 ? QStringLiteral("1 error") : QStringLiteral("%L1 errors").arg(errors);
    case Verdict::Unchecked:
        return QStringLiteral("Not everything was checked in %1: no conclusion")
            .arg(ClockText(seconds));
    case Verdict::Stopped:
        break;
    }
    return QStringLiteral("Stopped after %1 s: no conclusion").arg(seconds, 0, 'f', 1);
}

QString StoppedByUserText() {
    return QStringLiteral("Test stopped by the user.");
}

QString VerdictSentence(bool errors) {
    return errors ? QStringLiteral("You have artifacts...lower your video settings")
                  : QStringLiteral("You have no artifacts...overclock some more!");
}

} // namespace run
