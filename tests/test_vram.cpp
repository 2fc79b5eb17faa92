// The VRAM test's CPU side: the pattern it writes and the way it records what
// read back wrong. No device needed.
#include "vram/ErrorTally.h"
#include "vram/Pattern.h"

#include <QJsonArray>
#include <QTest>
#include <algorithm>
#include <bit>
#include <vector>

using namespace vram;

namespace {

// Words just below and above a multiple of 2^32, so that both halves of a
// word's index reach the pattern.
constexpr std::uint64_t kFirstWord = (std::uint64_t{1} << 32) - 256;
constexpr std::size_t kWords = 512;

std::vector<std::uint32_t> written(std::uint64_t pass) {
    std::vector<std::uint32_t> memory(kWords);
    for (std::size_t i = 0; i < kWords; ++i)
        memory[i] = PatternWord(kFirstWord + i, pass);
    return memory;
}

} // namespace

class TestVram : public QObject {
    Q_OBJECT

private slots:
    void cleanMemoryHasNoErrors();
    void stuckBit_data();
    void stuckBit();
    void badWord_data();
    void badWord();
    void patternChangesEveryPassAndPlace_data();
    void patternChangesEveryPassAndPlace();
    void keptListIsCappedAndCounted();
    void keptListInAddressOrder();
};

void TestVram::cleanMemoryHasNoErrors() {
    for (std::uint64_t pass : {0, 1, 2, 3, 1000}) {
        ErrorTally tally;
        CheckWords(written(pass), kFirstWord, pass, tally, 1.0);
        QCOMPARE(tally.Errors(), 0u);
        QVERIFY(!tally.FirstErrorSeconds());
    }
}

// A bit stuck at 0 or 1 in every word: within any pair of passes every word
// has that bit wrong exactly once, and no other bit is counted.
void TestVram::stuckBit_data() {
    QTest::addColumn<int>("bit");
    QTest::addColumn<int>("stuck");
    QTest::addColumn<quint64>("pass");
    for (int bit = 0; bit < 32; ++bit)
        for (int stuck : {0, 1})
            QTest::addRow("bit %d stuck at %d", bit, stuck) << bit << stuck << quint64(6);
    QTest::addRow("bit 31 stuck at 1, later pair") << 31 << 1 << quint64(1000);
}

void TestVram::stuckBit() {
    QFETCH(int, bit);
    QFETCH(int, stuck);
    QFETCH(quint64, pass);
    ErrorTally tally;
    std::uint64_t errorsInFirst = 0;
    for (std::uint64_t p : {pass, pass + 1}) {
        std::vector<std::uint32_t> memory = written(p);
        for (std::uint32_t& w : memory)
            w = stuck ? (w | (1u << bit)) : (w & ~(1u << bit));
        CheckWords(memory, kFirstWord, p, tally, static_cast<double>(p));
        if (p == pass)
            errorsInFirst = tally.Errors();
    }
    QCOMPARE(tally.Errors(), quint64(kWords));
    // Each pass of the pair finds some of them, so one pass alone already fails.
    QVERIFY(errorsInFirst > 0 && errorsInFirst < kWords);
    for (int b = 0; b < 32; ++b)
        QCOMPARE(tally.ByBit()[b], b == bit ? quint64(kWords) : quint64(0));
    QCOMPARE(*tally.FirstErrorSeconds(), static_cast<double>(pass));
    for (const BadWord& w : tally.Kept())
        QCOMPARE(w.actual ^ w.expected, 1u << bit);
}

// One word wrong: flipped bits, another word's value written in its place
// (an address fault), and the word the pass before left there.
void TestVram::badWord_data() {
    QTest::addColumn<int>("word");
    QTest::addColumn<int>("valueOfWord"); // -1: the word's own value
    QTest::addColumn<int>("valueOfPass"); // relative to the checked pass
    QTest::addColumn<quint32>("flip");
    QTest::addColumn<quint64>("bitsCounted");
    QTest::addRow("bits 0 and 16 flipped") << 3 << -1 << 0 << 0x00010001u << quint64(2);
    QTest::addRow("whole word flipped") << 300 << -1 << 0 << 0xffffffffu << quint64(32);
    QTest::addRow("last word, bit 31") << int(kWords - 1) << -1 << 0 << 0x80000000u << quint64(1);
    QTest::addRow("neighbour's word in its place") << 255 << 256 << 0 << 0u << quint64(0);
    QTest::addRow("far word in its place") << 10 << 500 << 0 << 0u << quint64(0);
    QTest::addRow("left from the pass before") << 42 << -1 << -1 << 0u << quint64(0);
    QTest::addRow("left from two passes before") << 43 << -1 << -2 << 0u << quint64(0);
}

