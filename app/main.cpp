#include "cli/CardCommand.h"
#include "cli/CommandLine.h"
#include "cli/GpuCommand.h"
#include "cli/Outputs.h"
#include "cli/TestCommand.h"
#include "cli/VramCommand.h"
#include "history/History.h"
#include "platform/Application.h"
#include "platform/DisplayLoss.h"
#include "platform/Error.h"
#include "run/FileName.h"
#include "run/StopSource.h"
#include "windows/main/frmMain.h"

#include <QCoreApplication>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace {

// A program started with standard input, output or error closed would hand
// that number to the next file it opens: the X connection would then take
// descriptor 1, and every line written to standard output would go into it.
void openStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd)
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (opened >= 0 && opened != fd) {
                ::dup2(opened, fd);
                ::close(opened);
            }
        }
}

} // namespace

int main(int argc, char** argv) {
    openStandardDescriptors();
    using Mode = cli::Options::Mode;
    // Names are bytes: one that is not UTF-8 text still reaches open().
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << run::DecodeName(QByteArray(argv[i]));
    const cli::Options options = cli::Parse(arguments);
    if (options.mode == Mode::Usage)
        cli::ReportUsageError(arguments, options.error);
    if (options.mode != Mode::Desktop && options.mode != Mode::Test &&
        options.mode != Mode::GpuTest && options.mode != Mode::SelfTest &&
        options.mode != Mode::VramTest && options.mode != Mode::ListDevices &&
        options.mode != Mode::History)
        return cli::Answer(options);

    // The history is files: no display needed.
    if (options.mode == Mode::History) {
        QCoreApplication app(argc, argv);
        return history::Print(options.json);
    }
    // The device list and the VRAM test need no display: EGL's devices and
    // Vulkan compute draw nothing on a screen.
    if (options.mode == Mode::ListDevices) {
        QCoreApplication app(argc, argv);
        return cli::ListDevices();
    }
    // The one stop source of every run from the command line, before anything
    // can be interrupted. The desktop stops its runs with Escape and the
    // close button, and ends on a signal as any desktop program does.
    if (options.mode != Mode::Desktop)
        run::stop::Install();
    if (const std::optional<int> refused = cli::ClaimOutputs(options))
        return *refused;
    if (options.mode == Mode::VramTest) {
        QCoreApplication app(argc, argv);
        return cli::RunVramTest(options);
    }
    // The GPU test draws on the card through EGL and needs no display: over
    // SSH or on a headless machine it runs without one, its frames shown
    // nowhere.
    if (options.mode == Mode::GpuTest && qEnvironmentVariableIsEmpty("DISPLAY")) {
        QCoreApplication app(argc, argv);
        return cli::RunGpuTest(options);
    }
    const QString instrument = options.mode == Mode::GpuTest    ? QStringLiteral("gpu")
                               : options.mode == Mode::SelfTest ? QStringLiteral("self-test")
                                                                : QStringLiteral("display");
    // A test that has no display to run on still leaves a report saying so;
    // the line on standard error has said why.
    const auto noDisplay = [&] {
        run::RunSettings settings = cli::SettingsFor(options, instrument);
        settings.failure = [](const QString&) {};
        return run::Runner::CannotStart(settings,
                                        QStringLiteral("there is no X display to run the test on"));
    };
    if (!platform::PrepareEnvironment())
        return options.mode == Mode::Desktop ? 2 : noDisplay();
    if (options.mode != Mode::Desktop && !platform::CanOpenDisplay())
        return noDisplay();
    // A display that goes away now, before the run, is no display: not the
    // toolkit's abort.
    if (options.mode != Mode::Desktop) {
        platform::WatchDisplayConnection();
        platform::SetDisplayLostHandler([&] {
            std::fprintf(stderr, "quorrel: the X display %s went away.\n",
                         qgetenv("DISPLAY").constData());
            return noDisplay();
        });
    }
    platform::Application app(argc, argv);
    switch (options.mode) {
    case Mode::Test:
        return cli::RunTest(options);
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
