// The VRAM test on a real Vulkan device: Mesa's lavapipe, which runs on the
// CPU, with seams that refuse memory or make the device stop responding.
#include "vram/SelfTest.h"
#include "vram/VramTest.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTest>

using namespace vram;

namespace {

constexpr quint64 kMiB = 1024 * 1024;

// The runner's side, recorded.
class Context : public run::RunContext {
public:
    Context() { clock_.start(); }
    // Ask to stop at the n-th stop check (never when 0).
    int stopAt = 0;
    int stopChecks = 0;
    QStringList lines, progress;
    int checkpoints = 0;

    bool StopRequested() override { return stopAt > 0 && ++stopChecks >= stopAt; }
    double Elapsed() const override { return clock_.nsecsElapsed() / 1e9; }
    void Progress(const QString& where) override { progress << where; }
    void Line(const QString& text) override { lines << text; }
    void Checkpoint() override { ++checkpoints; }

private:
    QElapsedTimer clock_;
};

// The index of the software device, which the suite tests on.
int softwareDevice() {
    const DeviceList list = ListDevices();
    for (const DeviceEntry& d : list.devices)
        if (d.type == QLatin1String("CPU"))
            return d.index;
    return -1;
}

VramSettings onSoftware(std::uint64_t mib) {
    VramSettings s;
    s.device = softwareDevice();
    s.allowSoftware = true;
    s.bytes = mib * kMiB;
    return s;
}

// A driver that gives only so many chunks.
class Refusing : public VramTest {
public:
    Refusing(VramSettings s, VramLimits l, int chunksGiven)
        : VramTest(std::move(s), l), given_(chunksGiven) {}

protected:
    VkResult AllocateChunk(const VkMemoryAllocateInfo& info, VkDeviceMemory* memory) override {
        if (asked_++ >= given_)
            return VK_ERROR_OUT_OF_DEVICE_MEMORY;
        return VramTest::AllocateChunk(info, memory);
    }

private:
    int given_, asked_ = 0;
};

// A device that answers for a while, then is lost or never signals again.
class Failing : public VramTest {
public:
    Failing(VramSettings s, VramLimits l, int answeredWaits, VkResult then)
        : VramTest(std::move(s), l), answered_(answeredWaits), then_(then) {}
    int waits = 0;

protected:
    VkResult WaitSlice(VkFence fence, std::uint64_t ns) override {
        const VkResult r = VramTest::WaitSlice(fence, ns);
        if (r == VK_SUCCESS && waits++ >= answered_)
            return then_;
        return r;
    }

private:
    int answered_;
    VkResult then_;
};

} // namespace

class TestVramRun : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void listsDevices();
    void cleanRun();
    void refusesSoftwareDevice();
    void noSuchDevice();
    void stopsWhenAsked();
    void deviceStopsResponding_data();
    void deviceStopsResponding();
    void refusedMemoryIsNoFailure_data();
    void refusedMemoryIsNoFailure();
    void targetBytes_data();
    void targetBytes();
    void selfTestFindsInjectedWords();
};

void TestVramRun::initTestCase() {
    QVERIFY2(softwareDevice() >= 0, "Mesa's lavapipe (mesa-vulkan-drivers) is needed");
}

void TestVramRun::listsDevices() {
    const DeviceList list = ListDevices();
    QVERIFY2(list.error.isEmpty(), qPrintable(list.error));
    int defaults = 0;
    for (const DeviceEntry& d : list.devices) {
        defaults += d.isDefault;
        QVERIFY(!d.name.isEmpty());
        QVERIFY(d.deviceLocalBytes > 0);
    }
    QCOMPARE(defaults, 1);
    const QString table = DeviceTable(list);
    QVERIFY2(table.contains(QRegularExpression(
                 QStringLiteral("\\n%1 +llvmpipe.* CPU +[0-9.]+ GiB").arg(softwareDevice()))),
             qPrintable(table));
}

