#pragma once

namespace engine {
// The engine's version, as the console's first line and the main window show it.
inline constexpr char kCorvaneVersion[] = "1.0";
} // namespace engine
