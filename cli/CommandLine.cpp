/*
 * Turns the command line into one Options value and answers the modes that only print text. A
 * single option table, built by define(), serves both Parse and the help, so the two agree on
 * names and defaults. Parse settles the mode first, then refuses options that do not belong to it,
 * then checks the values; the first problem ends it with a Usage result that carries the message.
 * Callers must therefore look at `mode` before they read other fields. Answer prints the help, the
 * version or that message and gives the exit status.
 */
#include "cli/CommandLine.h"

#include "engine/Version.h"
#include "gpu/GpuTest.h"
#include "run/Verdict.h"

#include <QCommandLineParser>
#include <cmath>
#include <limits>
#include <cstdio>
#include <optional>

namespace cli {

namespace {

// The names are kept without dashes, as Qt wants them; messages add the "--" themselves. The lists
// below copy these strings while the program starts, and objects in one source file are
// constructed from top to bottom, so a name must stand above each list that uses it.
const QString kTest = QStringLiteral("test");
const QString kPasses = QStringLiteral("passes");
const QString kMinutes = QStringLiteral("minutes");
const QString kBitmaps = QStringLiteral("bitmaps");
const QString kReport = QStringLiteral("report");
const QString kMap = QStringLiteral("map");
const QString kStopOnArtifact = QStringLiteral("stop-on-artifact");
const QString kGpu = QStringLiteral("gpu");
const QString kSeconds = QStringLiteral("seconds");
const QString kLoad = QStringLiteral("load");
const QString kIntensity = QStringLiteral("intensity");
const QString kVram = QStringLiteral("vram");
const QString kSize = QStringLiteral("size");
const QString kDevice = QStringLiteral("device");
const QString kAllowSoftware = QStringLiteral("allow-software");
const QString kListDevices = QStringLiteral("list-devices");
const QString kSelfTest = QStringLiteral("self-test");
const QString kHistory = QStringLiteral("history");
const QString kJson = QStringLiteral("json");
const QString kNoHistory = QStringLiteral("no-history");
const QString kLabel = QStringLiteral("label");
const QString kHelp = QStringLiteral("help");
const QString kVersion = QStringLiteral("version");

// The options that only make sense with --test.
const QStringList kTestOnly = {kPasses,         kMinutes, kBitmaps, kReport,       kMap,
                               kStopOnArtifact, kGpu,     kSeconds, kLoad,         kIntensity,
                               kVram,           kSize,    kDevice,  kAllowSoftware};
// The options of a run, whatever its instrument: the history's.
const QStringList kRunOnly = {kNoHistory, kLabel};
// The longest label kept: a note, not a file.
constexpr int kMostLabel = 200;
// The options of the window-move test that the GPU test does not take, and
// the other way round.
const QStringList kDisplayOnly = {kPasses, kBitmaps, kMap, kStopOnArtifact};
// --seconds is here although the VRAM test takes it too: Parse goes through this list only for the
// display test, where --seconds gets a message of its own that names both tests.
const QStringList kGpuOnly = {kSeconds, kLoad, kIntensity};
// The VRAM test's own options, and those of the others it does not take.
const QStringList kVramOnly = {kSize};
// Having --gpu in this list is what makes --vram and --gpu exclude each other. --seconds and
// --minutes are left out because the VRAM test accepts them.
const QStringList kNotVram = {kPasses, kBitmaps, kMap, kStopOnArtifact, kGpu, kLoad, kIntensity};
// The most memory --size takes: 1 TiB, in MiB.
constexpr int kMostSizeMiB = 1 << 20;
// The longest run either test takes: a week; more is a typing mistake.
constexpr double kMostMinutes = 7 * 24 * 60;
using gpu::kMostIntensity;
using gpu::kMostLoad;

// An entry with a third string takes a value, and that string is its placeholder in the help; an
// entry without one is a plain switch. A new option also needs a place in the lists above, or
// Parse will accept it in modes that ignore it.
void define(QCommandLineParser& parser) {
    // With this, -test means the same as --test; by default Qt would read it as the short options
    // t, e, s and t. The price is that short options cannot be joined: -hV is looked up as one
    // option named hV and refused.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions({
        {kTest, QStringLiteral("Run the test on the display without the main window, then exit.")},
        {kPasses, QStringLiteral("Repeat the whole set of bitmaps N times (default: 1 pass)."),
         QStringLiteral("N")},
        {kMinutes, QStringLiteral("Repeat whole passes until M minutes have passed."),
         QStringLiteral("M")},
        {kBitmaps, QStringLiteral("Test the *.bmp files in DIR instead of the program's folder."),
         QStringLiteral("DIR")},
        {kReport,
         QStringLiteral("Write the results as JSON to FILE; with '-', to standard output at "
                        "the end (the console's lines then go to standard error)."),
         QStringLiteral("FILE")},
        {kMap,
         QStringLiteral("For each bitmap, write DIR/<bitmap file name>.png: black where no "
                        "artifact was counted, coloured where one was, brighter the more often."),
         QStringLiteral("DIR")},
        {kStopOnArtifact, QStringLiteral("End at the first bitmap that reports artifacts.")},
        {kGpu, QStringLiteral("With --test: run the GPU test instead, which draws passes with "
                              "OpenGL and checks every pixel of every pass (default: 1 minute).")},
        {kSeconds, QStringLiteral("With --gpu or --vram: run for S seconds."), QStringLiteral("S")},
        {kLoad,
         QStringLiteral("With --gpu: before each frame checked on the CPU, draw N passes that the "
                        "card checks itself (default: %1).")
             .arg(gpu::kDefaultLoad),
         QStringLiteral("N")},
        {kIntensity,
         QStringLiteral("With --gpu: every pixel of every pass runs K rounds of a dependent "
                        "integer chain, to load the card's arithmetic (default: %1).")
             .arg(gpu::kDefaultIntensity),
         QStringLiteral("K")},
        {kVram, QStringLiteral("With --test: run the VRAM test instead, which fills most of the "
                               "graphics card's free memory with patterns on the card itself and "
                               "checks every word (default: 1 minute).")},
        {kSize, QStringLiteral("With --vram: test exactly MiB mebibytes of memory."),
         QStringLiteral("MiB")},
        {kDevice,
         QStringLiteral("With --test: the graphics card every instrument of the run tests and "
                        "watches: its index in --list-devices, its PCI address (0000:03:00.0 or "
                        "03:00.0) or a part of its name (default: the first discrete card, then "
                        "the first integrated one)."),
         QStringLiteral("DEVICE")},
        {kAllowSoftware,
         QStringLiteral("With --test: run on a screen, renderer or device that no graphics card "
                        "drives (Xvfb, Xvnc, llvmpipe, softpipe, swrast, SwiftShader, lavapipe) "
                        "too, where no graphics card is tested; the report says \"software\": "
                        "true.")},
        {kListDevices,
         QStringLiteral("List the graphics devices, with which instruments can use each, then "
                        "exit.")},
        {kSelfTest, QStringLiteral("Put known faults into each instrument and check that each "
                                   "finds exactly those, then exit.")},
        {kNoHistory, QStringLiteral("Do not keep this run in the history.")},
        {kLabel,
         QStringLiteral("Keep TEXT with the run in the history and the report, for example the "
                        "clocks it ran at: \"core +150, mem +800\"."),
         QStringLiteral("TEXT")},
        {kHistory, QStringLiteral("List the runs kept in the history, newest first, then exit.")},
        {kJson, QStringLiteral("With --history: the list as a JSON array.")},
        {{QStringLiteral("h"), kHelp}, QStringLiteral("Show this help and exit.")},
        {{QStringLiteral("V"), kVersion}, QStringLiteral("Show the version and exit.")},
    });
}

