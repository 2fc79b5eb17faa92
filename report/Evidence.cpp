#include "report/Evidence.h"

#include "report/Maps.h"

#include <QJsonArray>
#include <QtConcurrentMap>

namespace report {

namespace {

const QString kEvidence = QStringLiteral("evidence");

QString png(const QImage& image) {
    return QString::fromLatin1(PngBytes(image).toBase64());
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
    // The pictures the maps were measured on, fetched here; the maps and
    // overlays are then drawn and encoded side by side on Qt's thread pool:
    // encoding them is most of a short run's own work.
    struct Encoded {
        const run::ArtifactMap* map;
        QImage source;
        QString map_png, overlay_png;
    };
    std::vector<Encoded> encoded;
    for (std::size_t i = 0; i < record.maps.size(); ++i) {
        const run::ArtifactMap& map = record.maps[i];
        if (map.checks == 0)
            continue;
        QImage source = picture ? picture(int(i)) : QImage();
        if (source.size() != QSize(map.width, map.height))
            source = QImage();
        encoded.push_back({&map, std::move(source), {}, {}});
    }
    QtConcurrent::blockingMap(encoded, [](Encoded& e) {
        e.map_png = png(MapImage(*e.map));
        // A point to a pixel: the reader scales it up (ScaledOverlay). It
        // carries what the larger one does at a quarter of the pixels or less.
        if (!e.source.isNull())
            e.overlay_png = png(OverlayImage(*e.map, e.source, 1));
    });
    QJsonArray maps;
    for (const Encoded& e : encoded) {
        QJsonObject m{{QStringLiteral("file"), e.map->file},
                      {QStringLiteral("width"), e.map->width},
                      {QStringLiteral("height"), e.map->height},
                      {QStringLiteral("checks"), e.map->checks},
                      {QStringLiteral("artifacts"), static_cast<qint64>(e.map->artifacts)},
                      {QStringLiteral("map_png"), e.map_png}};
        if (!e.overlay_png.isEmpty())
            m[QStringLiteral("overlay_png")] = e.overlay_png;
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
