/*
 * Merges what Vulkan, EGL, the kernel's DRM list and NVML each know about the graphics devices
 * into one list, and picks from it. Join matches entries by PCI address, Vulkan first, then EGL,
 * then cards only the kernel knows; it then fills in kernel and NVML facts, sorts, and numbers the
 * result. Choose and DefaultCard rely on that numbering, since they treat a card's index as its
 * position in the vector. Table describes the same list as text.
 */
#include "devices/Cards.h"

#include <QRegularExpression>
#include <algorithm>

namespace devices {

namespace {

// Lower case matters: Join compares the result with "cpu", and DefaultCard with "discrete" and
// "integrated".
QString lowerType(const QString& vulkanType) {
    const QString t = vulkanType.toLower();
    return t.isEmpty() ? QStringLiteral("unknown") : t;
}

// "4.5 (Core Profile) Mesa 22.3.6" -> "Mesa 22.3.6"
QString glDriverVersion(const QString& version) {
    const qsizetype mesa = version.indexOf(QLatin1String("Mesa "));
    if (mesa >= 0)
        return version.mid(mesa).section(QLatin1Char(' '), 0, 1);
    // Without "Mesa " in the text the last word is taken, so "4.6.0 Vendor 1.2" gives "1.2".
    return version.section(QLatin1Char(' '), -1);
}

// "llvmpipe (LLVM 15.0.6, 256 bits)" -> "llvmpipe"
QString firstWord(const QString& name) {
    return name.section(QLatin1Char(' '), 0, 0);
}

} // namespace

QStringList Card::Instruments() const {
    QStringList list;
    if (egl)
        list << QStringLiteral("GPU test (OpenGL)");
    if (vulkan)
        list << QStringLiteral("VRAM test (Vulkan)");
    if (!sensors.isEmpty())
        list << QStringLiteral("sensors (%1)").arg(sensors);
    return list;
}

run::DeviceInfo Card::Info() const {
    run::DeviceInfo info;
    info.name = name;
    // The list's "unknown" becomes an empty type here.
    info.type = type == QLatin1String("unknown") ? QString() : type;
    info.software = software;
    info.pci = pci;
    // Both parts are joined with a comma, as in "amdgpu, radv 22.3.6"; when one is empty, the
    // other stands alone without a stray comma.
    info.driver = driverVersion.isEmpty() || driver.isEmpty()
                      ? (driver + driverVersion)
                      : QStringLiteral("%1, %2").arg(driver, driverVersion);
    info.memoryBytes = memoryBytes;
    return info;
}

std::vector<Card> Join(const Sources& sources) {
    std::vector<Card> cards;
    // The pointer leads into the vector, so a later push_back may invalidate it; use it before
    // adding a card. An empty address matches nothing, which keeps devices without one from being
    // merged with each other.
    const auto byPci = [&](const QString& pci) -> Card* {
        if (pci.isEmpty())
            return nullptr;
        for (Card& c : cards)
            if (c.pci == pci)
                return &c;
        return nullptr;
    };
    const auto drmOf = [&](const QString& card) -> const sensors::DrmCard* {
        for (const sensors::DrmCard& d : sources.drm)
            if (d.card == card)
                return &d;
        return nullptr;
    };

    // Vulkan goes first because its entries carry the type, memory and driver name that an EGL
    // entry lacks; EGL then mostly adds its index to them.
    for (const vram::DeviceEntry& v : sources.vulkan) {
        Card c;
        c.name = v.name;
        c.pci = sensors::NormalPciAddress(v.pciBus);
        c.type = lowerType(v.type);
        c.software = c.type == QLatin1String("cpu");
        // A software device gets 0, which Table shows as "no memory of its own".
        c.memoryBytes = c.software ? 0 : v.deviceLocalBytes;
        c.driver = v.driver;
        c.driverVersion = v.driverVersion;
        c.vulkan = v.index;
        // A second Vulkan driver for the same card (two ICDs) adds nothing.
        if (Card* same = byPci(c.pci)) {
            // The first driver's index stays, so the index belongs to the entry whose name and
            // driver were kept.
            if (!same->vulkan)
                same->vulkan = v.index;
            continue;
        }
        cards.push_back(c);
    }
    for (const platform::EglDevice& e : sources.egl) {
        QString pci;
        // EGL gives a device node and no PCI address, so the address comes through the kernel's
        // list: "/dev/dri/card0" becomes "card0", which is looked up there.
        const QString node = e.drmNode.section(QLatin1Char('/'), -1);
        if (const sensors::DrmCard* drm = drmOf(node))
            pci = drm->pci;
        Card* same = byPci(pci);
        // The software device of EGL and of Vulkan are the same CPU when
        // they name the same renderer (Mesa's llvmpipe and lavapipe do).
        if (!same && e.software)
            for (Card& c : cards)
                if (c.software && !c.egl && !e.renderer.isEmpty() && c.name == e.renderer)
                    same = &c;
        // As with Vulkan, the first EGL index for a card is the one that stays.
        if (same) {
            if (!same->egl)
                same->egl = e.index;
            continue;
        }
        Card c;
        c.name = e.renderer.isEmpty() ? (e.software ? QStringLiteral("EGL software device")
                                                    : QStringLiteral("EGL device %1").arg(e.index))
                                      : e.renderer;
        c.pci = pci;
        c.software = e.software;
        // EGL does not tell discrete from integrated, so a hardware card known only from here
        // ranks behind those types in DefaultCard.
        c.type = e.software ? QStringLiteral("cpu") : QStringLiteral("unknown");
        c.driver = e.software ? firstWord(e.renderer) : QString();
        c.driverVersion = glDriverVersion(e.version);
        c.egl = e.index;
        cards.push_back(c);
    }
    // Cards that only the kernel lists (no EGL, no Vulkan driver here) are
    // still cards: their sensors can be read.
    for (const sensors::DrmCard& d : sources.drm) {
        // Without an address an entry could not be matched to the cards already found and might
        // list one twice, so it is left out.
        if (d.pci.isEmpty() || byPci(d.pci))
            continue;
        Card c;
        c.pci = d.pci;
        // The "PCI device " prefix marks a placeholder name; the NVML step below looks for it and
        // puts the real name in its place.
        c.name = QStringLiteral("PCI device %1").arg(d.pciId.isEmpty() ? d.pci : d.pciId);
        cards.push_back(c);
    }
    // What the kernel and NVML add to each card on the PCI bus.
    for (Card& c : cards) {
        if (c.pci.isEmpty())
            continue;
        for (const sensors::DrmCard& d : sources.drm) {
            if (d.pci != c.pci)
                continue;
            c.drmCard = d.card;
            if (!d.driver.isEmpty()) {
                // The kernel's driver names the card; the user-space one
                // (radv, Mesa) is its version.
                if (!c.driver.isEmpty() && c.driver != d.driver)
                    c.driverVersion = (c.driver + QLatin1Char(' ') + c.driverVersion).trimmed();
                // Set after the version is extended: "radv" with "22.3.6" under the kernel's
                // "amdgpu" becomes driver "amdgpu", version "radv 22.3.6". On a second entry for
                // the same card the names are equal, so nothing is prefixed twice.
                c.driver = d.driver;
            }
            c.drivesScreen = d.connected;
            // Memory is only filled where still 0, so Vulkan's figure comes before the kernel's,
            // and the kernel's before NVML's.
            if (c.memoryBytes == 0)
                c.memoryBytes = d.vramBytes;
            if (d.hwmon)
                c.sensors = QStringLiteral("hwmon");
        }
        if (sources.nvmlName)
            if (const std::optional<QString> name = sources.nvmlName(c.pci)) {
                // Replaces "hwmon" when both are there, because this step runs after the kernel's.
                c.sensors = QStringLiteral("NVML");
                if (c.name.startsWith(QLatin1String("PCI device ")) && !name->isEmpty())
                    c.name = *name;
                if (c.memoryBytes == 0 && sources.nvmlMemory)
                    c.memoryBytes = sources.nvmlMemory(c.pci);
            }
    }
    // Cards by PCI address, then the devices on none, so an index stays put
    // while the drivers' own orders change.
    std::stable_sort(cards.begin(), cards.end(), [](const Card& a, const Card& b) {
        // When just one of the two has an address, that one goes first; an empty string would
        // otherwise sort ahead of every address.
        if (a.pci.isEmpty() != b.pci.isEmpty())
            return b.pci.isEmpty();
        return a.pci < b.pci;
    });
    // Must follow the sort, so that cards[i].index == i holds for Choose and DefaultCard.
    for (std::size_t i = 0; i < cards.size(); ++i)
        cards[i].index = static_cast<int>(i);
    return cards;
}

// A discrete card wins wherever it stands: with an integrated card at 0 and a discrete one at 1,
// the result is 1. Next come integrated cards, then other hardware, and a software device only
// when nothing else exists. An empty list gives no index.
std::optional<int> DefaultCard(const std::vector<Card>& cards) {
    for (const char* type : {"discrete", "integrated"})
        for (const Card& c : cards)
            if (!c.software && c.type == QLatin1String(type))
                return c.index;
    for (const Card& c : cards)
        if (!c.software)
            return c.index;
    if (!cards.empty())
        return cards.front().index;
    return std::nullopt;
}

// Exactly one of card and error is set on return. The text is tried as an index, then as a PCI
// address, then as part of a name, and the first form that fits decides, even if it finds no card.
Choice Choose(const std::vector<Card>& cards, const QString& asked) {
    Choice choice;
    const QString text = asked.trimmed();
    if (text.isEmpty()) {
        if (const std::optional<int> i = DefaultCard(cards))
            choice.card = cards[std::size_t(*i)];
        else
            choice.error = QStringLiteral("This machine has no graphics device.");
        return choice;
    }
    bool isIndex = false;
    const int index = text.toInt(&isIndex);
    // A whole number is settled here and is not searched for in names; "7" with three cards is an
    // error.
    if (isIndex) {
        if (index >= 0 && index < static_cast<int>(cards.size()))
            choice.card = cards[std::size_t(index)];
        else
            choice.error = QStringLiteral("There is no device %1.").arg(text);
        return choice;
    }
    if (const QString pci = sensors::NormalPciAddress(text); !pci.isEmpty()) {
        for (const Card& c : cards)
            if (c.pci == pci)
                choice.card = c;
        if (!choice.card)
            choice.error = QStringLiteral("There is no device at PCI address %1.").arg(pci);
        return choice;
    }
    // Every match is collected, not just the first, so that an ambiguous fragment is refused with
    // its count instead of testing a card the user did not mean.
    std::vector<const Card*> matches;
    for (const Card& c : cards)
        if (c.name.contains(text, Qt::CaseInsensitive))
            matches.push_back(&c);
    if (matches.size() == 1)
        choice.card = *matches.front();
    else if (matches.empty())
        choice.error = QStringLiteral("No device's name holds '%1'.").arg(text);
    else
        choice.error = QStringLiteral("'%1' is in the names of %2 devices; give the index or "
                                      "the PCI address of one.")
                           .arg(text)
                           .arg(matches.size());
    return choice;
}

QString Table(const std::vector<Card>& cards) {
    const std::optional<int> chosen = DefaultCard(cards);
    QStringList lines;
    for (const Card& c : cards) {
        const run::DeviceInfo info = c.Info();
        // Memory is shown in units of 2^30 bytes with one decimal, so 8589934592 reads "8.0 GiB".
        QStringList facts{c.pci.isEmpty() ? QStringLiteral("no PCI address") : c.pci,
                          info.driver.isEmpty() ? QStringLiteral("driver unknown") : info.driver,
                          c.memoryBytes ? QStringLiteral("%1 GiB").arg(
                                              double(c.memoryBytes) / (1u << 30), 0, 'f', 1)
                                        : QStringLiteral("no memory of its own"),
                          c.type};
        if (c.software)
            facts << QStringLiteral("software");
        if (c.drivesScreen)
            facts << QStringLiteral("drives a screen");
        const QStringList uses = c.Instruments();
        // Name and default mark go into one arg call, so a "%3" inside a card's name is left as
        // text and not filled in.
        lines << QStringLiteral("%1  %2%3")
                     .arg(c.index)
                     .arg(c.name, chosen == c.index ? QStringLiteral("  (default)") : QString())
              << QStringLiteral("   %1").arg(facts.join(QStringLiteral(", ")))
              << QStringLiteral("   used by: %1")
                     .arg(uses.isEmpty() ? QStringLiteral("nothing here")
                                         : uses.join(QStringLiteral(", ")));
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

} // namespace devices
