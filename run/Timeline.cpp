/*
 * Keeps data from a run of any length within a fixed number of points, by merging neighbours in
 * pairs and doubling the step when the limit is passed. Timeline places counts by their time, so
 * they may come in any order, while PointSeries groups readings in the order they arrive.
 */
#include "run/Timeline.h"

#include <QJsonArray>
#include <cmath>

namespace run {

void Timeline::Add(double seconds, double count) {
    if (!std::isfinite(seconds) || seconds < 0)
        seconds = 0;
    auto index = static_cast<std::size_t>(std::floor(seconds / width_));
    // One doubling may not be enough: a count at 5000 s has index 5000, then 2500 with 2 s
    // buckets, then 1250 with 4 s buckets, which fits.
    while (index >= kMostBuckets) {
        std::vector<double> merged((buckets_.size() + 1) / 2, 0.0);
        for (std::size_t i = 0; i < buckets_.size(); ++i)
            merged[i / 2] += buckets_[i];
        buckets_ = std::move(merged);
        width_ *= 2;
        index = static_cast<std::size_t>(std::floor(seconds / width_));
    }
    if (buckets_.size() <= index)
        buckets_.resize(index + 1, 0.0);
    buckets_[index] += count;
}

std::vector<QPointF> Timeline::Points() const {
    std::vector<QPointF> points;
    points.reserve(buckets_.size());
    for (std::size_t i = 0; i < buckets_.size(); ++i)
        points.emplace_back(double(i) * width_, buckets_[i]);
    return points;
}

QJsonObject Timeline::ToJson() const {
    QJsonArray points;
    for (const QPointF& p : Points())
        points.append(QJsonArray{p.x(), p.y()});
    return QJsonObject{{QStringLiteral("bucket_seconds"), width_},
                       {QStringLiteral("points"), points}};
}

void PointSeries::Add(double x, double y) {
    sum_ = QPointF(x, sum_.y() + y);
    if (++pending_ < perPoint_)
        return;
    points_.emplace_back(x, merge_ == Merge::Mean ? sum_.y() / double(pending_) : sum_.y());
    sum_ = {};
    pending_ = 0;
    if (points_.size() <= kMostPoints)
        return;
    std::vector<QPointF> merged;
    merged.reserve(points_.size() / 2 + 1);
    for (std::size_t i = 0; i + 1 < points_.size(); i += 2) {
        const double y2 = points_[i].y() + points_[i + 1].y();
        merged.emplace_back(points_[i + 1].x(), merge_ == Merge::Mean ? y2 / 2 : y2);
    }
    // An odd one out goes on taking readings, as many as the others hold.
    if (points_.size() % 2 != 0) {
        // At 2049 points, 1024 pairs merge and the last point is left. It becomes the pending sum
        // again, so a mean is first multiplied back by its number of readings. This must come
        // before perPoint_ doubles, since the point holds the old number.
        sum_ = points_.back();
        if (merge_ == Merge::Mean)
            sum_.setY(sum_.y() * double(perPoint_));
        pending_ = perPoint_;
    }
    points_ = std::move(merged);
    perPoint_ *= 2;
}

std::vector<QPointF> PointSeries::Points() const {
    std::vector<QPointF> points = points_;
    if (pending_ > 0)
        points.emplace_back(sum_.x(),
                            merge_ == Merge::Mean ? sum_.y() / double(pending_) : sum_.y());
    return points;
}

} // namespace run
