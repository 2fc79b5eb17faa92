// The one runner as the user meets it: the real program stopped by signals
// with its output going to a file or to a pipe whose reader goes away, the
// desktop's windows stopped by the user, outputs checked before the run,
// reports true at every moment, one clock for every time of a run, software
// renderers refused.
#include "display/DisplayInstrument.h"
#include "display/frmTest.h"
#include "engine/clsCorvane.h"
#include "gpu/GpuInstrument.h"
#include "report/Report.h"
#include "run/RunPlan.h"
#include "run/Runner.h"
#include "run/StopSource.h"
#include "selftest/SilentConsole.h"
#include "sensors/GpuSensors.h"
#include "sensors/Nvml.h"
#include "tests/DesktopApp.h"
#include "tests/TestSupport.h"
#include "windows/vram/frmVram.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <X11/keysym.h>
#include <array>
#include <chrono>
#include <csignal>
#include <map>
#include <signal.h>
#include <thread>

namespace {

// Gives an empty object when the file cannot be opened or does not hold a JSON object. A test can
// therefore poll a report that is not there yet: each look-up in the empty object is undefined and
// equals no expected value.
QJsonObject readReport(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// A folder with one small bitmap.
QString bitmapFolder(const QTemporaryDir& dir) {
    const QString folder = dir.filePath("bitmaps");
    QDir().mkpath(folder);
    testsupport::WriteBitmap(folder + "/a.bmp", testsupport::Pattern(48, 48));
    return folder;
}

// The value at a path of keys and indexes ("passes", "0", "start_seconds").
QJsonValue at(QJsonValue value, const QStringList& path) {
    for (const QString& key : path) {
        bool index = false;
        const int i = key.toInt(&index);
        value = index ? value.toArray().at(i) : value.toObject().value(key);
    }
    return value;
}

// Writes a card's files under a DRM root of the test's own.
bool writeCardFile(const QTemporaryDir& dir, const QString& path, const QByteArray& text) {
    // Makes the whole chain of parent folders first, for example drm/card0/device/hwmon/hwmon0 for
    // temp1_input, because opening a file for writing does not create them.
    QDir().mkpath(QFileInfo(dir.filePath(path)).path());
    QFile f(dir.filePath(path));
    // False when the file cannot be opened or takes fewer bytes than given. The file is closed as
    // f goes out of scope, so its content is there for a reader once this returns.
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
}

// A probe before the run that takes its time, as the questions of what draws
// the screen or which renderer OpenGL gives can.
constexpr double kSlowStart = 1.5;
// Blocks the calling thread without handling events. The 1.5 s is also the least time that
// oneClockFromTheStart accepts for any work or sample, so both sides use the one constant.
void slowProbe() {
    std::this_thread::sleep_for(std::chrono::duration<double>(kSlowStart));
}

// The GPU test after such a probe, on whatever OpenGL gives.
class SlowGpu : public gpu::GpuInstrument {
public:
    explicit SlowGpu(double seconds) : GpuInstrument({seconds, 1, true, 1}) {}
    // The wait is put before the real refusal check, so it falls inside the run but ahead of the
    // instrument's work. Times counted from the work's own start would then come out 1.5 s too
    // small.
    std::optional<QString> Refusal() override {
        slowProbe();
        return GpuInstrument::Refusal();
    }
};

// Works on its own copy of the list. "@dir" is replaced wherever it occurs, also inside a longer
// word, so a placeholder such as "@dirname" must be replaced before this is called, or it would
// become the bitmap folder followed by "name".
QStringList withPaths(QStringList arguments, const QString& bitmaps, const QString& report) {
    for (QString& a : arguments)
        a.replace("@dir", bitmaps).replace("@report", report);
    return arguments;
}

// An instrument that does what a row tells it: find errors, stop, fail, or
// end with a fault, in a given order.
class Scripted : public run::Instrument {
public:
    explicit Scripted(QStringList steps) : steps_(std::move(steps)) {}
    std::optional<QString> Refusal() override {
        // The word counts wherever it stands in the list, because a refusal is asked for before
        // any step is carried out.
        if (steps_.contains("refuse"))
            return QStringLiteral("not here");
        return std::nullopt;
    }
    void Run(run::RunContext& ctx) override {
        for (const QString& step : steps_) {
            // "check" is what makes the run conclusive, and "error" adds to the count without
            // doing so. "escape" asks for a stop through the same free function for any
            // instrument, not through this object. "throw" leaves Run at once with the errors
            // counted so far kept, while "hang" only records a fault and lets the steps go on.
            if (step == "check")
                concluded_ = true;
            else if (step == "error")
                ++errors_;
            else if (step == "escape")
                run::stop::Request();
            else if (step == "throw")
                throw std::runtime_error("the device went away");
            else if (step == "hang")
                fault_ = QStringLiteral("The graphics card stopped responding at 1.5 s.");
            // The checkpoint and the stop test come after each step, so the step that asks for a
            // stop is the last one done: "check", "escape", "error" ends with no errors, and
            // "check", "error", "escape", "error" with one.
            ctx.Checkpoint();
            if (ctx.StopRequested())
                return;
        }
    }
    std::uint64_t Errors() const override { return errors_; }
    std::optional<QString> Fault() const override { return fault_; }
    bool Concluded() const override { return concluded_; }
    QJsonObject Section() const override {
        return {{"scripted", QJsonObject{{"errors", int(errors_)}}}};
    }
    // The noun is not made singular, which is why the rows of outcomes_data expect "1 errors" as
    // the last console line.
    QStringList Summary() const override { return {QStringLiteral("%1 errors").arg(errors_)}; }

private:
    QStringList steps_;
    std::uint64_t errors_ = 0;
    bool concluded_ = false;
    // Empty unless a "hang" step ran. It is independent of errors_, so a run can end with a fault
    // and a count of zero.
    std::optional<QString> fault_;
};

// An instrument that works on a card of NVIDIA's at 0000:03:00.0 until the
// console has said that the card's clock was held down, or ten seconds.
class OnCard : public run::Instrument {
public:
    // Belongs to the test and must be set before Run, which reads it without a null check. It has
    // to be the very list the runner's line callback appends to, since the loop in Run waits for
    // text to turn up there.
    QStringList* lines = nullptr;
    QString hot; // made once the run has begun: the stub library's card gets hot
    void Run(run::RunContext& ctx) override {
        // Opening the file for writing is enough to create it, and the temporary closes it again
        // in the same statement. Its path is the one given to the stub library in
        // STUB_NVML_THROTTLE, so its existence is the signal and its content does not matter.
        QFile(hot).open(QIODevice::WriteOnly);
        QElapsedTimer clock;
        clock.start();
        // The ten seconds only bound the wait. If the line never comes, the run still ends as
        // concluded, and the test fails on its count of console lines instead of hanging.
        while (!lines->join('\n').contains("held down") && clock.elapsed() < 10000) {
            ctx.Checkpoint();
            // Waits 20 ms while handling events, so anything the run has queued on this thread
            // still gets its turn.
            QTest::qWait(20);
        }
        concluded_ = true;
    }
    std::uint64_t Errors() const override { return 0; }
    bool Concluded() const override { return concluded_; }
    // The PCI address is what ties the instrument to a card of the fake DRM tree: 0000:03:00.0 is
    // card1 there, and the test expects the sensors of that card alone.
    std::optional<run::DeviceInfo> Device() const override {
        return run::DeviceInfo{"Stub GeForce 9000", "discrete", false, "0000:03:00.0"};
    }
    QJsonObject Section() const override { return {}; }
    QStringList Summary() const override { return {}; }

private:
    bool concluded_ = false;
};

} // namespace

// Qt Test runs each private slot as a test, and one with a twin named _data once for each row the
// twin adds. QFETCH finds a column by the variable's name and type, so the two must match the
// addColumn call. Some tests drive run::Runner or the desktop's windows inside this process;
// others start the built program and judge it by its exit code, output and report.
class RunnerTest : public QObject {
    Q_OBJECT

private slots:
    // A run's record and report cost the same whatever its number of passes:
    // a short clean run's report is a few KiB, a week's a few MiB at most.
    void recordStaysBounded_data() {
        // The rows are simulated, with no waiting: times are numbers handed to the record, so a
        // week costs only the loop over its passes.
        QTest::addColumn<double>("seconds");
        QTest::addColumn<double>("passSeconds");
        QTest::addColumn<int>("artifactsPerPass");
        QTest::addColumn<qsizetype>("mostBytes");
        // Every listed bitmap also says how many of its points were compared.
        QTest::newRow("30 s, clean") << 30.0 << 0.15 << 0 << qsizetype(12 * 1024);
        // A week is 604800 s, which at 2 s a pass makes 302400 passes. The limit of 4 << 20 bytes
        // leaves under 14 bytes for each, so a report that listed every pass could not fit.
        QTest::newRow("a week, clean") << 7 * 86400.0 << 2.0 << 0 << qsizetype(4 << 20);
        // The same week with two artifacts in each pass, 604800 in all. It shows that passes with
        // artifacts, too, are listed only up to a limit.
        QTest::newRow("a week, artifacts in every pass")
            << 7 * 86400.0 << 2.0 << 2 << qsizetype(4 << 20);
    }
    void recordStaysBounded() {
        QFETCH(double, seconds);
        QFETCH(double, passSeconds);
        QFETCH(int, artifactsPerPass);
        QFETCH(qsizetype, mostBytes);
        run::RunRecord record;
        record.Start({});
        // The same point repeated, as only the number of points matters here. With 0 artifacts a
        // pass the list is empty and each check is clean.
        const std::vector<QPoint> found(std::size_t(artifactsPerPass), QPoint(3, 4));
        int pass = 0;
        // Adding 0.15 again and again gathers rounding errors, so the number of passes may differ
        // by one from 30 / 0.15. The checks below therefore use the counter, not the quotient.
        for (double t = 0; t < seconds; t += passSeconds) {
            record.BeginPass(++pass, t);
            // Three checks share a pass in equal parts: for a 2 s pass at t they end at t + 0.67,
            // t + 1.33 and t + 2. Only the bitmap with index 1 gets artifacts, which the look-up
            // in the report's bitmap list relies on.
            for (int b = 0; b < 3; ++b)
                record.AddCheck(b, QStringLiteral("%1.bmp").arg(b), 8, 8,
                                b == 1 ? found : std::vector<QPoint>{},
                                t + passSeconds * (b + 1) / 3);
            record.EndPass(t + passSeconds);
        }
        record.Finish(seconds);
        QCOMPARE(record.PassesDone(), pass);
        QCOMPARE(record.Total(), std::int64_t(pass) * artifactsPerPass);
        // The most that can be listed is the first passes, a limited number of passes with
        // artifacts and, as the one extra, the latest pass.
        QVERIFY(record.passes.size() <= std::size_t(run::RunRecord::kFirstPassesListed +
                                                    run::RunRecord::kArtifactPassesListed + 1));
        QCOMPARE(record.passes.back().pass, pass); // the last pass is listed
        QVERIFY(record.ArtifactsOverTime().Points().size() <= run::Timeline::kMostBuckets);
        QVERIFY(record.ArtifactsPerPass().Points().size() <= run::PointSeries::kMostPoints);
        // Summing the chart's points must give back the full total, so a chart with a limited
        // number of points has to merge neighbouring passes, not drop them.
        double charted = 0;
        for (const QPointF& p : record.ArtifactsPerPass().Points())
            charted += p.y();
        QCOMPARE(charted, double(record.Total()));
        const QJsonObject json = report::ToJson(record);
        QCOMPARE(json["passes_done"].toInt(), pass);
        // The report has to own up to what it leaves out: the passes listed and those not listed
        // add up to the passes done.
        QCOMPARE(json["passes_not_listed"].toInt(), pass - int(record.passes.size()));
        QCOMPARE(json["bitmaps"].toArray().at(1).toObject()["artifacts"].toInteger(),
                 qint64(pass) * artifactsPerPass);
        // Measured in the indented form, whose white space counts towards the limit as well.
        const qsizetype bytes = QJsonDocument(json).toJson(QJsonDocument::Indented).size();
        QVERIFY2(bytes <= mostBytes, qPrintable(QString::number(bytes)));
    }

