#pragma once

namespace run::stop {

// The one stop source of the program, installed once in main: SIGINT,
// SIGTERM and SIGHUP ask every run to stop at its next event point; a second
// SIGINT ends the program at once; SIGPIPE is ignored, so that a reader of
// standard output who goes away never ends a run.
void Install();

// Escape or a close request on a test window asks the same.
void Request();
// Whether a stop was asked for, by a signal or by the user.
bool Requested();
// Forgets a stop asked for by the user (a new run from the desktop); a stop
// asked for by a signal stays.
void ClearUserRequest();

// Whether hardware errors were found so far, for the exit status of a second
// Ctrl+C that cannot wait for the run to end.
void NoteErrors(bool found);

} // namespace run::stop
