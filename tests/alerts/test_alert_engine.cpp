// The alert engine on the real bus code: a session scans a simulated rack that plays a scripted
// show, the engine watches every found channel with its own leases (no screen holds any), and
// the alerts come and go as the show says.

#include "harness/sim_rack_fixture.h"
#include "providers/alert_engine.h"
#include "utils/qm_shared_preferences.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// 01: its transmitter drops from 2.5 s to 5 s of its show. 02: its battery falls to 1 bar at
// 2.5 s and a fresh one is in at 5 s. 03: the receiver stops answering from 3 s to 4 s. 04: a
// steady channel that a sweep holds alone for a while. Squelch level 2: RF threshold 25.6 dBuV.
const QByteArray kShowRack = R"({
  "name": "Show", "seed": 5,
  "timing": {"delayScale": 0},
  "environment": {"noiseFloor": 3, "ripple": 0, "jitter": 0},
  "receivers": [
    {"name": "RX-A", "model": "qir8", "modelText": "8D4", "firmware": "2.05", "range": [470.0, 608.0],
     "plan": [[470.250, 480.000, 490.000, 500.000]], "squelch": [2, 5], "eq": [5, 10],
     "channels": [
       {"address": 1, "name": "VOX 1", "group": 1, "channel": 1, "transmitter": {"rfA": 44, "rfB": 40, "audio": 3, "battery": 5},
        "script": {"steps": [{"at": 2.5, "on": false}, {"at": 5, "on": true}]}},
       {"address": 2, "name": "VOX 2", "group": 1, "channel": 2, "transmitter": {"rfA": 40, "rfB": 41, "audio": 3, "battery": 4},
        "script": {"steps": [{"at": 2.5, "battery": 1}, {"at": 5, "battery": 4}]}},
       {"address": 3, "name": "GTR", "group": 1, "channel": 3, "transmitter": {"rfA": 42, "rfB": 42, "audio": 3, "battery": 5},
        "script": {"steps": [{"at": 3, "silent": true}, {"at": 4, "silent": false}]}},
       {"address": 4, "name": "BASS", "group": 1, "channel": 4, "transmitter": {"rfA": 45, "rfB": 45, "audio": 3, "battery": 5}}
     ]}
  ]
})";

QString line(const AlertEvent &e)
{
    return QStringLiteral("%1 %2 %3").arg(e.address, 2, 10, QLatin1Char('0')).arg(alertKindKey(e.kind), e.raised ? "raised" : "cleared");
}

} // namespace

