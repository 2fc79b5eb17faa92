/*
 * Keeps finished runs as one JSON file each in a folder, and reads them back as summaries for a
 * table or a JSON list. The folder is the only state: no index is held, so each listing scans and
 * parses the files again. A file's name begins with its UTC start time, and both the listing and
 * the pruning rely on sorting by that name. Going out, Keep writes the new file and then prunes
 * old ones. Coming back, List calls Read for each file, Summarize reduces the report to a few
 * optional values, and Cells or ToJson shapes those for Print. Failures travel as text in the
 * results, not as exceptions.
 */
#include "history/History.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace history {

namespace {

// Shared by the name Keep writes and the pattern keptFiles lists by, so files with another ending
// are neither shown nor pruned.
const QString kSuffix = QStringLiteral(".json");

// Falls back when the variable is unset, is not a whole number, does not fit 64 bits, or is zero
// or negative.
qint64 positiveNumber(const char* name, qint64 fallback) {
    bool ok = false;
    const qint64 n = qEnvironmentVariable(name).toLongLong(&ok);
    return ok && n > 0 ? n : fallback;
}

// The kept files, newest first: their names begin with the start time, and a
// second run in the same millisecond gets "~2", which sorts after the first.
QFileInfoList keptFiles(const QString& folder) {
    QDir dir(folder);
    QFileInfoList files =
        dir.entryInfoList({QStringLiteral("*") + kSuffix}, QDir::Files | QDir::NoDotAndDotDot);
    // Comparing names is enough to order by time because the leading time has a fixed width and is
    // in UTC. Runs of the same millisecond are ordered by the rest of the name.
    std::sort(files.begin(), files.end(),
              [](const QFileInfo& a, const QFileInfo& b) { return a.fileName() > b.fileName(); });
    return files;
}

// Whatever is not a-z, 0-9 or a hyphen becomes a hyphen, so a slash or a dot in the instrument
// cannot change the folder or the ending: "Fill Rate/2" gives "fill-rate-2".
QString instrumentForName(const QString& instrument) {
    QString name = instrument.toLower();
    static const QRegularExpression other(QStringLiteral("[^a-z0-9-]"));
    name.replace(other, QStringLiteral("-"));
    return name.isEmpty() ? QStringLiteral("run") : name;
}

struct Reading {
    double seconds, value;
};

// Each sample is a two-number array, seconds first and then the value. Pairs of another shape are
// dropped, and a missing list gives an empty result.
std::vector<Reading> samples(const QJsonObject& series) {
    std::vector<Reading> out;
    for (const QJsonValue& v : series.value(QStringLiteral("samples")).toArray()) {
        const QJsonArray pair = v.toArray();
        if (pair.size() == 2 && pair[0].isDouble() && pair[1].isDouble())
            out.push_back({pair[0].toDouble(), pair[1].toDouble()});
    }
    return out;
}

// Gives nothing for an empty list. The comparison is strict, so on a tie the earlier entry wins:
// with readings at 4 s and 6 s, asking for 5 s gives the one at 4 s.
std::optional<double> nearest(const std::vector<Reading>& readings, double seconds) {
    std::optional<double> best;
    double distance = 0;
    for (const Reading& r : readings)
        if (!best || std::abs(r.seconds - seconds) < distance) {
            best = r.value;
            distance = std::abs(r.seconds - seconds);
        }
    return best;
}

// Which clock a channel is: the kernel's labels (amdgpu's sclk and mclk) or
// names that say it.
bool memoryClock(const QString& name) {
    const QString n = name.toLower();
    return n.contains(QLatin1String("mclk")) || n.contains(QLatin1String("mem"));
}

// The whole list is gone through before any clock is chosen, since the hottest moment is known
// only after the last temperature series. With a peak of 81 °C at 30 s and core readings of 2400
// MHz at 29 s and 2500 MHz at 33 s, the core clock reported is 2400.
void readSensors(const QJsonArray& sensors, Summary& s) {
    std::optional<Reading> peak;
    std::vector<Reading> core, memory;
    for (const QJsonValue& v : sensors) {
        const QJsonObject series = v.toObject();
        const QString unit = series.value(QStringLiteral("unit")).toString();
        const std::vector<Reading> readings = samples(series);
        if (readings.empty())
            continue;
        if (unit == QStringLiteral("°C")) {
            // The peak is taken over all temperature series together; of equal values the first
            // one met stays.
            for (const Reading& r : readings)
                if (!peak || r.value > peak->value)
                    peak = r;
        } else if (unit == QStringLiteral("MHz")) {
            std::vector<Reading>& into =
                memoryClock(series.value(QStringLiteral("name")).toString()) ? memory : core;
            // Only the first series with readings counts for each kind of clock; later ones are
            // ignored, not merged.
            if (into.empty())
                into = readings;
        }
    }
    if (peak) {
        s.peakCelsius = peak->value;
        s.coreMHz = nearest(core, peak->seconds);
        s.memoryMHz = nearest(memory, peak->seconds);
        return;
    }
    // No temperature: the highest clocks the run reached.
    const auto highest = [](const std::vector<Reading>& readings) -> std::optional<double> {
        std::optional<double> most;
        for (const Reading& r : readings)
            most = most ? std::max(*most, r.value) : r.value;
        return most;
    };
    s.coreMHz = highest(core);
    s.memoryMHz = highest(memory);
}

QString number(const std::optional<double>& v, int decimals = 0) {
    return v ? QString::number(*v, 'f', decimals) : QStringLiteral("-");
}

// Rounds to whole seconds before splitting, so the seconds part never shows 60: 59.6 gives "1:00".
// 3725 seconds gives 1 hour, 62 % 60 = 2 minutes and 5 seconds, "1:02:05".
QString lengthText(double seconds) {
    const qint64 whole = qint64(std::llround(seconds));
    const qint64 h = whole / 3600, m = whole / 60 % 60, s = whole % 60;
    return h != 0 ? QStringLiteral("%1:%2:%3")
                        .arg(h)
                        .arg(m, 2, 10, QLatin1Char('0'))
                        .arg(s, 2, 10, QLatin1Char('0'))
                  : QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QLatin1Char('0'));
}

