#include "cli/CommandLine.h"
#include "cli/TestCommand.h"
#include "platform/Application.h"
#include "platform/Error.h"
#include "windows/main/frmMain.h"

#include <QStringList>

int main(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const cli::Options options = cli::Parse(arguments);
    if (options.mode != cli::Options::Mode::Desktop && options.mode != cli::Options::Mode::Test)
        return cli::Answer(options);

    if (!platform::PrepareEnvironment())
        return 2;
    if (options.mode == cli::Options::Mode::Test && !platform::CanOpenDisplay())
        return cli::kNotRun;
    platform::Application app(argc, argv);
    if (options.mode == cli::Options::Mode::Test)
        return cli::RunTest(options);
    windows::frmMain main;
    platform::Dispatch([&] { main.Show(); });
    return app.Run();
}
