// The VRAM test on a real Vulkan device: Mesa's lavapipe, which runs on the
// CPU, with seams that refuse memory or make the device stop responding.
#include "vram/Pattern.h"
#include "vram/SelfTest.h"
#include "vram/VramTest.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTest>
#include <algorithm>
#include <array>

using namespace vram;

namespace {

constexpr quint64 kMiB = 1024 * 1024;
// A pass's dispatch on lavapipe: at most 1024 groups of 256 invocations, each
// walking the chunk a quad at a time with a stride of the whole dispatch
// (VulkanState.h).
constexpr std::int64_t kStrideQuads = 1024 * 256;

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

// Memory that fails as real memory does, made on the device between the
// write of each pass and its check: a bit stuck at 1 or at 0, a word that
// holds another's value, a word that reads back as its complement.
enum class Defect { StuckAtOne, StuckAtZero, Misplaced, Complement };

class Defective : public VramTest {
public:
    Defective(VramSettings s, VramLimits l, Defect defect, qint64 word, std::uint32_t bit)
        : VramTest(std::move(s), l), defect_(defect), word_(word), bit_(bit) {}
    // The word's index in the tested memory, once the memory is known.
    std::uint64_t Word() const {
        return word_ >= 0 ? std::uint64_t(word_) : TestedWords() - std::uint64_t(-word_);
    }

protected:
    void BeforeCheck(VkCommandBuffer cb, std::uint64_t pass) override {
        const std::uint64_t word = Word();
        const std::uint32_t written = PatternWord(word, pass - 1);
        std::uint32_t value = written;
        switch (defect_) {
        case Defect::StuckAtOne:
            value = written | bit_;
            break;
        case Defect::StuckAtZero:
            value = written & ~bit_;
            break;
        case Defect::Misplaced:
            value = PatternWord(word - 1, pass - 1);
            break;
        case Defect::Complement:
            value = ~written;
            break;
        }
        OverwriteWord(cb, word, value);
    }

private:
    Defect defect_;
    qint64 word_;
    std::uint32_t bit_;
};

// Several words spoiled at once between each write and its check, each by
// flipping its own bits, so that faults share a quad, a block of the shader
// and an invocation, or land in a block the chunk's end cuts short.
struct Spoil {
    std::int64_t word; // negative: from the end, -1 the last
    std::uint32_t flip;
};

class Spoiling : public VramTest {
public:
    Spoiling(VramSettings s, VramLimits l, QList<Spoil> spoils)
        : VramTest(std::move(s), l), spoils_(std::move(spoils)) {}
    std::uint64_t Word(const Spoil& s) const {
        return s.word >= 0 ? std::uint64_t(s.word) : TestedWords() - std::uint64_t(-s.word);
    }

protected:
    void BeforeCheck(VkCommandBuffer cb, std::uint64_t pass) override {
        for (const Spoil& s : spoils_)
            OverwriteWord(cb, Word(s), PatternWord(Word(s), pass - 1) ^ s.flip);
    }

private:
    QList<Spoil> spoils_;
};

// A card whose check misses a word the host sees, or sees one the host's
// copy does not hold: the host's copy of the slice is spoiled (or a word
// spoiled for the card alone) after it was taken.
class Disagreeing : public VramTest {
public:
    Disagreeing(VramSettings s, VramLimits l, bool spoilHostCopy, bool spoilMemory)
        : VramTest(std::move(s), l), spoilHostCopy_(spoilHostCopy), spoilMemory_(spoilMemory) {}

protected:
    void AfterSliceCopy(VkCommandBuffer cb, std::uint64_t pass, std::uint64_t firstWord,
                        std::uint64_t words) override {
        if (pass != 1 || words < 8)
            return;
        if (spoilHostCopy_)
            SpoilSliceWord(cb, 3, ~PatternWord(firstWord + 3, pass - 1));
        if (spoilMemory_)
            OverwriteWord(cb, firstWord + 5, ~PatternWord(firstWord + 5, pass - 1));
    }

private:
    bool spoilHostCopy_, spoilMemory_;
};

} // namespace