// Starts from a fresh Options, so nothing read before the error reaches the caller: only the mode
// and the message are set.
Options usage(const QString& error) {
    Options o;
    o.mode = Options::Mode::Usage;
    o.error = error;
    return o;
}

// The option's value, if it is a whole number from `least` to `most`.
std::optional<int> wholeNumber(const QCommandLineParser& parser, const QString& name, int least,
                               int most) {
    // toInt gives 0 for text it cannot read, and 0 is a valid --load, so `ok` has to be checked
    // beside the range. "abc", "1.5" and a number too large for an int all fail through `ok`; -1
    // reads well and fails on `least`.
    bool ok = false;
    const int n = parser.value(name).toInt(&ok);
    if (!ok || n < least || n > most)
        return std::nullopt;
    return n;
}

} // namespace

// This synopsis is written by hand and also opens the help. The option table does not feed it, so
// a new mode has to be added here as well.
QString UsageText() {
    return QStringLiteral(
        "Usage: quorrel                      the desktop program\n"
        "       quorrel --test [options] [--allow-software]\n"
        "                                    run the test on the display without the main\n"
        "                                    window, then exit\n"
        "       quorrel --test --gpu [--seconds S | --minutes M] [--load N] [--intensity K]\n"
        "                    [--device DEVICE] [--allow-software] [--report FILE]\n"
        "                                    the GPU test alone\n"
        "       quorrel --test --vram [--seconds S | --minutes M] [--size MiB]\n"
        "                     [--device DEVICE] [--allow-software] [--report FILE]\n"
        "                                    the VRAM test alone\n"
        "       quorrel --list-devices       list the graphics devices\n"
        "       quorrel --self-test [--report FILE]\n"
        "                                    check that each instrument finds known faults\n"
        "       quorrel --history [--json]   list the runs kept, newest first\n"
        "       quorrel --help | --version\n");
}

