// The search for the largest compatible set of carriers and the coordination built on it. Every
// answer is checked against the brute-force definition (imd_brute_force.h); small instances
// against an exhaustive search; the maxima of TV-channel-wide bands that were proven outside the
// project (11 in 5.850 MHz, none in less; 12 in 7.050 MHz) against what the search claims.

#include "imd_brute_force.h"
#include "providers/frequency_coordination.h"
#include "providers/imd_search.h"

#include <QRandomGenerator>
#include <QtTest>

namespace {

QList<int> raster(int fromKHz, int toKHz, int step = 25)
{
    QList<int> out;
    for (int k = fromKHz; k <= toKHz; k += step)
        out << k;
    return out;
}

// The largest compatible subset by trying subsets one candidate at a time, with the brute-force
// check only (and the one cut that the candidates left cannot beat the best).
void exhaustive(const QList<int> &cands, qsizetype from, QList<int> &set, int chosen, int &best, const ImdGuards &g)
{
    best = std::max(best, chosen);
    for (qsizetype i = from; i < cands.size() && chosen + (cands.size() - i) > best; ++i) {
        if (ImdBruteForce::conflict(set, cands.at(i), g))
            continue;
        set << cands.at(i);
        exhaustive(cands, i + 1, set, chosen + 1, best, g);
        set.removeLast();
    }
}

int exhaustiveMax(const QList<int> &cands, const QList<int> &fixed, const ImdGuards &g)
{
    QList<int> set = fixed;
    int best = 0;
    exhaustive(cands, 0, set, 0, best, g);
    return best;
}

bool ascending(const QList<int> &list) { return std::is_sorted(list.cbegin(), list.cend()); }

} // namespace

class TestImdSearch : public QObject {
    Q_OBJECT

private slots:
    // Crowded random instances, with and without fixed carriers and with other guards: the
    // search's set is compatible, as large as the exhaustive answer, and said to be optimal.
    void matchesExhaustiveSearch()
    {
        QRandomGenerator rng(31);
        const ImdGuards guardSets[] = {ImdGuards{}, ImdGuards{200, 100, 50, 50}, ImdGuards{300, 150, 0, 80}};
        for (int round = 0; round < 36; ++round) {
            const ImdGuards g = guardSets[round % 3];
            QList<int> cands, fixed;
            for (int i = 0; i < 18; ++i)
                cands << 470000 + 25 * rng.bounded(0, 121);
            std::sort(cands.begin(), cands.end());
            cands.erase(std::unique(cands.begin(), cands.end()), cands.end());
            const int nFixed = rng.bounded(0, 4);
            for (int i = 0; i < nFixed; ++i)
                fixed << 469000 + 25 * rng.bounded(0, 241);
            const ImdSearchResult r = ImdSearch::largest(ImdSearchRequest{cands, fixed, g, 0, std::chrono::seconds(30)});
            const QString where = QStringLiteral("round %1").arg(round);
            QVERIFY2(r.optimal, qPrintable(where));
            QVERIFY2(ascending(r.frequenciesKHz), qPrintable(where));
            QVERIFY2(ImdBruteForce::compatible(fixed, r.frequenciesKHz, g), qPrintable(where));
            for (int k : r.frequenciesKHz)
                QVERIFY2(cands.contains(k), qPrintable(where));
            QCOMPARE(int(r.frequenciesKHz.size()), exhaustiveMax(cands, fixed, g));
        }
    }

    // Bands from 470.000 MHz on a 25 kHz raster, default guards. A count of -1 accepts any count:
    // there only the claim is checked. The budgets of the proofs are far above what they take
    // (a few seconds in a release build) so that a loaded machine under the sanitizers still
    // completes them.
    void provenMaximumOfBandWidth_data()
    {
        QTest::addColumn<int>("spanKHz");
        QTest::addColumn<int>("maxCount");
        QTest::addColumn<int>("budgetMs");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("optimal");

        QTest::newRow("one point") << 0 << 0 << 10000 << 1 << true;
        QTest::newRow("one spacing holds two") << 350 << 0 << 10000 << 2 << true;
        QTest::newRow("5.825 MHz holds 10, not 11") << 5825 << 0 << 600000 << 10 << true;
        QTest::newRow("5.850 MHz holds 11") << 5850 << 0 << 600000 << 11 << true;
        QTest::newRow("6 MHz TV channel holds 11, not 12") << 6000 << 0 << 600000 << 11 << true;
        QTest::newRow("7.050 MHz holds the 12 wanted") << 7050 << 12 << 600000 << 12 << true;
        // 12 is the maximum here too, but proving that no 13 exists takes far longer.
        QTest::newRow("8 MHz TV channel: 12, no proof in 10 s") << 8000 << 0 << 10000 << 12 << false;
        QTest::newRow("6 MHz in 1 ms: no proof") << 6000 << 0 << 1 << -1 << false;
    }

