/*
 * Gathers what a run finds while it happens and derives its totals, coverage and findings. Start
 * clears the record; BeginPass, AddCheck and EndPass then follow for each pass, or AddErrors where
 * there are no bitmaps, and Finish closes the run. A check feeds the current pass, the totals and
 * the timeline, and with a valid index the bitmap's map too. The totals are kept apart from the
 * pass list because pruning removes passes from it, so a sum over the list could fall short.
 */
#include "run/RunRecord.h"

namespace run {

std::int64_t PassResult::Artifacts() const {
    std::int64_t sum = 0;
    for (const BitmapResult& b : bitmaps)
        sum += b.artifacts;
    return sum;
}

std::int64_t PassResult::Unchecked() const {
    std::int64_t sum = 0;
    for (const BitmapResult& b : bitmaps)
        sum += b.unchecked;
    return sum;
}

std::int64_t PassResult::Compared() const {
    std::int64_t sum = 0;
    for (const BitmapResult& b : bitmaps)
        sum += b.compared;
    return sum;
}

std::int64_t ArtifactMap::NeverCompared() const {
    // Without a check nothing was compared, so the whole picture counts.
    if (checks == 0)
        return std::int64_t(qMax(0, width)) * qMax(0, height);
    std::int64_t never = 0;
    // A point was never compared when as many checks missed it as were made: with 3 checks, a
    // count of 3 is added and a count of 2 is not, since one check did compare it. An empty list
    // gives 0.
    for (const std::uint32_t n : unchecked)
        never += n >= std::uint32_t(checks);
    return never;
}

Coverage RunRecord::RunCoverage() const {
    Coverage coverage;
    for (const ArtifactMap& map : maps) {
        // Unchecked slots exist where AddCheck grew the list to reach a higher index; they are no
        // part of the coverage.
        if (map.checks == 0)
            continue;
        coverage.points += std::int64_t(qMax(0, map.width)) * qMax(0, map.height);
        coverage.neverCompared += map.NeverCompared();
    }
    return coverage;
}

// Clears the instrument too, so a caller that sets it must do so after this call.
void RunRecord::Start(const DisplayInfo& info) {
    // Member by member: assigning a fresh record makes GCC see uninitialised
    // optionals under the sanitizers.
    instrument.clear();
    started = QDateTime::currentDateTimeUtc();
    seconds = 0;
    firstArtifactSeconds.reset();
    stoppedReason.reset();
    stopKind.reset();
    display = info;
    passes.clear();
    moves = 0;
    maps.clear();
    series.clear();
    total_ = 0;
    compared_ = 0;
    unchecked_ = 0;
    finished_ = false;
    passesDone_ = 0;
    artifactPassesListed_ = 0;
    overTime_ = Timeline{};
    perPass_ = PointSeries{};
}

// Runs when the next pass begins, so the latest pass stays listed until then. A pass 7 without
// artifacts or unchecked points goes when pass 8 begins. The first three passes do not use up the
// quota of kArtifactPassesListed.
void RunRecord::pruneLastPass() {
    if (passes.empty() || passes.back().pass <= kFirstPassesListed)
        return;
    // A pass that left points unchecked is listed like one that found
    // artifacts: the reader must see where the evidence is thin.
    if ((passes.back().Artifacts() != 0 || passes.back().Unchecked() != 0) &&
        artifactPassesListed_ < kArtifactPassesListed) {
        ++artifactPassesListed_;
        return;
    }
    passes.pop_back();
}

void RunRecord::BeginPass(int pass, double atSeconds) {
    // Must come before the new pass is added, or it would judge the new, still empty pass instead
    // of the one before.
    pruneLastPass();
    ++passesDone_;
    PassResult result;
    result.pass = pass;
    result.startSeconds = atSeconds;
    passes.push_back(std::move(result));
}

void RunRecord::AddCheck(int bitmap, const QString& file, int width, int height,
                         const std::vector<QPoint>& points, double atSeconds,
                         const std::vector<QRect>& unchecked) {
    // A check made outside a pass opens pass 1, so that there is always an entry to hold the
    // result.
    if (passes.empty())
        BeginPass(1, atSeconds);
    const QRect picture(0, 0, qMax(0, width), qMax(0, height));
    std::int64_t missed = 0;
    for (const QRect& r : unchecked) {
        // Areas are clipped to the picture, so parts outside it do not count as missed points.
        const QRect inside = r & picture;
        missed += std::int64_t(inside.width()) * inside.height();
    }
    const std::int64_t area = std::int64_t(qMax(0, width)) * qMax(0, height);
    // Overlapping areas are summed twice; the cap keeps the compared count from going below zero.
    missed = qMin(missed, area);
    passes.back().bitmaps.push_back(BitmapResult{
        file, width, height, static_cast<std::int64_t>(points.size()), missed, area - missed});
    compared_ += area - missed;
    unchecked_ += missed;
    total_ += static_cast<std::int64_t>(points.size());
    overTime_.Add(atSeconds, double(points.size()));
    if (!points.empty() && !firstArtifactSeconds)
        firstArtifactSeconds = atSeconds;

    // Without an index the check counts in the pass and the totals but has no map, and so no share
    // in RunCoverage.
    if (bitmap < 0)
        return;
    if (maps.size() <= std::size_t(bitmap))
        maps.resize(std::size_t(bitmap) + 1);
    ArtifactMap& map = maps[std::size_t(bitmap)];
    if (map.width != width || map.height != height || map.file != file) {
        // A bitmap that changed between passes starts a fresh map.
        map = ArtifactMap{file, width, height, 0, 0, 0, {}, {}};
        map.counts.assign(std::size_t(qMax(0, width)) * std::size_t(qMax(0, height)), 0);
    }
    ++map.checks;
    map.artifacts += static_cast<std::int64_t>(points.size());
    map.uncheckedPoints += missed;
    // Points outside the picture stay in the artifact totals but have no cell in the map; the test
    // keeps the index within counts.
    for (const QPoint& p : points)
        if (p.x() >= 0 && p.y() >= 0 && p.x() < width && p.y() < height)
            ++map.counts[std::size_t(p.y()) * width + p.x()];
    for (const QRect& r : unchecked) {
        const QRect inside = r & picture;
        if (inside.isEmpty())
            continue;
        // Allocated at the first missed point only, so a bitmap that is always fully compared
        // needs no second array.
        if (map.unchecked.empty())
            map.unchecked.assign(map.counts.size(), 0);
        for (int y = inside.top(); y <= inside.bottom(); ++y)
            for (int x = inside.left(); x <= inside.right(); ++x)
                ++map.unchecked[std::size_t(y) * width + x];
    }
}

void RunRecord::EndPass(double atSeconds) {
    if (passes.empty())
        return;
    PassResult& pass = passes.back();
    pass.seconds = atSeconds - pass.startSeconds;
    perPass_.Add(atSeconds, double(pass.Artifacts()));
}

// Leaves the compared points alone, so errors added here do not make Found report that anything
// was compared.
void RunRecord::AddErrors(double atSeconds, std::int64_t count) {
    total_ += count;
    overTime_.Add(atSeconds, double(count));
    perPass_.Add(atSeconds, double(count));
    if (count != 0 && !firstArtifactSeconds)
        firstArtifactSeconds = atSeconds;
}

void RunRecord::Stop(const QString& reason, StopKind kind) {
    // The first reason stands: a later one is often only a consequence of it.
    if (stoppedReason)
        return;
    stoppedReason = reason;
    stopKind = kind;
}

void RunRecord::Finish(double atSeconds) {
    // A pass cut short keeps what it checked and how long it ran.
    if (!passes.empty() && passes.back().seconds == 0)
        EndPass(atSeconds);
    seconds = atSeconds;
    finished_ = true;
}

// A stop at the first artifact sets neither stopped nor failed; the error count speaks for it.
Findings RunRecord::Found() const {
    Findings found;
    found.errors = static_cast<std::uint64_t>(total_);
    found.compared = compared_ != 0;
    // A point never compared is not known to be clean.
    found.unchecked = RunCoverage().neverCompared != 0;
    found.stopped = stopKind == StopKind::User;
    found.failed = stopKind == StopKind::Failure;
    return found;
}

QString StopKindName(StopKind kind) {
    switch (kind) {
    case StopKind::User:
        return QStringLiteral("user");
    case StopKind::AtArtifact:
        return QStringLiteral("at-artifact");
    case StopKind::Failure:
        break;
    }
    return QStringLiteral("failure");
}

} // namespace run
