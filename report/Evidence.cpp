#include "report/Evidence.h"

#include "report/Maps.h"

#include <QBuffer>
#include <QJsonArray>

namespace report {

namespace {

const QString kEvidence = QStringLiteral("evidence");

QString png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}

QImage fromPng(const QJsonValue& value) {
    if (!value.isString())
        return {};
    return QImage::fromData(QByteArray::fromBase64(value.toString().toLatin1()), "PNG");
}

} // namespace

QJsonObject Evidence(const run::RunRecord& record, const std::function<QImage(int)>& picture) {
    QJsonArray points;
    for (const QPointF& p : record.ArtifactsPerPass().Points())
        points.append(QJsonArray{p.x(), p.y()});
    QJsonArray maps;
    for (std::size_t i = 0; i < record.maps.size(); ++i) {
        const run::ArtifactMap& map = record.maps[i];
        if (map.checks == 0)
            continue;
        QJsonObject m{{QStringLiteral("file"), map.file},
                      {QStringLiteral("width"), map.width},
                      {QStringLiteral("height"), map.height},
                      {QStringLiteral("checks"), map.checks},
                      {QStringLiteral("artifacts"), static_cast<qint64>(map.artifacts)},
                      {QStringLiteral("map_png"), png(MapImage(map))}};
        const QImage source = picture ? picture(int(i)) : QImage();
        if (!source.isNull() && source.size() == QSize(map.width, map.height))
            // A point to a pixel: the reader scales it up (ScaledOverlay). The
            // picture carries what the larger one does at a quarter of the
            // pixels or less, and encoding it is most of a short run's own work.
            m[QStringLiteral("overlay_png")] = png(OverlayImage(map, source, 1));
        maps.append(m);
    }
    const bool perSecond = record.instrument == QLatin1String(run::kGpuInstrument);
    return {{kEvidence, QJsonObject{{QStringLiteral("per"),
                                     perSecond ? QStringLiteral("second") : QStringLiteral("pass")},
                                    {QStringLiteral("passes_done"), record.PassesDone()},
                                    {QStringLiteral("errors_over_time"), points},
                                    {QStringLiteral("maps"), maps}}}};
}

std::vector<run::Series> SeriesFrom(const QJsonObject& report) {
    std::vector<run::Series> series;
    for (const QJsonValue& v : report.value(QStringLiteral("sensors")).toArray()) {
        const QJsonObject s = v.toObject();
        run::Series out{s.value(QStringLiteral("name")).toString(),
                        s.value(QStringLiteral("unit")).toString(),
                        {}};
        for (const QJsonValue& p : s.value(QStringLiteral("samples")).toArray())
            if (const QJsonArray pair = p.toArray(); pair.size() == 2)
                out.samples.emplace_back(pair[0].toDouble(), pair[1].toDouble());
        if (!out.samples.empty())
            series.push_back(std::move(out));
    }
    return series;
}

run::RunRecord RecordFrom(const QJsonObject& report) {
    const QJsonObject evidence = report.value(kEvidence).toObject();
    run::RunRecord record;
    record.Start({});
    if (evidence.value(QStringLiteral("per")).toString() == QLatin1String("second") ||
        report.value(QStringLiteral("instrument")).toString() == QLatin1String("gpu"))
        record.instrument = run::kGpuInstrument;
    // Passes are begun only to be counted: the record keeps a bounded list.
    const int passes = evidence.value(QStringLiteral("passes_done")).toInt();
    for (int pass = 1; pass <= passes; ++pass)
        record.BeginPass(pass, 0);
    for (const QJsonValue& v : evidence.value(QStringLiteral("errors_over_time")).toArray()) {
        const QJsonArray p = v.toArray();
        record.AddErrors(p[0].toDouble(), static_cast<std::int64_t>(p[1].toDouble()));
    }
    const QString verdict = report.value(QStringLiteral("verdict")).toString();
    if (verdict != QLatin1String("clean") && verdict != QLatin1String("artifacts")) {
        const QString reason = report.value(QStringLiteral("stopped_reason")).toString();
        record.Stop(reason.isEmpty() ? verdict : reason);
    }
    record.series = SeriesFrom(report);
    // Not Finish(): it would end the last pass begun with a point of its own.
    record.seconds = report.value(QStringLiteral("seconds")).toDouble();
    record.started =
        QDateTime::fromString(report.value(QStringLiteral("started")).toString(), Qt::ISODate);
    return record;
}

std::vector<MapPicture> MapsFrom(const QJsonObject& report) {
    std::vector<MapPicture> maps;
    const QJsonObject evidence = report.value(kEvidence).toObject();
    for (const QJsonValue& v : evidence.value(QStringLiteral("maps")).toArray()) {
        const QJsonObject m = v.toObject();
        MapPicture picture{m.value(QStringLiteral("file")).toString(),
                           m.value(QStringLiteral("checks")).toInt(),
                           qint64(m.value(QStringLiteral("artifacts")).toDouble()),
                           fromPng(m.value(QStringLiteral("map_png"))),
                           ScaledOverlay(fromPng(m.value(QStringLiteral("overlay_png"))),
                                         m.value(QStringLiteral("width")).toInt(),
                                         m.value(QStringLiteral("height")).toInt())};
        if (!picture.map.isNull())
            maps.push_back(std::move(picture));
    }
    return maps;
}

} // namespace report
