// The orbit as a pure function.
#include "display/Orbit.h"
#include "platform/Error.h"
#include "tests/TestSupport.h"

#include <QTest>

#include <algorithm>

using namespace windows;

class OrbitTest : public QObject {
    Q_OBJECT

private slots:
    void roundsHalvesToEven_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("expected");
        QTest::newRow("2.5") << 2.5 << 2;
        QTest::newRow("3.5") << 3.5 << 4;
        QTest::newRow("-2.5") << -2.5 << -2;
        QTest::newRow("0.5") << 0.5 << 0;
        QTest::newRow("-0.52") << -0.52 << -1;
        QTest::newRow("461.5") << 461.5 << 462;
        QTest::newRow("462.5") << 462.5 << 462;
    }
    void roundsHalvesToEven() {
        QFETCH(double, value);
        QFETCH(int, expected);
        QCOMPARE(orbit::Round(value), expected);
    }

    void roundOutsideThirtyTwoBitsOverflows() {
        bool raised = false;
        try {
            orbit::Round(3e9);
        } catch (const platform::Error& e) {
            raised = e.Number() == platform::err::Overflow;
        }
        QVERIFY(raised);
    }

    void positions_data() {
        QTest::addColumn<double>("a");
        QTest::addColumn<QSizeF>("form");
        QTest::addColumn<QSizeF>("picture");
        QTest::addColumn<QPoint>("expected");
        QTest::newRow("first step, 1024 x 768")
            << 1.0 << QSizeF(1024, 768) << QSizeF(200, 200) << QPoint(462, 283);
        // Odd sizes put halves into the outer rounding.
        QTest::newRow("first step, 1025 x 769")
            << 1.0 << QSizeF(1025, 769) << QSizeF(200, 200) << QPoint(462, 284);
        // A quarter turn: straight up, 30 pixels above the centre.
        QTest::newRow("90 degrees")
            << 90.0 << QSizeF(1024, 768) << QSizeF(200, 200) << QPoint(412, 254);
        QTest::newRow("180 degrees")
            << 180.0 << QSizeF(1024, 768) << QSizeF(100, 50) << QPoint(412, 359);
    }
    void positions() {
        QFETCH(double, a);
        QFETCH(QSizeF, form);
        QFETCH(QSizeF, picture);
        QFETCH(QPoint, expected);
        QCOMPARE(
            orbit::Position(a, {form.width(), form.height(), picture.width(), picture.height()}),
            expected);
    }

    // The one-instruction rounding gives what std::llrint gives, halves to
    // even either side of zero, near halves and at the ends of the range.
    void nearestIntegerIsLrint() {
        for (const double v :
             {0.0, 0.5, 1.5, 2.5, -0.5, -1.5, -2.5, 0.49999999999999994, 2.5000000000000004,
              -3.4999999999999996, 462.0, 283.5, 1e9 + 0.5, -2147483648.4, 2147483647.4})
            QCOMPARE(orbit::NearestInteger(v), std::llrint(v));
    }

    // Twice round by repeated addition of 0.01: 71,901 passes, the last just
    // below 720 degrees, reading the sizes anew in each.
    void runsTwiceRound() {
        int sizeReads = 0;
        QList<QPoint> seen;
        const int passes = orbit::Run(
            [&] {
                ++sizeReads;
                return orbit::Sizes{1024, 768, 200, 200};
            },
            [&](QPoint p) { seen << p; });
        QCOMPARE(passes, 71901);
        QCOMPARE(sizeReads, 71901);
        QCOMPARE(seen.first(), QPoint(462, 283));
        QCOMPARE(seen.last(), orbit::Position(719.99, {1024, 768, 200, 200}));
        QCOMPARE(seen.count(QPoint(462, 283)) > 1, true); // came round again
    }

    // The worked-out offsets give every pass the position the angle gives.
    void runMatchesTheAngles_data() {
        QTest::addColumn<QSizeF>("form");
        QTest::addColumn<QSizeF>("picture");
        QTest::newRow("1024 x 768, 200 x 200") << QSizeF(1024, 768) << QSizeF(200, 200);
        QTest::newRow("odd sizes") << QSizeF(1023, 767) << QSizeF(37, 81);
    }
    void runMatchesTheAngles() {
        QFETCH(QSizeF, form);
        QFETCH(QSizeF, picture);
        const orbit::Sizes sizes{form.width(), form.height(), picture.width(), picture.height()};
        std::vector<QPoint> seen;
        orbit::Run([&] { return sizes; }, [&](QPoint p) { seen.push_back(p); });
        std::size_t i = 0;
        for (double a = 1.0; a <= 720.0; a += 0.01, ++i)
            if (seen[i] != orbit::Position(a, sizes))
                QFAIL(qPrintable(QStringLiteral("pass %1 differs").arg(i)));
        QCOMPARE(i, seen.size());
        // As a run moves the picture: every place in the same order, none
        // twice in a row.
        std::vector<QPoint> moves;
        QCOMPARE(orbit::RunMoves(sizes, [&](QPoint p) { moves.push_back(p); }), int(seen.size()));
        seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
        QCOMPARE(moves, seen);
        // The moves kept for these sizes are given again, and never for
        // other sizes (each row's sizes differ from the last row's).
        const auto movesOf = [](const orbit::Sizes& s) {
            std::vector<QPoint> out;
            orbit::RunMoves(s, [&](QPoint p) { out.push_back(p); });
            return out;
        };
        QCOMPARE(movesOf(sizes), seen);
        const orbit::Sizes wider{sizes.formWidth + 2, sizes.formHeight, sizes.pictureWidth,
                                 sizes.pictureHeight};
        QCOMPARE(movesOf(wider).front(), seen.front() + QPoint(1, 0));
        QCOMPARE(movesOf(sizes), seen);
    }
};

QUORREL_TEST_MAIN(OrbitTest)
#include "test_orbit.moc"
