/*
 * Draws one run as a chart in a window: artifacts against time, with any extra series of the
 * record on the same time axis, and a verdict banner when the report names a verdict. The
 * constructor only gathers figures from the record; InitializeComponent turns them into chart,
 * banner and buttons, and Form_Resize gives these their places in pixels. The two save handlers
 * write different things: one the JSON report handed in, the other a picture of the chart view as
 * it stands on the screen. The exported function at the end is the way in from outside the module.
 */
#include "chart/frmChart.h"

#include "chart/ChartModule.h"
#include "platform/Application.h"
#include "report/OutputFile.h"
#include "report/Report.h"
#include "windows/Banner.h"

#include <QBuffer>
#include <QChart>
#include <QChartView>
#include <QDir>
#include <QLineSeries>
#include <QScatterSeries>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

namespace chart {

namespace {
const QColor kGreen(0, 255, 0);
const QColor kTeal(0, 64, 64);
// In pixels, as Form_Resize works, not in the twips used when the controls are made.
constexpr int kMargin = 8;
} // namespace

frmChart::frmChart(const run::RunRecord& record, const QJsonObject& report)
    : seconds_(record.seconds), gpu_(record.instrument == QLatin1String(run::kGpuInstrument)),
      stopped_(record.stoppedReason.has_value()), report_(report) {
    // The record's bounded points: one per pass of a short run.
    for (const QPointF& p : record.ArtifactsPerPass().Points())
        passes_.push_back(Pass{p.x(), p.y()});
    total_ = record.Total();
    passesDone_ = record.PassesDone();
    series_ = record.series;
}

// Unload is called here, in the body, because the members are destroyed only after it ends;
// whatever unloading touches in this class still exists.
frmChart::~frmChart() {
    Unload();
}

QString frmChart::Caption() {
    return QStringLiteral("Endurance test results");
}

// Gives the distance between labels on the count axis. For most = 7 the step is 1, as 7 / 1 + 1 is
// 8; for 8 it is 2; for 100 the steps 1, 2, 5 and 10 give 101, 51, 21 and 11, so 20 is taken, with
// 6. Zero and negative input give 1, so the result can be divided by.
qint64 frmChart::CountStep(qint64 most) {
    most = std::max<qint64>(most, 0);
    // 1, 2, 5, 10, 20, 50, ...: the first that reaches above the most in at
    // most eight steps.
    for (qint64 decade = 1;; decade *= 10)
        for (const qint64 step : {decade, 2 * decade, 5 * decade})
            if (most / step + 1 <= 8)
                return step;
}

void frmChart::InitializeComponent() {
    SetCaption(gpu_ ? QStringLiteral("GPU test results") : Caption());
    SetWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    SetBackColor(kTeal);
    SetClientSize(10800, 7200);
    SetStartUpCentred();

    QWidget* form = platform::ContainerOf(*this);
    auto* chart = new QChart;
    chart->setTheme(QChart::ChartThemeDark);
    // The GPU test's passes are the seconds of its run.
    const QString perPass =
        gpu_ ? QStringLiteral("Mismatches per second") : QStringLiteral("Artifacts per pass");
    // A run that was stopped says so, so that its picture is never taken for
    // a whole run's.
    const QString seconds = QString::number(seconds_, 'f', 1);
    if (gpu_)
        chart->setTitle((stopped_ ? QStringLiteral("GPU test, stopped after %1 s: %2 QuorrelMarks")
                                  : QStringLiteral("GPU test, %1 s: %2 QuorrelMarks"))
                            .arg(seconds)
                            .arg(total_));
    else
        chart->setTitle((stopped_
                             ? QStringLiteral("Stopped after %1 passes in %2 s: %3 QuorrelMarks")
                             : QStringLiteral("%1 passes in %2 s: %3 QuorrelMarks"))
                            .arg(passesDone_)
                            .arg(seconds)
                            .arg(total_));
    chart->legend()->setAlignment(Qt::AlignBottom);

    auto* artifacts = new QLineSeries;
    artifacts->setName(perPass);
    artifacts->setPointsVisible(true);
    artifacts->setColor(kGreen);
    // Starting from zero, a run with no passes still gets a count axis, from 0 to 1.
    double most = 0;
    for (const Pass& pass : passes_) {
        artifacts->append(pass.endSeconds, pass.artifacts);
        most = std::max(most, pass.artifacts);
    }
    chart->addSeries(artifacts);

    auto* time = new QValueAxis;
    time->setTitleText(QStringLiteral("Seconds since the start"));
    // At least one second wide, so that a run of no length does not leave an empty range.
    time->setRange(0, std::max(seconds_, 1.0));
    time->setLabelFormat(QStringLiteral("%g"));
    // Ticks on round seconds, at most eight of them, and the axis ends where
    // the run did.
    double step = 1;
    // The assignment inside the if leaves step at the last value tried. For 100 s, 100 / 10 is
    // still 10, but 100 / 15 is under 7, so ticks come every 15 s. Beyond 57600 s no entry passes
    // and 7200 stays.
    for (const double nice : {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 1200, 1800, 3600, 7200})
        if (step = nice; std::max(seconds_, 1.0) / nice <= 8)
            break;
    time->setTickType(QValueAxis::TicksDynamic);
    time->setTickAnchor(0);
    time->setTickInterval(step);
    chart->addAxis(time, Qt::AlignBottom);
    // Qt attaches an axis only to a series that is in the same chart, so addSeries and addAxis
    // must both come before this. The same order holds for the series below.
    artifacts->attachAxis(time);

    auto* counts = new QValueAxis;
    counts->setTitleText(perPass);
    // Artifacts come whole: labels on whole numbers only, the top above the
    // most a pass counted.
    const qint64 countStep = CountStep(qint64(std::ceil(most)));
    counts->setTickType(QValueAxis::TicksDynamic);
    counts->setTickAnchor(0);
    counts->setTickInterval(double(countStep));
    // The division rounds down and one step is added, so the top lies above the highest point even
    // when that is a multiple of the step: 100 with step 20 gives 120, and 7 with step 1 gives 8.
    counts->setRange(0, double(countStep * (qint64(std::ceil(most)) / countStep + 1)));
    counts->setLabelFormat(QStringLiteral("%.0f"));
    chart->addAxis(counts, Qt::AlignLeft);
    artifacts->attachAxis(counts);

    // Each series of another instrument on an axis of its own, on the right.
    for (const run::Series& extra : series_) {
        if (extra.marks) {
            // Moments (the clock held down) sit on the time axis itself.
            auto* marks = new QScatterSeries;
            marks->setName(extra.name);
            marks->setColor(Qt::red);
            marks->setMarkerShape(QScatterSeries::MarkerShapeRectangle);
            marks->setMarkerSize(9);
            for (const QPointF& p : extra.samples)
                marks->append(p.x(), 0);
            chart->addSeries(marks);
            marks->attachAxis(time);
            // The marks have y = 0 and share the count axis, whose range starts at 0; that puts
            // them on the bottom line.
            marks->attachAxis(counts);
            continue;
        }
        auto* line = new QLineSeries;
        line->setName(extra.unit.isEmpty() ? extra.name
                                           : QStringLiteral("%1 (%2)").arg(extra.name, extra.unit));
        // These bounds serve only a series without samples. The first sample replaces both, so the
        // axis spans the values themselves and need not include zero.
        double low = 0, high = 1;
        for (std::size_t i = 0; i < extra.samples.size(); ++i) {
            const QPointF& p = extra.samples[i];
            line->append(p);
            low = i == 0 ? p.y() : std::min(low, p.y());
            high = i == 0 ? p.y() : std::max(high, p.y());
        }
        chart->addSeries(line);
        auto* axis = new QValueAxis;
        axis->setTitleText(line->name());
        // A flat series would give a range of no height; one held at 60 is drawn from 60 to 61.
        axis->setRange(low, high > low ? high : low + 1);
        chart->addAxis(axis, Qt::AlignRight);
        line->attachAxis(time);
        line->attachAxis(axis);
    }

    // Without a verdict name that VerdictNamed knows, lblVerdict stays null, and Form_Resize then
    // gives the whole top to the chart.
    if (const std::optional<run::Verdict> verdict =
            run::VerdictNamed(report_.value(QStringLiteral("verdict")).toString())) {
        lblVerdict = std::make_shared<platform::Label>(form, platform::TwipsRect{0, 0, 10800, 375},
                                                       QString());
        QFont font = lblVerdict->Widget()->font();
        font.setBold(true);
        font.setPointSize(12);
        lblVerdict->setFont(font);
        lblVerdict->setAlignment(Qt::AlignCenter);
        windows::ShowBanner(*lblVerdict, *verdict,
                            std::uint64_t(report_.value(QStringLiteral("total")).toDouble()),
                            report_.value(QStringLiteral("seconds")).toDouble(seconds_),
                            report_.value(QStringLiteral("device"))
                                .toObject()
                                .value(QStringLiteral("name"))
                                .toString());
    }

    // The view takes ownership of the chart, which already owns its series and axes.
    view_ = new QChartView(chart, form);
    view_->setRenderHint(QPainter::Antialiasing);
    view_->setBackgroundBrush(chart->backgroundBrush());
    view_->show();

    cmdSaveReport = std::make_shared<platform::CommandButton>(
        form, platform::TwipsRect{0, 0, 1800, 375}, QStringLiteral("Save report..."));
    cmdSaveReport->setFaceColor(kGreen);
    cmdSaveReport->onClick([this] { cmdSaveReport_Click(); });
    cmdSave = std::make_shared<platform::CommandButton>(form, platform::TwipsRect{0, 0, 1800, 375},
                                                        QStringLiteral("Save as PNG..."));
    cmdSave->setFaceColor(kGreen);
    cmdSave->onClick([this] { cmdSave_Click(); });
}

void frmChart::Form_Resize() {
    // A resize that comes before InitializeComponent has made the view and both buttons is passed
    // over.
    if (!Widget() || !view_ || !cmdSave || !cmdSaveReport)
        return;
    const QSize size = Widget()->size();
    const QSize button = cmdSave->Widget()->size();
    // In a window of 720 by 480 with buttons of 120 by 25, this one lands at 592, 447 and the
    // report button at x = 464. Without a banner the view is 439 high, which leaves 8 pixels above
    // the buttons. Both buttons take the size of cmdSave.
    const QRect save(size.width() - button.width() - kMargin,
                     size.height() - button.height() - kMargin, button.width(), button.height());
    cmdSave->setPixelGeometry(save);
    cmdSaveReport->setPixelGeometry(save.translated(-button.width() - kMargin, 0));
    int top = 0;
    if (lblVerdict) {
        const int height = lblVerdict->Widget()->sizeHint().height() + kMargin;
        lblVerdict->setPixelGeometry(QRect(0, 0, size.width(), height));
        top = height;
    }
    view_->setGeometry(0, top, size.width(), size.height() - top - button.height() - 2 * kMargin);
}

bool frmChart::SaveChart(const QString& path) const {
    // Written whole or not at all: a full disk leaves no empty picture.
    QByteArray png;
    QBuffer buffer(&png);
    // The && chain keeps the order: the picture is encoded into png before WriteWhole reads it.
    // The grab has the view's present size, and holds the chart's title but not the banner, which
    // is made on the form.
    return view_ && buffer.open(QIODevice::WriteOnly) && view_->grab().save(&buffer, "PNG") &&
           report::WriteWhole(path, png, nullptr);
}

void frmChart::cmdSaveReport_Click() {
    const QString path = platform::AskSaveFileName(
        QStringLiteral("Save the report"),
        QDir::home().filePath(gpu_ ? QStringLiteral("quorrel-gpu.json")
                                   : QStringLiteral("quorrel-endurance.json")),
        QStringLiteral("JSON reports (*.json);;Web pages to share (*.html)"));
    if (path.isEmpty())
        return;
    QString error;
    if (!report::SaveReport(path, report_, &error))
        platform::MsgBox(
            QStringLiteral("The report could not be saved as %1.\r\n%2").arg(path, error),
            platform::AppTitle());
}

void frmChart::cmdSave_Click() {
    const QString path =
        platform::AskSaveFileName(QStringLiteral("Save the chart"),
                                  QDir::home().filePath(QStringLiteral("quorrel-endurance.png")),
                                  QStringLiteral("PNG pictures (*.png)"));
    if (path.isEmpty())
        return;
    if (!SaveChart(path))
        platform::MsgBox(QStringLiteral("The chart could not be saved as %1.").arg(path),
                         platform::AppTitle());
}

} // namespace chart

// C linkage keeps the name unmangled, so it can be looked up by the text in kMakeChartWindow. A
// lookup by name does not check types: the parameters and result must be kept in step with
// MakeChartWindow by hand.
extern "C" Q_DECL_EXPORT platform::Form* quorrel_make_chart_window(const run::RunRecord& record,
                                                                   const QJsonObject& report) {
    return new chart::frmChart(record, report);
}
