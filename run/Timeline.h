#pragma once

#include <QJsonObject>
#include <QPointF>
#include <cstdint>
#include <vector>

namespace run {

// Counts over the time of a run, in buckets of equal length. It starts with
// one-second buckets; when a run outgrows kMostBuckets, neighbours merge in
// pairs and the buckets are twice as long, so a week's run holds as many
// points as an hour's.
class Timeline {
public:
    static constexpr std::size_t kMostBuckets = 2048;

    void Add(double seconds, double count);
    double BucketSeconds() const { return width_; }
    // [start of the bucket in seconds, its count], one per bucket.
    std::vector<QPointF> Points() const;
    // {"bucket_seconds": w, "points": [[start, count], ...]}
    QJsonObject ToJson() const;

private:
    std::vector<double> buckets_;
    double width_ = 1;
};

// Points in order of time that stay few: past kMostPoints, neighbours merge
// in pairs (at the later one's time, values summed) and later points are
// taken as many at a time. One per pass of a short run, for the chart.
class PointSeries {
public:
    static constexpr std::size_t kMostPoints = 2048;

    void Add(double x, double y);
    // The points, and the ones still being merged as the last.
    std::vector<QPointF> Points() const;

private:
    std::vector<QPointF> points_;
    std::size_t perPoint_ = 1, pending_ = 0;
    QPointF sum_;
};

} // namespace run
