/*
 * Builds one self-contained HTML page from a run's JSON report: a table of facts, an SVG chart
 * with its legend, and the maps as embedded PNG pictures. It works from the JSON alone, so a
 * stored report gives the same page as a fresh one. Keys that are absent read as empty or zero,
 * and several rows and sections are then left out. Text from the report is escaped on its way into
 * the markup, and picture data is checked to be base64. The page is built as one string and handed
 * over for writing in one piece.
 */
#include "report/HtmlReport.h"

#include "report/Evidence.h"
#include "report/Maps.h"
#include "report/OutputFile.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace report {

namespace {

// This also replaces the double quote, so the result can stand in an attribute, provided that
// attribute is written in double quotes as those here are.
QString esc(const QString& text) {
    return text.toHtmlEscaped();
}

// Fixed notation with a point, whatever the user's locale: SVG coordinates could not be read with
// a decimal comma.
QString num(double v, int decimals = 1) {
    return QString::number(v, 'f', decimals);
}

// A round step for an axis from 0 to most, with at most six steps.
double niceStep(double most) {
    // The logarithm below needs a value above zero.
    if (most <= 0)
        return 1;
    // For a most of 37, raw is 6.17 and the decade 1, so 10 is the first factor large enough. For
    // 1300, raw is 216.7, the decade 100 and the step 500. A step is at least 1, because errors
    // are counted in whole numbers: a most of 3 would give 0.5 and gets 1.
    const double raw = most / 6;
    const double decade = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double f : {1.0, 2.0, 5.0, 10.0})
        if (f * decade >= raw)
            return std::max(1.0, f * decade);
    // Reached only if rounding leaves ten decades just below raw.
    return 10 * decade;
}

// Sensors beyond the sixth begin again at the first colour. The 6 is written out where the lines
// and the legend pick their colour, so a longer list needs both changed.
const char* const kSeriesColours[] = {"#1f5fbf", "#2a9d4a", "#b5651d",
                                      "#7b3fa0", "#0f8b8d", "#8c564b"};

