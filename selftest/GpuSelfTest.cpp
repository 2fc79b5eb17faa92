#include "gpu/GpuTest.h"
#include "gpu/PixelHash.h"
#include "gpu/Renderer.h"
#include "platform/Error.h"
#include "platform/GlWindow.h"
#include "selftest/SelfTest.h"

#include <QSize>
#include <set>

namespace selftest {

namespace {

struct Fault {
    std::uint64_t frame;
    int x, y; // framebuffer coordinates, y up
    auto operator<=>(const Fault&) const = default;
};

// The GPU test, with a frame of it spoiled on purpose: each fault replaces a
// drawn pixel with the complement of its right value, so every bit differs.
class FaultyGpuTest : public gpu::GpuTest {
public:
    FaultyGpuTest(platform::GlWindow& window, gpu::GpuSettings settings, std::set<Fault> faults)
        : GpuTest(window, settings), faults_(std::move(faults)) {}

protected:
    void AfterDraw(std::uint64_t frame, gpu::Renderer& renderer) override {
        for (const Fault& f : faults_)
            if (f.frame == frame)
                renderer.Overwrite(f.x, f.y, ~gpu::PixelHash(f.x, f.y, gpu::FrameSeed(frame)));
    }

private:
    std::set<Fault> faults_;
};

} // namespace

InstrumentResult TestGpu(int injected, const std::function<bool()>& stop) {
    InstrumentResult result;
    result.instrument = QStringLiteral("GPU");
    result.what = QStringLiteral("pixels");
    result.injected = injected;
    try {
        platform::GlWindow window;
        window.Open(QStringLiteral("Quorrel self-test"));
        const QSize size = window.PixelSize();
        // Faults in the third frame, so that frames before and after it are
        // checked clean around it.
        constexpr std::uint64_t kFrame = 2;
        std::set<Fault> faults;
        for (int i = 0; static_cast<int>(faults.size()) < injected; ++i)
            faults.insert({kFrame, (i * 97 + 13) % size.width(), (i * 61 + 29) % size.height()});
        gpu::GpuSettings settings;
        settings.seconds = 60;
        settings.frameLimit = kFrame + 4;
        settings.stopRequested = stop;
        FaultyGpuTest test(window, settings, faults);
        const gpu::GpuResult r = test.Run();
        result.device = r.renderer;
        if (r.stopped)
            throw platform::Error(platform::err::InternalError,
                                  QStringLiteral("stopped by the user"));
        if (r.frames <= kFrame)
            throw platform::Error(platform::err::InternalError, QStringLiteral("too few frames"));
        for (const gpu::Mismatch& m : r.kept) {
            const Fault at{m.frame, m.x, r.height - 1 - m.y};
            if (faults.count(at) && m.difference == 0xFFFFFFFFu)
                ++result.found;
            else
                ++result.unexpected;
        }
        result.unexpected += static_cast<int>(r.mismatches - r.kept.size());
    } catch (const platform::Error& e) {
        result.error = e.Description();
    }
    return result;
}

QString InstrumentResult::Line() const {
    if (!error.isEmpty())
        return QStringLiteral("%1: could not run: %2").arg(instrument, error);
    QString line = QStringLiteral("%1: %2 of %3 injected %4 found")
                       .arg(instrument)
                       .arg(found)
                       .arg(injected)
                       .arg(what);
    if (unexpected > 0)
        line += QStringLiteral(", and %1 %2 that were not injected").arg(unexpected).arg(what);
    return line;
}

QJsonObject InstrumentResult::ToJson() const {
    QJsonObject o{{QStringLiteral("instrument"), instrument},
                  {QStringLiteral("injected"), injected},
                  {QStringLiteral("found"), found},
                  {QStringLiteral("not_injected"), unexpected},
                  {QStringLiteral("exact"), Exact()}};
    if (!error.isEmpty())
        o.insert(QStringLiteral("error"), error);
    if (!device.isEmpty())
        o.insert(QStringLiteral("device"), device);
    return o;
}

} // namespace selftest