// An unknown value becomes JSON null, so its key is still present in the output.
QJsonValue optional(const std::optional<double>& v) {
    return v ? QJsonValue(*v) : QJsonValue();
}

} // namespace

Bounds BoundsFromEnvironment() {
    Bounds b;
    // The cap is applied in 64 bits, before the conversion to int, so a huge setting cannot wrap
    // to a negative count.
    b.runs = int(std::min<qint64>(positiveNumber("QUORREL_HISTORY_MAX_RUNS", b.runs), 1 << 30));
    b.bytes = positiveNumber("QUORREL_HISTORY_MAX_BYTES", b.bytes);
    return b;
}

QString Folder() {
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || QDir::isRelativePath(state))
        state = QDir::home().filePath(QStringLiteral(".local/state"));
    return QDir(state).filePath(QStringLiteral("quorrel/runs"));
}

// Exactly one of path and error is filled. Old runs are pruned only after the new file is
// committed, so a failed write costs no earlier run.
Kept Keep(const QJsonObject& report, const QDateTime& started, const QString& folder,
          const Bounds& bounds) {
    Kept kept;
    if (!QDir().mkpath(folder)) {
        kept.error =
            QStringLiteral("cannot keep the run in the history: cannot create the folder %1")
                .arg(folder);
        return kept;
    }
    // The time uses hyphens where ISO 8601 has colons.
    const QString stem = started.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH-mm-ss.zzzZ")) +
                         QLatin1Char('-') +
                         instrumentForName(report.value(QStringLiteral("instrument")).toString());
    const QDir dir(folder);
    QString path = dir.filePath(stem + kSuffix);
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = dir.filePath(QStringLiteral("%1~%2%3").arg(stem).arg(n).arg(kSuffix));
    // QSaveFile writes to a temporary file and puts it at the path on commit, so a failure part
    // way leaves no half-written report there.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(QJsonDocument(report).toJson(QJsonDocument::Compact)) < 0 || !file.commit()) {
        kept.error = QStringLiteral("cannot keep the run in the history as %1: %2")
                         .arg(path, file.errorString());
        return kept;
    }
    kept.path = path;

    // The newest first, until the count or the size is reached; the run just
    // kept stays whatever its size.
    qint64 bytes = 0;
    int runs = 0;
    for (const QFileInfo& info : keptFiles(folder)) {
        bytes += info.size();
        ++runs;
        // The new run counts towards both totals but is never removed. It is recognised by path,
        // not by being first, since files with a later start time may already be in the folder.
        if (info.absoluteFilePath() == QFileInfo(path).absoluteFilePath())
            continue;
        // The byte total keeps growing over removed files too, so once it passes the bound every
        // older run goes. With sizes 60, 50 and 10 and a bound of 100, the totals are 60, 110 and
        // 120, and both older files are removed although the last would have fitted.
        if (runs > bounds.runs || bytes > bounds.bytes)
            QFile::remove(info.absoluteFilePath());
    }
    return kept;
}

