// The receiver's raw readings in user terms, without a channel: the RF scale of the calibration
// points (one antenna on the digital model, a common scale on the analog ones) and the squelch
// level's direction by model.

#include "torva_connect/torva_calibration.h"

#include <QtTest>

using TorvaCalibration::Points;

class TestCalibration : public QObject {
    Q_OBJECT
private slots:
    void rfScale_data();
    void rfScale();
    void squelchDirection_data();
    void squelchDirection();
};

void TestCalibration::rfScale_data()
{
    QTest::addColumn<bool>("analog");
    QTest::addColumn<QList<int>>("points"); // vtaLow, vtaHigh, vtbLow, vtbHigh
    QTest::addColumn<int>("rawA");
    QTest::addColumn<int>("rawB");
    QTest::addColumn<QList<double>>("scale"); // base, top
    QTest::addColumn<bool>("usable");
    QTest::addColumn<double>("dbuvA");
    QTest::addColumn<double>("dbuvB");
    QTest::addColumn<int>("barsA");
    QTest::addColumn<int>("barsB");

    // Digital: antenna A's points only, both antennas alike.
    QTest::newRow("digital mid span") << false << QList<int>{40, 200, 90, 250} << 120 << 0 << QList<double>{40, 200}
                                      << true << 23.0 << 23.0 << 3 << 3;
    QTest::newRow("digital below the low point") << false << QList<int>{40, 200, 90, 250} << 30 << 0
                                                 << QList<double>{40, 200} << true << 3.875 << 3.875 << 0 << 0;
    QTest::newRow("digital never calibrated") << false << QList<int>{0, 0, 0, 0} << 10 << 0 << QList<double>{0, 0}
                                              << false << qInf() << qInf() << 0 << 0;
    // Analog: the larger low point is the base; the other antenna is shifted up to it.
    QTest::newRow("analog base on A") << true << QList<int>{50, 210, 40, 180} << 130 << 120 << QList<double>{50, 210}
                                      << true << 23.0 << 23.0 << 3 << 3;
    // On equal low points antenna B's span serves both (A's own span, 160, would give 14.5).
    QTest::newRow("analog tie takes B") << true << QList<int>{40, 200, 40, 120} << 80 << 60 << QList<double>{40, 120}
                                        << true << 23.0 << 14.5 << 3 << 2;
    QTest::newRow("analog equal points") << true << QList<int>{60, 60, 60, 60} << 60 << 50 << QList<double>{60, 60}
                                         << false << qQNaN() << -qInf() << 0 << 0;
}

void TestCalibration::rfScale()
{
    QFETCH(bool, analog);
    QFETCH(QList<int>, points);
    QFETCH(int, rawA);
    QFETCH(int, rawB);
    QFETCH(QList<double>, scale);
    QFETCH(bool, usable);
    const Points p{points[0], points[1], points[2], points[3]};
    const TorvaCalibration::Rf rf = analog ? TorvaCalibration::twoAntennas(rawA, rawB, p) : TorvaCalibration::singleAntenna(rawA, p);
    QCOMPARE((QList<double>{rf.base, rf.top}), scale);
    QCOMPARE(rf.dbuvUsable(), usable);
    // Infinities match by sign and any NaN matches NaN.
    QTEST(rf.dbuvA, "dbuvA");
    QTEST(rf.dbuvB, "dbuvB");
    QTEST(rf.barsA, "barsA");
    QTEST(rf.barsB, "barsB");
}

// The user's level 0 is the least squelch on every model; the analog receivers count it the other
// way on the wire.
void TestCalibration::squelchDirection_data()
{
    QTest::addColumn<int>("model");
    QTest::addColumn<int>("max");
    QTest::addColumn<int>("user");
    QTest::addColumn<int>("wire");
    QTest::newRow("qir8 as sent") << int(TorvaModel::qir8) << 5 << 1 << 1;
    QTest::newRow("qir7 the other way") << int(TorvaModel::qir7) << 5 << 1 << 4;
    QTest::newRow("qir5 the other way") << int(TorvaModel::qir5) << 9 << 0 << 9;
    QTest::newRow("qir7 at the top") << int(TorvaModel::qir7) << 5 << 5 << 0;
    QTest::newRow("unknown model as sent") << int(TorvaModel::unknown) << 5 << 2 << 2;
}

void TestCalibration::squelchDirection()
{
    QFETCH(int, model);
    QFETCH(int, max);
    QFETCH(int, user);
    QFETCH(int, wire);
    QCOMPARE(TorvaCalibration::wireSquelch(TorvaModel(model), max, user), wire);
    QCOMPARE(TorvaCalibration::userSquelch(TorvaModel(model), max, wire), user);
}

QTEST_GUILESS_MAIN(TestCalibration)
#include "test_calibration.moc"
