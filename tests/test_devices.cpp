// The machine's one device list: joined by PCI address from what EGL, Vulkan,
// the kernel and NVML say, and the choice of the card a run tests.
#include "devices/Cards.h"
#include "devices/Enumerate.h"
#include "platform/Application.h"

#include <QTest>

using devices::Card;

namespace {

// A hybrid laptop with an NVIDIA card beside Intel's, plus the CPU's
// software device, as each interface reports it (in its own order).
devices::Sources laptop() {
    // The interfaces number the devices differently: NVIDIA's card is 1 in Vulkan and 0 in EGL,
    // Intel's 2 and 1, the CPU's 0 and 2. Joining them by position would mix them up.
    devices::Sources s;
    // The sizes are in bytes: 8ull << 30 is 8 GiB. The ull is needed because the shift would
    // overflow an int.
    s.vulkan = {
        {0, "llvmpipe (LLVM 15.0.6, 256 bits)", "CPU", 0, "", false, "llvmpipe", "Mesa 22.3.6"},
        {1, "NVIDIA GeForce RTX 3070 Laptop GPU", "Discrete", 8ull << 30, "0000:01:00.0", true,
         "NVIDIA", "535.54"},
        {2, "Intel(R) UHD Graphics (TGL GT1)", "Integrated", 4ull << 30, "0000:00:02.0", false,
         "Intel open-source Mesa driver", "Mesa 22.3.6"},
    };
    // No PCI address here, but a device node that ends in the kernel's name for the card:
    // /dev/dri/card1 is card1 in the list below, at 0000:01:00.0. The software device has no node.
    s.egl = {{0, "/dev/dri/card1", false, "NVIDIA GeForce RTX 3070 Laptop GPU/PCIe/SSE2",
              "4.6.0 NVIDIA 535.54"},
             {1, "/dev/dri/card0", false, "Mesa Intel(R) UHD Graphics (TGL GT1)",
              "4.6 (Core Profile) Mesa 22.3.6"},
             {2, "", true, "llvmpipe (LLVM 15.0.6, 256 bits)", "4.5 (Core Profile) Mesa 22.3.6"}};
    sensors::DrmCard intel{"card0", "0000:00:02.0", "i915", "8086:9A78", true, true, 0, false};
    sensors::DrmCard nvidia{"card1", "0000:01:00.0", "nvidia", "10DE:2520", false, false, 0, false};
    // A second card of NVIDIA's without Vulkan or EGL here: only the kernel
    // and NVML know it.
    sensors::DrmCard headless{"card2", "0000:02:00.0", "nvidia", "10DE:2204",
                              false,   false,          0,        false};
    s.drm = {intel, nvidia, headless};
    // NVML answers for the two NVIDIA addresses and for no other, so Intel's card must come out
    // without the NVML sensors.
    s.nvmlName = [](const QString& pci) -> std::optional<QString> {
        if (pci == "0000:01:00.0")
            return QStringLiteral("NVIDIA GeForce RTX 3070 Laptop GPU");
        if (pci == "0000:02:00.0")
            return QStringLiteral("NVIDIA GeForce RTX 3090");
        return std::nullopt;
    };
    // Just the card that Vulkan does not know gets its size from here. The other NVIDIA card must
    // keep Vulkan's 8 GiB although this gives 0.
    s.nvmlMemory = [](const QString& pci) -> std::uint64_t {
        return pci == "0000:02:00.0" ? 24ull << 30 : 0;
    };
    return s;
}

// Puts a card on one line, so that a failed comparison shows all its fields at once. The flags
// print as 0 or 1 and the memory in GiB. Each later arg() fills the lowest place left, so their
// order must follow %5 to %8.
QString describe(const Card& c) {
    return QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8")
        .arg(c.name, c.pci, c.type, c.Info().driver)
        .arg(c.software)
        .arg(c.drivesScreen)
        .arg(c.Instruments().join(','))
        .arg(double(c.memoryBytes) / (1u << 30));
}

} // namespace