// The errors over the run's time on the left axis, each sensor on its own
// scale from its lowest to its highest reading, named with that range below.
QString chart(const QJsonObject& report) {
    // The margins hold the axis labels and titles, and leave a plot of 736 by 240 units. These are
    // units of the viewBox: the style stretches the drawing to the page's width.
    constexpr double W = 820, H = 300, left = 64, right = 20, top = 16, bottom = 44;
    const double plotW = W - left - right, plotH = H - top - bottom;
    const QJsonObject evidence = report.value(QStringLiteral("evidence")).toObject();
    std::vector<QPointF> errors;
    for (const QJsonValue& v : evidence.value(QStringLiteral("errors_over_time")).toArray())
        errors.emplace_back(v.toArray()[0].toDouble(), v.toArray()[1].toDouble());
    const std::vector<run::Series> sensors = SeriesFrom(report);

    // At least one second, since x divides by the span. Points later than the stated length widen
    // it: a run of 60 seconds with a reading at 61.2 gets an axis of 61.2.
    double span = std::max(1.0, report.value(QStringLiteral("seconds")).toDouble());
    for (const QPointF& p : errors)
        span = std::max(span, p.x());
    for (const run::Series& s : sensors)
        for (const QPointF& p : s.samples)
            span = std::max(span, p.x());
    double most = 0;
    for (const QPointF& p : errors)
        most = std::max(most, p.y());
    const double step = niceStep(most);
    // The first multiple of the step above the highest value, so the curve stays below the frame:
    // a most of 12 has step 2 and top 14. Without errors both are 1, and y has no zero to divide
    // by.
    const double top_value = step * (std::floor(most / step) + 1);
    const auto x = [&](double s) { return left + plotW * s / span; };
    // SVG counts downwards, so 0 lies at 256, the plot's lower edge, and top_value at 16.
    const auto y = [&](double v) { return top + plotH * (1 - v / top_value); };

    QString svg = QStringLiteral("<svg class=\"chart\" "
                                 "viewBox=\"0 0 %1 %2\" role=\"img\" aria-label=\"Errors and "
                                 "sensors over time\">\n")
                      .arg(W)
                      .arg(H);
    svg += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"#fff\" "
                          "stroke=\"#444\"/>\n")
               .arg(left)
               .arg(top)
               .arg(plotW)
               .arg(plotH);
    // The small allowance keeps the last line if adding up the steps overshoots by a rounding
    // error. Steps are whole numbers, so cutting the label to an integer loses nothing.
    for (double v = 0; v <= top_value + 1e-9; v += step)
        svg += QStringLiteral("<line x1=\"%1\" x2=\"%2\" y1=\"%3\" y2=\"%3\" stroke=\"#ddd\"/>"
                              "<text x=\"%4\" y=\"%5\" text-anchor=\"end\">%6</text>\n")
                   .arg(left)
                   .arg(left + plotW)
                   .arg(num(y(v)))
                   .arg(left - 6)
                   .arg(num(y(v) + 4))
                   .arg(qint64(v));
    // Only multiples of the step are labelled, not the end of the axis: a span of 61.2 has step 20
    // and labels at 0, 20, 40 and 60.
    const double timeStep = niceStep(span);
    for (double s = 0; s <= span + 1e-9; s += timeStep)
        svg += QStringLiteral("<text x=\"%1\" y=\"%2\" text-anchor=\"middle\">%3</text>\n")
                   .arg(num(x(s)))
                   .arg(top + plotH + 16)
                   .arg(s);
    svg += QStringLiteral("<text x=\"%1\" y=\"%2\" text-anchor=\"middle\">Seconds since the "
                          "start</text>\n")
               .arg(left + plotW / 2)
               .arg(H - 6);
    const bool perSecond =
        evidence.value(QStringLiteral("per")).toString() == QLatin1String("second");
    // The same height is put in twice, as the text's position and as the centre of its rotation,
    // so the title turns on the spot.
    svg += QStringLiteral("<text x=\"14\" y=\"%1\" text-anchor=\"middle\" transform=\"rotate(-90 "
                          "14 %1)\">%2</text>\n")
               .arg(top + plotH / 2)
               .arg(perSecond ? QStringLiteral("Errors per second")
                              : QStringLiteral("Errors per pass"));

    std::size_t colour = 0;
    for (const run::Series& s : sensors) {
        // The first reading is there to take: SeriesFrom leaves out sensors without samples.
        double low = s.samples.front().y(), high = low;
        for (const QPointF& p : s.samples) {
            low = std::min(low, p.y());
            high = std::max(high, p.y());
        }
        // A sensor that did not change has no range to divide by. With 1 its line runs flat at the
        // place of the lowest reading.
        const double range = high > low ? high - low : 1;
        QString points;
        // The readings fill the middle nine tenths of the plot, with a twentieth free above and
        // below. For a sensor from 40 to 60, 40 lies at 244, 50 at 136 and 60 at 28.
        for (const QPointF& p : s.samples)
            points += QStringLiteral("%1,%2 ")
                          .arg(num(x(p.x())))
                          .arg(num(top + plotH * (1 - 0.9 * (p.y() - low) / range) - 0.05 * plotH));
        svg += QStringLiteral("<polyline class=\"sensor\" points=\"%1\" fill=\"none\" "
                              "stroke=\"%2\" stroke-width=\"1.5\" stroke-dasharray=\"5 3\"/>\n")
                   .arg(points.trimmed(), QLatin1String(kSeriesColours[colour % 6]));
        ++colour;
    }
    // Drawn after the sensors, so that the errors lie on top of them.
    if (!errors.empty()) {
        QString points;
        for (const QPointF& p : errors)
            points += QStringLiteral("%1,%2 ").arg(num(x(p.x()))).arg(num(y(p.y())));
        svg += QStringLiteral("<polyline class=\"errors\" points=\"%1\" fill=\"none\" "
                              "stroke=\"#d00000\" stroke-width=\"2\"/>\n")
                   .arg(points.trimmed());
        // A line through a single point shows nothing, so the dots are what makes one lone value
        // visible. Beyond 200 points they are left out and the line stands alone.
        if (errors.size() <= 200)
            for (const QPointF& p : errors)
                svg += QStringLiteral("<circle cx=\"%1\" cy=\"%2\" r=\"3\" fill=\"#d00000\"/>")
                           .arg(num(x(p.x())))
                           .arg(num(y(p.y())));
    }
    svg += QStringLiteral("\n</svg>\n");

    QString legend = QStringLiteral("<ul class=\"legend\">");
    legend += QStringLiteral("<li><span style=\"color:#d00000\">&#9632;</span> %1</li>")
                  .arg(errors.empty() ? QStringLiteral("No errors over time were recorded")
                       : perSecond    ? QStringLiteral("Errors per second (left axis)")
                                      : QStringLiteral("Errors per pass (left axis)"));
    // Counted from the start again over the same list, so each name gets the colour of its line.
    colour = 0;
    for (const run::Series& s : sensors) {
        double low = s.samples.front().y(), high = low;
        for (const QPointF& p : s.samples) {
            low = std::min(low, p.y());
            high = std::max(high, p.y());
        }
        // The texts go in together in one pass, so a percent sign and digit in a sensor's name is
        // not taken for a place to fill.
        legend += QStringLiteral("<li><span style=\"color:%1\">&#9632;</span> %2: %3 to %4 %5</li>")
                      .arg(QLatin1String(kSeriesColours[colour++ % 6]), esc(s.name), num(low),
                           num(high), esc(s.unit));
    }
    if (sensors.empty())
        legend += QStringLiteral("<li>No sensor readings.</li>");
    legend += QStringLiteral("</ul>\n");
    return svg + legend;
}

