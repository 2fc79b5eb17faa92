#include "cli/CommandLine.h"
#include "cli/GpuCommand.h"
#include "cli/TestCommand.h"
#include "cli/VramCommand.h"
#include "platform/Application.h"
#include "platform/Error.h"
#include "sensors/SensorObserver.h"
#include "windows/main/frmMain.h"

#include <QCoreApplication>
#include <QStringList>

int main(int argc, char** argv) {
    using Mode = cli::Options::Mode;
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const cli::Options options = cli::Parse(arguments);
    if (options.mode != Mode::Desktop && options.mode != Mode::Test &&
        options.mode != Mode::GpuTest && options.mode != Mode::SelfTest &&
        options.mode != Mode::VramTest && options.mode != Mode::ListDevices)
        return cli::Answer(options);

    if (options.mode == Mode::ListDevices || options.mode == Mode::VramTest) {
        // The VRAM test and the device list need no display: Vulkan compute
        // draws nothing.
        QCoreApplication app(argc, argv);
        return options.mode == Mode::ListDevices ? cli::ListVramDevices()
                                                 : cli::RunVramTest(options);
    }
    if (!platform::PrepareEnvironment())
        return 2;
    if (options.mode != Mode::Desktop && !platform::CanOpenDisplay())
        return cli::kNotRun;
    platform::Application app(argc, argv);
    switch (options.mode) {
    case Mode::Test: {
        // The GPU's sensors beside the run: on the progress line and in the
        // report.
        sensors::SensorObserver sensors;
        cli::TestExtras extras;
        extras.observers.push_back(&sensors);
        extras.reportSections = [&](const run::RunRecord&) {
            return QJsonObject{{QStringLiteral("sensors"), sensors.Report()}};
        };
        return cli::RunTest(options, extras);
    }
    case Mode::GpuTest:
        return cli::RunGpuTest(options);
    case Mode::SelfTest:
        return cli::RunSelfTest(options);
    default:
        break;
    }
    windows::frmMain main;
    platform::Dispatch([&] { main.Show(); });
    return app.Run();
}
