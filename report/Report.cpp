#include "report/Report.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

namespace report {

namespace {
QJsonValue optional(const std::optional<double>& v) {
    return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}
QJsonValue optional(const std::optional<QString>& v) {
    return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}
} // namespace

QJsonObject DisplayJson(const run::DisplayInfo& display) {
    return QJsonObject{
        {QStringLiteral("name"), display.name},     {QStringLiteral("width"), display.width},
        {QStringLiteral("height"), display.height}, {QStringLiteral("depth"), display.depth},
        {QStringLiteral("scale"), display.scale},
    };
}

QJsonObject ToJson(const run::RunRecord& record, const QJsonObject& extra) {
    QJsonObject json = extra;
    json[QStringLiteral("verdict")] = run::RunRecord::VerdictName(record.verdict());
    json[QStringLiteral("total")] = static_cast<qint64>(record.Total());
    json[QStringLiteral("started")] = record.started.toString(Qt::ISODate);
    json[QStringLiteral("seconds")] = record.seconds;
    json[QStringLiteral("moves")] = static_cast<qint64>(record.moves);
    json[QStringLiteral("first_artifact_seconds")] = optional(record.firstArtifactSeconds);
    json[QStringLiteral("stopped_reason")] = optional(record.stoppedReason);
    json[QStringLiteral("display")] = DisplayJson(record.display);
    QJsonArray passes;
    for (const run::PassResult& pass : record.passes) {
        QJsonArray bitmaps;
        for (const run::BitmapResult& b : pass.bitmaps)
            bitmaps.append(QJsonObject{
                {QStringLiteral("file"), b.file},
                {QStringLiteral("width"), b.width},
                {QStringLiteral("height"), b.height},
                {QStringLiteral("artifacts"), static_cast<qint64>(b.artifacts)},
            });
        passes.append(QJsonObject{
            {QStringLiteral("pass"), pass.pass},
            {QStringLiteral("start_seconds"), pass.startSeconds},
            {QStringLiteral("seconds"), pass.seconds},
            {QStringLiteral("bitmaps"), bitmaps},
        });
    }
    json[QStringLiteral("passes")] = passes;
    // The list is bounded; these say what it leaves out.
    json[QStringLiteral("passes_done")] = record.PassesDone();
    json[QStringLiteral("passes_not_listed")] = record.PassesNotListed();
    json[QStringLiteral("passes_listed")] =
        QStringLiteral("the first %1 passes, then those that found artifacts up to %2, and the "
                       "last")
            .arg(run::RunRecord::kFirstPassesListed)
            .arg(run::RunRecord::kArtifactPassesListed);
    QJsonArray bitmaps;
    for (const run::ArtifactMap& map : record.maps)
        if (map.checks != 0)
            bitmaps.append(QJsonObject{
                {QStringLiteral("file"), map.file},
                {QStringLiteral("width"), map.width},
                {QStringLiteral("height"), map.height},
                {QStringLiteral("checks"), map.checks},
                {QStringLiteral("artifacts"), static_cast<qint64>(map.artifacts)},
            });
    json[QStringLiteral("bitmaps")] = bitmaps;
    json[QStringLiteral("artifacts_over_time")] = record.ArtifactsOverTime().ToJson();
    return json;
}

bool WriteJson(const QString& path, const QJsonObject& report, QString* error) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(QJsonDocument(report).toJson(QJsonDocument::Indented)) < 0 || !file.commit()) {
        if (error)
            *error = QStringLiteral("cannot write the report %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

QRgb MapColour(std::uint32_t count, int checks) {
    if (count == 0)
        return qRgb(0, 0, 0);
    const double share = checks > 0 ? qMin(1.0, double(count) / checks) : 1.0;
    return qRgb(qRound(120 + 135 * share), qRound(230 * share), 0);
}

QImage MapImage(const run::ArtifactMap& map) {
    QImage image(qMax(0, map.width), qMax(0, map.height), QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = MapColour(map.At(x, y), map.checks);
    }
    return image;
}

bool WriteMaps(const QString& folder, const run::RunRecord& record, QString* error) {
    if (!QDir().mkpath(folder)) {
        if (error)
            *error = QStringLiteral("cannot create the map folder %1").arg(folder);
        return false;
    }
    for (const run::ArtifactMap& map : record.maps) {
        if (map.checks == 0 || map.file.isEmpty())
            continue;
        const QString path = QDir(folder).filePath(map.file + QStringLiteral(".png"));
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || !MapImage(map).save(&file, "PNG") ||
            !file.commit()) {
            if (error)
                *error =
                    QStringLiteral("cannot write the map %1: %2").arg(path, file.errorString());
            return false;
        }
    }
    return true;
}

} // namespace report