Q_DECLARE_METATYPE(Defect)
Q_DECLARE_METATYPE(QList<Spoil>)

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
    void defectsFoundByTheShader_data();
    void defectsFoundByTheShader();
    void onePassIsNoConclusion();
    void everyWrongWordListedOnce_data();
    void everyWrongWordListedOnce();
    void hostCrossCheck_data();
    void hostCrossCheck();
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
    // Three waits for the copy, one for the fill, then one a pass. A run that
    // checked the pattern but not its complement is no conclusion.
    QTest::newRow("lost at the second pass") << 5 << int(VK_ERROR_DEVICE_LOST) << false;
    QTest::newRow("lost at the third pass") << 6 << int(VK_ERROR_DEVICE_LOST) << true;
    QTest::newRow("fence never signals at the fill") << 3 << int(VK_TIMEOUT) << false;
    QTest::newRow("fence never signals at the second pass") << 5 << int(VK_TIMEOUT) << false;
    QTest::newRow("fence never signals at the third pass") << 6 << int(VK_TIMEOUT) << true;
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


// Guards against a verdict from half the patterns and against a check that
// only a CPU twin of the shader ever proved: the shader itself, on lavapipe,
// finds each defect at its word in a run of a pattern and its complement,
// in a memory whose last chunk is uneven too.
void TestVramRun::defectsFoundByTheShader_data() {
    QTest::addColumn<Defect>("defect");
    QTest::addColumn<qint64>("word"); // negative: from the end, -1 the last
    QTest::addColumn<quint32>("bit");
    QTest::addColumn<quint64>("extraBytes"); // beyond 16 MiB, in chunks of 4 MiB
    QTest::addColumn<quint64>("errors");     // over the two passes
    QTest::newRow("bit 7 stuck at 1") << Defect::StuckAtOne << qint64(1000) << 0x80u
                                      << quint64(0) << quint64(1);
    QTest::newRow("bit 31 stuck at 0") << Defect::StuckAtZero << qint64(5) << 0x80000000u
                                       << quint64(0) << quint64(1);
    QTest::newRow("a misplaced word") << Defect::Misplaced << qint64(1 << 20) << 0u << quint64(0)
                                      << quint64(2);
    QTest::newRow("last word of an uneven last chunk")
        << Defect::Complement << qint64(-1) << 0u << quint64(48) << quint64(2);
    QTest::newRow("bit 0 stuck at 1 in an uneven last chunk")
        << Defect::StuckAtOne << qint64(-2) << 1u << quint64(48) << quint64(1);
}

void TestVramRun::defectsFoundByTheShader() {
    QFETCH(Defect, defect);
    QFETCH(qint64, word);
    QFETCH(quint32, bit);
    QFETCH(quint64, extraBytes);
    QFETCH(quint64, errors);
    VramSettings settings = onSoftware(16);
    *settings.bytes += extraBytes;
    VramLimits limits;
    limits.passes = VramTest::kPassesToConclude;
    limits.chunkBytes = 4 * kMiB;
    Defective test(settings, limits, defect, word, bit);
    Context ctx;
    test.Run(ctx);
    QVERIFY2(!test.Fault(), qPrintable(test.Fault().value_or(QString())));
    QVERIFY(test.Concluded());
    QCOMPARE(test.Taken().taken, 16 * kMiB + extraBytes);
    QCOMPARE(test.Errors(), errors);
    const std::uint64_t at = test.Word();
    for (const BadWord& w : test.Tally().Kept()) {
        QCOMPARE(w.address, at * 4);
        QCOMPARE(w.expected, PatternWord(at, w.pass - 1));
        switch (defect) {
        case Defect::StuckAtOne:
        case Defect::StuckAtZero:
            QCOMPARE(w.expected ^ w.actual, bit);
            break;
        case Defect::Misplaced:
            QCOMPARE(w.actual, PatternWord(at - 1, w.pass - 1));
            break;
        case Defect::Complement:
            QCOMPARE(w.actual, ~w.expected);
            break;
        }
    }
    QCOMPARE(quint64(test.Tally().Kept().size()), errors);
    // The host checked a slice after each pass, the first at the very end of
    // the memory, and agreed with the card on it.
    const VramTest::HostCheck& host = test.HostChecked();
    QCOMPARE(host.slices, std::uint64_t(2));
    QVERIFY(host.lastChunkSlices >= 1);
    QCOMPARE(host.disagreements, std::uint64_t(0));
}

