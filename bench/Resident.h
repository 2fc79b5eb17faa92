#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// Resident memory of a process in KiB, from /proc (pid "self" for this one);
// -1 when it cannot be read.
inline long ResidentKiB(const QString& pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}
