// The intermodulation coordinator on plans worked out by hand, on the guard edges, and against a
// brute-force check of every product on random crowded plans (which catches a product the
// incremental structure forgets or misplaces).

#include "imd_brute_force.h"
#include "providers/imd_coordinator.h"

#include <QRandomGenerator>
#include <QtTest>

class TestImdCoordinator : public QObject {
    Q_OBJECT

private slots:
    // Each candidate's expected outcome: "" = accepted, else the reason's text.
    void handWorkedPlans_data()
    {
        QTest::addColumn<QList<int>>("fixed");
        QTest::addColumn<QList<int>>("candidates");
        QTest::addColumn<QStringList>("expected");

        // 2*501-500 = 502 (3rd), 3*501-2*500 = 503 (5th); 504 is clear of every product.
        QTest::newRow("two carriers, 3rd and 5th order")
            << QList<int>{500000, 501000} << QList<int>{502000, 503000, 504000}
            << QStringList{"502.000: 3rd-order product of 500.000 and 501.000",
                           "503.000: 5th-order product of 500.000 and 501.000", ""};
        // Equal to the guard is accepted, one kHz inside is not.
        QTest::newRow("carrier guard edge")
            << QList<int>{500000} << QList<int>{500349, 500350}
            << QStringList{"500.349: within 350 kHz of 500.000", ""};
        QTest::newRow("3rd-order guard edge")
            << QList<int>{500000, 501000} << QList<int>{502099, 502100}
            << QStringList{"502.099: 3rd-order product of 500.000 and 501.000", ""};
        QTest::newRow("5th-order guard edge")
            << QList<int>{500000, 501000} << QList<int>{502951, 503050}
            << QStringList{"502.951: 5th-order product of 500.000 and 501.000", ""};
        // 500 + 505.5 - 502 = 503.5, clear of every two-transmitter product.
        QTest::newRow("three transmitters, guard edge")
            << QList<int>{500000, 502000, 505500} << QList<int>{503500, 503549, 503550}
            << QStringList{"503.500: 3-transmitter product of 500.000 + 505.500 - 502.000",
                           "503.549: 3-transmitter product of 500.000 + 505.500 - 502.000", ""};
        // The candidate makes the product: 2*500.6-500 lands on 501.2, 3*501-2*500 on 503.
        QTest::newRow("own 3rd-order product hits a carrier")
            << QList<int>{500000, 501200} << QList<int>{500600}
            << QStringList{"500.600: its 3rd-order product with 500.000 falls on 501.200"};
        QTest::newRow("own 5th-order product hits a carrier")
            << QList<int>{500000, 503000} << QList<int>{501000}
            << QStringList{"501.000: its 5th-order product with 500.000 falls on 503.000"};
        // Accepted candidates become sources for the ones after them; rejected ones do not.
        QTest::newRow("accepted candidates count, rejected do not")
            << QList<int>{} << QList<int>{500000, 500100, 501000, 502000, 600000}
            << QStringList{"", "500.100: within 350 kHz of 500.000", "",
                           "502.000: 3rd-order product of 500.000 and 501.000", ""};
        QTest::newRow("candidate on a fixed carrier")
            << QList<int>{500000} << QList<int>{500000} << QStringList{"500.000: within 350 kHz of 500.000"};
        // Fixed carriers stay even when they clash among themselves.
        QTest::newRow("clashing fixed carriers, no candidates")
            << QList<int>{500000, 500100} << QList<int>{} << QStringList{};
        QTest::newRow("empty") << QList<int>{} << QList<int>{} << QStringList{};
        QTest::newRow("no fixed carriers, one candidate") << QList<int>{} << QList<int>{470000} << QStringList{""};
    }

    void handWorkedPlans()
    {
        QFETCH(QList<int>, fixed);
        QFETCH(QList<int>, candidates);
        QFETCH(QStringList, expected);

        const QList<ImdCandidateResult> results = ImdCoordinator::coordinate(fixed, candidates);
        QCOMPARE(results.size(), expected.size());
        for (qsizetype i = 0; i < results.size(); ++i) {
            QCOMPARE(results[i].frequencyKHz, candidates[i]);
            QCOMPARE(results[i].accepted, expected[i].isEmpty());
            QCOMPARE(results[i].reason ? results[i].reason->text() : QString(), expected[i]);
        }
    }

