/*
 * Puts each check's faults through its instrument in turn and turns the results into an error
 * count, a conclusion, a device and a report section. Run fills results_, and the const methods
 * read only what it left there, so they are for use after it. A stop leaves results_ shorter than
 * checks_, which Concluded takes as no conclusion. A check that could not run keeps its entry and
 * its error text, and makes Run throw once the others have had their turn.
 */
#include "selftest/SelfTestInstrument.h"

#include "gpu/GpuInstrument.h"
#include "run/RunPlan.h"
#include "run/StopSource.h"

#include <QJsonArray>
#include <stdexcept>

namespace selftest {

std::vector<Check> Checks() {
    return {
        {QStringLiteral("display read-back"),
         [](const std::function<bool()>& stop) { return TestDisplay(kInjected, stop); }},
        {QStringLiteral("GPU"),
         [](const std::function<bool()>& stop) { return TestGpu(kInjected, stop); }},
        // Its run is in the VRAM module, which is given the program's stop
        // source itself.
        {QStringLiteral("VRAM"),
         [](const std::function<bool()>&) { return TestVram(kInjected, &run::stop::Requested); }},
        {QStringLiteral("GPU load passes"),
         [](const std::function<bool()>& stop) { return TestGpuLoad(kInjected, stop); }},
    };
}

SelfTestInstrument::SelfTestInstrument(std::vector<Check> checks) : checks_(std::move(checks)) {}

void SelfTestInstrument::Run(run::RunContext& ctx) {
    const auto stop = [&] { return ctx.StopRequested(); };
    QStringList failed, devices;
    for (const Check& check : checks_) {
        // A stop leaves through here or through the same test after the check: no device lines, no
        // exception, and no entry for the check that was cut short.
        if (ctx.StopRequested())
            return;
        run::Progress progress;
        progress.at = QStringLiteral("Self-test: %1").arg(check.name);
        ctx.Progress(run::ProgressWhere(progress));
        InstrumentResult r = check.run(stop);
        // An instrument stopped halfway proves nothing either way.
        if (ctx.StopRequested())
            return;
        ctx.Line(r.Line());
        // The devices follow the instruments' lines, which keep their places.
        if (!r.device.isEmpty())
            devices << (gpu::SoftwareRenderer(r.device).isEmpty()
                            ? QStringLiteral("%1 device: %2").arg(r.instrument, r.device)
                            : QStringLiteral("%1 device: %2, a software renderer")
                                  .arg(r.instrument, r.device));
        if (!r.error.isEmpty())
            failed << QStringLiteral("the %1 could not be tested: %2").arg(r.instrument, r.error);
        // r is moved from here, so whatever reads it has to stand above.
        results_.push_back(std::move(r));
        ctx.Checkpoint();
    }
    for (const QString& device : devices)
        ctx.Line(device);
    // Thrown last, so that one instrument that cannot run does not keep the rest from being tested
    // and printed.
    if (!failed.isEmpty())
        throw std::runtime_error(failed.join(QStringLiteral("; ")).toStdString());
}

// With 25 injected, 23 found and 1 unexpected this adds 2 + 1 = 3. Each part is held at zero
// before the cast, since a negative number would wrap to a huge unsigned one. Results with an
// error are left out: their missing finds say nothing about the instrument.
std::uint64_t SelfTestInstrument::Errors() const {
    std::uint64_t errors = 0;
    for (const InstrumentResult& r : results_)
        if (r.error.isEmpty())
            errors += std::uint64_t(std::max(0, r.injected - r.found)) +
                      std::uint64_t(std::max(0, r.unexpected));
    return errors;
}

bool SelfTestInstrument::Concluded() const {
    if (results_.size() != checks_.size())
        return false;
    for (const InstrumentResult& r : results_)
        if (!r.error.isEmpty())
            return false;
    return true;
}

// The first result that names a device speaks for the whole run, so the order of the checks
// decides which one it is.
std::optional<run::DeviceInfo> SelfTestInstrument::Device() const {
    for (const InstrumentResult& r : results_)
        if (!r.device.isEmpty()) {
            const bool software = !gpu::SoftwareRenderer(r.device).isEmpty();
            return run::DeviceInfo{r.device, software ? QStringLiteral("cpu") : QString(),
                                   software};
        }
    return std::nullopt;
}

QJsonObject SelfTestInstrument::Section() const {
    QJsonArray instruments;
    // Starting from Concluded keeps a run that was stopped early from passing on the exact results
    // it did get.
    bool passed = Concluded();
    for (const InstrumentResult& r : results_) {
        instruments.append(r.ToJson());
        passed = passed && r.Exact();
    }
    return QJsonObject{
        {QStringLiteral("self_test"), QJsonObject{{QStringLiteral("passed"), passed},
                                                  {QStringLiteral("instruments"), instruments}}}};
}

} // namespace selftest
