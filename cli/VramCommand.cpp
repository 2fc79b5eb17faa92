#include "cli/VramCommand.h"

#include "cli/TestCommand.h"
#include "platform/Application.h"
#include "platform/Error.h"
#include "run/Runner.h"
#include "vram/VramModule.h"

#include <cstdio>
#include <memory>

namespace cli {

namespace {

int fail(const QString& reason) {
    std::fprintf(stderr, "quorrel: %s\n", reason.toLocal8Bit().constData());
    return kNotRun;
}

template <typename F> F vramFunction(const char* name) {
    return reinterpret_cast<F>(platform::ModuleFunction(QLatin1String(vram::kVramModule), name));
}

} // namespace

int ListVramDevices() {
    vram::DeviceList list;
    try {
        vramFunction<vram::ListDevicesFn>(vram::kListDevices)(&list);
    } catch (const platform::Error& e) {
        return fail(
            QStringLiteral("the VRAM test's module could not be loaded: %1").arg(e.Description()));
    }
    if (!list.error.isEmpty())
        return fail(list.error);
    if (list.devices.empty())
        return fail(QStringLiteral("no Vulkan 1.1 device was found."));
    std::fputs(vram::DeviceTable(list).toLocal8Bit().constData(), stdout);
    return kClean;
}

int RunVramTest(const Options& options) {
    vram::VramSettings settings;
    settings.seconds = options.GpuSeconds();
    if (options.sizeMiB)
        settings.bytes = static_cast<std::uint64_t>(*options.sizeMiB) << 20;
    settings.device = options.device;
    settings.allowSoftware = options.allowSoftware;
    const run::RunSettings run = SettingsFor(options, QStringLiteral("vram"));
    std::unique_ptr<run::Instrument> test;
    try {
        test.reset(vramFunction<vram::MakeVramTestFn>(vram::kMakeVramTest)(&settings));
    } catch (const platform::Error& e) {
        return run::Runner::CannotStart(
            run,
            QStringLiteral("the VRAM test's module could not be loaded: %1").arg(e.Description()));
    }
    run::Runner runner(*test, run);
    return run::Runner::ExitStatus(runner.Run());
}

} // namespace cli
