#include "assets/AppIcon.h"
#include "display/StrayPoints.h"
#include "display/TestHost.h"
#include "display/frmTest.h"
#include "engine/ConsoleObject.h"
#include "engine/clsCorvane.h"
#include "platform/Error.h"
#include "run/RunPlan.h"
#include "selftest/SelfTest.h"
#include "selftest/SilentConsole.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <cmath>
#include <memory>

namespace selftest {

namespace {

// Draws the faults into the test surface the way a faulty display makes
// them: half once the picture's true colours are recorded, the rest from a
// second client in the middle of the orbit, at its 50th move, so that the
// orbit's later moves carry them along. Each in the complement of the
// picture's colour there, so every one is a real difference.
class StrayPointMaker : public run::RunObserver {
public:
    StrayPointMaker(const QImage& picture, const std::vector<QPoint>& points,
                    const std::function<bool()>& stop)
        : picture_(picture), points_(points), stop_(stop) {}
    bool StopRequested() override { return stop_ && stop_(); }
    void Recorded(const run::Moment& moment) override {
        if (moment.pass != 1 || moment.bitmap != 0)
            return;
        const QScreen* screen = QGuiApplication::primaryScreen();
        const double scale = screen ? screen->devicePixelRatio() : 1.0;
        std::vector<std::pair<QPoint, QRgb>> afterRecording, midOrbit;
        for (std::size_t i = 0; i < points_.size(); ++i) {
            const QPoint& p = points_[i];
            (i % 2 ? midOrbit : afterRecording)
                .emplace_back(QPoint(devicePixel(p.x(), picture_.width(), scale),
                                     devicePixel(p.y(), picture_.height(), scale)),
                              ~picture_.pixel(p) & 0xFFFFFFu);
        }
        display::DrawStrayPoints(moment.surfaceWindow, afterRecording);
        if (!midOrbit.empty())
            atMove_ = std::make_unique<display::StrayPointsAtMove>(moment.surfaceWindow, kMove,
                                                                   std::move(midOrbit));
    }
    // The first event point after the recording ends the orbit.
    void EventPoint(const run::RunRecord&) override {
        if (atMove_) {
            drawnMidOrbit_ = atMove_->Wait();
            atMove_.reset();
        }
    }
    bool DrawnMidOrbit() const { return drawnMidOrbit_; }

private:
    // A device pixel that shows the logical point p and no neighbour of it.
    // Multiples of 4 start exactly on a device pixel at every scale of a
    // quarter step; the last point of a side owns the side's last device
    // pixel.
    static int devicePixel(int p, int side, double scale) {
        if (p == side - 1)
            return int(std::ceil(side * scale)) - 1;
        return int(std::lround(p * scale));
    }

    static constexpr int kMove = 50;
    QImage picture_;
    std::vector<QPoint> points_;
    std::unique_ptr<display::StrayPointsAtMove> atMove_;
    bool drawnMidOrbit_ = false;
    std::function<bool()> stop_;
};

[[noreturn]] void cannot(const QString& why) {
    throw platform::Error(platform::err::InternalError, why);
}

} // namespace

InstrumentResult TestDisplay(int injected, const std::function<bool()>& stop) {
    InstrumentResult result;
    result.instrument = QStringLiteral("display read-back");
    result.what = QStringLiteral("points");
    result.injected = injected;
    try {
        constexpr int kSide = 200;
        constexpr int kStep = 8;
        constexpr int kPerRow = (kSide - 2 * kStep) / kStep;
        // The corners and the middles of the edges first: a check that
        // skips the picture's first or last column or row misses them.
        constexpr int kLast = kSide - 1, kMiddle = kSide / 2;
        const std::vector<QPoint> rim = {{0, 0},           {kLast, 0},      {0, kLast},
                                         {kLast, kLast},   {kMiddle, 0},    {0, kMiddle},
                                         {kLast, kMiddle}, {kMiddle, kLast}};
        if (injected > int(rim.size()) + kPerRow * kPerRow)
            cannot(QStringLiteral("too many points for the picture"));
        QTemporaryDir folder;
        if (!folder.isValid())
            cannot(QStringLiteral("no temporary folder: %1").arg(folder.errorString()));
        const QImage picture = assets::Noise(kSide).convertToFormat(QImage::Format_RGB32);
        const QString file = folder.filePath(QStringLiteral("self-test.bmp"));
        if (!picture.save(file, "BMP"))
            cannot(QStringLiteral("the test picture could not be written to %1").arg(file));
        std::vector<QPoint> points(rim.begin(), rim.begin() + qMin<int>(injected, rim.size()));
        for (int i = 0; int(points.size()) < injected; ++i)
            points.emplace_back(kStep + kStep * (i % kPerRow), kStep + kStep * (i / kPerRow));

        engine::clsCorvane corvane(folder.path());
        // The run's console lines are not the self-test's output.
        corvane.SetConsoleObject(std::make_shared<SilentConsole>());
        corvane.AddBitmap(file);
        windows::EngineHost host(corvane);
        windows::frmTest test(host);
        StrayPointMaker maker(picture, points, stop);
        run::RunPlan plan;
        plan.observers.push_back(&maker);
        test.SetPlan(plan);
        test.Show();

        const run::RunRecord& record = test.LastRun();
        if (record.stoppedReason)
            cannot(*record.stoppedReason);
        if (!record.Finished() || record.maps.empty())
            cannot(QStringLiteral("the test did not run"));
        if (injected > 1 && !maker.DrawnMidOrbit())
            cannot(QStringLiteral("the picture did not move far enough to draw into its orbit"));
        const run::ArtifactMap& map = record.maps.front();
        for (const QPoint& p : points)
            if (map.At(p.x(), p.y()) > 0)
                ++result.found;
        result.unexpected = static_cast<int>(record.Total() - result.found);
    } catch (const platform::Error& e) {
        result.error = e.Description();
    }
    return result;
}

} // namespace selftest
