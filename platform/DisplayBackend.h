#pragma once

#include <QImage>
#include <QPoint>
#include <cstdint>

class QWindow;

namespace platform::display {

// What the test surface needs of the display server, behind one small
// interface; the build picks the implementation for the platform.

// Moves a native child window, in device pixels relative to its parent,
// straight on the toolkit's own connection. False when that is not possible;
// the caller then moves it through Qt.
bool MoveNative(QWindow* window, QPoint devicePosition);

// Asks the window manager to keep a mapped top-level window above the others
// (EWMH _NET_WM_STATE_ABOVE), or to stop doing so.
void SetStaysOnTop(QWindow* window, bool above);

// Waits, without processing any event, until the server shows a window that
// was just mapped (a window manager maps it in its own time), at most the
// given time. False when it did not appear in time.
bool WaitUntilViewable(QWindow* window, int timeoutMs);

// Stops, and starts again, the reports the server sends while a child window
// is moved many times in a row: the child's new place after every move and
// every strip of the parent it uncovers. They cost the server more than a
// third of its moves. Once the moves are done the caller tells the toolkit
// where the child is and repaints what the moves swept of the parent.
void PauseMoveReports(QWindow* window);
void ResumeMoveReports(QWindow* window);
// Drops the pauses of windows that are gone, by their handles.
void ForgetPausedReports(std::uintptr_t handle);

// Whether a connection to the display server can be made, before the toolkit
// makes its own.
bool CanConnect();

// Sends what was queued on the toolkit's connection.
void Flush();

// Sends what was queued and waits until the server has carried it out.
void Sync();

// The screen's pixels over the window's area (size in logical pixels, as the
// caller last set it), in device pixels, as the
// display server shows them now. A display that cannot be read raises an
// error; it never yields an empty image.
QImage GrabShown(QWindow* window, QSize size);

// Expose bookkeeping: a full repaint of the window makes every exposure the
// server reported before it obsolete. Returns true when the server reported
// an exposure that came after the last full repaint.
void WatchExposures(QWindow* window);
void ForgetExposures(QWindow* window);
void MarkFullyPainted(QWindow* window);
bool TakeFreshExposure(QWindow* window);

} // namespace platform::display
