/*
 * Builds one DrmCard for each cardN folder under a sysfs-like root, from the small files in its
 * device folder and the status files of its connectors. A file that is missing or unreadable reads
 * as empty bytes, so its field stays empty, false or zero and the scan goes on. PCI addresses are
 * brought to one form here, so that callers can compare them as plain strings.
 */
#include "sensors/DrmCards.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>

namespace sensors {

namespace {

QByteArray readSmall(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(4096);
}

} // namespace

// "03:00.0" gets the domain 0000 and becomes "0000:03:00.0"; upper-case hex digits become lower
// case.
QString NormalPciAddress(const QString& text) {
    static const QRegularExpression address(
        QStringLiteral("^(?:([0-9a-fA-F]{4}):)?([0-9a-fA-F]{2}):([0-9a-fA-F]{2})\\.([0-7])$"));
    const auto m = address.match(text.trimmed());
    if (!m.hasMatch())
        return {};
    const QString domain = m.captured(1).isEmpty() ? QStringLiteral("0000") : m.captured(1);
    return QStringLiteral("%1:%2:%3.%4")
        .arg(domain, m.captured(2), m.captured(3), m.captured(4))
        .toLower();
}

std::vector<DrmCard> DrmCards(const QString& root) {
    const QDir drm(root);
    static const QRegularExpression cardName(QStringLiteral("^card\\d+$"));
    QStringList names = drm.entryList({QStringLiteral("card*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    QCollator collator;
    collator.setNumericMode(true);
    std::sort(names.begin(), names.end(), collator);
    std::vector<DrmCard> cards;
    for (const QString& name : names) {
        // The pattern card* also lets connector folders such as card0-DP-1 through; this drops
        // them.
        if (!cardName.match(name).hasMatch())
            continue;
        DrmCard card;
        card.card = name;
        const QString device = drm.filePath(name + QStringLiteral("/device/"));
        for (const QByteArray& line : readSmall(device + QStringLiteral("uevent")).split('\n')) {
            // Lines look like PCI_SLOT_NAME=0000:03:00.0. Only the first equals sign splits, so a
            // value may hold more of them.
            const qsizetype eq = line.indexOf('=');
            if (eq < 0)
                continue;
            const QByteArray key = line.left(eq);
            const QString value = QString::fromUtf8(line.mid(eq + 1)).trimmed();
            if (key == "DRIVER")
                card.driver = value;
            else if (key == "PCI_SLOT_NAME")
                card.pci = NormalPciAddress(value);
            else if (key == "PCI_ID")
                card.pciId = value;
        }
        card.bootVga = readSmall(device + QStringLiteral("boot_vga")).trimmed() == "1";
        // Empty or unreadable text converts to 0, which here means that the size is unknown.
        card.vramBytes =
            readSmall(device + QStringLiteral("mem_info_vram_total")).trimmed().toULongLong();
        card.hwmon = !QDir(device + QStringLiteral("hwmon"))
                          .entryList({QStringLiteral("hwmon*")}, QDir::Dirs | QDir::NoDotAndDotDot)
                          .isEmpty();
        // The dash in the pattern matters: without it card1 would also take in card10 and its
        // connectors.
        for (const QString& connector :
             drm.entryList({name + QStringLiteral("-*")}, QDir::Dirs | QDir::NoDotAndDotDot))
            if (readSmall(drm.filePath(connector + QStringLiteral("/status"))).trimmed() ==
                "connected")
                card.connected = true;
        cards.push_back(card);
    }
    return cards;
}

} // namespace sensors
