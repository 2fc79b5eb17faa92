#include "run/Verdict.h"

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

Verdict Findings::verdict() const {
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
    return !stopped && !failed && (compared || unchecked || errors != 0 || fault);
}

QStringList ClosingLines(const Findings& found, std::int64_t score) {
    if (found.stopped)
        return {StoppedByUserText()};
    if (!found.Scored())
        return {};
    QStringList lines{QString(), QStringLiteral("Score is %1 QuorrelMarks").arg(score)};
    const bool errors = found.errors != 0 || found.fault;
    if (errors || !found.unchecked)
        lines << VerdictSentence(errors);
    return lines;
}

QString ScoreCaption(const Findings& found, std::int64_t score) {
    return found.Scored() ? QStringLiteral("%1 QuorrelMarks").arg(score)
                          : QStringLiteral("Test stopped.");
}

QString StoppedByUserText() {
    return QStringLiteral("Test stopped by the user.");
}

QString VerdictSentence(bool errors) {
    return errors ? QStringLiteral("You have artifacts...lower your video settings")
                  : QStringLiteral("You have no artifacts...overclock some more!");
}

} // namespace run