// One checked pass has seen every bit at only one of its values: the run
// may not conclude, even with no error.
void TestVramRun::onePassIsNoConclusion() {
    VramLimits limits;
    limits.passes = 1;
    VramTest test(onSoftware(8), limits);
    Context ctx;
    test.Run(ctx);
    QVERIFY(!test.Fault());
    QCOMPARE(test.Passes(), 1u);
    QCOMPARE(test.Errors(), 0u);
    QVERIFY(!test.Concluded());
    QVERIFY(test.Summary().contains(
        QStringLiteral("The pattern and its complement were not both checked: no conclusion.")));
}

// Guards against a check that loses, repeats or mixes up wrong words where
// several share an invocation, a block or a quad, and against quads skipped
// or checked twice where a chunk is no whole number of blocks: each wrong
// word is listed once, as it was read, and the per-bit counts are those of
// the listed words. The shader's blocks are quads q, q + stride, q + 2
// stride and q + 3 stride; the memory is one chunk of 6 strides and 4096
// quads (chunks are whole multiples of 64 KiB), so every invocation has a
// whole block and then a block the chunk's end cuts short: to three quads in
// the first 4096 invocations, to two in the others.
void TestVramRun::everyWrongWordListedOnce_data() {
    QTest::addColumn<QList<Spoil>>("spoils");
    constexpr std::int64_t S = kStrideQuads * 4; // words in a stride
    QTest::newRow("nothing wrong") << QList<Spoil>{};
    QTest::newRow("words of one invocation, of one block, of one quad")
        << QList<Spoil>{{0, 0x1u},                      // the chunk's first word
                        {1, 0x80000000u},               // its neighbour in the same quad
                        {3, 0x00ff0000u},               // the same quad's last word
                        {4, 0x00010000u},               // the next quad: the next invocation
                        {S + 3, 0xffu},                 // the second quad of the first block
                        {3 * S + 2, 0x5u},              // its last quad
                        {4 * S, 0xffffffffu},           // the cut block's first quad
                        {5 * S + 1, 0x100u},            // and its second
                        {4 * S + 4, 0x2u},              // the next invocation's cut block
                        {4 * S + 4 * 5000 + 2, 0x800u}, // a block cut to two quads
                        {5 * S + 4 * 5000 + 3, 0x3u},   // and its last
                        {-1, 0x40000000u}}; // the chunk's last word, a cut block's third quad
}

