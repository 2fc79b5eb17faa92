/*
 * Runs the VRAM test, whose code is looked up by name in a separate module when it is needed.
 * Options and the chosen card fill two structures, one for the test and one for the runner, before
 * the module is asked for the instrument. A card without Vulkan or a module that fails to load
 * goes through Runner::CannotStart with the run's settings.
 */
#include "cli/VramCommand.h"

#include "cli/CardCommand.h"
#include "cli/TestCommand.h"
#include "platform/Application.h"
#include "platform/Error.h"
#include "run/Runner.h"
#include "vram/VramModule.h"

#include <cstdio>
#include <memory>

namespace cli {

namespace {

// The cast is unchecked: F must be the exact type of the function the module exports under this
// name.
template <typename F> F vramFunction(const char* name) {
    return reinterpret_cast<F>(platform::ModuleFunction(QLatin1String(vram::kVramModule), name));
}

} // namespace

int RunVramTest(const Options& options) {
    vram::VramSettings settings;
    settings.seconds = options.GpuSeconds();
    // MiB to bytes: 256 becomes 268435456. The cast comes before the shift because 2048 << 20
    // already overflows a 32-bit int.
    if (options.sizeMiB)
        settings.bytes = static_cast<std::uint64_t>(*options.sizeMiB) << 20;
    settings.allowSoftware = options.allowSoftware;
    run::RunSettings run = SettingsFor(options, QStringLiteral("vram"));
    const CardChoice choice = ChooseCard(options, run);
    if (choice.exit)
        return *choice.exit;
    if (choice.card) {
        if (!choice.card->vulkan)
            return run::Runner::CannotStart(
                run, QStringLiteral("%1 has no Vulkan device here: the VRAM test cannot use it "
                                    "('quorrel --list-devices' says which instruments can).")
                         .arg(choice.card->name));
        // This is the Vulkan driver's own device number, not the card's index in the list.
        settings.device = *choice.card->vulkan;
        settings.card = choice.card->Info();
        run.card = choice.card->pci;
    }
    // Declared before the runner, which works on the object by reference, so it is destroyed after
    // the runner.
    std::unique_ptr<run::Instrument> test;
    try {
        test.reset(vramFunction<vram::MakeVramTestFn>(vram::kMakeVramTest)(&settings));
    } catch (const platform::Error& e) {
        return run::Runner::CannotStart(
            run,
            QStringLiteral("the VRAM test's module could not be loaded: %1").arg(e.Description()));
    }
    run::Runner runner(*test, run);
    return run::ExitStatus(runner.Run());
}

} // namespace cli
