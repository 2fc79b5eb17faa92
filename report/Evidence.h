#pragma once

#include "run/RunRecord.h"

#include <QFuture>
#include <QImage>
#include <QJsonObject>
#include <QThreadPool>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace report {

// A map's pictures as base64 PNG: the map, and its overlay on the picture it
// was measured on (empty without one).
struct MapPngs {
    QString map, overlay;
};

// Maps encoded while the run still goes on. Once a bitmap's last check is
// made its map is final, and drawing and encoding it (most of a short run's
// own work after its last check) can go on while the next bitmap's orbit
// keeps the X server busy: on one thread of its own, so that it never
// takes both cores from the server. Evidence uses an encoding only for a
// map and picture exactly as they were when it was started.
class EarlyMaps {
public:
    EarlyMaps();
    ~EarlyMaps();
    EarlyMaps(const EarlyMaps&) = delete;
    EarlyMaps& operator=(const EarlyMaps&) = delete;

    void Start(int bitmap, const run::ArtifactMap& map, const QImage& picture);
    // The encoding of a clean map of the picture's size on it, started
    // before the check (while the picture's own orbit keeps the server
    // busy): most checks are clean, and their map and overlay then depend on
    // nothing but the picture. It stands for a map without artifacts or
    // unchecked points only.
    void StartClean(int bitmap, const QImage& picture);
    // The encoding of the map and picture as they are now, waited for; none
    // when none was started for exactly these.
    std::optional<MapPngs> Take(int bitmap, const run::ArtifactMap& map,
                                const QImage& picture) const;
    // Forgets every encoding, once those under way are done.
    void Clear();

private:
    struct Job {
        run::ArtifactMap map;
        QImage picture;
        QFuture<MapPngs> pngs;
        bool clean = false;
    };
    // Whether the job's encoding is that of this map on this picture.
    static bool fits(const Job& job, const run::ArtifactMap& map, const QImage& picture);
    void start(int bitmap, Job job);
    QThreadPool pool_;
    std::map<int, Job> jobs_;
};

// What a kept run and the shared report carry beside the report's counts, so
// that its chart and maps can be shown again without the program that made
// them: {"evidence": {"per": "pass" | "second", "passes_done": n,
// "errors_over_time": [[seconds, errors], ...], "maps": [{"file", "width",
// "height", "checks", "artifacts", "map_png", "overlay_png"}, ...]}}, the
// pictures as base64 PNG. The overlay is left out where the picture the map
// was measured on is no longer there (picture gives a null image).
// Maps already encoded in `early` are taken from it.
QJsonObject Evidence(const run::RunRecord& record,
                     const std::function<QImage(int bitmap)>& picture = {},
                     const EarlyMaps* early = nullptr);

// The record again, as far as the chart needs it: the errors over time, the
// passes, the length, the verdict and the sensors' series.
run::RunRecord RecordFrom(const QJsonObject& report);

// The report's "sensors" as the chart's series.
std::vector<run::Series> SeriesFrom(const QJsonObject& report);

// The maps a report carries.
struct MapPicture {
    QString file;
    int checks = 0;
    qint64 artifacts = 0;
    QImage map, overlay; // the overlay may be null
};
std::vector<MapPicture> MapsFrom(const QJsonObject& report);

} // namespace report