// The first three tests join made-up sources, so they give the same result on any machine. The
// last one asks the real interfaces and needs Mesa's software device in both EGL and Vulkan.
class DevicesTest : public QObject {
    Q_OBJECT

private slots:
    void joinsEachDeviceOnceByPciAddress() {
        const std::vector<Card> cards = devices::Join(laptop());
        QStringList got;
        for (const Card& c : cards)
            got << describe(c);
        // The whole list is compared, so a device listed twice fails. The cards come in order of
        // their PCI addresses, and the software device, which has none, comes last. The RTX 3090
        // has no Vulkan entry to give its type, hence "unknown".
        QCOMPARE(got,
                 (QStringList{
                     "Intel(R) UHD Graphics (TGL GT1)|0000:00:02.0|integrated|i915, Intel "
                     "open-source Mesa driver Mesa 22.3.6|0|1|GPU test (OpenGL),VRAM test "
                     "(Vulkan)|4",
                     "NVIDIA GeForce RTX 3070 Laptop GPU|0000:01:00.0|discrete|nvidia, NVIDIA "
                     "535.54|0|0|GPU test (OpenGL),VRAM test (Vulkan),sensors (NVML)|8",
                     "NVIDIA GeForce RTX 3090|0000:02:00.0|unknown|nvidia|0|0|sensors (NVML)|24",
                     "llvmpipe (LLVM 15.0.6, 256 bits)||cpu|llvmpipe, Mesa "
                     "22.3.6|1|0|GPU test (OpenGL),VRAM test (Vulkan)|0"}));
        for (std::size_t i = 0; i < cards.size(); ++i)
            QCOMPARE(cards[i].index, int(i));
        // These are each interface's own numbers, not places in the joined list: card 1 is EGL's 0
        // and Vulkan's 1. Comparing optionals lets a missing number fail without being read.
        QCOMPARE(cards[1].egl, std::optional<int>(0));
        QCOMPARE(cards[1].vulkan, std::optional<int>(1));
        QCOMPARE(cards[0].egl, std::optional<int>(1));
        QCOMPARE(cards[3].egl, std::optional<int>(2));
        QCOMPARE(cards[3].vulkan, std::optional<int>(0));
        // The discrete card is the default, though the integrated one drives
        // the screen.
        QCOMPARE(devices::DefaultCard(cards), std::optional<int>(1));
    }

    void choosesByIndexAddressOrName_data() {
        QTest::addColumn<QString>("asked");
        QTest::addColumn<QString>("pci"); // of the card chosen; empty: none
        QTest::addColumn<QString>("error");
        QTest::newRow("default") << ""
                                 << "0000:01:00.0"
                                 << "";
        // An index counts in the joined list: 0 is Intel's card, though Vulkan's own 0 is the
        // software device.
        QTest::newRow("index") << "0"
                               << "0000:00:02.0"
                               << "";
        QTest::newRow("long address") << "0000:02:00.0"
                                      << "0000:02:00.0"
                                      << "";
        // The domain may be left out and is then taken as 0000.
        QTest::newRow("short address") << "01:00.0"
                                       << "0000:01:00.0"
                                       << "";
        QTest::newRow("name fragment, any case") << "uhd graphics"
                                                 << "0000:00:02.0"
                                                 << "";
        // The address is empty because this device has none. The empty error tells the row from
        // those where nothing is chosen.
        QTest::newRow("the software device by name") << "llvmpipe"
                                                     << ""
                                                     << "";
        QTest::newRow("unknown index") << "7"
                                       << ""
                                       << "There is no device 7.";
        // -1 is taken as an index, not as part of a name, which the wording of the error shows.
        QTest::newRow("negative index") << "-1"
                                        << ""
                                        << "There is no device -1.";
        QTest::newRow("unknown address") << "0000:09:00.0"
                                         << ""
                                         << "There is no device at PCI address 0000:09:00.0.";
        QTest::newRow("unknown name") << "radeon"
                                      << ""
                                      << "No device's name holds 'radeon'.";
        QTest::newRow("ambiguous name")
            << "nvidia"
            << ""
            << "'nvidia' is in the names of 2 devices; give the index or the PCI address of one.";
    }
    void choosesByIndexAddressOrName() {
        QFETCH(QString, asked);
        QFETCH(QString, pci);
        QFETCH(QString, error);
        const devices::Choice choice = devices::Choose(devices::Join(laptop()), asked);
        QCOMPARE(choice.error, error);
        // Either a card or an error, never both and never neither.
        QCOMPARE(bool(choice.card), error.isEmpty());
        if (choice.card)
            QCOMPARE(choice.card->pci, pci);
    }