void TestVram::badWord() {
    QFETCH(int, word);
    QFETCH(int, valueOfWord);
    QFETCH(int, valueOfPass);
    QFETCH(quint32, flip);
    QFETCH(quint64, bitsCounted);
    constexpr std::uint64_t kPass = 9;
    std::vector<std::uint32_t> memory = written(kPass);
    const std::uint64_t source = kFirstWord + (valueOfWord < 0 ? word : valueOfWord);
    memory[word] = PatternWord(source, kPass + valueOfPass) ^ flip;
    const std::uint32_t expected = PatternWord(kFirstWord + word, kPass);
    ErrorTally tally;
    CheckWords(memory, kFirstWord, kPass, tally, 2.5);

    QCOMPARE(tally.Errors(), 1u);
    QCOMPARE(tally.NotListed(), 0u);
    QCOMPARE(tally.Kept().size(), std::size_t(1));
    const BadWord w = tally.Kept().front();
    QCOMPARE(w.address, (kFirstWord + word) * 4);
    QCOMPARE(w.expected, expected);
    QCOMPARE(w.actual, memory[word]);
    QCOMPARE(w.pass, kPass);
    QCOMPARE(*tally.FirstErrorSeconds(), 2.5);
    std::uint64_t counted = 0;
    for (int b = 0; b < 32; ++b) {
        QCOMPARE(tally.ByBit()[b], quint64(((expected ^ memory[word]) >> b) & 1));
        counted += tally.ByBit()[b];
    }
    if (bitsCounted != 0)
        QCOMPARE(counted, bitsCounted);
    QVERIFY(counted > 0);
}

// Guards against a pattern that repeats: a word left in place from another
// pass, or written to another place, must read back wrong. Each row is a run
// of words and of passes; the words start below a multiple of 2^32 where
// they can, so that both halves of a word's index reach the pattern.
void TestVram::patternChangesEveryPassAndPlace_data() {
    QTest::addColumn<quint64>("firstWord");
    QTest::addColumn<int>("words");
    QTest::addColumn<quint64>("firstPass");
    QTest::addColumn<int>("passes");
    constexpr quint64 k2to32 = quint64(1) << 32;
    QTest::addRow("around 2^32, 64 passes")
        << quint64(kFirstWord) << int(kWords) << quint64(0) << 64;
    QTest::addRow("start of memory") << quint64(0) << 4096 << quint64(0) << 8;
    QTest::addRow("across 2^32") << k2to32 - 2048 << 4096 << quint64(0) << 8;
    QTest::addRow("across 2^33") << 2 * k2to32 - 2048 << 4096 << quint64(2) << 8;
    QTest::addRow("across 3 * 2^32") << 3 * k2to32 - 2048 << 4096 << quint64(4) << 8;
    QTest::addRow("below 2^32, late passes") << k2to32 - 4096 << 4096 << quint64(999) << 8;
    QTest::addRow("odd start, odd first pass") << quint64(12345) << 4093 << quint64(7) << 8;
}

