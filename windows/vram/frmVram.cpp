#include "windows/vram/frmVram.h"

#include "history/History.h"
#include "platform/Application.h"
#include "platform/Error.h"
#include "report/Report.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFont>

namespace windows {

namespace {

const QColor kGreen(0x00, 0xFF, 0x00);
const QColor kBlack(0x00, 0x00, 0x00);

// The window's side of a run: Stop and a close request end it at the
// instrument's next stop check, where the window's events are processed.
class WindowContext : public run::RunContext {
public:
    WindowContext(frmVram& window, bool& stop) : window_(window), stop_(stop) { clock_.start(); }
    bool StopRequested() override {
        platform::DoEvents();
        return stop_ || !window_.IsLoaded();
    }
    double Elapsed() const override { return clock_.nsecsElapsed() / 1e9; }
    void Progress(const QString& where) override {
        if (window_.IsLoaded())
            window_.lblProgress->setCaption(where + QStringLiteral(" \u00b7 Stop ends it"));
    }
    void Line(const QString& text) override { lines << text; }
    void Checkpoint() override {}
    QStringList lines;

private:
    frmVram& window_;
    bool& stop_;
    QElapsedTimer clock_;
};

} // namespace

frmVram::frmVram() = default;

frmVram::~frmVram() {
    Unload();
}

QString frmVram::Caption() {
    return QStringLiteral("VRAM test");
}

void frmVram::InitializeComponent() {
    SetCaption(Caption());
    SetWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    SetBackColor(kBlack);
    SetClientSize(7200, 4200);
    SetStartUpCentred();
    QWidget* form = platform::ContainerOf(*this);
    lblProgress = std::make_shared<platform::Label>(form, platform::TwipsRect{120, 120, 6960, 255},
                                                    QString());
    lblProgress->setForeColor(kGreen);
    txtResults =
        std::make_shared<platform::TextBox>(form, platform::TwipsRect{120, 480, 6960, 3060});
    txtResults->setColors(kBlack, kGreen);
    txtResults->setFont(QFont(QStringLiteral("Courier New"), 9));
    txtResults->setLocked(true);
    cmdStop = std::make_shared<platform::CommandButton>(
        form, platform::TwipsRect{120, 3660, 1200, 375}, QStringLiteral("Stop"));
    cmdStop->setFaceColor(kGreen);
    cmdStop->onClick([this] { cmdStop_Click(); });
    cmdSaveReport = std::make_shared<platform::CommandButton>(
        form, platform::TwipsRect{5280, 3660, 1800, 375}, QStringLiteral("Save report..."));
    cmdSaveReport->setFaceColor(kGreen);
    cmdSaveReport->onClick([this] { cmdSaveReport_Click(); });
    cmdSaveReport->setVisible(false);
}

void frmVram::Form_QueryUnload(int& Cancel, int) {
    // Closing the window stops the run; the window goes once it has ended.
    if (running_) {
        stop_ = true;
        Cancel = 1;
    }
}

void frmVram::addLine(const QString& line) {
    if (IsLoaded())
        txtResults->setText(txtResults->Text() + line + QStringLiteral("\r\n"));
}

void frmVram::cmdStop_Click() {
    stop_ = true;
}

run::Outcome frmVram::Run(const vram::VramSettings& settings) {
    running_ = true;
    stop_ = false;
    report_ = {};
    cmdSaveReport->setVisible(false);
    cmdStop->setVisible(true);
    txtResults->setText(QString());
    lblProgress->setCaption(QStringLiteral("Starting the VRAM test..."));
    std::unique_ptr<run::Instrument> test;
    std::optional<QString> error;
    const QDateTime started = QDateTime::currentDateTimeUtc();
    WindowContext ctx(*this, stop_);
    try {
        auto make = reinterpret_cast<vram::MakeVramTestFn>(
            platform::ModuleFunction(QLatin1String(vram::kVramModule), vram::kMakeVramTest));
        test.reset(make(&settings));
        std::optional<QString> refusal = test->Refusal();
        // A software device tests no card: the user decides, as for the GPU
        // test.
        const std::optional<run::DeviceInfo> device = test->Device();
        if (refusal && device && device->software && !settings.allowSoftware) {
            QString question = *refusal;
            question.truncate(question.indexOf(QStringLiteral("; --allow-software")));
            if (platform::AskYesNo(question + QStringLiteral(".\r\nRun the VRAM test on it anyway?"),
                                   QStringLiteral("VRAM test"))) {
                vram::VramSettings anyway = settings;
                anyway.allowSoftware = true;
                test.reset(make(&anyway));
                refusal = test->Refusal();
            }
        }
        if (refusal)
            error = *refusal;
        else
            test->Run(ctx);
    } catch (const platform::Error& e) {
        error = e.Description();
    } catch (const std::exception& e) {
        error = QString::fromLocal8Bit(e.what());
    }
    running_ = false;
    if (!IsLoaded())
        return run::Outcome::NoConclusion;
    cmdStop->setVisible(false);
    for (const QString& line : ctx.lines)
        addLine(line);
    run::Outcome outcome = run::Outcome::NoConclusion;
    QString verdict = QStringLiteral("stopped");
    if (test && !error) {
        for (const QString& line : test->Summary())
            addLine(line);
        if (test->Fault())
            addLine(*test->Fault());
        if (test->Errors() > 0 || test->Fault()) {
            outcome = run::Outcome::Errors;
            verdict = QStringLiteral("errors");
        } else if (!stop_ && test->Concluded()) {
            outcome = run::Outcome::Clean;
            verdict = QStringLiteral("clean");
        }
        report_ = test->Section();
    }
    if (error)
        addLine(QStringLiteral("The VRAM test could not run: %1").arg(*error));
    else if (stop_)
        addLine(QStringLiteral("Test stopped by the user."));
    report_[QStringLiteral("verdict")] = verdict;
    report_[QStringLiteral("seconds")] = ctx.Elapsed();
    // A run that ran is kept in the history, as every run is.
    if (test && !error) {
        report_[QStringLiteral("instrument")] = QStringLiteral("vram");
        report_[QStringLiteral("started")] = started.toString(Qt::ISODate);
        report_[QStringLiteral("total")] = static_cast<qint64>(test->Errors());
        if (const std::optional<run::DeviceInfo> device = test->Device())
            report_[QStringLiteral("device")] =
                QJsonObject{{QStringLiteral("name"), device->name},
                            {QStringLiteral("type"), device->type},
                            {QStringLiteral("software"), device->software}};
        const history::Kept kept = history::Keep(report_, started);
        if (!kept.error.isEmpty())
            addLine(kept.error);
    }
    lblProgress->setCaption(outcome == run::Outcome::Clean    ? QStringLiteral("No errors.")
                            : outcome == run::Outcome::Errors ? QStringLiteral("Errors found.")
                                                              : QStringLiteral("No conclusion."));
    cmdSaveReport->setVisible(true);
    return outcome;
}

bool frmVram::SaveReport(const QString& path, QString* error) const {
    return report::WriteJson(path, report_, error);
}

void frmVram::cmdSaveReport_Click() {
    const QString path =
        platform::AskSaveFileName(QStringLiteral("Save the report"),
                                  QDir::home().filePath(QStringLiteral("quorrel-vram.json")),
                                  QStringLiteral("JSON reports (*.json)"));
    if (path.isEmpty())
        return;
    QString error;
    if (!SaveReport(path, &error))
        platform::MsgBox(QStringLiteral("The report could not be saved: %1").arg(error),
                         platform::AppTitle());
}

} // namespace windows
