#pragma once

#include <QImage>
#include <QPoint>
#include <cstdint>

class QWindow;

namespace display {

// What the test surface needs of the display server, behind one small
// interface; the build picks the implementation for the platform.

// Moves a native child window, in device pixels relative to its parent,
// straight on the toolkit's own connection. False when that is not possible;
// the caller then moves it through Qt.
bool MoveNative(QWindow* window, QPoint devicePosition);

// The screen's pixels over the window's whole area, in device pixels, as the
// display server shows them now. A display that cannot be read (no server,
// a window not wholly on the screen) raises error 482; a window that another
// window covered since the last event point or full repaint raises 483. It
// never yields an empty image.
QImage GrabShown(QWindow* window);

// Moves that Qt is not told of one by one: while quiet, Qt's connection gets
// no configure notification for the window, so the toolkit spends nothing on
// the moves. Ending the quiet period is the caller's cue to tell Qt where the
// window is. False when the backend cannot do this.
bool SetMovesQuiet(QWindow* window, bool quiet);

// The same for a window's exposures: while a child is moved many times in a
// row, reporting every strip it uncovers of its parent costs the server a
// third of its moves. Ending the quiet period is the caller's cue to repaint
// what the moves swept.
bool SetExposuresQuiet(QWindow* window, bool quiet);

// Cover watch: whether any other window covered the watched window. A new
// period starts at every event point (StartCoverWatch) and every full
// repaint; the window counts as covered when it was not wholly visible at
// the start or at any time since.
void StartCoverWatch(QWindow* window);

// Whether the server exposed part of the window since its last full repaint
// (another window went away from over it): what shows there is not the
// picture until it is painted again.
bool ExposedSinceRepaint(QWindow* window);

// Expose bookkeeping: a full repaint of the window makes every exposure the
// server reported before it obsolete. Returns true when the server reported
// an exposure that came after the last full repaint.
void WatchExposures(QWindow* window);
void ForgetExposures(QWindow* window);
void MarkFullyPainted(QWindow* window);
bool TakeFreshExposure(QWindow* window);

} // namespace display