// Only the name is escaped here. The value goes in as markup, so callers escape whatever comes
// from the report.
QString row(const QString& name, const QString& value) {
    return QStringLiteral("<tr><th>%1</th><td>%2</td></tr>\n").arg(esc(name), value);
}

} // namespace

bool IsHtmlPath(const QString& path) {
    // Only the end of the path counts, in either case: "run.HTML" is a page, "run.html.json" is
    // not.
    return path.endsWith(QLatin1String(".html"), Qt::CaseInsensitive) ||
           path.endsWith(QLatin1String(".htm"), Qt::CaseInsensitive);
}

QString HtmlReport(const QJsonObject& report) {
    const QString instrument = report.value(QStringLiteral("instrument")).toString();
    const QString verdict = report.value(QStringLiteral("verdict")).toString();
    const QString label = report.value(QStringLiteral("label")).toString();
    const QJsonObject device = report.value(QStringLiteral("device")).toObject();
    const QJsonObject display = report.value(QStringLiteral("display")).toObject();
    const QJsonObject program = report.value(QStringLiteral("program")).toObject();

    // The policy allows what the page uses: pictures in data addresses, the style block and the
    // legend's colours. In the style a percent sign must not be followed by a digit, or arg would
    // take it for a place to fill; those in it are followed by a semicolon or a brace.
    QString html =
        QStringLiteral(
            "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            // Nothing the page does not carry: no script, no file, no address.
            "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src "
            "data:; style-src 'unsafe-inline'\">\n"
            "<title>Quorrel %1 test: %2</title>\n<style>\n"
            "body{font-family:'Liberation Sans',Arial,sans-serif;color:#111;background:#fff;"
            "margin:2em auto;max-width:860px;padding:0 1em}\n"
            "h1{font-size:1.6em;margin-bottom:.2em}\n"
            ".verdict{padding:.1em .4em;border-radius:.2em;color:#fff}\n"
            ".clean{background:#1b7f2a}.artifacts,.errors{background:#c00000}"
            ".stopped,.incomplete{background:#8a6d00}\n"
            ".label{font-size:1.2em;font-style:italic;margin:.2em 0 1em}\n"
            "table.facts{border-collapse:collapse;margin-bottom:1em}\n"
            "table.facts th{text-align:left;padding:.2em 1em .2em 0;vertical-align:top}\n"
            "table.facts td{padding:.2em 0;font-family:'Liberation Mono',monospace;"
            "word-break:break-word}\n"
            "svg.chart{width:100%;height:auto;font-size:11px;font-family:inherit}\n"
            "ul.legend{list-style:none;padding:0;margin:.3em 0 1em}ul.legend "
            "li{display:inline-block;"
            "margin-right:1.2em}\n"
            ".maps{display:flex;flex-wrap:wrap;gap:1em}\n"
            "figure{margin:0;break-inside:avoid;page-break-inside:avoid}\n"
            "figure img{image-rendering:pixelated;border:1px solid #444;max-width:100%}\n"
            "@media print{body{margin:0;max-width:none}.verdict{color:#000;border:1px solid #000;"
            "background:none}h2{break-after:avoid;page-break-after:avoid}}\n"
            "</style>\n</head>\n<body>\n")
            .arg(esc(instrument), esc(verdict));
    // The verdict in lower case is also the style class that colours it, so "Artifacts" would be
    // shown on the red of .artifacts.
    html += QStringLiteral("<h1>Quorrel %1 test: <span class=\"verdict %2\">%3</span></h1>\n")
                .arg(esc(instrument), esc(verdict.toLower()), esc(verdict));
    if (!label.isEmpty())
        html += QStringLiteral("<p class=\"label\">%1</p>\n").arg(esc(label));

    html += QStringLiteral("<table class=\"facts\">\n");
    html += row(QStringLiteral("Verdict"), esc(verdict));
    // Read as a double because toInt gives 0 for a number beyond an int. The cast then has it
    // printed in full: 3000000000 would otherwise appear as 3e+09.
    html += row(QStringLiteral("Errors"),
                QString::number(qint64(report.value(QStringLiteral("total")).toDouble())));
    html += row(QStringLiteral("Started"), esc(report.value(QStringLiteral("started")).toString()));
    html +=
        row(QStringLiteral("Length"),
            QStringLiteral("%1 s").arg(num(report.value(QStringLiteral("seconds")).toDouble())));
    if (!device.isEmpty())
        html += row(QStringLiteral("Device"),
                    esc(device.value(QStringLiteral("name")).toString()) +
                        (device.value(QStringLiteral("software")).toBool()
                             ? QStringLiteral(" (software: no graphics card was tested)")
                             : QString()));
    // The whole line is escaped once, after it is put together. The last two places touch, as the
    // compositing part brings its own comma or is empty.
    if (!display.isEmpty())
        html += row(QStringLiteral("Display"),
                    esc(QStringLiteral("%1, %2 x %3, depth %4, scale %5%6")
                            .arg(display.value(QStringLiteral("name")).toString())
                            .arg(display.value(QStringLiteral("width")).toInt())
                            .arg(display.value(QStringLiteral("height")).toInt())
                            .arg(display.value(QStringLiteral("depth")).toInt())
                            .arg(display.value(QStringLiteral("scale")).toDouble())
                            .arg(display.value(QStringLiteral("compositing")).toBool()
                                     ? QStringLiteral(", composited")
                                     : QString())));
    html +=
        row(QStringLiteral("Program"),
            esc(QStringLiteral("%1 %2").arg(program.value(QStringLiteral("name")).toString(),
                                            program.value(QStringLiteral("version")).toString())));
    QStringList options;
    for (const QJsonValue& v : report.value(QStringLiteral("options")).toArray())
        options << v.toString();
    // The options are joined first and escaped as one text. An empty list is said to be empty, so
    // the row is there in either case.
    html += row(QStringLiteral("Options"),
                options.isEmpty() ? QStringLiteral("(none)") : esc(options.join(QLatin1Char(' '))));
    const QString reason = report.value(QStringLiteral("stopped_reason")).toString();
    if (!reason.isEmpty())
        html += row(QStringLiteral("Stopped"), esc(reason));
    const QString fault = report.value(QStringLiteral("fault")).toString();
    if (!fault.isEmpty())
        html += row(QStringLiteral("Fault"), esc(fault));
    html += QStringLiteral("</table>\n");

    // The chart is drawn even without evidence: it then has its frame and axes, any sensors, and a
    // legend that says no errors were recorded.
    html += QStringLiteral("<h2>Errors and sensors over time</h2>\n") + chart(report);

    const QJsonArray mapJson =
        report.value(QStringLiteral("evidence")).toObject().value(QStringLiteral("maps")).toArray();
    if (!mapJson.isEmpty()) {
        html += QStringLiteral("<h2>Maps</h2>\n<p>Black: no artifact counted; red to yellow: "
                               "counted by one check to by every check; blue: not checked.</p>\n"
                               "<div class=\"maps\">\n");
        for (const QJsonValue& v : mapJson) {
            const QJsonObject m = v.toObject();
            // Escaped once here, for both the caption and the picture's alternative text. Escaping
            // the caption again would show the entities themselves.
            const QString file = esc(m.value(QStringLiteral("file")).toString());
            const QString caption =
                QStringLiteral("%1: %2 artifacts in %3 checks")
                    .arg(file)
                    .arg(qint64(m.value(QStringLiteral("artifacts")).toDouble()))
                    .arg(m.value(QStringLiteral("checks")).toInt());
            // The map drawn larger beside the overlay, drawn as large as the
            // program shows it, the points of both kept square.
            const int width = m.value(QStringLiteral("width")).toInt();
            const int overlayScale = OverlayScale(width, m.value(QStringLiteral("height")).toInt());
            // Half the overlay's scale, but at least 1, where halving a scale of 1 would give 0.
            // With an overlay scale of 4, a map 100 points wide is shown 200 pixels wide and its
            // overlay 400. Only the width is set, so the height follows in proportion.
            const int mapScale = std::max(1, overlayScale / 2);
            const auto figure = [&](const QString& key, const QString& what, int shownWidth) {
                const QString data = m.value(key).toString();
                // Only base64 reaches the page: a damaged value is left out.
                static const QRegularExpression base64(QStringLiteral("^[A-Za-z0-9+/=]+$"));
                // An empty text adds nothing to the page, so a map stored without an overlay gets
                // one figure.
                if (data.isEmpty() || !base64.match(data).hasMatch())
                    return QString();
                // The kind of picture goes in three times: as class, in the alternative text and
                // in the caption. The width brings its own trailing space, and without a positive
                // one the attribute is left out and the picture has its natural size.
                return QStringLiteral("<figure><img class=\"%1\" alt=\"%1 of %2\" %3"
                                      "src=\"data:image/png;base64,%4\"><figcaption>%5 (%1)"
                                      "</figcaption></figure>\n")
                    .arg(what, file,
                         shownWidth > 0 ? QStringLiteral("width=\"%1\" ").arg(shownWidth)
                                        : QString(),
                         data, caption);
            };
            html += figure(QStringLiteral("map_png"), QStringLiteral("map"), width * mapScale);
            html += figure(QStringLiteral("overlay_png"), QStringLiteral("overlay"),
                           width * overlayScale);
        }
        html += QStringLiteral("</div>\n");
    }
    // Without a version the name stands alone, with no space left behind it.
    html += QStringLiteral("<p><small>Made by %1. The JSON report is the machine-readable "
                           "form of this run.</small></p>\n</body>\n</html>\n")
                .arg(esc(program.value(QStringLiteral("version")).toString().isEmpty()
                             ? QStringLiteral("Quorrel")
                             : QStringLiteral("Quorrel ") +
                                   program.value(QStringLiteral("version")).toString()));
    return html;
}

bool WriteHtml(const QString& path, const QJsonObject& report, QString* error) {
    // UTF-8 is the encoding the page declares in its head, so the two have to be changed together.
    return WriteWhole(path, HtmlReport(report).toUtf8(), error);
}

} // namespace report