// A file that cannot be opened, parsed or recognised still gives an entry, with the reason in
// damaged and the report left empty.
Entry Read(const QString& path) {
    Entry entry;
    entry.path = path;
    entry.file = QFileInfo(path).fileName();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        entry.damaged = file.errorString();
        return entry;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    // Valid JSON is not enough: an object with a text "instrument" is the least that counts as a
    // run.
    if (error.error != QJsonParseError::NoError)
        entry.damaged = QStringLiteral("%1 at byte %2").arg(error.errorString()).arg(error.offset);
    else if (!doc.isObject() || !doc.object().value(QStringLiteral("instrument")).isString())
        entry.damaged = QStringLiteral("not a report of a run");
    else
        entry.report = doc.object();
    return entry;
}

std::vector<Entry> List(const QString& folder) {
    std::vector<Entry> entries;
    for (const QFileInfo& info : keptFiles(folder))
        entries.push_back(Read(info.absoluteFilePath()));
    return entries;
}

// A path that no longer exists also counts as not removed and is returned.
QStringList Remove(const QStringList& paths) {
    QStringList left;
    for (const QString& path : paths)
        if (!QFile::remove(path))
            left << path;
    return left;
}

// Missing keys read as empty text or an empty object, so a damaged entry passes through with
// little more than its file and reason set.
Summary Summarize(const Entry& entry) {
    Summary s;
    s.file = entry.file;
    s.damaged = entry.damaged;
    const QJsonObject& r = entry.report;
    s.started = r.value(QStringLiteral("started")).toString();
    s.instrument = r.value(QStringLiteral("instrument")).toString();
    const QJsonObject device = r.value(QStringLiteral("device")).toObject();
    const QJsonObject display = r.value(QStringLiteral("display")).toObject();
    // The first name that is not empty wins: the device's own, then the display's renderer, then
    // the display's name. With none of them the device stays empty.
    if (!device.value(QStringLiteral("name")).toString().isEmpty())
        s.device = device.value(QStringLiteral("name")).toString();
    else if (!display.value(QStringLiteral("renderer")).toString().isEmpty())
        s.device = display.value(QStringLiteral("renderer")).toString();
    else if (!display.isEmpty())
        s.device =
            QStringLiteral("display %1").arg(display.value(QStringLiteral("name")).toString());
    if (r.value(QStringLiteral("seconds")).isDouble())
        s.seconds = r.value(QStringLiteral("seconds")).toDouble();
    readSensors(r.value(QStringLiteral("sensors")).toArray(), s);
    // Set only when the report holds a number, so an unknown count stays distinct from zero
    // errors.
    if (r.value(QStringLiteral("total")).isDouble())
        s.errors = qint64(r.value(QStringLiteral("total")).toDouble());
    s.verdict = r.value(QStringLiteral("verdict")).toString();
    s.label = r.value(QStringLiteral("label")).toString();
    return s;
}

// The order must match the Column enum and Cells, and Print takes a row with another number of
// cells for a damaged file.
QStringList Headers() {
    return {QStringLiteral("When"),       QStringLiteral("Instrument"), QStringLiteral("Device"),
            QStringLiteral("Length"),     QStringLiteral("Peak °C"),    QStringLiteral("Core MHz"),
            QStringLiteral("Memory MHz"), QStringLiteral("Errors"),     QStringLiteral("Verdict"),
            QStringLiteral("Label")};
}

bool NumericColumn(int column) {
    return column == Length || column == Peak || column == Core || column == Memory ||
           column == Errors;
}

