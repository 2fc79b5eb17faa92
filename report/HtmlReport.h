#pragma once

#include <QJsonObject>
#include <QString>

namespace report {

// Whether a report path asks for the page to share rather than JSON: it ends
// in .html or .htm.
bool IsHtmlPath(const QString& path);

// The run as one page that needs nothing else to open: the verdict, the
// device, the program's version and options, the label, the errors and the
// sensors over time as an inline SVG chart, and the maps and overlays the
// report's evidence carries as embedded PNG. No script, no file and no
// address outside the page; it prints in black on white.
QString HtmlReport(const QJsonObject& report);

// Writes the page whole, or says why it could not.
bool WriteHtml(const QString& path, const QJsonObject& report, QString* error);

} // namespace report
