#pragma once

#include "vram/VramModule.h"

namespace vram {

// A short VRAM run on a small memory with `injected` words overwritten with
// their complement between a write and its check; what it found of them.
// It stops when stop, where given, says so.
SelfTestOutcome RunSelfTest(int injected, bool (*stop)() = nullptr);

} // namespace vram
