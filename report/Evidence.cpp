/*
 * Turns a run's record into the JSON "evidence" object of its report, and reads such a report back
 * into a record, sensor series and map pictures. Drawing and encoding the maps is the costly part,
 * so it can be started early on a pool of one thread and collected when the evidence is put
 * together. Both sides meet on the bitmap's index in the record's maps, and an early result counts
 * only if map and picture still match. What was not encoded early is encoded in parallel, then
 * written in the record's order.
 */
#include "report/Evidence.h"

#include "report/Maps.h"

#include <QJsonArray>
#include <QtConcurrentMap>
#include <QtConcurrentRun>

namespace report {

namespace {

// The HTML page spells this key out for itself, so a change here has to be made there too.
const QString kEvidence = QStringLiteral("evidence");

QString png(const QImage& image) {
    return QString::fromLatin1(PngBytes(image).toBase64());
}

// The picture a map's overlay is drawn on: none unless it has the map's size.
QImage overlaySource(const run::ArtifactMap& map, QImage picture) {
    // The null image given for another size is what encode takes as "no overlay", and Evidence
    // then leaves the overlay's key out.
    return picture.size() == QSize(map.width, map.height) ? picture : QImage();
}

MapPngs encode(const run::ArtifactMap& map, const QImage& source) {
    MapPngs out{png(MapImage(map)), {}};
    // A point to a pixel: the reader scales it up (ScaledOverlay). It
    // carries what the larger one does at a quarter of the pixels or less.
    if (!source.isNull())
        out.overlay = png(OverlayImage(map, source, 1));
    return out;
}

bool sameMap(const run::ArtifactMap& a, const run::ArtifactMap& b) {
    // The single values come first, so that most differences end the comparison before the counts
    // of every point are gone through.
    return a.file == b.file && a.width == b.width && a.height == b.height && a.checks == b.checks &&
           a.artifacts == b.artifacts && a.uncheckedPoints == b.uncheckedPoints &&
           a.counts == b.counts && a.unchecked == b.unchecked;
}

QImage fromPng(const QJsonValue& value) {
    // A missing key reads as an undefined value, not a string, and ends here as a null image.
    // Damaged data gives a null image too, from the PNG reader.
    if (!value.isString())
        return {};
    return QImage::fromData(QByteArray::fromBase64(value.toString().toLatin1()), "PNG");
}

} // namespace

EarlyMaps::EarlyMaps() {
    // With one thread the encodings run one after another, so waiting for a late one also waits
    // for those queued before it.
    pool_.setMaxThreadCount(1);
}

EarlyMaps::~EarlyMaps() {
    // This waits for queued encodings as well as the running one, so destruction can take as long
    // as all of them together.
    pool_.waitForDone();
}

void EarlyMaps::Start(int bitmap, const run::ArtifactMap& map, const QImage& picture) {
    // A clean map's encoding started before the check stands as it is.
    if (const auto it = jobs_.find(bitmap); it != jobs_.end() && fits(it->second, map, picture))
        return;
    // A job that no longer fits is replaced in the table. Its encoding still runs to the end on
    // the pool, and the result is dropped.
    Job job;
    job.map = map;
    job.picture = overlaySource(map, picture);
    start(bitmap, std::move(job));
}

void EarlyMaps::StartClean(int bitmap, const QImage& picture) {
    Job job;
    job.map.width = picture.width();
    job.map.height = picture.height();
    // One zero for each point, as 307200 for a picture of 640 x 480. Each factor is widened before
    // the product, which could overflow an int. A null picture gives a map of 0 x 0 with no
    // counts.
    job.map.counts.assign(
        std::size_t(qMax(0, job.map.width)) * std::size_t(qMax(0, job.map.height)), 0);
    job.picture = overlaySource(job.map, picture);
    job.clean = true;
    // Unlike Start, this looks for no earlier job: whatever the bitmap had is replaced.
    start(bitmap, std::move(job));
}

void EarlyMaps::start(int bitmap, Job job) {
    // The job works on copies of its own.
    job.pngs = QtConcurrent::run(
        &pool_, [map = job.map, source = job.picture] { return encode(map, source); });
    // The map and picture stay beside the future, since fits compares them with what Take is asked
    // for.
    jobs_[bitmap] = std::move(job);
}

bool EarlyMaps::fits(const Job& job, const run::ArtifactMap& map, const QImage& picture) {
    // A map with no artifact and no unchecked point draws as a clean map of
    // its size, whatever its file and number of checks.
    const bool sameDrawing = job.clean
                                 ? map.artifacts == 0 && map.uncheckedPoints == 0 &&
                                       map.width == job.map.width && map.height == job.map.height
                                 : sameMap(job.map, map);
    // Images are compared by content, so a picture fetched anew fits if its pixels are the same.
    // Two pictures of the wrong size both become null here and fit as well.
    return sameDrawing && job.picture == overlaySource(map, picture);
}

std::optional<MapPngs> EarlyMaps::Take(int bitmap, const run::ArtifactMap& map,
                                       const QImage& picture) const {
    const auto it = jobs_.find(bitmap);
    if (it == jobs_.end() || !fits(it->second, map, picture))
        return std::nullopt;
    // Blocks until the encoding is done. The result stays in the future, so the same bitmap can be
    // taken again.
    return it->second.pngs.result();
}

void EarlyMaps::Clear() {
    pool_.waitForDone();
    jobs_.clear();
}

QJsonObject Evidence(const run::RunRecord& record, const std::function<QImage(int)>& picture,
                     const EarlyMaps* early) {
    QJsonArray points;
    for (const QPointF& p : record.ArtifactsPerPass().Points())
        points.append(QJsonArray{p.x(), p.y()});
    // The pictures the maps were measured on, fetched here; the maps and
    // overlays not encoded early are then drawn and encoded side by side on
    // Qt's thread pool: encoding them is most of a short run's own work.
    struct Encoded {
        // Points into the record's own list, which outlives this vector as both are used within
        // one call.
        const run::ArtifactMap* map;
        QImage source;
        MapPngs pngs;
        bool done = false;
    };
    std::vector<Encoded> encoded;
    for (std::size_t i = 0; i < record.maps.size(); ++i) {
        const run::ArtifactMap& map = record.maps[i];
        // A map without checks is left out, so a place in the JSON array can differ from the
        // bitmap's index. The picture and the early encoding are therefore asked for by i.
        if (map.checks == 0)
            continue;
        Encoded e{&map, overlaySource(map, picture ? picture(int(i)) : QImage()), {}};
        if (early)
            if (std::optional<MapPngs> pngs = early->Take(int(i), map, e.source)) {
                e.pngs = std::move(*pngs);
                e.done = true;
            }
        encoded.push_back(std::move(e));
    }
    // Each element is changed by one thread and the vector keeps its size meanwhile. The call
    // returns when all are done, so the loop below reads finished pictures.
    QtConcurrent::blockingMap(encoded, [](Encoded& e) {
        if (!e.done)
            e.pngs = encode(*e.map, e.source);
    });
    QJsonArray maps;
    for (const Encoded& e : encoded) {
        QJsonObject m{{QStringLiteral("file"), e.map->file},
                      {QStringLiteral("width"), e.map->width},
                      {QStringLiteral("height"), e.map->height},
                      {QStringLiteral("checks"), e.map->checks},
                      {QStringLiteral("artifacts"), static_cast<qint64>(e.map->artifacts)},
                      {QStringLiteral("map_png"), e.pngs.map}};
        if (!e.pngs.overlay.isEmpty())
            m[QStringLiteral("overlay_png")] = e.pngs.overlay;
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
        // Only pairs count: [3, 41.5] becomes a sample, [3] is skipped.
        for (const QJsonValue& p : s.value(QStringLiteral("samples")).toArray())
            if (const QJsonArray pair = p.toArray(); pair.size() == 2)
                out.samples.emplace_back(pair[0].toDouble(), pair[1].toDouble());
        // The HTML chart takes the first sample of each series without a test and relies on this.
        if (!out.samples.empty())
            series.push_back(std::move(out));
    }
    return series;
}

run::RunRecord RecordFrom(const QJsonObject& report) {
    const QJsonObject evidence = report.value(kEvidence).toObject();
    run::RunRecord record;
    record.Start({});
    // Either sign is enough: the evidence's own unit, or the instrument's name where the evidence
    // does not give one.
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
    // Any other verdict means the run was stopped. Without a stated reason the verdict itself
    // serves, so "incomplete" alone becomes the reason "incomplete".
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
        // The stored overlay has one pixel to a point, so the map's width and height go along for
        // scaling it up.
        MapPicture picture{m.value(QStringLiteral("file")).toString(),
                           m.value(QStringLiteral("checks")).toInt(),
                           qint64(m.value(QStringLiteral("artifacts")).toDouble()),
                           fromPng(m.value(QStringLiteral("map_png"))),
                           ScaledOverlay(fromPng(m.value(QStringLiteral("overlay_png"))),
                                         m.value(QStringLiteral("width")).toInt(),
                                         m.value(QStringLiteral("height")).toInt())};
        // A map whose own picture cannot be read is dropped whole, while a missing overlay does
        // not drop it.
        if (!picture.map.isNull())
            maps.push_back(std::move(picture));
    }
    return maps;
}

} // namespace report
