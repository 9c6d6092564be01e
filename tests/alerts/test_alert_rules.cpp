// The alert rules against a driven clock: each row is a channel's story as readings at given
// milliseconds, and the alerts it must raise and clear, in order.

#include "providers/alert_rules.h"

#include <QTest>

namespace {

// One step of a story. rf < -100 marks the offline rule (rf -200: declared offline, -300:
// answering again), -400 a tick without a reading, -500 disarming by hand, -600 arming by hand.
struct Step {
    qint64 t;
    double rf;
    int battery = 5;
    int audio = 3;
};

constexpr double kOffline = -200, kOnline = -300, kTick = -400, kDisarm = -500, kArm = -600;

// Squelch threshold 19.6 dBuV (level 2): the RF threshold is 25.6, cleared above 28.6.
constexpr double kSquelch = 19.6;

QString describe(const AlertChange &c)
{
    return QStringLiteral("%1 %2 %3").arg(c.timeMs).arg(alertKindKey(c.kind), c.raised ? QStringLiteral("raised") : QStringLiteral("cleared"));
}

// n readings every 100 ms from t0 (inclusive) at rf.
QList<Step> run(qint64 t0, int n, double rf, int battery = 5, int audio = 3)
{
    QList<Step> out;
    for (int i = 0; i < n; ++i)
        out << Step{t0 + 100 * i, rf, battery, audio};
    return out;
}

} // namespace

Q_DECLARE_METATYPE(Step)
Q_DECLARE_METATYPE(AlertThresholds)

class TestAlertRules : public QObject {
    Q_OBJECT
private slots:
    void story_data()
    {
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<AlertThresholds>("thresholds");
        QTest::addColumn<QStringList>("expected");

        const AlertThresholds defaults;
        AlertThresholds armed;
        armed.arming = AlertArming::armed;
        AlertThresholds disarmed;
        disarmed.arming = AlertArming::disarmed;

        // Arms after 2 s above the threshold (0..2000), then the transmitter drops at 3000: the
        // first reading below is at 3000, raised 1 s later; back at 6000, cleared 1 s later.
        QTest::newRow("drop: confirm time and clear after 1 s above T+3")
            << (run(0, 30, 40) + run(3000, 30, 5) + run(6000, 15, 40)) << defaults
            << QStringList{"4000 rf-low raised", "7000 rf-low cleared"};
        // Below for 900 ms, above once, below 900 ms again: never 1 s below in a row.
        QTest::newRow("flapping within the confirm time raises nothing")
            << (run(0, 30, 40) + run(3000, 10, 5) + run(4000, 1, 40) + run(4100, 10, 5) + run(5100, 5, 40)) << defaults
            << QStringList{};
        // Raised; then between T and T+3 (27 dBuV) for 2 s: not cleared (hysteresis).
        QTest::newRow("hysteresis: between T and T+3 keeps it raised")
            << (run(0, 30, 40) + run(3000, 12, 5) + run(4200, 20, 27)) << defaults << QStringList{"4000 rf-low raised"};
        // Before a show: transmitter off from the start, never arms, raises nothing.
        QTest::newRow("unarmed channel: off from the start raises nothing")
            << run(0, 50, 5, 0) << defaults << QStringList{};
        // Above for 1.9 s only, then off: not armed yet.
        QTest::newRow("arming needs 2 s above in a row")
            << (run(0, 19, 40) + run(1900, 30, 5)) << defaults << QStringList{};
        // Armed by hand: raises without ever having been heard.
        QTest::newRow("armed by hand raises at once")
            << run(0, 15, 5, 0) << armed << QStringList{"1000 rf-low raised"};
        // A disarmed spare: its transmitter comes and goes, nothing is raised.
        QTest::newRow("disarmed spare raises no rf-low or battery-low")
            << (run(0, 30, 40, 0) + run(3000, 20, 5)) << disarmed << QStringList{};
        // Disarming clears what RF low had raised.
        QTest::newRow("disarming by hand clears rf-low")
            << (run(0, 30, 40) + run(3000, 12, 5) + QList<Step>{{4300, kDisarm}} + run(4400, 15, 5)) << defaults
            << QStringList{"4000 rf-low raised", "4300 rf-low cleared"};
        // Battery at 1 bar for 1 s while heard; the transmitter then goes off (0 bars read):
        // the battery alert stays, and clears only once heard above 1 bar for 1 s.
        QTest::newRow("battery low: kept while the transmitter is off")
            << (run(0, 30, 40, 3) + run(3000, 15, 40, 1) + run(4500, 30, 5, 0) + run(7500, 15, 40, 4)) << defaults
            << QStringList{"4000 battery-low raised", "5500 rf-low raised", "8500 rf-low cleared", "8500 battery-low cleared"};
        // Clipping: top segment in 3 readings within 1 s (raised at the third), cleared 2 s
        // after the last one, by the tick when readings go on.
        QTest::newRow("audio clip: 3 top readings in 1 s, cleared 2 s after")
            << (run(0, 10, 40, 5, 3) + QList<Step>{{1000, 40, 5, 6}, {1400, 40, 5, 6}, {1900, 40, 5, 6}} + run(2000, 25, 40, 5, 3))
            << disarmed << QStringList{"1900 audio-clip raised", "3900 audio-clip cleared"};
        QTest::newRow("audio clip: 3 top readings over more than 1 s raise nothing")
            << QList<Step>{{0, 40, 5, 6}, {600, 40, 5, 6}, {1200, 40, 5, 6}, {1800, 40, 5, 3}} << defaults << QStringList{};
        QTest::newRow("audio clip cleared by the tick when readings stop")
            << QList<Step>{{0, 40, 5, 6}, {100, 40, 5, 6}, {200, 40, 5, 6}, {1000, kTick}, {2200, kTick}} << defaults
            << QStringList{"200 audio-clip raised", "2200 audio-clip cleared"};
        // Offline and back, armed or not.
        QTest::newRow("channel lost and back")
            << (run(0, 5, 40) + QList<Step>{{900, kOffline}, {5000, kOnline}}) << disarmed
            << QStringList{"900 channel-lost raised", "5000 channel-lost cleared"};
        // A pause of the readings (a sweep holding the channel) starts the confirm time again:
        // 600 ms below before it and 600 ms after it never make a raise.
        QTest::newRow("a pause in the readings restarts the confirm time")
            << (run(0, 30, 40) + run(3000, 7, 5) + run(8000, 7, 5) + run(8700, 5, 40)) << defaults << QStringList{};
        // Arming by hand after a spare was disarmed.
        QTest::newRow("armed by hand after disarming")
            << (QList<Step>{{0, kArm}} + run(100, 12, 5)) << disarmed << QStringList{"1100 rf-low raised"};
        // An RF threshold set by hand (10 dBuV) instead of squelch + 6.
        AlertThresholds low;
        low.rfLowDbuv = 10.0;
        QTest::newRow("threshold set by hand")
            << (run(0, 30, 40) + run(3000, 15, 15) + run(4500, 15, 8)) << low << QStringList{"5500 rf-low raised"};
    }

