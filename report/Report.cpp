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

QJsonObject ToJson(const run::RunRecord& record, const QJsonObject& extra) {
    QJsonObject json = extra;
    json[QStringLiteral("verdict")] = run::RunRecord::VerdictName(record.verdict());
    json[QStringLiteral("total")] = static_cast<qint64>(record.Total());
    json[QStringLiteral("started")] = record.started.toString(Qt::ISODate);
    json[QStringLiteral("seconds")] = record.seconds;
    json[QStringLiteral("moves")] = static_cast<qint64>(record.moves);
    json[QStringLiteral("first_artifact_seconds")] = optional(record.firstArtifactSeconds);
    json[QStringLiteral("stopped_reason")] = optional(record.stoppedReason);
    json[QStringLiteral("display")] = QJsonObject{
        {QStringLiteral("name"), record.display.name},
        {QStringLiteral("width"), record.display.width},
        {QStringLiteral("height"), record.display.height},
        {QStringLiteral("depth"), record.display.depth},
        {QStringLiteral("scale"), record.display.scale},
    };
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

} // namespace report