class TestAlertEngine : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { renewTestBus(); }

    // The show: an RF drop, a battery fall and a lost channel raise and clear in the show's
    // order; a sweep's exclusive hold raises nothing by itself; the list and the tiles follow.
    void scriptedShow()
    {
        SimRackFixture rack(kShowRack);
        BusSession &session = testBus();
        session.setProbedAddresses({1, 2, 3, 4});
        QVERIFY(rack.scan(session));
        AlertEngine engine(session);
        QCOMPARE(engine.addresses(), (QList<int>{1, 2, 3, 4}));
        // The engine's own leases, at the live pace, whatever screen is shown (none here).
        for (int address : {1, 2, 3, 4})
            QCOMPARE(session.watchPurposes(address), (QSet<WatchPurpose>{WatchPurpose::alerts}));

        QStringList events;
        QStringList names;
        double rfRaisedAt = -1, rfClearedAt = -1;
        double lostRaisedAt = -1;
        QObject context;
        connect(&engine, &AlertEngine::alertEvent, &context, [&](const AlertEvent &e) {
            events << line(e);
            if (e.address == 1 && e.kind == AlertKind::rfLow)
                (e.raised ? rfRaisedAt : rfClearedAt) = rack.bus.scriptSeconds(1);
            if (e.address == 3 && e.kind == AlertKind::channelLost && e.raised)
                lostRaisedAt = rack.bus.scriptSeconds(3);
            if (e.address == 1)
                names << e.name;
        });
        QTRY_VERIFY_WITH_TIMEOUT(rfRaisedAt > 0, 6000);
        QTRY_VERIFY_WITH_TIMEOUT(events.contains("02 battery-low cleared") && rfClearedAt > 0, 6000);
        QTRY_VERIFY_WITH_TIMEOUT(events.contains("03 channel-lost cleared"), 5000);
        QTest::qWait(500);
        // A sweep holds 04 alone for 2 s while its transmitter goes off: no readings reach the
        // engine meanwhile, so nothing is raised for it, and not after the hold either. The other
        // channels are read at the quiet pace meanwhile, so that the sweep has the bus.
        {
            ChannelLease sweep = session.watchExclusive(4);
            QCOMPARE(session.pollPace(2), AlertEngine::kQuietPaceMs);
            rack.bus.channel(4)->transmitter.on = false;
            QTest::qWait(2000);
            rack.bus.channel(4)->transmitter.on = true;
        }
        QCOMPARE(session.pollPace(2), int(BusSession::kLivePaceMs));
        QTest::qWait(500);

        // The show's order per channel; 03 lost while silent and back once answering.
        QCOMPARE(events.filter("01 "), (QStringList{"01 rf-low raised", "01 rf-low cleared"}));
        QCOMPARE(names, (QStringList{"VOX 1", "VOX 1"}));
        QCOMPARE(events.filter("02 "), (QStringList{"02 battery-low raised", "02 battery-low cleared"}));
        QCOMPARE(events.filter("03 "), (QStringList{"03 channel-lost raised", "03 channel-lost cleared"}));
        QVERIFY2(events.filter("04 ").isEmpty(), qPrintable(events.join(", ")));
        // Raised within the confirm time plus one polling period (and what the bus adds) of the
        // drop at 2.5 s; the issue's limit is 1.5 s from the last good reading.
        qInfo("rf-low raised %.3f s after the drop, cleared %.3f s after the transmitter came back; "
              "channel lost %.3f s after falling silent",
              rfRaisedAt - 2.5, rfClearedAt - 5.0, lostRaisedAt - 3.0);
        QVERIFY(rfRaisedAt - 2.5 >= 1.0);
        QVERIFY(rfRaisedAt - 2.5 < 1.5);
        QVERIFY(rfClearedAt - 5.0 >= 1.0);

        // The list: one line per alert, every one cleared, none acknowledged yet.
        QCOMPARE(engine.records().size(), 3);
        QCOMPARE(engine.unacknowledgedCount(), 3);
        for (const AlertRecord &r : engine.records())
            QVERIFY(!r.isActive());
        engine.acknowledge(engine.records().first().id);
        QCOMPARE(engine.unacknowledgedCount(), 2);
        QVERIFY(engine.tileState(1).active.isEmpty());
        QVERIFY(engine.tileState(1).armed);
        QCOMPARE(engine.tileState(2).lastBattery, std::optional<int>(4));
    }

    // Thresholds and arming per channel go to the settings file with the address and name, and
    // come back from it; a disarmed channel raises no RF low when its transmitter goes.
    void settingsAndDisarm()
    {
        QTemporaryDir dir;
        SimRackFixture rack(SimRackFixture::rackOf({1, 2}));
        BusSession &session = testBus();
        session.setProbedAddresses({1, 2});
        QVERIFY(rack.scan(session));
        {
            QmSharedPreferences prefs(dir.path());
            AlertEngine engine(session);
            engine.setSettings(&prefs);
            QTRY_VERIFY(engine.isArmed(1) && engine.isArmed(2)); // 2 s above the threshold
            QTRY_COMPARE(engine.tileState(1).lastBattery.has_value(), true);
            engine.setArming(1, AlertArming::disarmed);
            AlertThresholds two = engine.thresholds(2);
            two.rfLowDbuv = 12.5;
            two.batteryLowBars = 2;
            engine.setThresholds(2, two);
            QVERIFY(!engine.isArmed(1));
            QSignalSpy raised(&engine, &AlertEngine::alertEvent);
            rack.bus.channel(1)->transmitter.on = false;
            QTest::qWait(1600);
            QCOMPARE(raised.count(), 0);
        }
        QmSharedPreferences again(dir.path());
        const QJsonObject saved = again.value(AlertEngine::kSettingsKey).toObject();
        QCOMPARE(saved.keys(), (QStringList{"01", "02"}));
        QCOMPARE(saved.value("01").toObject().value("arming").toString(), QStringLiteral("disarmed"));
        QCOMPARE(saved.value("02").toObject().value("rfLowDbuv").toDouble(), 12.5);
        QCOMPARE(saved.value("02").toObject().value("batteryLowBars").toInt(), 2);
        QVERIFY(saved.value("02").toObject().value("name").isString());
        AlertEngine reloaded(session);
        reloaded.setSettings(&again);
        QCOMPARE(reloaded.thresholds(1).arming, AlertArming::disarmed);
        QCOMPARE(reloaded.thresholds(2).rfLowDbuv, std::optional<double>(12.5));
    }
};

QTEST_GUILESS_MAIN(TestAlertEngine)
#include "test_alert_engine.moc"