    // Other guard settings are honoured, zero switches a check off.
    void guardsAreSettings()
    {
        ImdGuards tight{200, 0, 0, 0};
        const auto results = ImdCoordinator::coordinate({500000, 501000}, {500200, 502000}, tight);
        QVERIFY(results[0].accepted);
        QVERIFY(results[1].accepted);
        ImdGuards wide{1500, 100, 50, 50};
        QCOMPARE(ImdCoordinator::coordinate({500000}, {501400})[0].accepted, true);
        QCOMPARE(ImdCoordinator::coordinate({500000}, {501400}, wide)[0].reason->text(),
                 QStringLiteral("501.400: within 1500 kHz of 500.000"));
    }

    // Crowded random plans (25 kHz raster in 8 MHz): the greedy result equals the one the
    // brute-force definition gives, candidate by candidate.
    void agreesWithBruteForce()
    {
        QRandomGenerator rng(19);
        const ImdGuards g;
        int accepted = 0, rejected = 0;
        for (int plan = 0; plan < 40; ++plan) {
            QList<int> fixed, candidates;
            const int nFixed = rng.bounded(0, 7);
            for (int i = 0; i < nFixed; ++i)
                fixed << 500000 + 25 * rng.bounded(0, 320);
            for (int i = 0; i < 40; ++i)
                candidates << 500000 + 25 * rng.bounded(0, 320);
            const QList<ImdCandidateResult> results = ImdCoordinator::coordinate(fixed, candidates);
            QList<int> set = fixed;
            for (const ImdCandidateResult &r : results) {
                const bool conflict = ImdBruteForce::conflict(set, r.frequencyKHz, g);
                QVERIFY2(r.accepted == !conflict,
                         qPrintable(QStringLiteral("plan %1, candidate %2").arg(plan).arg(r.frequencyKHz)));
                if (r.accepted) {
                    set << r.frequencyKHz;
                    ++accepted;
                } else {
                    ++rejected;
                }
            }
        }
        // The plans exercise both outcomes.
        QVERIFY(accepted > 40);
        QVERIFY(rejected > 40);
    }

    // Every conflict of a list, each once, at the carrier that suffers.
    void conflictsOfAList_data()
    {
        QTest::addColumn<QList<int>>("plan");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("clean") << QList<int>{500000, 504000, 511000} << QStringList{};
        QTest::newRow("one pair too close, reported once")
            << QList<int>{500000, 500200} << QStringList{"500.200: within 350 kHz of 500.000"};
        QTest::newRow("evenly spaced three")
            << QList<int>{500000, 501000, 502000}
            << QStringList{"500.000: 3rd-order product of 501.000 and 502.000",
                           "502.000: 3rd-order product of 500.000 and 501.000"};
        // 500 + 505.5 = 502 + 503.5: one relation, and each of its four carriers is hit.
        QTest::newRow("three-transmitter relation")
            << QList<int>{500000, 502000, 505500, 503500}
            << QStringList{"500.000: 3-transmitter product of 502.000 + 503.500 - 505.500",
                           "502.000: 3-transmitter product of 500.000 + 505.500 - 503.500",
                           "505.500: 3-transmitter product of 502.000 + 503.500 - 500.000",
                           "503.500: 3-transmitter product of 500.000 + 505.500 - 502.000"};
        QTest::newRow("empty") << QList<int>{} << QStringList{};
    }

    void conflictsOfAList()
    {
        QFETCH(QList<int>, plan);
        QFETCH(QStringList, expected);
        QStringList texts;
        for (const ImdConflict &c : ImdCoordinator::conflicts(plan))
            texts << c.text();
        QCOMPARE(texts, expected);
    }
};

QTEST_GUILESS_MAIN(TestImdCoordinator)
#include "test_imd_coordinator.moc"
