/*
 * Builds the JSON form of a run and saves it in the format the path asks for. ToJson starts from
 * the sections handed in by other instruments, then lays the run's own results over them: totals,
 * display, listed passes, per-bitmap sums and coverage. SaveReport takes such an object and either
 * hands it whole to the HTML writer or drops the evidence and passes it to WriteJson. Nothing here
 * touches the record itself; its figures are only read and converted.
 */
#include "report/Report.h"

#include "report/HtmlReport.h"
#include "report/OutputFile.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>

namespace report {

namespace {
// A value that was not measured becomes an explicit null, so the key is present in every report
// and a reader can tell "none" from 0.
QJsonValue optional(const std::optional<double>& v) {
    return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}
QJsonValue optional(const std::optional<QString>& v) {
    return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}
} // namespace

// An empty renderer name is written as null, not as an empty string. The read_back value depends
// on two flags: either compositing or Xwayland is enough for "window buffer", and only when both
// are off is it "screen".
QJsonObject DisplayJson(const run::DisplayInfo& display) {
    return QJsonObject{
        {QStringLiteral("name"), display.name},
        {QStringLiteral("width"), display.width},
        {QStringLiteral("height"), display.height},
        {QStringLiteral("depth"), display.depth},
        {QStringLiteral("scale"), display.scale},
        {QStringLiteral("compositing"), display.compositing},
        {QStringLiteral("server"), display.server},
        {QStringLiteral("server_version"), display.serverVersion},
        // What GetImage of the picture's window reads: the pixels sent to the
        // monitor, or the window's own buffer, where the server's copies land
        // but not what a compositor (a compositing manager, or the Wayland
        // compositor behind Xwayland) makes of it afterwards.
        {QStringLiteral("read_back"), display.compositing || display.xwayland
                                          ? QStringLiteral("window buffer")
                                          : QStringLiteral("screen")},
        {QStringLiteral("renderer"),
         display.renderer.isEmpty() ? QJsonValue() : QJsonValue(display.renderer)},
        {QStringLiteral("software"), display.software},
    };
}

QJsonObject ToJson(const run::RunRecord& record, const QJsonObject& extra) {
    // The order matters: extra goes in first, so an extra key named "total", for example, is
    // overwritten by the run's own total below.
    QJsonObject json = extra;
    json[QStringLiteral("verdict")] = run::VerdictName(record.verdict());
    // The qint64 casts in this function pick one QJsonValue constructor. Where std::int64_t is
    // long, passing it directly would be ambiguous between the int, qint64 and double forms.
    json[QStringLiteral("total")] = static_cast<qint64>(record.Total());
    json[QStringLiteral("started")] = record.started.toString(Qt::ISODate);
    json[QStringLiteral("seconds")] = record.seconds;
    json[QStringLiteral("moves")] = static_cast<qint64>(record.moves);
    json[QStringLiteral("first_artifact_seconds")] = optional(record.firstArtifactSeconds);
    json[QStringLiteral("stopped_reason")] = optional(record.stoppedReason);
    json[QStringLiteral("stop_kind")] =
        record.stopKind ? QJsonValue(run::StopKindName(*record.stopKind)) : QJsonValue();
    json[QStringLiteral("display")] = DisplayJson(record.display);
    QJsonArray passes;
    for (const run::PassResult& pass : record.passes) {
        // These are the figures of one pass; the list of the same name further down sums up each
        // bitmap over the whole run. In both, "unchecked" and "points_unchecked" carry the same
        // number.
        QJsonArray bitmaps;
        for (const run::BitmapResult& b : pass.bitmaps)
            bitmaps.append(QJsonObject{
                {QStringLiteral("file"), b.file},
                {QStringLiteral("width"), b.width},
                {QStringLiteral("height"), b.height},
                {QStringLiteral("artifacts"), static_cast<qint64>(b.artifacts)},
                {QStringLiteral("unchecked"), static_cast<qint64>(b.unchecked)},
                {QStringLiteral("points_compared"), static_cast<qint64>(b.compared)},
                {QStringLiteral("points_unchecked"), static_cast<qint64>(b.unchecked)},
            });
        passes.append(QJsonObject{
            {QStringLiteral("pass"), pass.pass},
            {QStringLiteral("start_seconds"), pass.startSeconds},
            {QStringLiteral("seconds"), pass.seconds},
            {QStringLiteral("points_compared"), static_cast<qint64>(pass.Compared())},
            {QStringLiteral("points_unchecked"), static_cast<qint64>(pass.Unchecked())},
            {QStringLiteral("bitmaps"), bitmaps},
        });
    }
    json[QStringLiteral("passes")] = passes;
    // The list is bounded; these say what it leaves out.
    json[QStringLiteral("passes_done")] = record.PassesDone();
    json[QStringLiteral("passes_not_listed")] = record.PassesNotListed();
    // The limits come from the constants in RunRecord, so this sentence follows when they change.
    // It describes the selection in words only; the numbers of passes done and left out are in the
    // two keys above.
    json[QStringLiteral("passes_listed")] =
        QStringLiteral("the first %1 passes, then those that found artifacts or left points "
                       "unchecked up to %2, and the "
                       "last")
            .arg(run::RunRecord::kFirstPassesListed)
            .arg(run::RunRecord::kArtifactPassesListed);
    // Bitmaps that no check reached are left out, so this list can be shorter than the record's
    // maps. For the others, compared points are checks times area less the unchecked ones: 10
    // checks of 100 by 50 with 200 unchecked give 50000 - 200 = 49800. The widening to 64 bits
    // must come before the multiplication, since 1036 checks of 1920 by 1080 already pass the
    // limit of a 32-bit int.
    QJsonArray bitmaps;
    for (const run::ArtifactMap& map : record.maps)
        if (map.checks != 0)
            bitmaps.append(QJsonObject{
                {QStringLiteral("file"), map.file},
                {QStringLiteral("width"), map.width},
                {QStringLiteral("height"), map.height},
                {QStringLiteral("checks"), map.checks},
                {QStringLiteral("artifacts"), static_cast<qint64>(map.artifacts)},
                {QStringLiteral("unchecked"), static_cast<qint64>(map.uncheckedPoints)},
                {QStringLiteral("points_compared"),
                 static_cast<qint64>(std::int64_t(map.checks) * map.width * map.height -
                                     map.uncheckedPoints)},
                {QStringLiteral("points_unchecked"), static_cast<qint64>(map.uncheckedPoints)},
                {QStringLiteral("points_never_compared"), static_cast<qint64>(map.NeverCompared())},
            });
    json[QStringLiteral("bitmaps")] = bitmaps;
    // Over every check of the run; a run is clean only when no point of any
    // bitmap went without a comparison in every pass.
    json[QStringLiteral("points_compared")] = static_cast<qint64>(record.PointsCompared());
    json[QStringLiteral("points_unchecked")] = static_cast<qint64>(record.PointsUnchecked());
    json[QStringLiteral("points_never_compared")] =
        static_cast<qint64>(record.RunCoverage().neverCompared);
    json[QStringLiteral("artifacts_over_time")] = record.ArtifactsOverTime().ToJson();
    return json;
}

// The reason from WriteWhole already begins with the path, so only the opening words are added
// here. A null error pointer drops the message but not the false result.
bool WriteJson(const QString& path, const QJsonObject& report, QString* error) {
    QString why;
    if (WriteWhole(path, QJsonDocument(report).toJson(QJsonDocument::Indented), &why))
        return true;
    if (error)
        *error = QStringLiteral("cannot write the report %1").arg(why);
    return false;
}

bool SaveReport(const QString& path, const QJsonObject& report, QString* error) {
    if (IsHtmlPath(path))
        return WriteHtml(path, report, error);
    // The evidence is removed from a copy, so the caller's report keeps it and can still be saved
    // as HTML afterwards. Removing a key that is not there does nothing.
    QJsonObject counts = report;
    counts.remove(QStringLiteral("evidence"));
    return WriteJson(path, counts, error);
}

} // namespace report
