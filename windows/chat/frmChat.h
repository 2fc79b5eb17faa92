#pragma once

#include "platform/Form.h"
#include "platform/WebBrowser.h"

#include <memory>

namespace windows {

class frmMain;

// The chat room: a fixed window filled by a browser showing the chat page
// from the application folder.
class frmChat : public platform::Form {
public:
    explicit frmChat(frmMain& main);
    ~frmChat() override;

    std::shared_ptr<platform::WebBrowser> wbChat;

protected:
    void InitializeComponent() override;
    void Form_Load() override;
    void Form_Resize() override;

private:
    frmMain& main_;
};

} // namespace windows
