#include "gpu/GpuTest.h"
#include "gpu/PixelHash.h"
#include "gpu/Renderer.h"
#include "platform/Error.h"
#include "platform/GlWindow.h"
#include "selftest/SelfTest.h"

#include <QSize>
#include <set>
#include <utility>

namespace selftest {

namespace {

struct Fault {
    std::uint64_t frame;
    int x, y;      // framebuffer coordinates, y up
    int pass = -1; // a pass checked on the card, or -1 for the frame itself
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
        spoil(frame, -1, gpu::FrameSeed(frame), renderer);
    }
    void AfterPassDraw(std::uint64_t frame, int pass, gpu::Renderer& renderer) override {
        spoil(frame, pass, gpu::PassSeed(frame, pass), renderer);
    }

private:
    void spoil(std::uint64_t frame, int pass, std::uint32_t seed, gpu::Renderer& renderer) {
        for (const Fault& f : faults_)
            if (f.frame == frame && f.pass == pass)
                renderer.Overwrite(f.x, f.y, ~gpu::PixelValue(f.x, f.y, seed, renderer.Rounds()));
    }
    std::set<Fault> faults_;
};

// Runs the GPU test with faults in the given pass of its third frame, so that
// frames and passes before and after it are checked clean around it, and
// counts what it found of them.
InstrumentResult runWithFaults(const QString& name, int injected, int pass,
                               const std::function<bool()>& stop) {
    InstrumentResult result;
    result.instrument = name;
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
        // The corners and the middles of the edges first: a check that
        // skips the frame's first or last column or row misses them.
        const int right = size.width() - 1, bottom = size.height() - 1;
        const std::pair<int, int> rim[] = {
            {0, 0},         {right, 0},      {0, bottom},         {right, bottom},
            {right / 2, 0}, {0, bottom / 2}, {right, bottom / 2}, {right / 2, bottom}};
        for (const auto& [x, y] : rim)
            if (static_cast<int>(faults.size()) < injected)
                faults.insert({kFrame, x, y, pass});
        for (int i = 0; static_cast<int>(faults.size()) < injected; ++i)
            faults.insert(
                {kFrame, (i * 97 + 13) % size.width(), (i * 61 + 29) % size.height(), pass});
        gpu::GpuSettings settings;
        settings.seconds = 60;
        settings.frameLimit = kFrame + 4;
        // A few passes checked on the card around the spoiled one, each with
        // a few rounds of the chain, so the check undoes a real chain.
        settings.load = pass + 2;
        settings.intensity = 8;
        settings.stopRequested = stop;
        FaultyGpuTest test(window, settings, faults);
        const gpu::GpuResult r = test.Run();
        result.device = r.renderer;
        if (r.stopped)
            throw platform::Error(platform::err::InternalError,
                                  QStringLiteral("stopped by the user"));
        if (r.frames <= kFrame)
            throw platform::Error(platform::err::InternalError, QStringLiteral("too few frames"));
        if (r.fault)
            throw platform::Error(platform::err::InternalError, r.fault->Line());
        if (!r.error.isEmpty())
            throw platform::Error(platform::err::InternalError, r.error);
        for (const gpu::Mismatch& m : r.kept) {
            const Fault at{m.frame, m.x, r.height - 1 - m.y, m.pass};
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

} // namespace

InstrumentResult TestGpu(int injected, const std::function<bool()>& stop) {
    return runWithFaults(QStringLiteral("GPU"), injected, -1, stop);
}

InstrumentResult TestGpuLoad(int injected, const std::function<bool()>& stop) {
    // The second pass checked on the card: one before it and one after it
    // are checked clean. The GPU line before it named the device.
    InstrumentResult r = runWithFaults(QStringLiteral("GPU load passes"), injected, 1, stop);
    r.device.clear();
    return r;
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
