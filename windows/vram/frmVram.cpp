#include "windows/vram/frmVram.h"

#include "windows/Banner.h"

#include "platform/Application.h"
#include "platform/Error.h"
#include "report/Report.h"
#include "run/RunPlan.h"
#include "run/Runner.h"
#include "run/StopSource.h"

#include <QDir>
#include <QFont>

namespace windows {

namespace {

const QColor kGreen(0x00, 0xFF, 0x00);
const QColor kBlack(0x00, 0x00, 0x00);

// The VRAM test when its module cannot be had: the runner refuses it with
// the reason, so that the window's lines and report say why as for any run
// that could not start.
class Unavailable : public run::Instrument {
public:
    explicit Unavailable(QString reason) : reason_(std::move(reason)) {}
    std::optional<QString> Refusal() override { return reason_; }
    void Run(run::RunContext&) override {}
    std::uint64_t Errors() const override { return 0; }
    bool Concluded() const override { return false; }
    QJsonObject Section() const override { return {}; }
    QStringList Summary() const override { return {}; }

private:
    QString reason_;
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
        run::stop::Request();
        Cancel = 1;
    }
}

void frmVram::addLine(const QString& line) {
    if (IsLoaded())
        txtResults->setText(txtResults->Text() + line + QStringLiteral("\r\n"));
}

void frmVram::cmdStop_Click() {
    if (running_)
        run::stop::Request();
}

run::Outcome frmVram::Run(const vram::VramSettings& settings) {
    running_ = true;
    report_ = {};
    cmdSaveReport->setVisible(false);
    cmdStop->setVisible(true);
    txtResults->setText(QString());
    lblProgress->setCaption(QStringLiteral("Starting the VRAM test..."));

    // The same runner as the command line's: its stop source, sensors,
    // checkpoints, verdict, history and report, on this window.
    run::RunSettings run;
    run.instrument = QStringLiteral("vram");
    run.line = [this](const QString& text) { addLine(text); };
    run.progress = [this](const QString& text) {
        if (IsLoaded())
            lblProgress->setCaption(text);
    };
    // Why the run stopped or could not start, as the runner says it (a
    // device's name starts some of them, as it is spelt).
    run.failure = [this](const QString& reason) {
        addLine(reason.endsWith(QLatin1Char('.')) ? reason : reason + QLatin1Char('.'));
    };
    run.howToStop = QStringLiteral("Stop ends it");
    run.events = [] { platform::DoEvents(); };

    std::unique_ptr<run::Instrument> test;
    try {
        auto make = reinterpret_cast<vram::MakeVramTestFn>(
            platform::ModuleFunction(QLatin1String(vram::kVramModule), vram::kMakeVramTest));
        test.reset(make(&settings));
        // A software device tests no card: the user decides, as for the GPU
        // test. The runner refuses it otherwise, with its reason.
        const std::optional<QString> refusal = test->Refusal();
        const std::optional<run::DeviceInfo> device = test->Device();
        if (refusal && device && device->software && !settings.allowSoftware) {
            QString question = *refusal;
            question.truncate(question.indexOf(QStringLiteral("; --allow-software")));
            if (platform::AskYesNo(question + QStringLiteral(".\r\nRun the VRAM test on it anyway?"),
                                   QStringLiteral("VRAM test"))) {
                vram::VramSettings anyway = settings;
                anyway.allowSoftware = true;
                test.reset(make(&anyway));
            }
        }
    } catch (const platform::Error& e) {
        test = std::make_unique<Unavailable>(
            QStringLiteral("the VRAM test's module could not be loaded: %1").arg(e.Description()));
    }
    run::Runner runner(*test, run);
    const run::Outcome outcome = runner.Run();
    report_ = runner.Report();
    running_ = false;
    if (!IsLoaded())
        return outcome;
    cmdStop->setVisible(false);
    const std::optional<run::DeviceInfo> device = test->Device();
    ShowBanner(*lblProgress, runner.Found().verdict(), test->Errors(),
               report_.value(QStringLiteral("seconds")).toDouble(),
               device ? device->name : QString());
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
