/*
 * Turns a run's numbers into the English phrases of the progress line and the console, and decides
 * whether a run goes on to another pass. ProgressWhere joins the known parts of a position into
 * one text, and ProgressLine puts such a text before the notes and the way to stop. Large point
 * counts go through PointCount and error counts through counted, so that digit grouping and
 * plurals agree from line to line. Nothing is kept between calls but one constant locale.
 */
#include "run/RunPlan.h"

#include <QLocale>
#include <QStringList>
#include <cmath>

namespace run {

// Minutes are not folded into hours: 65.9 s gives "1:05" and 3600 s gives "60:00". Rounding down
// shows a second only once it is complete.
QString ClockText(double seconds) {
    const auto whole = static_cast<long long>(std::floor(seconds));
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

QString SoftwareName(const QString& text) {
    // The first entry found in the text wins and is returned as spelled here, whatever the case in
    // the text.
    for (const char* name : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer",
                             "SwiftShader", "Microsoft Basic Render Driver"})
        if (text.contains(QLatin1String(name), Qt::CaseInsensitive))
            return QLatin1String(name);
    return {};
}

namespace {
QString counted(std::uint64_t n, Noun noun) {
    return n == 1 ? QStringLiteral("1 %1").arg(QLatin1String(noun.one))
                  : QStringLiteral("%1 %2").arg(n).arg(QLatin1String(noun.many));
}
} // namespace

bool RunPlan::MorePasses(int passesDone, double elapsedSeconds) const {
    // A time limit overrides the pass count. With 1.5 minutes, a pass that ends at 89 s is
    // followed by another, which may then run past 90 s; one that ends at 90 s is the last.
    if (minutes)
        return elapsedSeconds < *minutes * 60.0;
    return passesDone < passes;
}

QString ProgressLine(const QString& where, const QStringList& notes, const QString& howToStop) {
    QStringList parts{where};
    for (const QString& note : notes)
        if (!note.isEmpty())
            parts << note;
    parts << howToStop;
    return parts.join(QStringLiteral(" \u00b7 "));
}

QString ProgressWhere(const Progress& p) {
    QStringList parts;
    if (!p.at.isEmpty())
        parts << p.at;
    // A total without a current pass shows nothing.
    if (p.pass && p.passes)
        parts << QStringLiteral("pass %1 of %2").arg(*p.pass).arg(*p.passes);
    else if (p.pass)
        parts << QStringLiteral("pass %1").arg(*p.pass);
    if (p.errors)
        parts << counted(*p.errors, p.noun);
    // A length of 59.5 s is "of 1:00": the run is not over at 0:59.
    if (p.elapsed)
        parts << QStringLiteral("%1 of %2")
                     .arg(ClockText(*p.elapsed), ClockText(std::ceil(p.length)));
    return parts.join(QStringLiteral(" \u00b7 "));
}

QString PointCount(std::int64_t points) {
    // The locale is fixed so that the commas do not depend on the user's settings.
    static const QLocale english(QLocale::English, QLocale::UnitedStates);
    return english.toString(static_cast<qlonglong>(points));
}

QString BitmapUncheckedLine(int bitmap, const BitmapResult& check) {
    return QStringLiteral("Bitmap%1: %2 of %3 points could not be checked.")
        .arg(bitmap)
        .arg(PointCount(check.unchecked), PointCount(check.unchecked + check.compared));
}

QString CoverageSentence(const Coverage& coverage, bool errors) {
    return (errors ? QStringLiteral("Only %1 of %2 points were compared; %3 could not be checked "
                                    "in any pass.")
                   : QStringLiteral("No conclusion: %1 of %2 points were compared; %3 could not "
                                    "be checked in any pass."))
        .arg(PointCount(coverage.points - coverage.neverCompared), PointCount(coverage.points),
             PointCount(coverage.neverCompared));
}

QString SoftwareScreenLine(const DisplayInfo& screen) {
    // Both texts go in with one arg call: with two calls in a row, a "%2" inside the screen's name
    // would be taken for the renderer's place.
    return QStringLiteral("The X screen %1 is drawn by %2, a software renderer: no graphics "
                          "card's display was tested.")
        .arg(screen.name, screen.renderer);
}

QString PassSummary(const PassResult& pass) {
    QStringList found;
    // Only bitmaps with artifacts are named, so a pass without them gets no brackets.
    for (const BitmapResult& b : pass.bitmaps)
        if (b.artifacts != 0)
            found << QStringLiteral("%1 %2").arg(b.file).arg(b.artifacts);
    QString line = QStringLiteral("Pass %1: %2 in %3 bitmaps")
                       .arg(pass.pass)
                       .arg(counted(static_cast<std::uint64_t>(pass.Artifacts()), kArtifacts))
                       .arg(pass.bitmaps.size());
    if (!found.isEmpty())
        line += QStringLiteral(" (%1)").arg(found.join(QStringLiteral(", ")));
    if (pass.Unchecked() != 0)
        line +=
            QStringLiteral(", %1 of %2 points not checked")
                .arg(PointCount(pass.Unchecked()), PointCount(pass.Unchecked() + pass.Compared()));
    return line + QStringLiteral(", %1 s").arg(pass.seconds, 0, 'f', 2);
}

} // namespace run