QString HelpText() {
    // The options' own lines come from their one definition.
    QCommandLineParser parser;
    define(parser);
    const QString generated = parser.helpText();
    // Qt's text begins with a usage line of its own, which UsageText replaces, so only the part
    // from the "Options:" heading on is kept. If the heading is not found, for instance because Qt
    // has translated it, the whole generated text goes in and the options are still listed.
    const qsizetype options = generated.indexOf(QStringLiteral("Options:"));
    return UsageText() +
           QStringLiteral(
               "\n"
               "Tests whether the display shows corrupted pixels (artifacts) when pictures are\n"
               "moved about the screen, with the same full-screen test window as Begin Test.\n"
               "\n") +
           (options >= 0 ? generated.mid(options) : generated) +
           QStringLiteral(
               "\n"
               "The console's lines go to standard output, progress to standard error when it\n"
               "is a terminal. Escape on the test window, Ctrl+C, SIGTERM or SIGHUP stops any\n"
               "run at its next step; a second Ctrl+C ends it at once. The report is made\n"
               "before the run starts (a path that cannot be written ends it at once), says\n"
               "\"incomplete\" while the run goes on, is saved again at least every 10 seconds,\n"
               "and gets its verdict at the end. A report named *.html is a page to share\n"
               "instead: the verdict, the device, the options, a chart and the maps, with\n"
               "nothing else needed to open it.\n"
               "\n"
               "Every run is kept in $XDG_STATE_HOME/quorrel/runs (~/.local/state/quorrel/runs),\n"
               "the newest 1,000 runs or 200 MiB, whichever comes first; --no-history leaves a\n"
               "run out.\n"
               "\n"
               "The GPU test checks every pixel of every pass it draws. Each frame is\n"
               "preceded by N passes (--load), each checked on the card right after it is\n"
               "drawn: a check pass takes every stored pixel back through the inverse of the\n"
               "drawing's arithmetic (other multipliers, other shifts, one step for the whole\n"
               "chain of K rounds) and an occlusion query counts the pixels that do not come\n"
               "back to their start; a pass with any is read back and each wrong pixel\n"
               "located on the CPU. The frame itself is read back and compared pixel by pixel\n"
               "on the CPU with the drawing's own formula, all K rounds. A card that stops\n"
               "answering for 10 s, or that the driver resets, ends the run as a finding.\n"
               "\n"
               "Exit status, the same for every test:\n"
               "  0  the whole run was clean;\n"
               "  1  the hardware showed errors: artifacts, pixels that came back wrong, a\n"
               "     graphics card that stopped responding, or an instrument of the self-test\n"
               "     that missed a fault; also when the run was stopped after errors were found\n"
               "     (the report's stopped_reason says so);\n"
               "  2  no conclusion: the test could not run, was stopped before any error, or\n"
               "     was given a bad option (the reason is on standard error).\n");
}

