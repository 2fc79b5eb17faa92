#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace history {

// How much of the past is kept: the newest runs up to a count or a size on
// disk, whichever is reached first. The newest run is always kept.
struct Bounds {
    int runs = 1000;
    qint64 bytes = qint64(200) << 20;
};

// The bounds, unless QUORREL_HISTORY_MAX_RUNS or QUORREL_HISTORY_MAX_BYTES
// set others (a positive whole number each).
Bounds BoundsFromEnvironment();

// $XDG_STATE_HOME/quorrel/runs, with the XDG default ~/.local/state when the
// variable is unset or not an absolute path.
QString Folder();

// Keeps a finished or stopped run: its final report, with the evidence for
// its chart and maps, written whole as <start time>-<instrument>.json in the
// folder, then the oldest runs beyond the bounds removed. Gives the kept
// file's path, or why it could not be kept.
struct Kept {
    QString path;
    QString error;
};
Kept Keep(const QJsonObject& report, const QDateTime& started, const QString& folder = Folder(),
          const Bounds& bounds = BoundsFromEnvironment());

// One file of the history: the run, or why it could not be read.
struct Entry {
    QString file; // the file's name, without its folder
    QString path;
    QJsonObject report;
    QString damaged; // empty for a report that could be read
};

// Every run kept in the folder, newest first; damaged files in their place
// by name, with the reason.
std::vector<Entry> List(const QString& folder = Folder());

// Reads one kept run.
Entry Read(const QString& path);

// Removes kept runs by path; gives the ones that could not be removed.
QStringList Remove(const QStringList& paths);

// A run as the history shows it: one line of --history, one row of the
// History window, one point of the sweep.
struct Summary {
    QString file;
    QString damaged;
    QString started; // ISO 8601, UTC
    QString instrument, device;
    std::optional<double> seconds;
    // The hottest temperature the sensors read, and the core and memory
    // clocks read nearest that moment.
    std::optional<double> peakCelsius, coreMHz, memoryMHz;
    std::optional<qint64> errors;
    QString verdict, label;
};
Summary Summarize(const Entry& entry);

// The columns of a run, as --history and the History window show them:
// when (local time), instrument, device, length, peak temperature, core and
// memory clocks, errors, verdict and label; "-" where a value is not known.
QStringList Cells(const Summary& summary);
QStringList Headers();
// The columns whose values are numbers, for sorting and alignment.
bool NumericColumn(int column);
enum Column { When, Instrument, Device, Length, Peak, Core, Memory, Errors, Verdict, Label };
// The --history --json form of a run.
QJsonObject ToJson(const Summary& summary);

// What `quorrel --history` prints, newest first; damaged files are named in
// their place and on standard error. Returns the exit status.
int Print(bool json, const QString& folder = Folder());

} // namespace history
