#pragma once

#include <cstdint>

namespace platform {

// The classic window-position call, for the one use the system makes of it:
// keeping a window above the others.
constexpr std::int32_t HWND_TOPMOST = -1;
constexpr std::int32_t HWND_NOTOPMOST = -2;
constexpr std::int32_t SWP_NOSIZE = 1;
constexpr std::int32_t SWP_NOMOVE = 2;

// Returns non-zero on success, 0 when no window of this program has the handle.
std::int32_t SetWindowPos(std::int32_t hwnd, std::int32_t hWndInsertAfter, std::int32_t x,
                          std::int32_t y, std::int32_t cx, std::int32_t cy, std::int32_t wFlags);

} // namespace platform
