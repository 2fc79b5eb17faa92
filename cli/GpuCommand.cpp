/*
 * Turns parsed options into an instrument, hands it to a run::Runner and returns the outcome as an
 * exit status. The GPU test first lets ChooseCard settle the card and may end there with the
 * status it gives, while the self-test asks for no card.
 */
#include "cli/GpuCommand.h"

#include "cli/CardCommand.h"
#include "cli/TestCommand.h"
#include "gpu/GpuInstrument.h"
#include "selftest/SelfTestInstrument.h"

namespace cli {

int RunGpuTest(const Options& options) {
    run::RunSettings settings = SettingsFor(options, QStringLiteral("gpu"));
    const CardChoice choice = ChooseCard(options, settings);
    if (choice.exit)
        return *choice.exit;
    gpu::GpuInstrument::Settings drawing{options.GpuSeconds(), options.load, options.allowSoftware,
                                         options.intensity};
    // With no chosen card, both structures keep the defaults they were built with.
    if (choice.card) {
        drawing.card = choice.card->Info();
        drawing.egl = choice.card->egl;
        settings.card = choice.card->pci;
    }
    gpu::GpuInstrument test(drawing);
    run::Runner runner(test, settings);
    return run::ExitStatus(runner.Run());
}

int RunSelfTest(const Options& options) {
    selftest::SelfTestInstrument test;
    run::RunSettings settings = SettingsFor(options, QStringLiteral("self-test"));
    // The self-test's sensors would describe the faults it makes, not the card.
    settings.sensors = false;
    run::Runner runner(test, settings);
    return run::ExitStatus(runner.Run());
}

} // namespace cli
