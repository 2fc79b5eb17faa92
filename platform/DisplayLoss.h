#pragma once

#include <functional>

namespace platform {

// What the program does when its connection to the X server breaks, or
// cannot be made after all while the toolkit starts: Qt would end the
// process with status 1 (the status of a hardware finding) or abort, and
// Xlib would end it with status 1. The handler says what happened (a line,
// a report) and gives the exit status; the process then ends with it. It
// runs on the thread that found the loss.
using DisplayLostHandler = std::function<int()>;
// Sets the handler; an empty one restores the default: the line "the
// connection to the X display was lost" and status 2.
void SetDisplayLostHandler(DisplayLostHandler handler);

// Starts watching: Qt's and Xlib's ways of ending the process on a broken
// connection go to the handler. Call before the toolkit's application is
// made.
void WatchDisplayConnection();

// Ends the process through the handler.
[[noreturn]] void DisplayLost();

// Asks the X server for a round trip and ends through the handler when the
// connection is gone: before work that would crash inside a driver on a
// dead connection (a GL window, a GL context).
void CheckDisplay();

// Whether Qt's connection is known to be broken, without asking the server:
// cheap enough for every event point.
bool DisplayBroken();

} // namespace platform