// An empty label stays empty instead of becoming "-".
QStringList Cells(const Summary& s) {
    const QDateTime when = QDateTime::fromString(s.started, Qt::ISODate);
    return {when.isValid() ? when.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                           : QStringLiteral("-"),
            s.instrument.isEmpty() ? QStringLiteral("-") : s.instrument,
            s.device.isEmpty() ? QStringLiteral("-") : s.device,
            s.seconds ? lengthText(*s.seconds) : QStringLiteral("-"),
            number(s.peakCelsius),
            number(s.coreMHz),
            number(s.memoryMHz),
            s.errors ? QString::number(*s.errors) : QStringLiteral("-"),
            s.verdict.isEmpty() ? QStringLiteral("-") : s.verdict,
            s.label};
}

// A damaged run gives just its file and reason, so a reader can tell it by the "damaged" key.
QJsonObject ToJson(const Summary& s) {
    if (!s.damaged.isEmpty())
        return {{QStringLiteral("file"), s.file}, {QStringLiteral("damaged"), s.damaged}};
    return {{QStringLiteral("file"), s.file},
            {QStringLiteral("started"), s.started},
            {QStringLiteral("instrument"), s.instrument},
            {QStringLiteral("device"), s.device.isEmpty() ? QJsonValue() : QJsonValue(s.device)},
            {QStringLiteral("seconds"), optional(s.seconds)},
            {QStringLiteral("peak_celsius"), optional(s.peakCelsius)},
            {QStringLiteral("core_mhz"), optional(s.coreMHz)},
            {QStringLiteral("memory_mhz"), optional(s.memoryMHz)},
            {QStringLiteral("errors"), s.errors ? QJsonValue(*s.errors) : QJsonValue()},
            {QStringLiteral("verdict"), s.verdict},
            {QStringLiteral("label"), s.label}};
}

int Print(bool json, const QString& folder) {
    std::vector<Summary> runs;
    for (const Entry& entry : List(folder))
        runs.push_back(Summarize(entry));
    // Damage goes to standard error in both modes, which keeps the JSON on standard output
    // parseable.
    for (const Summary& s : runs)
        if (!s.damaged.isEmpty())
            std::fprintf(stderr,
                         "quorrel: the history file %s is damaged (%s); it is left as it is\n",
                         qPrintable(QDir(folder).filePath(s.file)), qPrintable(s.damaged));
    // Comes before the check for no runs, so an empty history still prints an empty array; the
    // table prints nothing, not even headers.
    if (json) {
        QJsonArray array;
        for (const Summary& s : runs)
            array.append(ToJson(s));
        std::fputs(QJsonDocument(array).toJson(QJsonDocument::Indented).constData(), stdout);
        return 0;
    }
    if (runs.empty())
        return 0;
    // Aligned columns; the label last, as long as it is.
    std::vector<QStringList> rows{Headers()};
    for (const Summary& s : runs)
        rows.push_back(
            s.damaged.isEmpty()
                ? Cells(s)
                : QStringList{QStringLiteral("%1: damaged (%2)").arg(s.file, s.damaged)});
    // Damaged rows have a single cell and are left out of the widths, so a long reason does not
    // widen the first column.
    std::vector<qsizetype> widths(std::size_t(Headers().size()), 0);
    for (const QStringList& row : rows)
        if (row.size() == Headers().size())
            for (qsizetype i = 0; i < row.size(); ++i)
                widths[std::size_t(i)] = std::max(widths[std::size_t(i)], row[i].size());
    for (const QStringList& row : rows) {
        QString line;
        if (row.size() != Headers().size()) {
            line = row.constFirst();
        } else {
            for (qsizetype i = 0; i < row.size(); ++i) {
                const bool last = i + 1 == row.size();
                const QString cell = last ? row[i]
                                     : NumericColumn(int(i))
                                         ? row[i].rightJustified(widths[std::size_t(i)])
                                         : row[i].leftJustified(widths[std::size_t(i)]);
                line += cell + (last ? QString() : QStringLiteral("  "));
            }
        }
        // Trimming drops the padding left at the end of a line when the label is empty.
        std::fputs((line.trimmed() + QLatin1Char('\n')).toLocal8Bit().constData(), stdout);
    }
    return 0;
}

} // namespace history
