/*
 * Draws the kept runs as points, clock across and errors up, and tells which run lies under the
 * pointer. The setters only store their input and ask for a repaint. The rest starts from
 * points(), which filters the runs, and goes through place(), which turns clock and errors into
 * pixels over the span range() finds, so the drawing and the search under the pointer agree. A
 * Point holds an address inside runs_, so it must not outlive the next setRuns().
 */
#include "windows/history/SweepView.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace windows {

namespace {
constexpr double kLeft = 64, kRight = 20, kTop = 28, kBottom = 44;
constexpr double kRadius = 6;
const QColor kBack(0, 0, 0);
const QColor kFore(0, 255, 0);

// The errors axis counts 0, 1, 10, 100, ...: a run with one error must stand
// apart from a clean one, and one with a million must still fit.
double errorsScale(double errors) {
    // On this scale 0 gives 0, 1 gives about 0.3, 9 gives 1 and 999 gives 3. The added 1 avoids
    // the logarithm of zero.
    return std::log10(1 + std::max(0.0, errors));
}
} // namespace

SweepView::SweepView(QWidget* parent) : QWidget(parent) {
    // Without tracking, Qt sends moves only while a button is held, and hovering would show
    // nothing.
    setMouseTracking(true);
    setMinimumSize(320, 200);
    // Qt no longer clears the background before a paint, so paintEvent() must cover the whole
    // widget.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void SweepView::setRuns(std::vector<history::Summary> runs) {
    // Ends the life of the runs RunAt() handed out before. The hovered run is remembered by file
    // name, so it needs no reset.
    runs_ = std::move(runs);
    update();
}

void SweepView::setClock(Clock clock) {
    clock_ = clock;
    update();
}

std::vector<SweepView::Point> SweepView::points() const {
    std::vector<Point> out;
    for (const history::Summary& run : runs_) {
        const std::optional<double>& clock = clock_ == Clock::Core ? run.coreMHz : run.memoryMHz;
        if (!run.damaged.isEmpty() || !clock)
            continue;
        // A run with no error count sits on the zero line; its verdict still sets its colour.
        out.push_back(Point{&run, *clock, double(run.errors.value_or(0))});
    }
    return out;
}

int SweepView::PointCount() const {
    return int(points().size());
}

QRectF SweepView::plot() const {
    return QRectF(kLeft, kTop, std::max(1.0, width() - kLeft - kRight),
                  std::max(1.0, height() - kTop - kBottom));
}

void SweepView::range(double& low, double& high, double& most) const {
    const std::vector<Point> all = points();
    low = high = most = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        low = i == 0 ? all[i].clock : std::min(low, all[i].clock);
        high = i == 0 ? all[i].clock : std::max(high, all[i].clock);
        most = std::max(most, all[i].errors);
    }
    // A margin either side, so that no point sits on the frame.
    const double pad = std::max(10.0, (high - low) * 0.08);
    // Runs from 1500 to 2000 MHz get a margin of 40: 1460 to 2040. A single clock gets 10 either
    // side, so the span is at least 20 and place() can divide by it.
    low -= pad;
    high += pad;
    // Rounded up to one less than a power of ten, a whole number on the errors scale: 5 becomes 9
    // and 10 becomes 99. With no errors it is 1, because place() divides by its scale.
    most = std::max(1.0, std::pow(10.0, std::ceil(errorsScale(most))) - 1);
}

QPointF SweepView::place(double clock, double errors) const {
    double low, high, most;
    range(low, high, most);
    const QRectF r = plot();
    // With 1460 to 2040 across, 1750 MHz lands halfway. With 99 on top, 9 errors land halfway up;
    // y grows downwards, hence the subtraction.
    return {r.left() + r.width() * (clock - low) / (high - low),
            r.bottom() - r.height() * errorsScale(errors) / errorsScale(most)};
}

std::optional<QPointF> SweepView::PointOf(const QString& file) const {
    for (const Point& p : points())
        if (p.run->file == file)
            return place(p.clock, p.errors);
    return std::nullopt;
}

const history::Summary* SweepView::RunAt(const QPointF& where) const {
    const history::Summary* best = nullptr;
    // Reaches 9 pixels from a point's centre, a little beyond the drawn circle. The limit shrinks
    // to each nearer point, and a tie goes to the later one, which is painted on top.
    double distance = kRadius + 3;
    for (const Point& p : points()) {
        const QPointF at = place(p.clock, p.errors);
        const double d = std::hypot(at.x() - where.x(), at.y() - where.y());
        if (d <= distance) {
            best = p.run;
            distance = d;
        }
    }
    return best;
}

std::optional<double> SweepView::HighestCleanClock() const {
    std::optional<double> best;
    for (const Point& p : points())
        if (p.run->verdict == QLatin1String("clean"))
            best = best ? std::max(*best, p.clock) : p.clock;
    return best;
}

QColor SweepView::VerdictColour(const QString& verdict) {
    if (verdict == QLatin1String("clean"))
        return QColor(0, 220, 0);
    if (verdict == QLatin1String("artifacts") || verdict == QLatin1String("errors"))
        return QColor(255, 40, 40);
    // Stopped, incomplete: no conclusion either way.
    return QColor(255, 190, 0);
}

QString SweepView::HoverText(const history::Summary& run, Clock clock) {
    const std::optional<double>& mhz = clock == Clock::Core ? run.coreMHz : run.memoryMHz;
    QString text = run.label.isEmpty() ? QStringLiteral("(no label)") : run.label;
    text += QStringLiteral("\n%1 clock %2 MHz · %3 errors · %4")
                .arg(clock == Clock::Core ? QStringLiteral("Core") : QStringLiteral("Memory"))
                .arg(mhz ? QString::number(*mhz, 'f', 0) : QStringLiteral("-"))
                .arg(run.errors.value_or(0))
                .arg(run.verdict);
    text += QStringLiteral("\n%1 · %2").arg(run.instrument, history::Cells(run)[history::When]);
    return text;
}

