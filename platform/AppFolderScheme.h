#pragma once

#include <QString>
#include <QUrl>

namespace platform::appscheme {

// The program's folder is shown to the browser through a URL scheme of the
// program's own, quorrel://app/, never as local files: a page from there is
// an ordinary web page that cannot read the user's files, and only the
// regular web files inside the folder are served, never through a link.

// Makes the scheme known to the browser engine. Run before the engine starts
// (before the first profile or view); the engine takes no scheme later.
void Register();

// Serves the folder to the browser engine's default profile.
void Install();

// The address under which the scheme serves a file of the application
// folder. Raises 75 for a path outside the folder.
QUrl UrlOf(const QString& path);

// True for an address the scheme serves.
bool IsAppUrl(const QUrl& url);

// True for a file name whose ending is one of the web's kinds of file (a
// page, a style sheet, a script, a picture, a font, a sound...).
bool IsWebFile(const QString& name);

// Opens a regular file for reading by its name below the folder, with no
// link, ".." or absolute name anywhere on the way; -1 otherwise, with the
// reason (errno's) in errorNumber.
int OpenBeneath(const QString& folder, const QString& relative, int* errorNumber = nullptr);

} // namespace platform::appscheme