void TestVramRun::everyWrongWordListedOnce() {
    QFETCH(QList<Spoil>, spoils);
    VramSettings settings = onSoftware(0);
    settings.bytes = (6 * kStrideQuads + 4096) * 16;
    VramLimits limits;
    limits.passes = VramTest::kPassesToConclude;
    limits.chunkBytes = *settings.bytes;
    Spoiling test(settings, limits, spoils);
    Context ctx;
    test.Run(ctx);
    QVERIFY2(!test.Fault(), qPrintable(test.Fault().value_or(QString())));
    QCOMPARE(test.Taken().chunks, 1);
    QCOMPARE(test.Taken().taken, *settings.bytes);
    QCOMPARE(test.Passes(), VramTest::kPassesToConclude);
    const std::uint64_t passes = test.Passes();
    QCOMPARE(test.Errors(), passes * std::uint64_t(spoils.size()));
    QCOMPARE(test.Tally().NotListed(), std::uint64_t(0));

    // Each spoiled word once a pass, with what the pass read: the pattern
    // with its bits flipped.
    QMap<std::pair<std::uint64_t, std::uint64_t>, int> seen; // (word, pass)
    std::array<std::uint64_t, 32> byBit{};
    for (const BadWord& w : test.Tally().Kept()) {
        QCOMPARE(w.address % 4, std::uint64_t(0));
        const std::uint64_t word = w.address / 4;
        ++seen[{word, w.pass}];
        QCOMPARE(w.expected, PatternWord(word, w.pass - 1));
        const auto spoil = std::find_if(spoils.begin(), spoils.end(),
                                        [&](const Spoil& s) { return test.Word(s) == word; });
        QVERIFY2(spoil != spoils.end(), qPrintable(QString::number(word)));
        QCOMPARE(w.actual, w.expected ^ spoil->flip);
        for (int b = 0; b < 32; ++b)
            byBit[b] += (w.expected ^ w.actual) >> b & 1;
    }
    for (const Spoil& s : spoils)
        for (std::uint64_t pass = 1; pass <= passes; ++pass)
            QCOMPARE(seen.value({test.Word(s), pass}), 1);
    QCOMPARE(test.Tally().ByBit(), byBit);
    // The host checked the chunk's end itself and agreed.
    QCOMPARE(test.HostChecked().disagreements, std::uint64_t(0));
    QVERIFY(test.HostChecked().lastChunkSlices >= 1);
}

// Guards against trusting the card's own verdict: after each pass the host
// reads a slice back and checks it itself. A word wrong only in the host's
// copy (one the card's check missed) is a finding; a word wrong for both is
// an error they agree on.
void TestVramRun::hostCrossCheck_data() {
    QTest::addColumn<bool>("spoilHostCopy");
    QTest::addColumn<bool>("spoilMemory");
    QTest::addColumn<quint64>("errors");
    QTest::addColumn<quint64>("disagreements");
    QTest::newRow("a word the card did not count") << true << false << quint64(0) << quint64(1);
    QTest::newRow("a word only the card saw") << false << true << quint64(1) << quint64(1);
    QTest::newRow("nothing wrong") << false << false << quint64(0) << quint64(0);
}

void TestVramRun::hostCrossCheck() {
    QFETCH(bool, spoilHostCopy);
    QFETCH(bool, spoilMemory);
    QFETCH(quint64, errors);
    QFETCH(quint64, disagreements);
    VramLimits limits;
    limits.passes = 4;
    limits.chunkBytes = 4 * kMiB;
    Disagreeing test(onSoftware(12), limits, spoilHostCopy, spoilMemory);
    Context ctx;
    test.Run(ctx);
    QCOMPARE(test.Errors(), errors);
    const VramTest::HostCheck& host = test.HostChecked();
    QCOMPARE(host.slices, std::uint64_t(4));
    QCOMPARE(host.bytes, 4 * kMiB);
    QCOMPARE(host.disagreements, disagreements);
    QCOMPARE(bool(test.Fault()), disagreements > 0);
    if (test.Fault())
        QVERIFY2(test.Fault()->startsWith(
                     QStringLiteral("The card's check disagreed with the host's at pass 1: in "
                                    "the 1048576 bytes at 0x")),
                 qPrintable(*test.Fault()));
    const QJsonObject check =
        test.Section()[QStringLiteral("vram")].toObject()[QStringLiteral("host_check")].toObject();
    QCOMPARE(check[QStringLiteral("slices")].toDouble(), 4.0);
    QCOMPARE(check[QStringLiteral("disagreements")].toDouble(), double(disagreements));
}

QTEST_GUILESS_MAIN(TestVramRun)
#include "test_vram_run.moc"