void TestVramRun::cleanRun() {
    VramLimits limits;
    limits.passes = 4;
    limits.chunkBytes = 8 * kMiB;
    VramTest test(onSoftware(24), limits);
    QVERIFY(!test.Refusal());
    Context ctx;
    test.Run(ctx);
    QVERIFY2(!test.Fault(), qPrintable(test.Fault().value_or(QString())));
    QCOMPARE(test.Errors(), 0u);
    QVERIFY(test.Concluded());
    QCOMPARE(test.Passes(), 4u);
    QCOMPARE(ctx.lines.value(0),
             QStringLiteral("Testing 24 MiB of %1 in 3 chunks.").arg(test.Device()->name));
    QVERIFY(ctx.progress.last().startsWith(
        QStringLiteral("VRAM 24 MiB \u00b7 pass 4 \u00b7 0 errors")));
    QVERIFY(ctx.checkpoints >= 4);

    const QJsonObject vram = test.Section()[QStringLiteral("vram")].toObject();
    QCOMPARE(vram[QStringLiteral("device")].toString(), test.Device()->name);
    QCOMPARE(vram[QStringLiteral("type")].toString(), QStringLiteral("cpu"));
    QCOMPARE(vram[QStringLiteral("software")].toBool(), true);
    QCOMPARE(vram[QStringLiteral("bytes_tested")].toDouble(), 24.0 * kMiB);
    QCOMPARE(vram[QStringLiteral("passes")].toDouble(), 4.0);
    QCOMPARE(vram[QStringLiteral("bytes_read")].toDouble(), 4 * 24.0 * kMiB);
    QCOMPARE(vram[QStringLiteral("bytes_written")].toDouble(), 5 * 24.0 * kMiB);
    QCOMPARE(vram[QStringLiteral("errors")].toDouble(), 0.0);
    QVERIFY(vram[QStringLiteral("first_error_seconds")].isNull());
    QCOMPARE(vram[QStringLiteral("errors_by_bit")].toArray().size(), qsizetype(32));
    QVERIFY(vram[QStringLiteral("error_list")].toArray().isEmpty());
    const QJsonObject rates = vram[QStringLiteral("rates")].toObject();
    QVERIFY(rates[QStringLiteral("checked_bytes_per_second")].toDouble() > 0);
    QVERIFY(rates[QStringLiteral("copy_bytes_per_second")].toDouble() > 0);
    QVERIFY(test.Summary().join(QLatin1Char('\n')).contains(QStringLiteral("Errors by bit:")));
}

void TestVramRun::refusesSoftwareDevice() {
    VramSettings settings = onSoftware(8);
    settings.allowSoftware = false;
    VramTest test(settings);
    QVERIFY(test.Device());
    QVERIFY(test.Device()->software);
    const std::optional<QString> refusal = test.Refusal();
    QVERIFY(refusal);
    QVERIFY2(refusal->startsWith(test.Device()->name + QStringLiteral(" is a software device")),
             qPrintable(*refusal));
    QVERIFY(refusal->contains(QStringLiteral("--allow-software")));
}

void TestVramRun::noSuchDevice() {
    VramSettings settings = onSoftware(8);
    settings.device = 99;
    VramTest test(settings);
    QCOMPARE(test.Refusal().value_or(QString()),
             QStringLiteral("There is no Vulkan device 99 ('quorrel --list-devices' lists them)."));
}

// A stop request ends the run at its next pass, keeping what was checked.
void TestVramRun::stopsWhenAsked() {
    VramLimits limits;
    limits.passes = 1000;
    VramTest test(onSoftware(8), limits);
    Context ctx;
    ctx.stopAt = 6;
    test.Run(ctx);
    QVERIFY(!test.Fault());
    QVERIFY(test.Passes() < 1000u);
    QCOMPARE(test.Errors(), 0u);
}

// A lost device, or one whose fence never signals, ends the run with the
// finding and the time; the run does not hang.
void TestVramRun::deviceStopsResponding_data() {
    QTest::addColumn<int>("answered");
    QTest::addColumn<int>("then");
    QTest::addColumn<bool>("concluded");
    QTest::newRow("lost during the copy") << 0 << int(VK_ERROR_DEVICE_LOST) << false;
    QTest::newRow("lost at the third pass") << 5 << int(VK_ERROR_DEVICE_LOST) << true;
    QTest::newRow("fence never signals at the fill") << 3 << int(VK_TIMEOUT) << false;
    QTest::newRow("fence never signals at the second pass") << 5 << int(VK_TIMEOUT) << true;
}

