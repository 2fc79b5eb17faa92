#include "cli/TestCommand.h"

#include "engine/ConsoleObject.h"
#include "engine/clsCorvane.h"
#include "platform/Application.h"
#include "platform/Controls.h"
#include "platform/Error.h"
#include "report/Maps.h"
#include "report/Report.h"
#include "run/RunPlan.h"
#include "windows/test/frmTest.h"

#include <QDir>
#include <QFileInfo>
#include <csignal>
#include <cstdio>
#include <signal.h>
#include <unistd.h>

namespace cli {

namespace {

// The console of a run from the command line: each line goes to standard
// output as it is written and is not kept.
class StreamConsole : public engine::ConsoleObject {
public:
    void setLocked(bool) override {}
    QString Text() const override { return {}; }
    void setText(const QString& text) override {
        QString shown = text;
        shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        std::fputs(shown.toLocal8Bit().constData(), stdout);
        std::fflush(stdout);
    }
    void setSelStart(int) override {}
};

class Host : public windows::TestHost {
public:
    explicit Host(engine::clsCorvane& engine) : engine_(engine) {}
    engine::clsCorvane& Engine() override { return engine_; }
    void ShowScore(const QString&) override {} // the console has said it

private:
    engine::clsCorvane& engine_;
};

// The progress line on a terminal, rewritten in place.
class TerminalProgress : public run::RunObserver {
public:
    void ProgressShown(const QString& line) override {
        std::fprintf(stderr, "\r%s\033[K", line.toLocal8Bit().constData());
        std::fflush(stderr);
        shown_ = true;
    }
    void Finished(run::RunRecord&) override {
        if (shown_)
            std::fputs("\r\033[K", stderr);
    }

private:
    bool shown_ = false;
};

// Ctrl+C, or a polite kill (timeout sends one), stops the run like Escape:
// at its next event point, with the report and the maps still written.
volatile std::sig_atomic_t g_signalled = 0;
extern "C" void onSignal(int) {
    g_signalled = 1;
}

class SignalStop : public run::RunObserver {
public:
    SignalStop() {
        g_signalled = 0;
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &oldInt_);
        sigaction(SIGTERM, &action, &oldTerm_);
    }
    ~SignalStop() override {
        sigaction(SIGINT, &oldInt_, nullptr);
        sigaction(SIGTERM, &oldTerm_, nullptr);
    }
    bool StopRequested() override { return g_signalled != 0; }

private:
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
};

int fail(const QString& reason) {
    std::fprintf(stderr, "quorrel: %s\n", reason.toLocal8Bit().constData());
    return kNotRun;
}

} // namespace

int RunTest(const Options& options, const TestExtras& extras) {
    const QString folder = options.bitmaps.isEmpty() ? platform::AppPath() : options.bitmaps;
    if (!QFileInfo(folder).isDir())
        return fail(QStringLiteral("%1 is not a folder.").arg(folder));
    QStringList names;
    try {
        names = platform::ListFiles(folder, QStringLiteral("*.bmp"));
    } catch (const platform::Error& e) {
        return fail(QStringLiteral("cannot read the folder %1: %2").arg(folder, e.Description()));
    }
    if (names.isEmpty())
        return fail(QStringLiteral("no test bitmap (*.bmp) in %1").arg(folder));
    if (!options.report.isEmpty()) {
        const QFileInfo report(options.report);
        if (report.isDir() || !QFileInfo(report.absolutePath()).isDir())
            return fail(QStringLiteral("cannot write the report %1: no such folder, or it is a "
                                       "folder")
                            .arg(options.report));
    }

    engine::clsCorvane corvane(folder);
    corvane.SetConsoleObject(std::make_shared<StreamConsole>());
    for (const QString& name : names)
        corvane.AddBitmap(corvane.GetPath() + name);

    Host host(corvane);
    windows::frmTest test(host);
    run::RunPlan plan;
    plan.passes = options.passes;
    plan.minutes = options.minutes;
    plan.stopOnArtifact = options.stopOnArtifact;
    plan.passSummaries = options.minutes || options.passes > 1;
    TerminalProgress progress;
    SignalStop stopOnSignal;
    plan.observers.push_back(&stopOnSignal);
    if (isatty(STDERR_FILENO))
        plan.observers.push_back(&progress);
    plan.observers.insert(plan.observers.end(), extras.observers.begin(), extras.observers.end());
    test.SetPlan(plan);
    try {
        test.Show();
    } catch (const platform::Error& e) {
        return fail(QStringLiteral("the test window could not be shown: %1 (error %2)")
                        .arg(e.Description())
                        .arg(e.Number()));
    }
    const run::RunRecord& record = test.LastRun();
    if (!record.Finished())
        return fail(QStringLiteral("the test did not run."));

    int status = record.verdict() == run::Verdict::Clean ? kClean : kArtifacts;
    if (record.verdict() == run::Verdict::Stopped) {
        fail(*record.stoppedReason);
        status = kNotRun;
    }
    QString error;
    if (!options.report.isEmpty()) {
        const QJsonObject extra =
            extras.reportSections ? extras.reportSections(record) : QJsonObject{};
        if (!report::WriteJson(options.report, report::ToJson(record, extra), &error))
            status = fail(error);
    }
    if (!options.map.isEmpty() && !report::WriteMaps(options.map, record, folder, &error))
        status = fail(error);
    return status;
}

} // namespace cli
