// The self-test's counts: each instrument finds exactly the faults put in.
#include "selftest/SelfTest.h"
#include "tests/TestSupport.h"

// Runs the GPU, display and VRAM instruments on a known number of injected faults and checks that
// they report that number and nothing more. A data function supplies the count, the slot of the
// same name passes it to the instrument, and the returned InstrumentResult is checked in order:
// error, counts, then the text of its line. The last slot builds a result by hand, so the wording
// for missed, extra and failed runs is tested without running an instrument.
class SelfTestTest : public QObject {
    Q_OBJECT

private slots:
    void gpuFindsEveryInjectedPixel_data() {
        QTest::addColumn<int>("injected");
        QTest::newRow("one") << 1;
        QTest::newRow("the self-test's count") << selftest::kInjected;
    }
    void gpuFindsEveryInjectedPixel() {
        QFETCH(int, injected);
        const selftest::InstrumentResult r = selftest::TestGpu(injected);
        // Checked before the counts, so an instrument that could not run fails with its own reason
        // and not with a bare count mismatch.
        QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
        QCOMPARE(r.found, injected);
        QCOMPARE(r.unexpected, 0);
        QVERIFY(r.Exact());
        // One arg() call fills both places marked %1, so for one fault the line reads "1 of 1".
        QCOMPARE(r.Line(), QStringLiteral("GPU: %1 of %1 injected pixels found").arg(injected));
    }

    void displayFindsEveryInjectedPoint_data() {
        QTest::addColumn<int>("injected");
        QTest::newRow("one") << 1;
        QTest::newRow("the self-test's count") << selftest::kInjected;
    }
    void displayFindsEveryInjectedPoint() {
        QFETCH(int, injected);
        const selftest::InstrumentResult r = selftest::TestDisplay(injected);
        QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
        QCOMPARE(r.found, injected);
        // Finding all the faults is not enough: a point reported where none was injected fails
        // here.
        QCOMPARE(r.unexpected, 0);
        QCOMPARE(r.Line(),
                 QStringLiteral("display read-back: %1 of %1 injected points found").arg(injected));
    }

    void vramFindsEveryInjectedWord_data() {
        QTest::addColumn<int>("injected");
        QTest::newRow("one") << 1;
        QTest::newRow("the self-test's count") << selftest::kInjected;
    }
    void vramFindsEveryInjectedWord() {
        QFETCH(int, injected);
        const selftest::InstrumentResult r = selftest::TestVram(injected);
        QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
        QCOMPARE(r.found, injected);
        QCOMPARE(r.unexpected, 0);
        QVERIFY(!r.device.isEmpty());
        QCOMPARE(r.Line(), QStringLiteral("VRAM: %1 of %1 injected words found").arg(injected));
    }

    void linesSayWhatWasMissedOrExtra() {
        selftest::InstrumentResult r{.instrument = QStringLiteral("display read-back"),
                                     .what = QStringLiteral("points"),
                                     .injected = 25,
                                     .found = 24,
                                     .unexpected = 2};
        // One point missed (24 of 25) and two extra, so the result is not exact and the line names
        // both.
        QVERIFY(!r.Exact());
        QCOMPARE(r.Line(), QStringLiteral("display read-back: 24 of 25 injected points found, and "
                                          "2 points that were not injected"));
        // Once an error is set, the line gives the error alone, though the counts are still in the
        // result.
        r.error = QStringLiteral("There is no screen to draw on");
        QCOMPARE(r.Line(),
                 QStringLiteral("display read-back: could not run: There is no screen to draw on"));
    }
};

QUORREL_TEST_MAIN(SelfTestTest)
#include "test_selftest.moc"