    // The one verdict rule, as every front end shows it: the report's
    // verdict, the exit status, the console's closing lines and the score
    // panel, from what a run compared and how it ended.
    void verdictRule_data() {
        // The exit status has three values: 0 for clean, 1 for artifacts, and 2 for any run
        // without a conclusion, whether it was stopped, failed, left points unchecked or compared
        // nothing.
        QTest::addColumn<quint64>("errors");
        QTest::addColumn<QStringList>("facts"); // the findings that hold
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("closing");
        QTest::addColumn<QString>("panel");
        const QString clean = "You have no artifacts...overclock some more!";
        const QString found = "You have artifacts...lower your video settings";
        const QString user = "Test stopped by the user.";
        QTest::newRow("clean") << quint64(0) << QStringList{"compared"} << "clean" << 0
                               << QStringList{"", "Score is 0 QuorrelMarks", clean}
                               << "0 QuorrelMarks";
        QTest::newRow("artifacts") << quint64(7) << QStringList{"compared"} << "artifacts" << 1
                                   << QStringList{"", "Score is 7 QuorrelMarks", found}
                                   << "7 QuorrelMarks";
        // Unchecked is never clean: the score is said, the verdict withheld.
        QTest::newRow("some points unchecked")
            << quint64(0) << QStringList{"compared", "unchecked"} << "unchecked" << 2
            << QStringList{"", "Score is 0 QuorrelMarks"} << "0 QuorrelMarks";
        // Differs from "nothing compared" in the one fact that points were met and could not be
        // judged. That is enough for the verdict "unchecked" and a shown score, where a run with
        // no facts at all is "stopped" without one.
        QTest::newRow("every point unchecked")
            << quint64(0) << QStringList{"unchecked"} << "unchecked" << 2
            << QStringList{"", "Score is 0 QuorrelMarks"} << "0 QuorrelMarks";
        // Artifacts outrank unchecked points: three errors are proof whatever else went unjudged,
        // so the status is 1 and the usual advice is given.
        QTest::newRow("artifacts beside unchecked points")
            << quint64(3) << QStringList{"compared", "unchecked"} << "artifacts" << 1
            << QStringList{"", "Score is 3 QuorrelMarks", found} << "3 QuorrelMarks";
        QTest::newRow("nothing compared") << quint64(0) << QStringList{} << "stopped" << 2
                                          << QStringList{} << "Test stopped.";
        // A fault alone makes the verdict "artifacts", even with an error count of zero. The score
        // shown stays at 0 since nothing was counted.
        QTest::newRow("device stopped responding")
            << quint64(0) << QStringList{"compared", "fault"} << "artifacts" << 1
            << QStringList{"", "Score is 0 QuorrelMarks", found} << "0 QuorrelMarks";
        // One clean comparison does not make a stopped run clean. The closing lines hold the stop
        // alone, without the empty line and the score that a completed run gets.
        QTest::newRow("stopped by the user") << quint64(0) << QStringList{"compared", "stopped"}
                                             << "stopped" << 2 << QStringList{user}
                                             << "Test stopped.";
        // Errors found stand; a total the run did not measure to its end is
        // not shown.
        QTest::newRow("stopped after artifacts")
            << quint64(4) << QStringList{"compared", "stopped"} << "artifacts" << 1
            << QStringList{user} << "Test stopped.";
        // A failure adds no closing line at all, unlike a stop by the user, and the panel shows
        // the same caption for both.
        QTest::newRow("failed") << quint64(0) << QStringList{"compared", "failed"} << "stopped"
                                << 2 << QStringList{} << "Test stopped.";
        QTest::newRow("failed after artifacts")
            << quint64(4) << QStringList{"compared", "failed"} << "artifacts" << 1
            << QStringList{} << "Test stopped.";
    }
    void verdictRule() {
        QFETCH(quint64, errors);
        QFETCH(QStringList, facts);
        QFETCH(QString, verdict);
        QFETCH(int, status);
        QFETCH(QStringList, closing);
        QFETCH(QString, panel);
        run::Findings found;
        // A fact that is missing from the row's list is false, so a misspelt one would silently
        // count as absent.
        found.errors = errors;
        found.compared = facts.contains("compared");
        found.unchecked = facts.contains("unchecked");
        found.fault = facts.contains("fault");
        found.stopped = facts.contains("stopped");
        found.failed = facts.contains("failed");
        QCOMPARE(run::VerdictName(found.verdict()), verdict);
        QCOMPARE(run::ExitStatus(found.outcome()), status);
        // The score is an argument of its own beside the findings. The test passes the same number
        // for both, so the texts and the verdict speak of one count.
        QCOMPARE(run::ClosingLines(found, qint64(errors)), closing);
        QCOMPARE(run::ScoreCaption(found, qint64(errors)), panel);
    }

