#pragma once

#include "run/RunRecord.h"

#include <QImage>
#include <QJsonObject>
#include <QString>

namespace report {

// The run as the JSON report has it. Other instruments add their own
// sections (a key each) through extra; a key of the run's own stays as is.
QJsonObject ToJson(const run::RunRecord& record, const QJsonObject& extra = {});

// The report's "display" object.
QJsonObject DisplayJson(const run::DisplayInfo& display);

// Writes the report; a file that cannot be written gives false and why.
bool WriteJson(const QString& path, const QJsonObject& report, QString* error);

// One bitmap's artifact map: the picture's size, black where no artifact was
// ever counted, dark red where one was counted once, brighter up to yellow
// the more of the bitmap's checks counted it.
QImage MapImage(const run::ArtifactMap& map);
QRgb MapColour(std::uint32_t count, int checks);

// Writes DIR/<bitmap file name>.png for every bitmap the run checked,
// creating the folder when needed.
bool WriteMaps(const QString& folder, const run::RunRecord& record, QString* error);

} // namespace report