QString VersionText() {
    return QStringLiteral("quorrel 3 (Corvane %1 Engine)\n")
        .arg(QLatin1String(engine::kCorvaneVersion));
}

// The first element must be the program's name, as in QCoreApplication::arguments(): Qt's parser
// skips it, and so does the copy kept in `arguments`. The order of the branches below is the
// precedence of the modes: help, version, history, device list, self-test, then the tests.
Options Parse(const QStringList& arguments) {
    QCommandLineParser parser;
    define(parser);
    // parse() only reports failure, where process() would print the error and end the program
    // itself. That lets a bad option come back as a value like the other mistakes, and go out
    // through Answer.
    if (!parser.parse(arguments))
        return usage(parser.errorText());
    // No mode takes a bare word, so a stray one, like the 5 in "--test 5", is refused rather than
    // ignored. Only the first is named.
    if (!parser.positionalArguments().isEmpty())
        return usage(QStringLiteral("Unexpected argument '%1'.")
                         .arg(parser.positionalArguments().constFirst()));

    Options o;
    o.arguments = arguments.mid(1);
    // Help wins over the combination checks below: "--help --json" shows the help, although --json
    // without --history is an error. An unknown option or a stray word has already been refused by
    // now.
    if (parser.isSet(kHelp)) {
        o.mode = Options::Mode::Help;
        return o;
    }
    if (parser.isSet(kVersion)) {
        o.mode = Options::Mode::Version;
        return o;
    }
    if (parser.isSet(kHistory)) {
        // The option named in the message is the first in the order of this list, not of the
        // command line: "--history --test --label x" complains about --label, since kRunOnly comes
        // before --test here.
        for (const QString& name :
             kTestOnly + kRunOnly + QStringList{kTest, kSelfTest, kListDevices})
            if (parser.isSet(name))
                return usage(QStringLiteral("--history takes no --%1.").arg(name));
        o.mode = Options::Mode::History;
        o.json = parser.isSet(kJson);
        return o;
    }
    // The history branch has returned by now, so --json is out of place in whatever mode follows.
    if (parser.isSet(kJson))
        return usage(QStringLiteral("--json needs --history."));
    // The history switch and the label are read before the self-test branch because that mode
    // accepts both; further down they would be lost for it.
    o.keep = !parser.isSet(kNoHistory);
    if (parser.isSet(kLabel)) {
        // simplified() trims the ends and turns each run of white space, line breaks included,
        // into one space, so the limit applies to the text that is kept. "  core   +150 " becomes
        // "core +150", 9 characters; a label of spaces alone becomes empty and is refused.
        o.label = parser.value(kLabel).simplified();
        if (o.label.isEmpty() || o.label.size() > kMostLabel)
            return usage(
                QStringLiteral("--label needs a note of 1 to %1 characters.").arg(kMostLabel));
    }
    if (parser.isSet(kListDevices)) {
        for (const QString& name : kTestOnly + kRunOnly + QStringList{kTest, kSelfTest})
            if (parser.isSet(name))
                return usage(QStringLiteral("--list-devices takes no --%1.").arg(name));
        o.mode = Options::Mode::ListDevices;
        return o;
    }
    if (parser.isSet(kSelfTest)) {
        // --report is the one option of the tests that the self-test takes, hence the exception;
        // --device, for one, is refused. kRunOnly is left out of the list on purpose of the check:
        // --label and --no-history pass.
        for (const QString& name : kTestOnly + QStringList{kTest})
            if (parser.isSet(name) && name != kReport)
                return usage(QStringLiteral("--self-test takes no --%1.").arg(name));
        o.mode = Options::Mode::SelfTest;
        o.report = parser.value(kReport);
        // value() is empty both when --report is missing and when it is given as "--report=", and
        // isSet tells the two apart. The check stands here as well as in the path loop below
        // because this branch returns before that loop.
        if (parser.isSet(kReport) && o.report.isEmpty())
            return usage(QStringLiteral("--report needs a path."));
        return o;
    }
    // With none of these options either, the result keeps the mode that Options starts with.
    if (!parser.isSet(kTest)) {
        for (const QString& name : kTestOnly + kRunOnly)
            if (parser.isSet(name))
                return usage(QStringLiteral("--%1 needs --test.").arg(name));
        return o;
    }
    // Provisional: --vram or --gpu replaces it below, and the later checks go by the final mode.
    o.mode = Options::Mode::Test;
    if (parser.isSet(kVram)) {
        o.mode = Options::Mode::VramTest;
        for (const QString& name : kNotVram)
            if (parser.isSet(name))
                return usage(QStringLiteral("--%1 is not an option of the VRAM test.").arg(name));
        if (parser.isSet(kSize)) {
            const std::optional<int> n = wholeNumber(parser, kSize, 1, kMostSizeMiB);
            // In messages like this one the user's text is filled in last. Put in first, a "%2"
            // typed by the user would be taken for the place of the next argument.
            if (!n)
                return usage(
                    QStringLiteral("--size needs a whole number of MiB from 1 to %1, not '%2'.")
                        .arg(kMostSizeMiB)
                        .arg(parser.value(kSize)));
            o.sizeMiB = *n;
        }
    } else {
        for (const QString& name : kVramOnly)
            if (parser.isSet(name))
                return usage(QStringLiteral("--%1 needs --vram.").arg(name));
    }
    o.allowSoftware = parser.isSet(kAllowSoftware);
    // --gpu together with --vram has already been refused through kNotVram.
    if (parser.isSet(kGpu) && o.mode == Options::Mode::Test) {
        o.mode = Options::Mode::GpuTest;
        for (const QString& name : kDisplayOnly)
            if (parser.isSet(name))
                return usage(QStringLiteral("--%1 is not an option of the GPU test.").arg(name));
        if (parser.isSet(kLoad)) {
            // 0 is allowed and differs from leaving the option out: only a given option writes
            // o.load, so otherwise the default in Options stands. --intensity works the same way.
            const std::optional<int> n = wholeNumber(parser, kLoad, 0, kMostLoad);
            if (!n)
                return usage(QStringLiteral("--load needs a whole number from 0 to %1, not '%2'.")
                                 .arg(kMostLoad)
                                 .arg(parser.value(kLoad)));
            o.load = *n;
        }
        if (parser.isSet(kIntensity)) {
            const std::optional<int> k = wholeNumber(parser, kIntensity, 0, kMostIntensity);
            if (!k)
                return usage(
                    QStringLiteral("--intensity needs a whole number from 0 to %1, not '%2'.")
                        .arg(kMostIntensity)
                        .arg(parser.value(kIntensity)));
            o.intensity = *k;
        }
    } else if (o.mode != Options::Mode::VramTest) {
        // The VRAM test runs for a time too.
        for (const QString& name : kGpuOnly)
            if (parser.isSet(name))
                return usage(name == kSeconds ? QStringLiteral("--seconds needs --gpu or --vram.")
                                              : QStringLiteral("--%1 needs --gpu.").arg(name));
    }
    // The GPU test and the VRAM test run for a time.
    if (o.mode == Options::Mode::GpuTest || o.mode == Options::Mode::VramTest) {
        // The display test cannot reach this with --seconds, which the branch above has refused
        // for it.
        if (parser.isSet(kSeconds) && parser.isSet(kMinutes))
            return usage(QStringLiteral("--seconds and --minutes cannot be used together."));
        if (parser.isSet(kSeconds)) {
            bool ok = false;
            const double s = parser.value(kSeconds).toDouble(&ok);
            if (!ok || !std::isfinite(s) || s <= 0 || s > kMostMinutes * 60)
                return usage(QStringLiteral("--seconds needs a number of seconds above 0 and at "
                                            "most %1 (a week), not '%2'.")
                                 .arg(kMostMinutes * 60)
                                 .arg(parser.value(kSeconds)));
            o.seconds = s;
        }
    }
    // Only the display test gets here with --passes, since the other two have refused it. The two
    // options are rival ways to say when to end, so neither could be given precedence without
    // surprise.
    if (parser.isSet(kPasses) && parser.isSet(kMinutes))
        return usage(QStringLiteral("--passes and --minutes cannot be used together."));
    if (parser.isSet(kPasses)) {
        bool ok = false;
        const int n = parser.value(kPasses).toInt(&ok);
        // The upper bound lies in toInt itself: 2147483648 does not fit an int, so `ok` is false,
        // and only the lower bound needs a comparison.
        if (!ok || n < 1)
            return usage(QStringLiteral("--passes needs a whole number from 1 to %1, not '%2'.")
                             .arg(std::numeric_limits<int>::max())
                             .arg(parser.value(kPasses)));
        o.passes = n;
    }
    // All three tests take --minutes. Fractions count, so 0.5 is half a minute, and NaN is kept
    // out as for --seconds.
    if (parser.isSet(kMinutes)) {
        bool ok = false;
        const double m = parser.value(kMinutes).toDouble(&ok);
        // At most a week: a longer run is a typing mistake.
        if (!ok || !std::isfinite(m) || m <= 0 || m > kMostMinutes)
            return usage(QStringLiteral("--minutes needs a number of minutes above 0 and at "
                                        "most %1 (a week), not '%2'.")
                             .arg(kMostMinutes)
                             .arg(parser.value(kMinutes)));
        o.minutes = m;
    }
    // Each name is paired with the address of the field it fills, so a further path option needs
    // only one more pair. The GPU and VRAM tests have refused --bitmaps and --map by now, which
    // leaves them --report alone.
    for (const auto& [name, target] : {std::pair{kBitmaps, &o.bitmaps},
                                       std::pair{kReport, &o.report}, std::pair{kMap, &o.map}}) {
        if (!parser.isSet(name))
            continue;
        *target = parser.value(name);
        // This catches "--map=" and an empty shell variable. Whether the path can be read or
        // written is not looked at here; "-" passes like any other text.
        if (target->isEmpty())
            return usage(QStringLiteral("--%1 needs a path.").arg(name));
    }
    o.stopOnArtifact = parser.isSet(kStopOnArtifact);
    if (parser.isSet(kDevice)) {
        // Whether such a device exists is not checked here: ChooseCard looks it up. A blank value
        // has to be refused at this point because ChooseCard takes a device that is set as a
        // request by name, and passes on an empty string when none was given.
        o.device = parser.value(kDevice).trimmed();
        if (o.device->isEmpty())
            return usage(QStringLiteral("--device needs a device: its index, its PCI address or "
                                        "a part of its name (see --list-devices)."));
    }
    return o;
}