    void story()
    {
        QFETCH(QList<Step>, steps);
        QFETCH(AlertThresholds, thresholds);
        QFETCH(QStringList, expected);
        AlertRules rules(thresholds);
        QStringList seen;
        for (const Step &s : steps) {
            QList<AlertChange> changes;
            if (s.rf == kOffline || s.rf == kOnline) {
                changes = rules.setOffline(s.t, s.rf == kOffline);
            } else if (s.rf == kTick) {
                changes = rules.tick(s.t);
            } else if (s.rf == kDisarm || s.rf == kArm) {
                AlertThresholds t = rules.thresholds();
                t.arming = s.rf == kDisarm ? AlertArming::disarmed : AlertArming::armed;
                changes = rules.setThresholds(s.t, t);
            } else {
                changes = rules.reading(s.t, AlertReading{s.rf, s.battery, s.audio, kSquelch});
            }
            for (const AlertChange &c : changes)
                seen << describe(c);
        }
        QCOMPARE(seen, expected);
    }

    // The last battery heard and its time stay while the transmitter is off; the value of a
    // raise is the reading that raised it.
    void lastBatteryAndValues()
    {
        AlertRules rules;
        for (const Step &s : run(0, 30, 40, 2))
            rules.reading(s.t, AlertReading{s.rf, s.battery, s.audio, kSquelch});
        QList<AlertChange> raised;
        for (const Step &s : run(3000, 20, 4.5, 0))
            raised += rules.reading(s.t, AlertReading{s.rf, s.battery, s.audio, kSquelch});
        QCOMPARE(rules.lastBattery(), std::optional<int>(2));
        QCOMPARE(rules.lastBatteryMs(), qint64(2900));
        QCOMPARE(raised.size(), 1);
        QCOMPARE(raised.first().value, std::optional<double>(4.5));
        QCOMPARE(rules.rfThreshold(), std::optional<double>(kSquelch + 6.0));
    }

    // Without a squelch level nor a threshold set, RF low cannot be judged: it waits.
    void noThresholdWaits()
    {
        AlertRules rules(AlertThresholds{std::nullopt, 1, 1000, AlertArming::armed});
        QList<AlertChange> changes;
        for (const Step &s : run(0, 30, 2))
            changes += rules.reading(s.t, AlertReading{s.rf, s.battery, s.audio, std::nullopt});
        QVERIFY(changes.isEmpty());
        changes += rules.reading(3000, AlertReading{2, 5, 3, kSquelch});
        changes += rules.reading(4000, AlertReading{2, 5, 3, kSquelch});
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes.first().kind, AlertKind::rfLow);
    }
};

QTEST_GUILESS_MAIN(TestAlertRules)
#include "test_alert_rules.moc"
