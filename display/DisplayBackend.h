#pragma once

#include <QImage>
#include <QPoint>
#include <QRegion>
#include <cstdint>

class QWindow;

namespace display {

// What the test surface needs of the display server, behind one small
// interface; the build picks the implementation for the platform.

// Everything asked of the display server so far is carried out: a round trip,
// unless nothing was asked since the last one.
void SyncDisplay();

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

// Both at once for an orbit: the window's moves and its parent's exposures,
// in one round trip. The parent is left as it is when the window's moves
// cannot be made quiet.
struct OrbitQuiet {
    bool moves = false;
    bool parentExposures = false;
};
OrbitQuiet SetOrbitQuiet(QWindow* window);

// Cover watch: whether any other window covered the watched window. A new
// period starts at every event point (StartCoverWatch) and every full
// repaint; the window counts as covered when it was not wholly visible at
// the start or at any time since.
void StartCoverWatch(QWindow* window);

// What the server exposed of the window (device pixels) and nothing painted
// since (another window went away from over it, or a move uncovered it): what
// shows there is not the picture until it is painted again.
QRegion ExposedSinceRepaint(QWindow* window);

// Expose bookkeeping: a full repaint of the window makes every exposure the
// server reported before it obsolete.
void WatchExposures(QWindow* window);
void ForgetExposures(QWindow* window);
void MarkFullyPainted(QWindow* window);
// A paint of part of the window (device pixels), which makes the exposures of
// that part obsolete.
void MarkPainted(QWindow* window, const QRegion& area);
// What the server exposed (device pixels) since the last paint of that part;
// everything while the window was never painted.
QRegion TakeFreshExposure(QWindow* window);

// Whether a compositing manager draws the screen. Then the read-back reads
// the surface's own buffer, where the server's copies land, not the picture
// the compositor puts together for the monitor.
bool CompositorRunning();

} // namespace display
