#pragma once

#include <QString>

// What a run from the command line writes for the user: console lines,
// reasons on standard error, and a progress line redrawn in place on a
// terminal. A line is never written into the middle of the progress line: the
// progress line is cleared first and drawn again after it.
namespace platform::terminal {

// Console lines go to standard error from now on: standard output carries
// the report (--report -).
void SendConsoleToStderr();
bool ConsoleOnStderr();

// Text of whole lines ("\n" at the end of each) where console lines go.
void ConsoleText(const QString& text);
// One console line.
void ConsoleLine(const QString& line);
// "quorrel: <line>" on standard error.
void ErrorLine(const QString& line);
// Raw bytes to standard output (the report), between the progress line's
// redraws.
void ToStdout(const QByteArray& bytes);

// Whether standard error is a terminal, where a progress line is drawn.
bool ProgressShown();
// Draws the progress line in place of the last one; nothing when standard
// error is not a terminal.
void Progress(const QString& text);
// Takes the progress line off the terminal for good.
void EndProgress();

} // namespace platform::terminal
