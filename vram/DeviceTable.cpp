/*
 * Lays out a device list as plain text: a heading row, then one row per device, joined by newlines
 * with one more at the end. The name column is measured over the whole list first, because the
 * heading and the devices go through the same row formatter, which reads that width. An empty list
 * gives the heading alone.
 */
#include "vram/VramModule.h"

#include <QStringList>

namespace vram {

QString DeviceTable(const DeviceList& list) {
    auto size = [](std::uint64_t bytes) {
        // The division is done in floating point, so 1610612736 bytes show as 1.5 GiB.
        return QStringLiteral("%1 GiB").arg(static_cast<double>(bytes) / (1u << 30), 0, 'f', 1);
    };
    qsizetype nameWidth = 4;
    for (const DeviceEntry& d : list.devices)
        nameWidth = std::max(nameWidth, d.name.size());
    auto row = [&](const QString& index, const QString& name, const QString& type,
                   const QString& memory, const QString& bus, const QString& mark) {
        return QStringLiteral("%1  %2  %3  %4  %5%6")
            .arg(index, -5)
            .arg(name, -static_cast<int>(nameWidth))
            .arg(type, -10)
            .arg(memory, -12)
            .arg(bus, -12)
            .arg(mark)
            .trimmed();
    };
    QStringList lines{row(QStringLiteral("Index"), QStringLiteral("Name"), QStringLiteral("Type"),
                          QStringLiteral("Device-local"), QStringLiteral("PCI bus"), QString())};
    for (const DeviceEntry& d : list.devices)
        lines << row(QString::number(d.index), d.name, d.type, size(d.deviceLocalBytes),
                     d.pciBus.isEmpty() ? QStringLiteral("-") : d.pciBus,
                     d.isDefault ? QStringLiteral("default") : QString());
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

} // namespace vram