    void provenMaximumOfBandWidth()
    {
        QFETCH(int, spanKHz);
        QFETCH(int, maxCount);
        QFETCH(int, budgetMs);
        QFETCH(int, count);
        QFETCH(bool, optimal);
        const ImdSearchResult r = ImdSearch::largest(
            ImdSearchRequest{raster(470000, 470000 + spanKHz), {}, ImdGuards{}, maxCount, std::chrono::milliseconds(budgetMs)});
        QVERIFY(ImdBruteForce::compatible({}, r.frequenciesKHz, ImdGuards{}));
        if (count >= 0)
            QCOMPARE(int(r.frequenciesKHz.size()), count);
        QCOMPARE(r.optimal, optimal);
    }

    // The first answer of the search is the greedy lowest-first one, so it never does worse.
    void neverBelowGreedy()
    {
        const QList<int> cands = raster(470000, 490000);
        const ImdSearchResult r = ImdSearch::largest(ImdSearchRequest{cands, {470500}, ImdGuards{}, 0, std::chrono::milliseconds(300)});
        const auto greedy = ImdCoordinator::coordinate({470500}, cands);
        const auto accepted = std::count_if(greedy.cbegin(), greedy.cend(), [](const ImdCandidateResult &x) { return x.accepted; });
        QVERIFY(r.frequenciesKHz.size() >= accepted);
        QVERIFY(ImdBruteForce::compatible({470500}, r.frequenciesKHz, ImdGuards{}));
    }

    // A budget far below what the whole band needs: the search stops with what it has and says
    // that it is not proven. The bound is loose on purpose (it checks the stop, not the speed).
    void budgetHonoured()
    {
        const ImdSearchResult r = ImdSearch::largest(
            ImdSearchRequest{raster(470000, 952000), {}, ImdGuards{}, 0, std::chrono::milliseconds(200)});
        QVERIFY2(r.seconds < 5.0, qPrintable(QString::number(r.seconds)));
        QVERIFY(!r.optimal);
        QVERIFY(r.frequenciesKHz.size() >= 2);
        QVERIFY(ImdBruteForce::compatible({}, r.frequenciesKHz, ImdGuards{}));
    }

    // Bands, exclusions and fixed carriers on a 100 kHz raster, small enough for the exhaustive
    // answer over the candidates worked out by hand.
    void coordinationHonoursExclusionsAndFixed()
    {
        CoordinationRequest q;
        q.bands = {KHzRange{500000, 501000}, KHzRange{503000, 503600}};
        q.rasterKHz = 100;
        q.exclusions = {KHzRange{500050, 500350}, KHzRange{503300, 503300}};
        q.fixedKHz = {502000};
        q.budget = std::chrono::seconds(30);
        const QList<int> byHand{500000, 500400, 500500, 500600, 500700, 500800, 500900, 501000,
                                503000, 503100, 503200, 503400, 503500, 503600};
        QCOMPARE(FrequencyCoordination::candidates(q.bands, q.rasterKHz, q.exclusions), byHand);
        const CoordinationResult r = FrequencyCoordination::coordinate(q);
        QVERIFY(r.optimal);
        for (int k : r.frequenciesKHz)
            QVERIFY2(byHand.contains(k), qPrintable(QString::number(k)));
        QVERIFY(ImdBruteForce::compatible(q.fixedKHz, r.frequenciesKHz, q.guards));
        QCOMPARE(int(r.frequenciesKHz.size()), exhaustiveMax(byHand, q.fixedKHz, q.guards));
    }

    // Backups: as many as asked, none in the plan, and the plan, the fixed carriers and the
    // backups together are compatible (any backup can stand in for any frequency).
    void backupsClearOfThePlan()
    {
        CoordinationRequest q;
        q.bands = {KHzRange{470000, 478000}};
        q.fixedKHz = {474000};
        q.count = 5;
        q.backups = 3;
        const CoordinationResult r = FrequencyCoordination::coordinate(q);
        QCOMPARE(r.frequenciesKHz.size(), 5);
        QVERIFY(r.optimal); // all wanted were found
        QCOMPARE(r.backupsKHz.size(), 3);
        QVERIFY(ascending(r.backupsKHz));
        for (int b : r.backupsKHz)
            QVERIFY(!r.frequenciesKHz.contains(b));
        QVERIFY(ImdBruteForce::compatible(q.fixedKHz, r.frequenciesKHz + r.backupsKHz, q.guards));
    }

