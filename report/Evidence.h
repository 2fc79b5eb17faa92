#pragma once

#include "run/RunRecord.h"

#include <QImage>
#include <QJsonObject>
#include <functional>
#include <vector>

namespace report {

// What a kept run and the shared report carry beside the report's counts, so
// that its chart and maps can be shown again without the program that made
// them: {"evidence": {"per": "pass" | "second", "passes_done": n,
// "errors_over_time": [[seconds, errors], ...], "maps": [{"file", "width",
// "height", "checks", "artifacts", "map_png", "overlay_png"}, ...]}}, the
// pictures as base64 PNG. The overlay is left out where the picture the map
// was measured on is no longer there (picture gives a null image).
QJsonObject Evidence(const run::RunRecord& record,
                     const std::function<QImage(int bitmap)>& picture = {});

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
