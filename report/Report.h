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

// Saves a run's report, its "evidence" too, as the user asked for it: a path
// ending in .html gets the page to share, with the chart and the maps; any
// other the JSON report, the counts as the command line writes them. False
// and why when the file cannot be written.
bool SaveReport(const QString& path, const QJsonObject& report, QString* error);

} // namespace report