    void defaultPrefersACardToSoftware_data() {
        QTest::addColumn<QStringList>("types"); // Vulkan's, in its order
        QTest::addColumn<int>("chosen");        // index in the joined list
        QTest::newRow("discrete after integrated") << QStringList{"Integrated", "Discrete"} << 1;
        // Vulkan lists the CPU first, but joining puts it after the card, so the integrated card
        // chosen is at 0.
        QTest::newRow("integrated over software") << QStringList{"CPU", "Integrated"} << 0;
        QTest::newRow("software alone") << QStringList{"CPU"} << 0;
    }
    void defaultPrefersACardToSoftware() {
        QFETCH(QStringList, types);
        QFETCH(int, chosen);
        // Vulkan's list alone is filled, so the join has to manage without the other sources.
        devices::Sources s;
        // Device i gets the address 0000:0(i+1):00.0, so the cards keep their order when joined:
        // the second becomes 0000:02:00.0. The CPU gets no address.
        for (int i = 0; i < types.size(); ++i)
            s.vulkan.push_back(
                {i,
                 QStringLiteral("device %1").arg(i),
                 types[i],
                 1u << 30,
                 types[i] == "CPU" ? QString() : QStringLiteral("0000:0%1:00.0").arg(i + 1),
                 false,
                 {},
                 {}});
        QCOMPARE(devices::DefaultCard(devices::Join(s)), std::optional<int>(chosen));
    }

    // This machine: no card, Mesa's software device in EGL and lavapipe in
    // Vulkan, one device, the CPU, that both instruments can use.
    void thisMachineListsItsSoftwareDevice() {
        platform::testing::SetModuleFolder(QString::fromUtf8(QUORREL_APP_DIR));
        const devices::Machine machine = devices::Enumerate();
        QVERIFY2(machine.problems.isEmpty(), qPrintable(machine.problems.join('\n')));
        // Points into machine.cards, so it is valid as long as machine lives. Both numbers are
        // asked for because a failed join would leave two entries with one number each; the
        // pointer would then stay null and the table be printed.
        const Card* software = nullptr;
        for (const Card& c : machine.cards)
            if (c.software && c.egl && c.vulkan)
                software = &c;
        QVERIFY2(software, qPrintable(devices::Table(machine.cards)));
        QVERIFY2(software->name.startsWith("llvmpipe"), qPrintable(software->name));
        QCOMPARE(software->type, QStringLiteral("cpu"));
        QVERIFY(software->pci.isEmpty());
        QVERIFY(software->Info().driver.contains("Mesa"));
        const QString table = devices::Table(machine.cards);
        // The index, two spaces and the name: the command line test of the devices reads the
        // program's list in this form.
        QVERIFY2(table.contains(QStringLiteral("%1  %2").arg(software->index).arg(software->name)),
                 qPrintable(table));
        QVERIFY2(table.contains("software"), qPrintable(table));
        QVERIFY2(table.contains("used by: GPU test (OpenGL), VRAM test (Vulkan)"),
                 qPrintable(table));
    }
};

// No GUI application is made, so these tests run without a display.
QTEST_GUILESS_MAIN(DevicesTest)
#include "test_devices.moc"
