#pragma once

#include <QString>
#include <QUrl>

namespace platform::appscheme {

// The program's folder is shown to the browser through a URL scheme of the
// program's own, quorrel://app/, never as local files: a page from there is
// an ordinary web page that cannot read the user's files, and only the
// regular files inside the folder are served.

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

} // namespace platform::appscheme