void TestVram::patternChangesEveryPassAndPlace() {
    QFETCH(quint64, firstWord);
    QFETCH(int, words);
    QFETCH(quint64, firstPass);
    QFETCH(int, passes);
    const std::uint64_t end = firstWord + std::uint64_t(words);
    for (std::uint64_t pass = firstPass; pass < firstPass + std::uint64_t(passes); ++pass) {
        // The odd pass of a pair writes every bit the other way.
        const std::uint64_t even = pass & ~std::uint64_t{1};
        for (std::uint64_t w = firstWord; w < end; ++w)
            QCOMPARE(PatternWord(w, even + 1), ~PatternWord(w, even));
        // Left from two passes before, or a neighbour's: wrong. Across a
        // multiple of 2^32 the neighbour's word is told apart by the seed.
        int same = 0;
        for (std::uint64_t w = firstWord; w < end; ++w)
            same += PatternWord(w, pass) == PatternWord(w, pass + 2) ||
                    PatternWord(w, pass) == PatternWord(w + 1, pass);
        QCOMPARE(same, 0);
        // An address line stuck or shorted: the word of an index that differs
        // in one of its low 32 bits lands in its place. Within the same 2^32
        // words no two places hold the same value in a pass.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> values; // (high half, word)
        for (std::uint64_t w = firstWord; w < end; ++w) {
            const std::uint32_t value = PatternWord(w, pass);
            for (int bit = 0; bit < 32; ++bit)
                if (PatternWord(w ^ (std::uint64_t{1} << bit), pass) == value)
                    QFAIL(qPrintable(QStringLiteral("pass %1: words 0x%2 and 0x%3 both hold 0x%4")
                                         .arg(pass)
                                         .arg(w, 0, 16)
                                         .arg(w ^ (std::uint64_t{1} << bit), 0, 16)
                                         .arg(value, 0, 16)));
            values.emplace_back(static_cast<std::uint32_t>(w >> 32), value);
        }
        std::sort(values.begin(), values.end());
        QVERIFY2(std::adjacent_find(values.begin(), values.end()) == values.end(),
                 qPrintable(QStringLiteral("pass %1: two places hold the same word").arg(pass)));
    }
}

// However much is wrong, the report holds at most kKept words; the rest are
// counted.
void TestVram::keptListIsCappedAndCounted() {
    ErrorTally tally;
    const std::size_t words = ErrorTally::kKept + 700;
    std::vector<std::uint32_t> memory(words);
    for (std::size_t i = 0; i < words; ++i)
        memory[i] = ~PatternWord(i, 4);
    CheckWords(memory, 0, 4, tally, 1);
    CheckWords(memory, 0, 4, tally, 2);
    QCOMPARE(tally.Errors(), quint64(2 * words));
    QCOMPARE(tally.Kept().size(), ErrorTally::kKept);
    QCOMPARE(tally.NotListed(), quint64(2 * words - ErrorTally::kKept));
    for (int b = 0; b < 32; ++b)
        QCOMPARE(tally.ByBit()[b], quint64(2 * words));
    QCOMPARE(*tally.FirstErrorSeconds(), 1.0);
    const QJsonObject json = tally.ToJson();
    QCOMPARE(json[QStringLiteral("error_list")].toArray().size(), qsizetype(ErrorTally::kKept));
    QCOMPARE(json[QStringLiteral("errors_not_listed")].toDouble(),
             double(2 * words - ErrorTally::kKept));
    QCOMPARE(json[QStringLiteral("errors_by_bit")].toArray().size(), qsizetype(32));
}

// The device finds a pass's errors in any order; the list is by address.
void TestVram::keptListInAddressOrder() {
    ErrorTally tally;
    std::array<std::uint64_t, 32> bits{};
    bits[0] = 3;
    tally.AddPass(3, bits, {{0x300, 1, 0, 5}, {0x100, 1, 0, 5}, {0x200, 1, 0, 5}}, 4.0);
    QCOMPARE(tally.Kept().size(), std::size_t(3));
    QCOMPARE(tally.Kept()[0].address, 0x100u);
    QCOMPARE(tally.Kept()[1].address, 0x200u);
    QCOMPARE(tally.Kept()[2].address, 0x300u);
    const QStringList table = tally.BitTable();
    QCOMPARE(table.size(), 5);
    QVERIFY2(table.last().startsWith(QStringLiteral("   7: 0")), qPrintable(table.last()));
    QVERIFY2(table.last().contains(QStringLiteral(" 0: 3")), qPrintable(table.last()));
}

QTEST_GUILESS_MAIN(TestVram)
#include "test_vram.moc"
