#pragma once

#include "history/History.h"

#include <QWidget>
#include <optional>
#include <vector>

namespace windows {

// The sweep: one point a kept run, at the clock it ran at (core or memory)
// across and its errors up, coloured by verdict, its label shown on hover.
// The highest clock at which a run came back clean is marked, so that the
// clock to settle on is plain at a glance.
class SweepView : public QWidget {
    Q_OBJECT
public:
    enum class Clock { Core, Memory };

    explicit SweepView(QWidget* parent = nullptr);

    void setRuns(std::vector<history::Summary> runs);
    void setClock(Clock clock);
    Clock clock() const { return clock_; }

    // The runs drawn: those whose clock the sensors gave.
    int PointCount() const;
    // Where the point of the run in the given file is drawn; none when it is
    // not drawn.
    std::optional<QPointF> PointOf(const QString& file) const;
    // The run under a place of the view, within a few pixels.
    const history::Summary* RunAt(const QPointF& place) const;
    // The text shown on hover over a run: its label, clock, errors, verdict.
    static QString HoverText(const history::Summary& run, Clock clock);
    // The highest clock of a clean run; none while no clean run has one.
    std::optional<double> HighestCleanClock() const;
    static QColor VerdictColour(const QString& verdict);
    // The run the pointer is over, whose text the view shows beside it.
    QString HoveredFile() const { return hovered_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;

private:
    struct Point {
        const history::Summary* run;
        double clock;
        double errors;
    };
    std::vector<Point> points() const;
    QRectF plot() const;
    QPointF place(double clock, double errors) const;
    void range(double& low, double& high, double& most) const;

    std::vector<history::Summary> runs_;
    Clock clock_ = Clock::Core;
    QString hovered_;
};

} // namespace windows
