#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace report {

// Writes the bytes to the path whole or not at all: into a new file beside
// it, every write checked, synced, then renamed over the old one. When any
// step fails (a full disk, a quota) nothing of the new file stays, and the
// error names the path and the reason. The name is taken as bytes
// (run::EncodeName).
bool WriteWhole(const QString& path, const QByteArray& bytes, QString* error);

// Why the path cannot take an output of the run (what: "report", "map"): it
// exists and is not a regular file (a device, a FIFO, a socket, a folder),
// it is one of the run's inputs, or its folder does not exist. Empty when
// it can.
std::optional<QString> OutputRefusal(const QString& path, const QString& what,
                                     const QStringList& inputs);

// Whether a file at the path was written by this program: a JSON report of
// it. Only such a file is replaced before the options are even understood.
bool IsOwnReport(const QString& path);

// Removes an old report of this program at the path, for a run whose own
// report could not be written: an old verdict must not stand for it.
bool RemoveOwnReport(const QString& path);

// The bytes free to the user in the folder, if they can be known.
std::optional<qint64> FreeBytes(const QString& folder);

// The folder of a path, as bytes-safe text ("." for a bare name).
QString FolderOf(const QString& path);

} // namespace report
