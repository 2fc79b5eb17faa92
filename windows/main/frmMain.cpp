#include "windows/main/frmMain.h"

#include "assets/AppIcon.h"
#include "engine/Version.h"
#include "platform/Application.h"
#include "platform/Error.h"
#include "windows/chat/ChatModule.h"
#include "windows/test/frmTest.h"

#include <QFileInfo>
#include <QIcon>
#include <QPixmap>
#include <QWidget>

namespace windows {

using platform::TwipsRect;

namespace {
const QColor kGreen(0, 255, 0);
const QColor kTeal(0, 64, 64);
const QString kCompanion = QStringLiteral("ambrisk.exe");
} // namespace

frmMain::frmMain() = default;

frmMain::~frmMain() {
    // The other windows go first: they reach this one while they unload.
    chatWindow_.reset();
    testWindow_.reset();
    Unload();
}

QString frmMain::Caption() {
    return QStringLiteral("Quorrel 3: Featuring the Corvane %1 Engine")
        .arg(QLatin1String(engine::kCorvaneVersion));
}

QString frmMain::AboutText() {
    return QStringLiteral("Quorrel 3, and Corvane Engine all by Zelkovar\r\n"
                          "You can now use your own test bitmaps by copying them to the program's "
                          "folder (please keep them 200x200 or below!!!)\r\n") +
           QLatin1String(kAuthorContact);
}

frmTest& frmMain::TestWindow() {
    if (!testWindow_)
        testWindow_ = std::make_unique<frmTest>(*this);
    return *testWindow_;
}

platform::Form& frmMain::ChatWindow() {
    if (!chatWindow_) {
        platform::PrepareBrowserEngine();
        auto make = reinterpret_cast<MakeChatWindow>(
            platform::ModuleFunction(QLatin1String(kChatModule), kMakeChatWindow));
        chatWindow_.reset(make(*this));
    }
    return *chatWindow_;
}

void frmMain::InitializeComponent() {
    SetCaption(Caption());
    SetWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    SetBackColor(kTeal);
    SetClientSize(7050, 6090);
    SetPosition(4890, 5085);
    SetFixedBorder();
    const QImage icon = assets::AppIcon(32);
    Widget()->setWindowIcon(QIcon(QPixmap::fromImage(icon)));

    QWidget* form = platform::ContainerOf(*this);
    lblDescription = std::make_shared<platform::Label>(
        form, TwipsRect{840, 240, 3855, 495},
        QStringLiteral("%1: The best total stability tester.").arg(Caption()));
    lblDescription->setForeColor(kGreen);

    Image1 = std::make_shared<platform::Image>(form, TwipsRect{240, 240, 480, 480}, icon);

    const QFont bold(QStringLiteral("MS Sans Serif"), 8, QFont::Bold);
    auto button = [&](const TwipsRect& rect, const QString& caption, void (frmMain::*handler)()) {
        auto b = std::make_shared<platform::CommandButton>(form, rect, caption);
        b->setFaceColor(kGreen);
        b->onClick([this, handler] { (this->*handler)(); });
        return b;
    };
    cmdBeginTest =
        button({720, 840, 2535, 375}, QStringLiteral("Begin Test"), &frmMain::cmdBeginTest_Click);
    cmdBeginTest->setFont(bold);
    cmdStartAmbrisk =
        button({3840, 840, 2535, 375}, QStringLiteral("Start Ambrisk 1.0 (CPU stability)"),
               &frmMain::cmdStartAmbrisk_Click);
    cmdBeginChat = button({720, 1200, 2535, 375}, QStringLiteral("Begin Chat Room!!"),
                          &frmMain::cmdBeginChat_Click);
    cmdAbout =
        button({3840, 1200, 2535, 375}, QStringLiteral("About..."), &frmMain::cmdAbout_Click);

    Frame1 = std::make_shared<platform::Frame>(form, TwipsRect{120, 1800, 6735, 1095},
                                               QStringLiteral("Quorrel Score:"));
    Frame1->setColors(Qt::black, kGreen);
    lblScore = std::make_shared<platform::Label>(Frame1->Widget(), TwipsRect{120, 360, 6495, 375},
                                                 QStringLiteral("Test not run."));
    lblScore->setForeColor(kGreen);
    lblScore->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    QFont scoreFont(QStringLiteral("Arial"));
    scoreFont.setPointSizeF(15.75);
    scoreFont.setBold(true);
    lblScore->setFont(scoreFont);

    Line2 = std::make_shared<platform::Line>(form, 120, 3000, 6840, 3000, QColor(128, 128, 128), 1);
    Line1 = std::make_shared<platform::Line>(form, 120, 3000, 6840, 3000, Qt::white, 2);

    lblMessages = std::make_shared<platform::Label>(form, TwipsRect{120, 3120, 2175, 255},
                                                    QStringLiteral("Program Messages:"));
    lblMessages->setForeColor(kGreen);

    txtConsole = std::make_shared<platform::TextBox>(form, TwipsRect{120, 3360, 6855, 2655});
    txtConsole->setColors(Qt::black, kGreen);
    QFont consoleFont(QStringLiteral("Courier New"));
    consoleFont.setPointSizeF(9);
    txtConsole->setFont(consoleFont);

    File1 = std::make_shared<platform::FileListBox>(form, TwipsRect{5040, 0, 1935, 675});
    File1->setVisible(false);
}

void frmMain::Form_Load() {
    Corvane = std::make_unique<engine::clsCorvane>();
    Corvane->SetConsoleObject(txtConsole);
    File1->setPath(Corvane->GetPath());
    File1->setPattern(QStringLiteral("*.bmp"));
    if (File1->ListCount() == 0) {
        platform::Warn(QStringLiteral("no test bitmap files (*.bmp) were found in %1")
                           .arg(Corvane->GetPath()));
        platform::MsgBox(QStringLiteral("No test bitmap files were found in this program's folder!"
                                        "\r\nAborting program..."),
                         QStringLiteral("Error"));
        platform::End(1);
    }
    for (int i = 0; i < File1->ListCount(); ++i)
        Corvane->AddBitmap(Corvane->GetPath() + File1->List(i));
}

void frmMain::cmdBeginTest_Click() {
    // The test window unloads itself at the end of its run, so the show
    // completes on a window that is gone; whatever the show raises is
    // discarded here on purpose.
    platform::ResumeNext([this] { TestWindow().Show(); });
}

void frmMain::cmdStartAmbrisk_Click() {
    const QString program = Corvane->GetPath() + kCompanion;
    try {
        platform::Shell(program, platform::vbNormalFocus);
    } catch (const platform::Error& e) {
        // A companion that cannot start is worth a message, not the end of
        // the tester; the window stays as it is.
        platform::MsgBox(
            QStringLiteral("%1 could not be started.\r\n%2").arg(kCompanion, e.Description()),
            platform::AppTitle());
        return;
    }
    setWindowState(platform::vbMinimized);
}

void frmMain::cmdBeginChat_Click() {
    ChatWindow().Show();
}

void frmMain::cmdAbout_Click() {
    platform::MsgBox(AboutText(), QStringLiteral("About this pimp..."));
}

} // namespace windows
