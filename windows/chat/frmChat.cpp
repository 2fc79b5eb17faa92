#include "windows/chat/frmChat.h"

#include "platform/Error.h"
#include "windows/chat/ChatModule.h"
#include "windows/main/frmMain.h"

#include <QWidget>

namespace windows {

frmChat::frmChat(frmMain& main) : main_(main) {}

frmChat::~frmChat() {
    Unload();
}

void frmChat::InitializeComponent() {
    SetCaption(QStringLiteral("Quorrel Chat"));
    // A fixed dialog border with no minimize or maximize button; a tool
    // window stays out of the task bar.
    SetWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    SetClientSize(8415, 4815);
    SetFixedBorder();
    SetStartUpCentred();
    wbChat = std::make_shared<platform::WebBrowser>(platform::ContainerOf(*this),
                                                    platform::TwipsRect{0, 0, 8415, 4815});
}

void frmChat::Form_Load() {
    platform::ResumeNext(
        [this] { wbChat->Navigate(main_.Corvane->GetPath() + QStringLiteral("chat.htm")); });
}

void frmChat::Form_Resize() {
    if (!wbChat)
        return; // the window is still being built
    wbChat->Move(ScaleLeft(), ScaleTop(), ScaleWidth(), ScaleHeight(), UnitsPerPixel());
}

} // namespace windows

extern "C" Q_DECL_EXPORT platform::Form* quorrel_make_chat_window(windows::frmMain& main) {
    return new windows::frmChat(main);
}