void SweepView::mouseMoveEvent(QMouseEvent* e) {
    const history::Summary* run = RunAt(e->position());
    const QString file = run ? run->file : QString();
    // Repaints only when the pointer comes onto another run or off one, not at each move.
    if (file != hovered_) {
        hovered_ = file;
        update();
    }
    QWidget::mouseMoveEvent(e);
}

void SweepView::leaveEvent(QEvent* e) {
    // No move follows once the pointer has left, so the box must be taken down here.
    if (!hovered_.isEmpty()) {
        hovered_.clear();
        update();
    }
    QWidget::leaveEvent(e);
}

void SweepView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), kBack);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF r = plot();
    painter.setPen(QPen(kFore, 1));
    painter.drawRect(r);

    const QString axis = clock_ == Clock::Core ? QStringLiteral("Core clock (MHz)")
                                               : QStringLiteral("Memory clock (MHz)");
    const std::vector<Point> all = points();
    if (all.empty()) {
        painter.drawText(r, Qt::AlignCenter | Qt::TextWordWrap,
                         QStringLiteral("No kept run has a %1 reading: the sensors gave none.")
                             .arg(axis.toLower()));
        return;
    }
    double low, high, most;
    range(low, high, most);
    const QFontMetricsF metrics(painter.font());

    // Clock ticks at round steps, at most eight.
    double step = 1;
    // Takes the first step that fits: a span of 580 MHz gives 11.6 steps of 50 but 5.8 of 100, so
    // 100. From 1460 the ticks then start at 1500. If none fits, 2000 stays.
    for (const double nice : {1, 2, 5, 10, 20, 25, 50, 100, 200, 250, 500, 1000, 2000})
        if (step = nice; (high - low) / nice <= 8)
            break;
    for (double c = std::ceil(low / step) * step; c <= high; c += step) {
        const double x = place(c, 0).x();
        painter.setPen(QPen(QColor(0, 90, 0), 1, Qt::DotLine));
        painter.drawLine(QPointF(x, r.top()), QPointF(x, r.bottom()));
        painter.setPen(kFore);
        const QString text = QString::number(c, 'f', 0);
        painter.drawText(QPointF(x - metrics.horizontalAdvance(text) / 2, r.bottom() + 16), text);
    }
    // Zero times ten stays zero, so the step from 0 to 1 is made by hand; otherwise the loop would
    // not end.
    for (double e = 0; e <= most; e = e == 0 ? 1 : e * 10) {
        const double y = place(low, e).y();
        painter.setPen(QPen(QColor(0, 90, 0), 1, Qt::DotLine));
        painter.drawLine(QPointF(r.left(), y), QPointF(r.right(), y));
        painter.setPen(kFore);
        const QString text = QString::number(qint64(e));
        painter.drawText(QPointF(r.left() - 6 - metrics.horizontalAdvance(text), y + 4), text);
    }
    painter.drawText(QRectF(r.left(), height() - 20, r.width(), 18), Qt::AlignCenter, axis);
    // Turned by -90 degrees, the x axis runs up the screen, so the text's box is as wide as the
    // plot is high. Without the restore, everything drawn later would be turned too.
    painter.save();
    painter.translate(14, r.center().y());
    painter.rotate(-90);
    painter.drawText(QRectF(-r.height() / 2, -10, r.height(), 18), Qt::AlignCenter,
                     QStringLiteral("Errors"));
    painter.restore();

    // The highest clean clock: the line the user settles on.
    if (const std::optional<double> best = HighestCleanClock()) {
        const double x = place(*best, 0).x();
        painter.setPen(QPen(VerdictColour(QStringLiteral("clean")), 2, Qt::DashLine));
        painter.drawLine(QPointF(x, r.top()), QPointF(x, r.bottom()));
        const QString text = QStringLiteral("Highest clean: %1 MHz").arg(*best, 0, 'f', 0);
        const double w = metrics.horizontalAdvance(text);
        painter.drawText(QPointF(std::clamp(x - w / 2, r.left(), r.right() - w), r.top() - 8),
                         text);
    }

    for (const Point& p : all) {
        const QPointF at = place(p.clock, p.errors);
        painter.setPen(QPen(Qt::white, 1));
        painter.setBrush(VerdictColour(p.run->verdict));
        painter.drawEllipse(at, kRadius, kRadius);
    }

    // The hovered run's label and figures in a box beside its point, kept
    // inside the view.
    for (const Point& p : all) {
        // This loop comes after all the points are painted, so that none of them covers the box.
        if (p.run->file != hovered_)
            continue;
        const QPointF at = place(p.clock, p.errors);
        const QString text = HoverText(*p.run, clock_);
        QRectF box = metrics.boundingRect(QRectF(0, 0, 400, 200), Qt::AlignLeft, text);
        box.adjust(-6, -4, 6, 4);
        // The box starts to the right of and above its point, and changes sides where it would
        // cross the right or top edge.
        box.moveTopLeft(at + QPointF(kRadius + 4, -box.height() - kRadius));
        if (box.right() > width() - 2)
            box.moveRight(at.x() - kRadius - 4);
        if (box.top() < 2)
            box.moveTop(at.y() + kRadius + 4);
        painter.setPen(QPen(kFore, 1));
        painter.setBrush(QColor(0, 40, 0));
        painter.drawRect(box);
        painter.drawText(box.adjusted(6, 4, -6, -4), Qt::AlignLeft, text);
    }
}

} // namespace windows
