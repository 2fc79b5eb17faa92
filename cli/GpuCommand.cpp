#include "cli/GpuCommand.h"

#include "gpu/GpuTest.h"
#include "platform/Application.h"
#include "platform/Error.h"
#include "platform/GlWindow.h"
#include "report/Report.h"
#include "run/RunRecord.h"
#include "selftest/SelfTest.h"
#include "sensors/SensorSampler.h"
#include "windows/test/frmTest.h"

#include <QFileInfo>
#include <QJsonArray>
#include <cstdio>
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

// A report path that cannot be written is found before the run, not after.
bool reportPathUsable(const QString& path) {
    if (path.isEmpty())
        return true;
    const QFileInfo report(path);
    return !report.isDir() && QFileInfo(report.absolutePath()).isDir();
}

run::DisplayInfo displayInfo() {
    const platform::DisplayDescription d = platform::DescribeDisplay();
    return run::DisplayInfo{d.name, d.width, d.height, d.depth, d.scale};
}

} // namespace

int RunGpuTest(const Options& options) {
    if (!reportPathUsable(options.report))
        return fail(QStringLiteral("cannot write the report %1: no such folder, or it is a folder")
                        .arg(options.report));
    sensors::SensorSampler sampler;
    run::RunRecord record;
    record.Start(displayInfo());

    gpu::GpuSettings settings;
    settings.seconds = options.GpuSeconds();
    settings.load = options.load;
    gpu::GpuResult r;
    const bool terminal = isatty(STDERR_FILENO);
    try {
        platform::GlWindow window;
        window.Open(QStringLiteral("Quorrel GPU test"));
        gpu::GpuTest test(window, settings);
        test.SetNotes([&] { return sampler.ProgressText(); });
        r = test.Run([&](const gpu::GpuResult& now) {
            if (!terminal)
                return;
            const QString progress =
                gpu::GpuTest::ProgressText(now, settings.seconds, sampler.ProgressText());
            std::fprintf(stderr, "\r%s\033[K", progress.toLocal8Bit().constData());
        });
    } catch (const platform::Error& e) {
        if (terminal)
            std::fputs("\r\033[K", stderr);
        return fail(QStringLiteral("the GPU test could not run: %1 (error %2)")
                        .arg(e.Description())
                        .arg(e.Number()));
    }
    if (terminal)
        std::fputs("\r\033[K", stderr);
    sampler.Stop();

    for (const QString& summary : r.SummaryLines())
        line(summary);
    if (r.stopped)
        line(windows::frmTest::StoppedByUserText());
    else
        line(r.mismatches != 0 ? QStringLiteral("You have artifacts...lower your video settings")
                               : QStringLiteral("You have no artifacts...overclock some more!"));

    if (r.stopped)
        record.Stop(windows::frmTest::StoppedByUserText());
    record.Finish(r.seconds);
    int status = r.ExitStatus();
    if (status == kNotRun)
        fail(r.stopped ? windows::frmTest::StoppedByUserText()
                       : QStringLiteral("the GPU test compared no frame."));
    if (!options.report.isEmpty()) {
        QJsonObject json =
            report::ToJson(record, {{QStringLiteral("gpu"), r.ToJson()},
                                    {QStringLiteral("sensors"), sampler.Log().ToJson()}});
        // The GPU's mismatches are this run's artifacts.
        json[QStringLiteral("verdict")] = r.mismatches != 0 ? QStringLiteral("artifacts")
                                          : r.stopped       ? QStringLiteral("stopped")
                                                            : QStringLiteral("clean");
        json[QStringLiteral("total")] = static_cast<qint64>(r.mismatches);
        json[QStringLiteral("first_artifact_seconds")] =
            r.firstMismatchSeconds ? QJsonValue(*r.firstMismatchSeconds) : QJsonValue();
        QString error;
        if (!report::WriteJson(options.report, json, &error))
            status = fail(error);
    }
    return status;
}

int RunSelfTest(const Options& options) {
    if (!reportPathUsable(options.report))
        return fail(QStringLiteral("cannot write the report %1: no such folder, or it is a folder")
                        .arg(options.report));
    const std::vector<selftest::InstrumentResult> results = {
        selftest::TestDisplay(), selftest::TestGpu(), selftest::TestVram()};
    int status = kClean;
    QJsonArray instruments;
    for (const selftest::InstrumentResult& r : results) {
        line(r.Line());
        instruments.append(r.ToJson());
        if (!r.error.isEmpty()) {
            fail(QStringLiteral("the %1 could not be tested: %2").arg(r.instrument, r.error));
            status = kNotRun;
        } else if (!r.Exact() && status == kClean)
            status = kArtifacts;
    }
    if (!options.report.isEmpty()) {
        QString error;
        const QJsonObject json{{QStringLiteral("self_test"),
                                QJsonObject{{QStringLiteral("passed"), status == kClean},
                                            {QStringLiteral("instruments"), instruments}}}};
        if (!report::WriteJson(options.report, json, &error))
            status = fail(error);
    }
    return status;
}

} // namespace cli