// The order matters only in principle, as Parse refuses --seconds with --minutes for the timed
// tests. "--seconds 90" and "--minutes 1.5" both give 90; with neither the run lasts 60 seconds.
double Options::GpuSeconds() const {
    if (seconds)
        return *seconds;
    return minutes ? *minutes * 60 : 60;
}

// Text that was asked for goes to standard output and counts as a clean outcome. A usage error
// goes to standard error with the status for no conclusion, so a script cannot take a mistyped
// command for a clean run.
int Answer(const Options& options) {
    switch (options.mode) {
    case Options::Mode::Help:
        std::fputs(qPrintable(HelpText()), stdout);
        return run::ExitStatus(run::Outcome::Clean);
    case Options::Mode::Version:
        std::fputs(qPrintable(VersionText()), stdout);
        return run::ExitStatus(run::Outcome::Clean);
    case Options::Mode::Usage:
        // One line for what was wrong, one for where to look: the whole
        // usage would bury the line that matters.
        std::fprintf(stderr, "quorrel: %s\nTry 'quorrel --help'.\n", qPrintable(options.error));
        return run::ExitStatus(run::Outcome::NoConclusion);
    // The other modes have no text to print here; they get the clean status without any output, so
    // this value says nothing about a run.
    default:
        return run::ExitStatus(run::Outcome::Clean);
    }
}

} // namespace cli
