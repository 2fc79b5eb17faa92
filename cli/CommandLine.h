#pragma once

#include "gpu/GpuTest.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace cli {

// What the command line asks for. Every option of the program is defined in
// CommandLine.cpp, in one table.
struct Options {
    enum class Mode {
        Desktop,
        Help,
        Version,
        Test,
        GpuTest,
        VramTest,
        ListDevices,
        SelfTest,
        History,
        Usage
    };
    Mode mode = Mode::Desktop;
    QString error; // with Usage: what was wrong
    // The options as given, without the program's name, for the report.
    QStringList arguments;

    int passes = 1;
    std::optional<double> minutes;
    QString bitmaps, report, map;
    bool stopOnArtifact = false;

    // The GPU test: how long, how many passes checked on the card per frame
    // checked on the CPU, and how many rounds of the chain per pixel.
    std::optional<double> seconds;
    int load = gpu::kDefaultLoad;
    int intensity = gpu::kDefaultIntensity;
    // Runs the GPU or the VRAM test on a software renderer or device too.
    bool allowSoftware = false;
    // The GPU test's length in seconds: --seconds, --minutes, or a minute.
    double GpuSeconds() const;

    // The VRAM test: how much memory (MiB, all it can take when not given).
    std::optional<int> sizeMiB;
    // The card every instrument of the run tests, as the user named it: an
    // index of --list-devices, a PCI address or a fragment of a name. The
    // default card when not given.
    std::optional<QString> device;

    // The history: a run left out of it, the user's note kept with a run,
    // and --history's JSON form.
    bool keep = true;
    QString label;
    bool json = false;
};

// Reads the arguments (the program's name first). It needs no application
// object, so --help, --version and a usage error need no display.
Options Parse(const QStringList& arguments);

QString UsageText();
QString HelpText();
QString VersionText();

// Prints what Help, Version or Usage ask for and gives the exit status:
// a usage error is a run with no conclusion (run::Outcome).
int Answer(const Options& options);

} // namespace cli
