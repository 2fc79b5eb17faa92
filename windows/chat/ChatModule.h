#pragma once

namespace platform {
class Form;
}

namespace windows {

class frmMain;

// The chat window ships as a module beside the executable.
inline constexpr char kChatModule[] = "quorrel_chat";
inline constexpr char kMakeChatWindow[] = "quorrel_make_chat_window";
using MakeChatWindow = platform::Form* (*)(frmMain& main);

} // namespace windows
