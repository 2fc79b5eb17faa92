#include "cli/VramCommand.h"

#include "platform/Application.h"
#include "platform/Error.h"
#include "report/Report.h"
#include "run/Instrument.h"
#include "vram/VramModule.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <csignal>
#include <cstdio>
#include <memory>
#include <signal.h>
#include <unistd.h>

namespace cli {

namespace {

int fail(const QString& reason) {
    std::fprintf(stderr, "quorrel: %s\n", reason.toLocal8Bit().constData());
    return kNotRun;
}

void line(const QString& text) {
    std::fputs((text + QLatin1Char('\n')).toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}

template <typename F> F vramFunction(const char* name) {
    return reinterpret_cast<F>(platform::ModuleFunction(QLatin1String(vram::kVramModule), name));
}

// ---------------------------------------------------------------------------
// Until the one runner takes the VRAM test: the least a command-line run
// needs around the instrument (a stop on SIGINT or SIGTERM, the console, the
// progress line, the report at the end, the exit status).
volatile std::sig_atomic_t g_vramSignalled = 0;
void onVramSignal(int) {
    g_vramSignalled = 1;
}

class CommandContext : public run::RunContext {
public:
    CommandContext() : terminal_(isatty(STDERR_FILENO)) { clock_.start(); }
    bool StopRequested() override { return g_vramSignalled != 0; }
    double Elapsed() const override { return clock_.nsecsElapsed() / 1e9; }
    void Progress(const QString& where) override {
        if (terminal_)
            std::fprintf(stderr, "\r%s \u00b7 Ctrl+C stops\033[K", where.toLocal8Bit().constData());
    }
    void Line(const QString& text) override {
        clearProgress();
        line(text);
    }
    void Checkpoint() override {}
    void clearProgress() {
        if (terminal_)
            std::fputs("\r\033[K", stderr);
    }

private:
    QElapsedTimer clock_;
    bool terminal_;
};

int runThinly(run::Instrument& test, const Options& options) {
    if (!options.report.isEmpty()) {
        const QFileInfo report(options.report);
        if (report.isDir() || !QFileInfo(report.absolutePath()).isDir())
            return fail(
                QStringLiteral("cannot write the report %1: no such folder, or it is a folder")
                    .arg(options.report));
    }
    if (const auto refusal = test.Refusal())
        return fail(*refusal);
    struct sigaction action {};
    action.sa_handler = onVramSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    CommandContext ctx;
    std::optional<QString> error;
    try {
        test.Run(ctx);
    } catch (const std::exception& e) {
        error = QString::fromLocal8Bit(e.what());
    }
    ctx.clearProgress();
    const bool stopped = g_vramSignalled != 0;
    for (const QString& s : test.Summary())
        line(s);
    if (test.Fault())
        line(*test.Fault());
    const bool errors = test.Errors() > 0 || test.Fault();
    run::Outcome outcome = errors                                    ? run::Outcome::Errors
                           : (stopped || error || !test.Concluded()) ? run::Outcome::NoConclusion
                                                                     : run::Outcome::Clean;
    if (error)
        fail(QStringLiteral("the VRAM test could not run: %1").arg(*error));
    else if (stopped)
        fail(QStringLiteral("Test stopped by the user."));
    if (!options.report.isEmpty()) {
        QJsonObject json = test.Section();
        json[QStringLiteral("verdict")] = outcome == run::Outcome::Errors ? QStringLiteral("errors")
                                          : outcome == run::Outcome::Clean
                                              ? QStringLiteral("clean")
                                              : QStringLiteral("stopped");
        json[QStringLiteral("seconds")] = ctx.Elapsed();
        json[QStringLiteral("stopped_reason")] =
            test.Fault() ? QJsonValue(*test.Fault())
            : error      ? QJsonValue(*error)
            : stopped    ? QJsonValue(QStringLiteral("Test stopped by the user."))
                         : QJsonValue();
        QString writeError;
        if (!report::WriteJson(options.report, json, &writeError))
            return fail(writeError);
    }
    return static_cast<int>(outcome);
}
// ---------------------------------------------------------------------------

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
    std::unique_ptr<run::Instrument> test;
    try {
        test.reset(vramFunction<vram::MakeVramTestFn>(vram::kMakeVramTest)(&settings));
    } catch (const platform::Error& e) {
        return fail(
            QStringLiteral("the VRAM test's module could not be loaded: %1").arg(e.Description()));
    }
    return runThinly(*test, options);
}

} // namespace cli
