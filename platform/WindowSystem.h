#pragma once

#include <QString>

class QWindow;

namespace platform::windowsystem {

// What the toolkit's windows need of the window system beyond Qt, behind one
// small interface; the build picks the implementation for the platform.

// Asks the window manager to keep a mapped top-level window above the others
// (EWMH _NET_WM_STATE_ABOVE), or to stop doing so.
void SetStaysOnTop(QWindow* window, bool above);

// Waits, without processing any event, until the server shows a window that
// was just mapped (a window manager maps it in its own time), at most the
// given time. False when it did not appear in time.
bool WaitUntilViewable(QWindow* window, int timeoutMs);

// Waits, without processing any event, until the window manager has let go
// of a top-level window that was hidden (its WM_STATE is gone or says
// withdrawn), at most the given time. A window mapped again before that is
// met by the manager's late handling of the unmap: taken off the screen or
// put behind others while in use. False when it was still held at the end.
bool WaitUntilWithdrawn(QWindow* window, int timeoutMs);

// Processes events until every event the server had sent the toolkit's
// connection when the call began has been handled, at most the given time.
// Qt's reader thread hands events over in its own time: until then a
// window's size as Qt has it can be an old one (a configure seen late), and
// a picture placed by it lies partly outside the window. False when the time
// ran out or the connection broke.
bool CatchUp(int timeoutMs);

// The display server the program's windows live on, as the report names it.
struct ServerDescription {
    // "Xwayland" for the X server of a Wayland desktop, otherwise the X
    // server's vendor ("The X.Org Foundation"); empty with no server.
    QString name;
    QString version; // "22.1.9", from the vendor release
    // Xwayland keeps every top-level window in a buffer of its own and
    // leaves putting them together for the monitor to the Wayland
    // compositor, which no X client can read.
    bool xwayland = false;
};
ServerDescription DescribeServer();

// Sends what was queued and waits until the server has carried it out.
void Sync();

// Whether the toolkit's connection to the display server is broken. With
// ask, a round trip finds out; without, only what is already known.
bool ConnectionBroken(bool ask);

// Calls lost, which must not return, when a library on the display's
// connection (the GL driver through Xlib) finds it broken: by default Xlib
// ends the process with status 1.
void WatchConnection(void (*lost)());

// Whether a connection to the display server can be made, before the toolkit
// makes its own. The connection made to find out stays open until EndProbe,
// called once the toolkit has its own: an X server left with no client
// resets itself, and drops a connection made while it does.
bool CanConnect();
void EndProbe();

} // namespace platform::windowsystem
