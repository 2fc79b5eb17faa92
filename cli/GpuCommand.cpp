#include "cli/GpuCommand.h"

#include "cli/TestCommand.h"
#include "gpu/GpuInstrument.h"
#include "selftest/SelfTestInstrument.h"

namespace cli {

int RunGpuTest(const Options& options) {
    gpu::GpuInstrument test({options.GpuSeconds(), options.load, options.allowSoftware});
    run::Runner runner(test, SettingsFor(options, QStringLiteral("gpu")));
    return run::Runner::ExitStatus(runner.Run());
}

int RunSelfTest(const Options& options) {
    selftest::SelfTestInstrument test;
    run::RunSettings settings = SettingsFor(options, QStringLiteral("self-test"));
    // The self-test's sensors would describe the faults it makes, not the card.
    settings.sensors = false;
    run::Runner runner(test, settings);
    return run::Runner::ExitStatus(runner.Run());
}

} // namespace cli
