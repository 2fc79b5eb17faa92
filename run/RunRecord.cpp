#include "run/RunRecord.h"

namespace run {

std::int64_t PassResult::Artifacts() const {
    std::int64_t sum = 0;
    for (const BitmapResult& b : bitmaps)
        sum += b.artifacts;
    return sum;
}

void RunRecord::Start(const DisplayInfo& info) {
    *this = RunRecord{};
    started = QDateTime::currentDateTimeUtc();
    display = info;
}

void RunRecord::BeginPass(int pass, double atSeconds) {
    PassResult result;
    result.pass = pass;
    result.startSeconds = atSeconds;
    passes.push_back(std::move(result));
}

void RunRecord::AddCheck(int bitmap, const QString& file, int width, int height,
                         const std::vector<QPoint>& points, double atSeconds,
                         const std::vector<QRect>& unchecked) {
    if (passes.empty())
        BeginPass(1, atSeconds);
    const QRect picture(0, 0, qMax(0, width), qMax(0, height));
    std::int64_t missed = 0;
    for (const QRect& r : unchecked) {
        const QRect inside = r & picture;
        missed += std::int64_t(inside.width()) * inside.height();
    }
    passes.back().bitmaps.push_back(
        BitmapResult{file, width, height, static_cast<std::int64_t>(points.size()), missed});
    total_ += static_cast<std::int64_t>(points.size());
    if (!points.empty() && !firstArtifactSeconds)
        firstArtifactSeconds = atSeconds;

    if (bitmap < 0)
        return;
    if (maps.size() <= std::size_t(bitmap))
        maps.resize(std::size_t(bitmap) + 1);
    ArtifactMap& map = maps[std::size_t(bitmap)];
    if (map.width != width || map.height != height || map.file != file) {
        // A bitmap that changed between passes starts a fresh map.
        map = ArtifactMap{file, width, height, 0, {}, {}};
        map.counts.assign(std::size_t(qMax(0, width)) * std::size_t(qMax(0, height)), 0);
    }
    ++map.checks;
    for (const QPoint& p : points)
        if (p.x() >= 0 && p.y() >= 0 && p.x() < width && p.y() < height)
            ++map.counts[std::size_t(p.y()) * width + p.x()];
    for (const QRect& r : unchecked) {
        const QRect inside = r & picture;
        if (inside.isEmpty())
            continue;
        if (map.unchecked.empty())
            map.unchecked.assign(map.counts.size(), 0);
        for (int y = inside.top(); y <= inside.bottom(); ++y)
            for (int x = inside.left(); x <= inside.right(); ++x)
                ++map.unchecked[std::size_t(y) * width + x];
    }
}

void RunRecord::EndPass(double atSeconds) {
    if (!passes.empty())
        passes.back().seconds = atSeconds - passes.back().startSeconds;
}

void RunRecord::Stop(const QString& reason) {
    if (!stoppedReason)
        stoppedReason = reason;
}

void RunRecord::Finish(double atSeconds) {
    // A pass cut short keeps what it checked and how long it ran.
    if (!passes.empty() && passes.back().seconds == 0)
        EndPass(atSeconds);
    seconds = atSeconds;
    finished_ = true;
}

Verdict RunRecord::verdict() const {
    if (stoppedReason)
        return Verdict::Stopped;
    return total_ != 0 ? Verdict::Artifacts : Verdict::Clean;
}

QString RunRecord::VerdictName(Verdict verdict) {
    switch (verdict) {
    case Verdict::Clean:
        return QStringLiteral("clean");
    case Verdict::Artifacts:
        return QStringLiteral("artifacts");
    case Verdict::Stopped:
        break;
    }
    return QStringLiteral("stopped");
}

} // namespace run