    // The narrowest receiver is served first: listed last, with a range of one raster point that
    // a wide receiver served first in order would take, it still gets it.
    void receiversNarrowestFirst()
    {
        CoordinationRequest q;
        q.receivers = {CoordinationReceiver{KHzRange{470000, 471000}, 25}, CoordinationReceiver{KHzRange{470000, 471000}, 25},
                       CoordinationReceiver{KHzRange{470000, 470010}, 25}, CoordinationReceiver{KHzRange{470000, 476000}, 125}};
        q.budget = std::chrono::seconds(20);
        const CoordinationResult r = FrequencyCoordination::coordinate(q);
        QCOMPARE(r.receiverKHz.size(), 4);
        QCOMPARE(r.receiverKHz.at(2), 470000);
        for (qsizetype i = 0; i < q.receivers.size(); ++i) {
            const CoordinationReceiver &rx = q.receivers.at(i);
            QVERIFY(rx.range.contains(r.receiverKHz.at(i)));
            QCOMPARE(r.receiverKHz.at(i) % rx.rasterKHz, 0);
        }
        QVERIFY(r.optimal); // every receiver has one
        QList<int> all = r.receiverKHz;
        std::sort(all.begin(), all.end());
        QCOMPARE(r.frequenciesKHz, all);
        QVERIFY(ImdBruteForce::compatible({}, r.frequenciesKHz, q.guards));
    }

    // Receivers that cannot all be served: not claimed optimal when the groups were served one
    // after another.
    void receiversNotAllServed()
    {
        CoordinationRequest q;
        for (int i = 0; i < 4; ++i)
            q.receivers << CoordinationReceiver{KHzRange{470000, 470700}, 25};
        q.receivers << CoordinationReceiver{KHzRange{470000, 471000}, 25};
        const CoordinationResult r = FrequencyCoordination::coordinate(q);
        QVERIFY(r.frequenciesKHz.size() < 5);
        QVERIFY(!r.optimal);
        QVERIFY(ImdBruteForce::compatible({}, r.frequenciesKHz, q.guards));
    }

    // A frequency is excluded when its nearest scan point is above the level.
    void scanExclusions_data()
    {
        QTest::addColumn<QList<QPointF>>("points");
        QTest::addColumn<double>("level");
        QTest::addColumn<QList<KHzRange>>("expected");
        QTest::newRow("one point above, halfway to its neighbours")
            << QList<QPointF>{{500.0, -90}, {500.05, -50}, {500.1, -90}} << -60.0 << QList<KHzRange>{{500025, 500075}};
        QTest::newRow("a run, out of order, the level itself is not above")
            << QList<QPointF>{{500.2, -90}, {500.1, -40}, {500.0, -60}, {500.15, -55}} << -60.0
            << QList<KHzRange>{{500050, 500175}};
        QTest::newRow("runs at both ends reach the ends")
            << QList<QPointF>{{470.0, -30}, {470.1, -90}, {470.2, -90}, {470.3, -30}} << -60.0
            << QList<KHzRange>{{470000, 470050}, {470250, 470300}};
        QTest::newRow("nothing above") << QList<QPointF>{{470.0, -80}} << -60.0 << QList<KHzRange>{};
        // Raster points whose MHz times 1000 lands just off the whole kHz (512.075 gives
        // 512075.00000000006, 512.050 gives 512049.999...): the edge points stay excluded.
        QTest::newRow("edges off the whole kHz in floating point")
            << QList<QPointF>{{512.075, -30}, {512.1, -90}, {512.125, -90}, {512.05 + 0.1, -90}, {512.2, -30}} << -60.0
            << QList<KHzRange>{{512075, 512087}, {512175, 512200}};
        QTest::newRow("a run at the end keeps its last point")
            << QList<QPointF>{{512.0, -90}, {512.05, -30}} << -60.0 << QList<KHzRange>{{512025, 512050}};
        // A midpoint that is a raster frequency is excluded (1 MHz apart, the tie at 64.525).
        QTest::newRow("a tie at the midpoint is excluded")
            << QList<QPointF>{{64.025, -90}, {65.025, -30}} << -60.0 << QList<KHzRange>{{64525, 65025}};
    }

    void scanExclusions()
    {
        QFETCH(QList<QPointF>, points);
        QFETCH(double, level);
        QFETCH(QList<KHzRange>, expected);
        const QList<KHzRange> got = FrequencyCoordination::scanExclusions(points, level);
        QCOMPARE(got.size(), expected.size());
        for (qsizetype i = 0; i < got.size(); ++i) {
            QCOMPARE(got.at(i).fromKHz, expected.at(i).fromKHz);
            QCOMPARE(got.at(i).toKHz, expected.at(i).toKHz);
        }
    }
};

QTEST_GUILESS_MAIN(TestImdSearch)
#include "test_imd_search.moc"
