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
// in pairs (at the later one's time) and later readings are taken as many at
// a time, so a week's run holds as many points as an hour's. A point is the
// sum of its readings (errors per pass) or their mean (a sensor's values).
class PointSeries {
public:
    static constexpr std::size_t kMostPoints = 2048;
    enum class Merge { Sum, Mean };

    explicit PointSeries(Merge merge = Merge::Sum) : merge_(merge) {}

    void Add(double x, double y);
    // The whole points, each of as many readings.
    const std::vector<QPointF>& Whole() const { return points_; }
    // The whole points, and the one still taking readings as the last.
    std::vector<QPointF> Points() const;

private:
    Merge merge_;
    std::vector<QPointF> points_;
    std::size_t perPoint_ = 1, pending_ = 0;
    QPointF sum_;
};

} // namespace run