    // Every instrument's progress line comes from the one builder: where the
    // run stands, its pass, its errors, its clock, the notes and the way to
    // stop it, each part only where the instrument gives it.
    void progressLine_data() {
        QTest::addColumn<QString>("at");
        QTest::addColumn<int>("pass"); // -1: not given, for this and below
        QTest::addColumn<int>("passes");
        QTest::addColumn<int>("errors");
        QTest::addColumn<int>("noun"); // 0 artifacts, 1 mismatches, 2 errors
        QTest::addColumn<double>("elapsed");
        QTest::addColumn<double>("length");
        QTest::addColumn<QString>("howToStop");
        QTest::addColumn<QString>("line");
        // An elapsed time of -1 leaves the clock out altogether, and a known number of passes
        // turns "pass 2" into "pass 2 of 5". Zero errors are still shown, in the plural.
        QTest::newRow("display, in passes")
            << "Bitmap 3 of 40" << 2 << 5 << 0 << 0 << -1.0 << 0.0 << "Esc stops"
            << "Bitmap 3 of 40 · pass 2 of 5 · 0 artifacts · no sensors · Esc stops";
        // Exactly one error takes the singular noun. The clock splits seconds into minutes: 70.4 s
        // is 1:10 and 300 s is 5:00.
        QTest::newRow("display, in minutes")
            << "Bitmap 3 of 40" << 2 << -1 << 1 << 0 << 70.4 << 300.0 << "Ctrl+C stops"
            << "Bitmap 3 of 40 · pass 2 · 1 artifact · 1:10 of 5:00 · no sensors · Ctrl+C stops";
        // The two times are treated differently. The elapsed 72.6 s is cut down to 1:12, so the
        // clock does not run ahead, while the length of 59.5 s goes up to 1:00.
        QTest::newRow("GPU") << "Frame 120" << -1 << -1 << 2 << 1 << 72.6 << 59.5 << "Esc stops"
                             << "Frame 120 · 2 mismatches · 1:12 of 1:00 · no sensors · Esc stops";
        QTest::newRow("VRAM")
            << "VRAM 7.2 GiB" << 14 << -1 << 0 << 2 << 70.0 << 300.0 << "Stop ends it"
            << "VRAM 7.2 GiB · pass 14 · 0 errors · 1:10 of 5:00 · no sensors · Stop ends it";
        // With no pass, count or time given, only the place, the note and the way to stop remain.
        // The noun has no effect when there is no count for it.
        QTest::newRow("self-test") << "Self-test: GPU load passes" << -1 << -1 << -1 << 2 << -1.0
                                   << 0.0 << "Ctrl+C stops"
                                   << "Self-test: GPU load passes · no sensors · Ctrl+C stops";
    }
    void progressLine() {
        QFETCH(QString, at);
        QFETCH(int, pass);
        QFETCH(int, passes);
        QFETCH(int, errors);
        QFETCH(int, noun);
        QFETCH(double, elapsed);
        QFETCH(double, length);
        QFETCH(QString, howToStop);
        QFETCH(QString, line);
        // A negative number stands for a value the instrument does not give. Zero is kept as a
        // value, which is the difference between "0 artifacts" and no such part in the line.
        const auto given = [](int n) {
            return n < 0 ? std::nullopt : std::optional<std::uint64_t>(n);
        };
        run::Progress progress;
        progress.at = at;
        progress.pass = given(pass);
        progress.passes = given(passes);
        progress.errors = given(errors);
        // The order of this array must follow the numbers explained at the "noun" column, since
        // the row's number indexes it directly.
        progress.noun = std::array{run::kArtifacts, run::kMismatches, run::kErrors}[noun];
        if (elapsed >= 0)
            progress.elapsed = elapsed;
        progress.length = length;
        // The second note is empty on purpose: it must vanish together with its separator, so no
        // expected line has two dots in a row.
        QCOMPARE(run::ProgressLine(run::ProgressWhere(progress), {"no sensors", QString()},
                                   howToStop),
                 line);
    }