void TestVramRun::deviceStopsResponding() {
    QFETCH(int, answered);
    QFETCH(int, then);
    QFETCH(bool, concluded);
    VramLimits limits;
    limits.passes = 50;
    limits.deadlineSeconds = 0.5;
    Failing test(onSoftware(8), limits, answered, static_cast<VkResult>(then));
    Context ctx;
    test.Run(ctx);
    QVERIFY(test.Fault());
    QVERIFY2(QRegularExpression(QStringLiteral("^The graphics card stopped responding at "
                                               "[0-9]+\\.[0-9] s\\.$"))
                 .match(*test.Fault())
                 .hasMatch(),
             qPrintable(*test.Fault()));
    QCOMPARE(test.Concluded(), concluded);
    QVERIFY(test.Passes() < 50u);
    QCOMPARE(test.Errors(), 0u);
}

// The driver refusing memory ends the allocation, never the run: what was
// given is tested, and the run says so.
void TestVramRun::refusedMemoryIsNoFailure_data() {
    QTest::addColumn<int>("given");
    QTest::addColumn<quint64>("tested");
    QTest::newRow("refused after two chunks") << 2 << quint64(8 * kMiB);
    QTest::newRow("refused at the last chunk") << 5 << quint64(20 * kMiB);
}

void TestVramRun::refusedMemoryIsNoFailure() {
    QFETCH(int, given);
    QFETCH(quint64, tested);
    VramLimits limits;
    limits.passes = 2;
    limits.chunkBytes = 4 * kMiB;
    Refusing test(onSoftware(24), limits, given);
    Context ctx;
    test.Run(ctx);
    QVERIFY(!test.Fault());
    QCOMPARE(test.Errors(), 0u);
    QVERIFY(test.Concluded());
    QCOMPARE(test.Taken().taken, tested);
    QCOMPARE(test.Taken().chunks, given);
    QVERIFY(test.Taken().refused);
    QVERIFY2(ctx.lines.value(0).contains(QStringLiteral("the driver refused more memory; 24 MiB "
                                                        "was the target")),
             qPrintable(ctx.lines.value(0)));
    const QJsonObject vram = test.Section()[QStringLiteral("vram")].toObject();
    QCOMPARE(vram[QStringLiteral("bytes_tested")].toDouble(), double(tested));
    QCOMPARE(vram[QStringLiteral("memory")].toObject()[QStringLiteral("refused")].toBool(), true);
}

void TestVramRun::targetBytes_data() {
    QTest::addColumn<quint64>("heap");
    QTest::addColumn<qint64>("budgetFree"); // -1: no budget from the driver
    QTest::addColumn<qint64>("asked");      // -1: not asked
    QTest::addColumn<quint64>("expected");
    const quint64 G = 1024 * kMiB;
    QTest::newRow("--size wins") << 8 * G << qint64(2 * G) << qint64(256 * kMiB) << 256 * kMiB;
    QTest::newRow("--size beyond the heap") << 2 * G << qint64(-1) << qint64(3 * G) << 2 * G;
    QTest::newRow("budget less a twentieth")
        << 8 * G << qint64(4 * G) << qint64(-1) << (4 * G - 4 * G / 20) / kMiB * kMiB;
    QTest::newRow("no budget: heap less a tenth")
        << 24 * G << qint64(-1) << qint64(-1) << (24 * G - 24 * G / 10) / kMiB * kMiB;
    QTest::newRow("no budget, small heap: at least 512 MiB left")
        << 2 * G << qint64(-1) << qint64(-1) << 2 * G - 512 * kMiB;
    QTest::newRow("no budget, tiny heap: half left")
        << 512 * kMiB << qint64(-1) << qint64(-1) << 256 * kMiB;
    QTest::newRow("budget says nothing is free") << 8 * G << qint64(0) << qint64(-1) << quint64(0);
}

void TestVramRun::targetBytes() {
    QFETCH(quint64, heap);
    QFETCH(qint64, budgetFree);
    QFETCH(qint64, asked);
    QFETCH(quint64, expected);
    MemoryFacts facts;
    facts.heapBytes = heap;
    if (budgetFree >= 0)
        facts.budgetFree = budgetFree;
    QCOMPARE(TargetBytes(facts, asked >= 0 ? std::optional<std::uint64_t>(asked) : std::nullopt),
             expected);
}

void TestVramRun::selfTestFindsInjectedWords() {
    const SelfTestOutcome out = RunSelfTest(25);
    QVERIFY2(out.error.isEmpty(), qPrintable(out.error));
    QCOMPARE(out.found, 25);
    QCOMPARE(out.unexpected, 0);
    QVERIFY(!out.device.isEmpty());
}

QTEST_GUILESS_MAIN(TestVramRun)
#include "test_vram_run.moc"
