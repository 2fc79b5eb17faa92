#pragma once

#include <QByteArray>

namespace platform {

// The program's own file as the kernel names it, as bytes: its folder's name
// need not be text. Empty when it cannot be known.
QByteArray ProgramFile();

} // namespace platform