    // The display's record feeds the same rule. Regression: a record that
    // compared nothing and was not stopped was called "clean".
    void recordVerdict_data() {
        QTest::addColumn<int>("checks");
        QTest::addColumn<int>("artifacts");
        QTest::addColumn<int>("stop"); // -1: none, else a run::StopKind
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<int>("status");
        // Nothing was checked and nobody stopped the run, which must still not count as clean.
        QTest::newRow("no check") << 0 << 0 << -1 << "stopped" << 2;
        QTest::newRow("one clean check") << 1 << 0 << -1 << "clean" << 0;
        // A run set to end at its first artifact was stopped as well, but what it found decides:
        // "artifacts" with status 1.
        QTest::newRow("stopped at its first artifact")
            << 1 << 2 << int(run::StopKind::AtArtifact) << "artifacts" << 1;
        QTest::newRow("stopped by the user")
            << 1 << 0 << int(run::StopKind::User) << "stopped" << 2;
        QTest::newRow("a bitmap that failed")
            << 1 << 0 << int(run::StopKind::Failure) << "stopped" << 2;
    }
    void recordVerdict() {
        QFETCH(int, checks);
        QFETCH(int, artifacts);
        QFETCH(int, stop);
        QFETCH(QString, verdict);
        QFETCH(int, status);
        run::RunRecord record;
        record.Start({});
        // The pass is begun and not ended, as in a run that breaks off in the middle of one. The
        // verdict has to come from the checks themselves, not from completed passes.
        record.BeginPass(1, 0);
        // The artifacts are default points, all at 0,0, because the verdict depends on how many
        // there are and not on where.
        for (int i = 0; i < checks; ++i)
            record.AddCheck(i, "a.bmp", 4, 4, std::vector<QPoint>(std::size_t(artifacts)), 0.5);
        // A row with -1 must not reach the conversion, as it is no StopKind. The stop is recorded
        // before Finish, so the finished record already knows why it ended.
        if (stop >= 0)
            record.Stop("why", run::StopKind(stop));
        record.Finish(1);
        QCOMPARE(run::VerdictName(record.verdict()), verdict);
        QCOMPARE(run::ExitStatus(record.Found().outcome()), status);
    }

    // One rule from what happened to the exit status, the verdict and the
    // reason, whatever the instrument.
    void outcomes_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<QString>("reason"); // empty: null
        QTest::addColumn<QString>("lastLine");
        QTest::addColumn<int>("errors");
        const QString user = "Test stopped by the user.";
        const QString fault = "The graphics card stopped responding at 1.5 s.";
        QTest::newRow("clean") << QStringList{"check", "check"} << 0 << "clean"
                               << ""
                               << "0 errors" << 0;
        QTest::newRow("errors") << QStringList{"check", "error"} << 1 << "artifacts"
                                << ""
                                << "1 errors" << 1;
        // A run with no conclusion always says why.
        QTest::newRow("nothing checked")
            << QStringList{} << 2 << "stopped"
            << "the run ended before it had checked anything: the time given is too short for "
               "one whole pass. Give it more time."
            << "0 errors" << 0;
        // The "error" after "escape" is there to prove that it is not reached: the count must stay
        // 0.
        QTest::newRow("stopped before any error")
            << QStringList{"check", "escape", "error"} << 2 << "stopped" << user << "0 errors" << 0;
        // Only the first of the two errors counts, as the stop takes effect before the second. The
        // verdict is then "artifacts", while the reason still names the user.
        QTest::newRow("stopped after errors") << QStringList{"check", "error", "escape", "error"}
                                              << 1 << "artifacts" << user << "1 errors" << 1;
        // The exception's own text becomes the reason, word for word.
        QTest::newRow("failed before any error") << QStringList{"check", "throw"} << 2 << "stopped"
                                                 << "the device went away"
                                                 << "0 errors" << 0;
        QTest::newRow("failed after errors")
            << QStringList{"check", "error", "throw"} << 1 << "artifacts"
            << "the device went away"
            << "1 errors" << 1;
        // A hang is a finding, not a broken run: status 1 with an empty reason and an error count
        // of 0. The fault's text is the last console line, taking the place of the summary.
        QTest::newRow("a device that hung") << QStringList{"check", "hang"} << 1 << "artifacts"
                                            << "" << fault << 0;
        // A refused instrument does no work, so no console line is expected, not even its summary.
        // The report still exists, with a total of 0 and the refusal as its reason.
        QTest::newRow("refused") << QStringList{"refuse", "check"} << 2 << "stopped"
                                 << "not here"
                                 << "" << 0;
    }
    void outcomes() {
        QFETCH(QStringList, steps);
        QFETCH(int, status);
        QFETCH(QString, verdict);
        QFETCH(QString, reason);
        QFETCH(QString, lastLine);
        QFETCH(int, errors);
        QTemporaryDir dir;
        run::RunSettings settings;
        settings.instrument = "scripted";
        settings.reportPath = dir.filePath("r.json");
        // Without sensors, no message about a card can slip in between the console lines that are
        // compared.
        settings.sensors = false;
        QStringList lines, failures;
        // Console lines and failures are gathered apart, and progress is dropped, so that the last
        // element of lines really is the last line the console would keep.
        settings.line = [&](const QString& line) { lines << line; };
        settings.failure = [&](const QString& why) { failures << why; };
        settings.progress = [](const QString&) {};
        Scripted instrument(steps);
        run::Runner runner(instrument, settings);
        QCOMPARE(run::ExitStatus(runner.Run()), status);
        const QJsonObject json = readReport(settings.reportPath);
        QCOMPARE(json["verdict"].toString(), verdict);
        QCOMPARE(json["stopped_reason"].toString(), reason);
        // Needed beside the comparison above it, because toString gives an empty text for null,
        // for an empty string and for a missing key alike. isNull is true for a null that is
        // present and nothing else.
        QCOMPARE(json["stopped_reason"].isNull(), reason.isEmpty());
        // The reason must reach the failure callback exactly once when there is one, and the
        // callback must not be used when there is none.
        QCOMPARE(failures, reason.isEmpty() ? QStringList() : QStringList{reason});
        // For an empty list the index is -1, and value then gives an empty string where operator[]
        // would assert. The refused row depends on this.
        QCOMPARE(lines.value(lines.size() - 1), lastLine);
        // The default of -1 tells a missing total from a total of 0.
        QCOMPARE(json["total"].toInt(-1), errors);
        QCOMPARE(json.contains("fault"), steps.contains("hang"));
    }

    // Every instrument stops the same way, whatever stops it and wherever its
    // output goes: at its next step, with exit 2 and a report that says
    // "stopped" and why; a reader of its output who goes away changes
    // nothing.
    void stopping_data() {
        QTest::addColumn<int>("signal");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("under_way"); // on standard output once the run is under way
        QTest::addColumn<bool>("pipe");
        QTest::addColumn<QString>("instrument");

        // The run is asked to last five minutes, far longer than the minute the test gives it to
        // finish, so a stop that had no effect shows up as a timeout.
        const QStringList display = {"--test",    "--allow-software", "--bitmaps", "@dir",
                                     "--minutes", "5",                "--report",  "@report"};
        const QStringList gpu = {"--test", "--gpu",    "--allow-software", "--seconds",
                                 "300",    "--report", "@report"};
        const QStringList self = {"--self-test", "--report", "@report"};
        const QStringList vram = {"--test", "--vram",   "--allow-software", "--device", "llvmpipe",
                                  "--size", "8",        "--seconds",        "300",      "--report",
                                  "@report"};
        // Two signals, two kinds of output and four instruments make 16 rows. The text column is
        // left empty for the GPU test and the self-test, for which the report's "incomplete" is
        // the only sign awaited.
        for (const auto& [name, number] :
             {std::pair{"SIGINT", SIGINT}, std::pair{"SIGTERM", SIGTERM}})
            for (bool pipe : {false, true}) {
                const QString out = pipe ? "pipe" : "file";
                QTest::addRow("%s --test, %s", name, qPrintable(out))
                    << number << display << "Pass 1:" << pipe << "display";
                QTest::addRow("%s --test --gpu, %s", name, qPrintable(out))
                    << number << gpu << "" << pipe << "gpu";
                QTest::addRow("%s --self-test, %s", name, qPrintable(out))
                    << number << self << "" << pipe << "self-test";
                QTest::addRow("%s --test --vram, %s", name, qPrintable(out))
                    << number << vram << "Testing 8 MiB" << pipe << "vram";
            }
    }
    void stopping() {
        QFETCH(int, signal);
        QFETCH(QStringList, arguments);
        QFETCH(QString, under_way);
        QFETCH(bool, pipe);
        QFETCH(QString, instrument);

        QTemporaryDir dir;
        const QString report = dir.filePath("report.json");
        const QString output = dir.filePath("out.txt");
        QProcess program;
        // The redirection has to be set before the program starts. From then on standard output
        // goes to the file, and the test must read it there, as QProcess has nothing to hand over.
        if (!pipe)
            program.setStandardOutputFile(output);
        program.start(QStringLiteral(QUORREL_EXECUTABLE),
                      withPaths(arguments, bitmapFolder(dir), report));
        QVERIFY(program.waitForStarted());
        // Under way: the report is made and says so, and the run has said
        // what shows it is running.
        QTRY_VERIFY_WITH_TIMEOUT(program.state() != QProcess::Running ||
                                     readReport(report)["verdict"] == "incomplete",
                                 30000);
        if (!under_way.isEmpty()) {
            // Reading from the pipe empties it, and a text may arrive in pieces, so what was read
            // is gathered here across the polls. A file is read again from its start each time and
            // needs no such memory.
            QByteArray seen;
            QTRY_VERIFY_WITH_TIMEOUT(
                program.state() != QProcess::Running ||
                    (seen += pipe ? program.readAllStandardOutput() : QByteArray(),
                     (pipe ? seen : [&] {
                         QFile f(output);
                         return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
                     }()).contains(under_way.toUtf8())),
                60000);
        }
        // Both waits above also end when the program exits by itself. This check turns such an
        // early exit into a failure, so that no signal is sent to a process that has already gone.
        QCOMPARE(program.state(), QProcess::Running);
        // The reader goes away: what the run writes next meets a closed pipe.
        if (pipe)
            program.closeReadChannel(QProcess::StandardOutput);
        ::kill(pid_t(program.processId()), signal);
        QVERIFY(program.waitForFinished(60000));
        const QString err = QString::fromLocal8Bit(program.readAllStandardError());
        // A normal exit means the program returned by itself. Had the signal, or writing to the
        // closed pipe, killed it, Qt would report a crash exit.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        const QJsonObject json = readReport(report);
        // The renderer under test may itself produce errors before the stop arrives. Status 1 is
        // accepted for that case alone, and only when the report's total backs it up.
        QVERIFY2(program.exitCode() == 2 ||
                     (program.exitCode() == 1 && json["total"].toInteger() > 0),
                 qPrintable(QStringLiteral("exit %1: %2").arg(program.exitCode()).arg(err)));
        QCOMPARE(json["verdict"].toString(), program.exitCode() == 1 ? "artifacts" : "stopped");
        QCOMPARE(json["stopped_reason"].toString(), QStringLiteral("Test stopped by the user."));
        QCOMPARE(json["stop_kind"].toString(), QStringLiteral("user"));
        QCOMPARE(json["instrument"].toString(), instrument);
        QVERIFY2(err.contains("quorrel: Test stopped by the user."), qPrintable(err));
    }

    // The same stop from the desktop: Escape or a close request on the
    // window a run shows, or the VRAM window's Stop button, ends the run at
    // its next step with the report a signal gives, and the window says so
    // once.
    void stoppingOnTheDesktop_data() {
        QTest::addColumn<QString>("instrument");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        const QString user = QStringLiteral("Test stopped by the user.");
        QTest::newRow("Escape in the display test window")
            << "display" << "Escape" << "stopped" << "user" << user;
        QTest::newRow("display test window closed")
            << "display" << "close" << "stopped" << "user" << user;
        QTest::newRow("Escape in the GPU window") << "gpu" << "Escape" << "stopped" << "user" << user;
        QTest::newRow("GPU window closed") << "gpu" << "close" << "stopped" << "user" << user;
        QTest::newRow("the VRAM window's Stop") << "vram" << "Stop" << "stopped" << "user" << user;
        QTest::newRow("VRAM window closed") << "vram" << "close" << "stopped" << "user" << user;
        // The main window, under the GPU test's or beside the VRAM test's,
        // may be the one the user closes: the run stops, the program stays.
        QTest::newRow("main window closed during the GPU test")
            << "gpu" << "close main" << "stopped" << "user" << user;
        QTest::newRow("main window closed during the VRAM test")
            << "vram" << "close main" << "stopped" << "user" << user;
    }
    void stoppingOnTheDesktop() {
        QFETCH(QString, instrument);
        QFETCH(QString, action);
        QFETCH(QString, verdict);
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        // Asked for in every row, also those that do not touch the VRAM test, because the VRAM
        // window and its run are set up in one table with the others.
        QVERIFY2(testsupport::SoftwareVramDevice() >= 0, "Mesa's lavapipe is needed");
        // Declared before the application, so it is there when the first window opens and, as
        // locals are destroyed in reverse order, is still there when the last one goes.
        testsupport::WindowManager wm;
        QVERIFY2(wm.Running(), "openbox did not start");
        QStringList names;
        for (int i = 0; i < 8; ++i)
            names << QStringLiteral("b%1.bmp").arg(i);
        testsupport::DesktopApp app(names, 60);
        QVERIFY(app.start());
        windows::frmMain& main = *app.main;
        windows::frmVram& vramWindow = main.VramWindow();
        testsupport::XPainter x;

        // Each instrument's run, the window it shows once it is under way
        // (0 until then), and the lines it says them on.
        struct Desktop {
            // run does not return until the run is over. underWay is therefore polled by a timer
            // from inside it, and lines is read afterwards.
            std::function<QJsonObject()> run;
            std::function<unsigned long()> underWay;
            std::function<QStringList()> lines;
        };
        // The closures refer to the locals above and nothing is copied, so the table must not
        // outlive this function. Building it starts nothing; only the chosen entry is called.
        const std::map<QString, Desktop> desktop{
            {"display",
             {[&] {
                  app.clickBeginTest();
                  return main.LastReport();
              },
              [&]() -> unsigned long {
                  // The window's id is asked for only when the window is loaded and the console
                  // has named a first bitmap. Acting earlier would test a stop during the start
                  // and not during the run.
                  windows::frmTest& test = main.TestWindow();
                  return test.IsLoaded() && app.console().contains("Testing bitmap0")
                             ? test.Widget()->winId()
                             : 0;
              },
              [&] { return app.console(); }}},
            {"gpu",
             {[&] {
                  main.RunGpuTest(120, 0);
                  return main.LastReport();
              },
              [&]() -> unsigned long {
                  // The GPU test's window is looked up by its title on the X server. It must also
                  // be viewable, since a window can exist before it is shown and could not take a
                  // key then.
                  const std::vector<unsigned long> shown = x.WindowsTitled("Quorrel GPU test");
                  return !shown.empty() && x.Viewable(shown.front()) ? shown.front() : 0;
              },
              [&] { return app.console(); }}},
            {"vram",
             {[&] {
                  // The window is shown first, as underWay requires it to be loaded as well as to
                  // carry a progress text for the 8 MiB under test.
                  vramWindow.Show();
                  vramWindow.Run(testsupport::VramOnSoftware(120));
                  return vramWindow.Report();
              },
              [&]() -> unsigned long {
                  return vramWindow.IsLoaded() &&
                                 vramWindow.lblProgress->Caption().startsWith("VRAM 8 MiB")
                             ? vramWindow.Widget()->winId()
                             : 0;
              },
              [&] { return testsupport::ConsoleLines(vramWindow.txtResults->Text()); }}},
        };
        // Keys and close requests go through the X server, as a user's would, and act on the
        // window handed over. "Stop" and "close main" have a fixed target and ignore it.
        const std::map<QString, std::function<void(unsigned long)>> actions{
            {"Escape", [&](unsigned long window) { x.PressKey(window, XK_Escape); }},
            {"close", [&](unsigned long window) { x.CloseWindow(window); }},
            {"Stop",
             [&](unsigned long) {
                 QTest::mouseClick(vramWindow.cmdStop->Button(), Qt::LeftButton);
             }},
            {"close main", [&](unsigned long) { x.CloseWindow(main.Widget()->winId()); }},
        };
        const Desktop& chosen = desktop.at(instrument);
        bool acted = false;
        QTimer watch;
        // Fires from the events handled during the run, as the run holds this thread until it
        // ends. It looks every 10 ms until the window is there and then acts once.
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (acted)
                return;
            if (const unsigned long window = chosen.underWay()) {
                // Set before the action, because the action may handle events itself and let the
                // timer fire again. Otherwise a second tick could repeat the key or the click.
                acted = true;
                actions.at(action)(window);
            }
        });
        watch.start(10);
        const QJsonObject report = chosen.run();
        watch.stop();
        // Without this, a run that ended for a reason of its own before the window was seen would
        // be judged as if the user had stopped it.
        QVERIFY(acted);
        QCOMPARE(report["instrument"].toString(), instrument);
        QCOMPARE(report["verdict"].toString(), verdict);
        QCOMPARE(report["stop_kind"].toString(), kind);
        QCOMPARE(report["stopped_reason"].toString(), reason);
        const QStringList lines = chosen.lines();
        QVERIFY2(lines.count(reason) == 1, qPrintable(lines.join('\n')));
        // Whatever was asked of it, the main window is still there.
        QCoreApplication::processEvents();
        // Pending events are handled first, so a close request still in the queue takes its effect
        // before the main window is looked at.
        QVERIFY(main.IsLoaded() && main.IsVisible());
    }

    // A run that is slow to start keeps one clock: its instrument's times
    // and its sensors' samples count from the run's start, as its report's
    // seconds do, so that a chart's axis, the report and the console agree.
    void oneClockFromTheStart_data() {
        QTest::addColumn<QString>("instrument");
        QTest::addColumn<QStringList>("worked"); // a time of the instrument's work in the report
        QTest::newRow("display") << "display" << QStringList{"passes", "0", "start_seconds"};
        QTest::newRow("gpu") << "gpu" << QStringList{"gpu", "seconds"};
    }
    void oneClockFromTheStart() {
        QFETCH(QString, instrument);
        QFETCH(QStringList, worked);
        QTemporaryDir dir;
        // Builds a fake AMD card at 0000:0a:00.0, the address given to the settings below. Its
        // sensor file holds thousandths of a degree, as hwmon defines it, so 45000 reads as 45 °C.
        QVERIFY(writeCardFile(dir, "drm/card0/device/uevent",
                              "DRIVER=amdgpu\nPCI_SLOT_NAME=0000:0a:00.0\n"));
        QVERIFY(writeCardFile(dir, "drm/card0/device/hwmon/hwmon0/temp1_input", "45000\n"));
        // The root is a setting of the whole process, so the old one is kept and put back after
        // the run. No check stands in between: a failing QVERIFY returns at once and would leave
        // later tests with the fake root.
        const QString drm = sensors::DrmRoot();
        sensors::testing::SetDrmRoot(dir.filePath("drm"));

        const QString folder = bitmapFolder(dir);
        engine::clsCorvane corvane(folder);
        corvane.SetConsoleObject(std::make_shared<selftest::SilentConsole>());
        corvane.AddBitmap(folder + "/a.bmp");
        windows::EngineHost host(corvane);
        windows::frmTest test(host);
        windows::DisplayInstrument display(test, {});
        // Gives the display run the same slow start that SlowGpu gives the GPU run. The empty
        // result lets the run go on.
        display.prepare = []() -> std::optional<QString> {
            slowProbe();
            return std::nullopt;
        };
        SlowGpu gpu(0.5);
        // Both instruments are built for each row, but only the chosen one is run. The map holds
        // plain pointers to locals, which live until the function ends.
        const std::map<QString, run::Instrument*> instruments{{"display", &display}, {"gpu", &gpu}};
        run::RunSettings settings;
        settings.instrument = instrument;
        settings.reportPath = dir.filePath("r.json");
        settings.line = [](const QString&) {};
        settings.progress = [](const QString&) {};
        settings.failure = [](const QString&) {};
        settings.card = QStringLiteral("0000:0a:00.0");
        settings.keep = false;
        run::Runner(*instruments.at(instrument), settings).Run();
        sensors::testing::SetDrmRoot(drm);

        const QJsonObject report = readReport(dir.filePath("r.json"));
        const double seconds = report["seconds"].toDouble(-1);
        const double work = at(report, worked).toDouble(-1);
        // The probe alone takes 1.5 s. With a clock that began after it, the display's first pass
        // would start near 0 and the 0.5 s GPU test would report about 0.5, both under the limit.
        // The upper bound ties the time to the run's own length, and a missing value reads as -1
        // and fails.
        QVERIFY2(work >= kSlowStart && work <= seconds,
                 qPrintable(QStringLiteral("%1 of %2 s").arg(work).arg(seconds)));
        const QJsonArray samples = at(report, {"sensors", "0", "samples"}).toArray();
        QVERIFY(!samples.isEmpty());
        // The first element of a sample is its time. The first sample must come after the probe
        // and the last within the run's seconds, which brackets the samples between them if they
        // are in order.
        const double first = samples.first()[0].toDouble(-1);
        QVERIFY2(first >= kSlowStart && samples.last()[0].toDouble() <= seconds,
                 qPrintable(QStringLiteral("%1 of %2 s").arg(first).arg(seconds)));
    }

    // Outputs are made before the run: one that cannot be made ends it at
    // once, naming the path and why; a report that can be made says why the
    // run could not start.
    void outputsCheckedBeforeTheRun_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("stderrSays");
        QTest::addColumn<bool>("reportWritten");
        // No folder can be made under /proc, so this report is impossible whoever runs the test,
        // root included.
        QTest::newRow("report in /proc")
            << QStringList{"--test", "--allow-software", "--bitmaps", "@dir", "--minutes", "5",
                           "--report", "/proc/quorrel/x.json"}
            << "cannot write the report /proc/quorrel/x.json: the folder /proc/quorrel does not "
               "exist"
            << false;
        // "@dirname" becomes the temporary folder itself, a path that exists and still cannot be a
        // report.
        QTest::newRow("report is a folder")
            << QStringList{"--test", "--gpu",    "--allow-software", "--seconds",
                           "300",    "--report", "@dirname"}
            << "is not a regular file" << false;
        // Here the report can be written and only the map folder cannot, so the reason must appear
        // in the report as well as on standard error.
        QTest::newRow("map folder in /proc")
            << QStringList{"--test",   "--allow-software", "--bitmaps", "@dir", "--minutes", "5",
                           "--report", "@report",          "--map",     "/proc/m"}
            << "cannot write into the folder /proc/m" << true;
    }
    void outputsCheckedBeforeTheRun() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, stderrSays);
        QFETCH(bool, reportWritten);
        QTemporaryDir dir;
        const QString report = dir.filePath("report.json");
        // Has to run before withPaths, which would otherwise find "@dir" at the start of
        // "@dirname" and put the bitmap folder there.
        for (QString& a : arguments)
            a.replace("@dirname", dir.path());
        QProcess program;
        program.start(QStringLiteral(QUORREL_EXECUTABLE),
                      withPaths(arguments, bitmapFolder(dir), report));
        // A 5-minute run that ends at once never ran.
        QVERIFY(program.waitForFinished(60000));
        const QString err = QString::fromLocal8Bit(program.readAllStandardError());
        QCOMPARE(program.exitCode(), 2);
        QVERIFY2(err.contains(stderrSays), qPrintable(err));
        const QJsonObject json = readReport(report);
        // An absent file reads as an empty object. In the rows whose report cannot be made, this
        // path was never given to the program, so it must not exist.
        QCOMPARE(!json.isEmpty(), reportWritten);
        if (reportWritten) {
            QCOMPARE(json["verdict"].toString(), QStringLiteral("stopped"));
            QVERIFY(json["stopped_reason"].toString().contains(stderrSays));
        }
    }

    // An old report never stands for a new run: a run that cannot start
    // replaces it with one that says why.
    void oldReportNeverLeftStanding_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("reason");
        // whether the report names the software device it refused
        QTest::addColumn<bool>("refused");
        QTest::newRow("empty bitmap folder")
            << QStringList{"--test", "--bitmaps", "@empty", "--report", "@report"} << ""
            << "no test bitmap (*.bmp) in " << false;
        // Points DISPLAY at a number where no X server is expected to answer. The other rows leave
        // the column empty and keep the environment's own display.
        QTest::newRow("no display")
            << QStringList{"--test", "--bitmaps", "@dir", "--report", "@report"} << ":987"
            << "there is no X display to run the test on" << false;
        QTest::newRow("software renderer refused")
            << QStringList{"--test", "--gpu", "--seconds", "5", "--report", "@report"} << ""
            << "a software renderer: no graphics card would be tested. Add --allow-software to "
               "run on it anyway."
            << true;
        QTest::newRow("software screen refused")
            << QStringList{"--test", "--bitmaps", "@dir", "--report", "@report"} << ""
            << "a software renderer: no graphics card's display would be tested. Add "
               "--allow-software to run on it anyway."
            << true;
    }
    void oldReportNeverLeftStanding() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, display);
        QFETCH(QString, reason);
        QFETCH(bool, refused);
        QTemporaryDir dir;
        const QString report = dir.filePath("report.json");
        const QString empty = dir.filePath("empty");
        QVERIFY(QDir().mkpath(empty));
        // Plants a finished report with the verdict "clean". If the program left it untouched, the
        // check for "stopped" below would meet this text and fail.
        QFile old(report);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(R"({"verdict": "clean", "total": 0})");
        old.close();
        // withPaths does not know "@empty" and would hand it to the program as it stands.
        for (QString& a : arguments)
            a.replace("@empty", empty);
        QProcess program;
        if (!display.isEmpty()) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("DISPLAY", display);
            program.setProcessEnvironment(env);
        }
        program.start(QStringLiteral(QUORREL_EXECUTABLE),
                      withPaths(arguments, bitmapFolder(dir), report));
        QVERIFY(program.waitForFinished(60000));
        const QString err = QString::fromLocal8Bit(program.readAllStandardError());
        QCOMPARE(program.exitCode(), 2);
        const QJsonObject json = readReport(report);
        QCOMPARE(json["verdict"].toString(), QStringLiteral("stopped"));
        QVERIFY2(json["stopped_reason"].toString().contains(reason),
                 qPrintable(json["stopped_reason"].toString()));
        // Standard error must give the reason too, except in the row that sets a display, where
        // the report alone is relied on.
        QVERIFY2(err.contains(reason) || !display.isEmpty(), qPrintable(err));
        QCOMPARE(json["program"].toObject()["name"].toString(), QStringLiteral("quorrel"));
        // A refusal on account of the renderer must say which one it was: the device is named and
        // marked as software although it was never tested.
        if (refused) {
            const QJsonObject device = json["device"].toObject();
            QVERIFY2(!device["name"].toString().isEmpty() &&
                         device["software"] == QJsonValue(true),
                     qPrintable(QJsonDocument(json).toJson()));
        }
    }

    // A run killed outright leaves a valid report that says "incomplete".
    void killLeavesAnIncompleteReport() {
        QTemporaryDir dir;
        const QString report = dir.filePath("report.json");
        QProcess program;
        program.start(QStringLiteral(QUORREL_EXECUTABLE),
                      {"--test", "--allow-software", "--bitmaps", bitmapFolder(dir), "--minutes",
                       "5", "--report", report});
        QVERIFY(program.waitForStarted());
        // Looks at the output with peek, which leaves it in the buffer, so the text is found even
        // when it arrives over several polls. "Pass 2:" shows that the run is well past its start
        // when it is killed.
        QTRY_VERIFY_WITH_TIMEOUT(program.state() != QProcess::Running ||
                                     program.peek(1 << 16).contains("Pass 2:"),
                                 60000);
        QCOMPARE(program.state(), QProcess::Running);
        ::kill(pid_t(program.processId()), SIGKILL);
        QVERIFY(program.waitForFinished(60000));
        // Qt calls an end by a signal a crash exit, so this confirms that SIGKILL ended the
        // program and not an exit of its own.
        QCOMPARE(program.exitStatus(), QProcess::CrashExit);
        // SIGKILL cannot be caught, so nothing could be written after it. What is read here is the
        // report as the running program had left it, already complete JSON.
        const QJsonObject json = readReport(report);
        QCOMPARE(json["verdict"].toString(), QStringLiteral("incomplete"));
        QCOMPARE(json["instrument"].toString(), QStringLiteral("display"));
        QVERIFY(json["stopped_reason"].isNull());
    }

    // The card the instrument tests is the one the sensors watch; its clock
    // held down during the run is a line on the console, an entry of the
    // report and a mark on the chart.
    void throttleIsSaidReportedAndMarked() {
        QTemporaryDir dir;
        const auto write = [&](const QString& path, const QByteArray& text) {
            QDir().mkpath(QFileInfo(dir.filePath(path)).path());
            QFile f(dir.filePath(path));
            return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
        };
        // Beside the tested card, another whose readings must not appear.
        QVERIFY(write("drm/card0/device/uevent", "DRIVER=amdgpu\nPCI_SLOT_NAME=0000:0a:00.0\n"));
        QVERIFY(write("drm/card0/device/hwmon/hwmon0/temp1_input", "45000\n"));
        // This card has no hwmon files, unlike the one beside it. Its readings can only come from
        // the stub NVML library.
        QVERIFY(write("drm/card1/device/uevent", "DRIVER=nvidia\nPCI_SLOT_NAME=0000:03:00.0\n"));
        sensors::testing::SetDrmRoot(dir.filePath("drm"));
        sensors::testing::SetNvmlLibrary(QStringLiteral(STUB_NVML));
        // Names a file that does not exist yet. OnCard creates it once its run has begun, so the
        // clock is held down during the run and not from its start.
        qputenv("STUB_NVML_THROTTLE", dir.filePath("hot").toLocal8Bit());

        QStringList lines;
        OnCard card;
        card.lines = &lines;
        card.hot = dir.filePath("hot");
        run::RunSettings settings;
        settings.instrument = "gpu";
        settings.reportPath = dir.filePath("r.json");
        settings.line = [&](const QString& line) { lines << line; };
        // QFAIL returns from the lambda only, so it marks the test as failed while the run goes on
        // and the settings below are still put back.
        settings.failure = [](const QString& reason) { QFAIL(qPrintable(reason)); };
        run::Runner runner(card, settings);
        const run::Outcome outcome = runner.Run();
        // The DRM root, the library and the variable belong to the whole process. They are reset
        // before the first comparison, because a failing one returns at once.
        sensors::testing::SetDrmRoot(QString::fromLatin1(sensors::kDrmRoot));
        sensors::testing::SetNvmlLibrary({});
        qunsetenv("STUB_NVML_THROTTLE");

        QCOMPARE(outcome, run::Outcome::Clean);
        // OnCard gives an empty summary, so the throttling message is the only line, and it must
        // be said once however often the sensors are read.
        QCOMPARE(lines.size(), 1);
        QVERIFY2(QRegularExpression("^The card's clock was held down at \\d+\\.\\d s: thermal "
                                    "\\(hardware\\)\\.$")
                     .match(lines[0])
                     .hasMatch(),
                 qPrintable(lines[0]));
        const QJsonObject report = readReport(dir.filePath("r.json"));
        QCOMPARE(report["throttling"]["count"].toInt(), 1);
        QCOMPARE(report["throttling"]["list"][0]["reasons"].toArray(),
                 QJsonArray{"thermal (hardware)"});
        QCOMPARE(report["device"]["pci_address"].toString(), QStringLiteral("0000:03:00.0"));
        QStringList names;
        for (const QJsonValue& s : report["sensors"].toArray())
            names << s["name"].toString();
        // The order counts as well as the names. No name begins with card0, which shows that the
        // other card's temperature was kept out.
        QCOMPARE(names, (QStringList{"card1 GPU", "card1 core", "card1 memory", "card1 power",
                                     "card1 fan"}));
        const std::vector<run::Series> series = runner.SensorSeries();
        // The five sensors of the report and, as the last series, the marks of throttling. Its one
        // sample carries the same time as the report's entry, so chart and report point to the
        // same moment.
        QCOMPARE(series.size(), std::size_t(6));
        QVERIFY(series.back().marks);
        QCOMPARE(series.back().samples.size(), qsizetype(1));
        QCOMPARE(series.back().samples[0].x(),
                 report["throttling"]["list"][0]["seconds"].toDouble());
    }
};

// The moc output is included after this line because a class with Q_OBJECT that is defined in a
// source file needs its generated code in the same translation unit.
QUORREL_TEST_MAIN(RunnerTest)
#include "test_runner.moc"
