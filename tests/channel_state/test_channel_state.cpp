// The channel state object against the simulated rack over a loopback TCP port: set-ups and
// requester tags, the monitoring loop's pace and its offline rule, the pause while another
// channel is busy, the control operations' wrap, stop and revert rules, the infra-red sync's
// count-down, and lifetimes while work is in flight.

#include "channel/log_capture.h"
#include "notifier_fields.h"
#include "providers/torva_channel_notifier.h"
#include "rack_fixture.h"
#include "torva_connect/torva_wireless_system.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <qcoro/qcorotask.h>

namespace {

const WatchPurpose kCd = WatchPurpose::controlDialog;
const WatchPurpose kMon = WatchPurpose::monitorTile;
const WatchPurpose kRx = WatchPurpose::tile;

const int kQir7 = int(TorvaModel::qir7);
const int kQir8 = int(TorvaModel::qir8);
const int kUnknown = int(TorvaModel::unknown);
const int kA = int(TorvaAntenna::a);
const int kB = int(TorvaAntenna::b);
const int kPhase = int(TorvaAntenna::phase);

// The letters of the frames sent for one address, in order ("%01C" -> "%C").
QStringList letters(const QStringList &frames)
{
    QStringList out;
    for (const QString &f : frames)
        out << f.left(1) + f.mid(3, 1);
    return out;
}

// Starts an operation and lets it finish (the rack answers at once).
void settle(int ms = 250)
{
    QTest::qWait(ms);
}

} // namespace

class TestChannelState : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void setUps_data();
    void setUps();
    void requesterTags();
    void monitoringPaceAndQuietChannel();
    void onePendingTickWhenRestartedDuringAReading();
    void tagLeavesDuringSetUp();
    void offlineAndOnline();
    void antennaPhase_data();
    void antennaPhase();
    void initForScanList();

    void controlSteps_data();
    void controlSteps();
    void failedWritesRevert();
    void muteRetriesThenReadsBack();
    void frequencyCorrectionAfterBurst();
    void renameStoresSettings();

    void locationCheckPausesOtherLoops();
    void loopsPauseWhileAScanRuns();
    void qirEndsAtFirstAnsweredReading_data();
    void qirEndsAtFirstAnsweredReading();
    void qirNeverAnsweredEndsAfter15sAndOutlivesStateAndLink();

    void disposeWhileReadingsAndChecksInFlight();
    void channelGoneGuards();

    void outcomesAnswerTheWrite_data();
    void outcomesAnswerTheWrite();
    void oneReadingInFlightPerChannel();
    void disposedStateStaysOfflineAndItsTasksEnd();

private:
    std::unique_ptr<SimRackFixture> rack;
};

void TestChannelState::init()
{
    renewTestBus();
    rack = std::make_unique<SimRackFixture>(kTestRack);
    QVERIFY(rack->openLink());
}

void TestChannelState::cleanup()
{
    rack.reset();
    // Lets deferred deletions and late timers of the finished test run out.
    QTest::qWait(20);
}

// ---------------------------------------------------------------------------------------------
// Set-ups and tags

void TestChannelState::setUps_data()
{
    QTest::addColumn<WatchPurpose>("tag");
    QTest::addColumn<QStringList>("before"); // commands sent before the first level read
    QTest::addColumn<QVariantMap>("fields");

    QTest::newRow("control dialog") << kCd << QStringList{"%C", "%E", "%B", "%D", "%F", "%G", "%I", "%J"}
                                    << QVariantMap{{"name", "VOX 1"}, {"frequency", 470.25}, {"model", kQir8},
                                                   {"group", 1}, {"channel", 1}, {"sqLevel", 2}, {"sqThresholdDbuv", 19.6},
                                                   {"eqLevel", 5}, {"eqMax", 10}, {"startFrequency", 470.0},
                                                   {"endFrequency", 608.0}, {"isUserDefinedFrequency", false}};
    QTest::newRow("monitor tile") << kMon << QStringList{"%B", "%C", "%F"}
                                  << QVariantMap{{"name", "VOX 1"}, {"model", kQir8}, {"sqLevel", 2}, {"frequency", 0.0},
                                                 {"group", 0}};
    QTest::newRow("rack tile") << kRx << QStringList{}
                               << QVariantMap{{"name", ""}, {"model", kUnknown}, {"sqLevel", -1}};
}

void TestChannelState::setUps()
{
    QFETCH(WatchPurpose, tag);
    QFETCH(QStringList, before);
    QFETCH(QVariantMap, fields);

    auto ch = rack->channel(1);
    QVERIFY(ch);
    auto n = TorvaChannelNotifier::create(ch, &testBus());
    rack->bus.clearReceivedFrames();

    QCoro::waitFor(n->startMonitoring(tag));
    QTRY_VERIFY(rack->count("%01N") >= 1);
    const QStringList sent = letters(rack->frames("%01"));
    QCOMPARE(sent.mid(0, sent.indexOf("%N")), before);
    QCOMPARE(NotifierFields::differences(*n, fields), QStringList());
    n->stopMonitoring(tag);
}

void TestChannelState::requesterTags()
{
    auto n = TorvaChannelNotifier::create(rack->channel(1), &testBus());
    QCoro::waitFor(n->startMonitoring(kMon));
    QCoro::waitFor(n->startMonitoring(kRx));
    QCOMPARE(n->watchedFor, (QSet<WatchPurpose>{kMon, kRx}));

    // A second start with a present tag runs no set-up again.
    rack->bus.clearReceivedFrames();
    QCoro::waitFor(n->startMonitoring(kMon));
    settle(300);
    QCOMPARE(rack->count("%01B"), 0);
    QVERIFY(rack->count("%01N") >= 1);

    n->stopMonitoring(kMon);
    n->stopMonitoring(kCd); // never added
    rack->bus.clearReceivedFrames();
    settle(300);
    QVERIFY2(rack->count("%01N") >= 1, "one tag left: the loop keeps running");

    n->stopMonitoring(kRx);
    settle(150); // a reading in flight may still complete
    rack->bus.clearReceivedFrames();
    settle(400);
    QCOMPARE(rack->count("%01N"), 0);
    QVERIFY(!n->adcTimer);
}

void TestChannelState::monitoringPaceAndQuietChannel()
{
    auto n = TorvaChannelNotifier::create(rack->channel(1), &testBus());
    QSignalSpy spy(n.get(), &TorvaChannelNotifier::changed);
    rack->bus.clearReceivedFrames();
    QElapsedTimer clock;
    clock.start();
    QCoro::waitFor(n->startMonitoring(kRx));
    settle(1000);
    const int readings = rack->count("%01N");
    const qint64 elapsed = clock.elapsed();
    // One reading every 100 ms plus the exchange: never faster, and not much slower.
    QVERIFY2(readings <= elapsed / 100 + 1, qPrintable(QString::number(readings)));
    QVERIFY2(readings >= elapsed / 200, qPrintable(QString::number(readings)));

    // The levels were copied once; a quiet channel notifies nobody afterwards.
    // qir8 reports the winning antenna's level for both.
    QVERIFY2(std::abs(n->rfDbuvA - 44.0) <= 1.0, qPrintable(QString::number(n->rfDbuvA)));
    QCOMPARE(n->rfDbuvB, n->rfDbuvA);
    QCOMPARE(n->batteryLevel, 5);
    QCOMPARE(spy.count(), 1);

    // A change on the air is one notification.
    rack->bus.channel(1)->transmitter.rfDbuvA = 20.0;
    rack->bus.channel(1)->transmitter.rfDbuvB = 20.0;
    QTRY_COMPARE(spy.count(), 2);
    QVERIFY(n->rfDbuvA < 30.0);
    settle(300);
    QCOMPARE(spy.count(), 2);
    n->stopMonitoring(kRx);
}

void TestChannelState::onePendingTickWhenRestartedDuringAReading()
{
    auto n = TorvaChannelNotifier::create(rack->channel(1), &testBus());
    rack->bus.busFaults().lateMs = 40; // every reading stays in flight for a while
    QCoro::waitFor(n->startMonitoring(kRx));
    QTRY_VERIFY(rack->count("%01N") >= 1);
    // Stop and start again while a reading is on its way, several times.
    for (int i = 0; i < 5; ++i) {
        const int sent = rack->count("%01N");
        QTRY_VERIFY(rack->count("%01N") > sent);
        n->stopMonitoring(kRx);
        QCoro::waitFor(n->startMonitoring(kRx));
    }
    settle(200);
    rack->bus.clearReceivedFrames();
    QElapsedTimer clock;
    clock.start();
    settle(1400);
    const int readings = rack->count("%01N");
    // One loop: at most one reading per 140 ms; two loops would make about twice as many.
    QVERIFY2(readings <= clock.elapsed() / 140 + 1, qPrintable(QString::number(readings)));
    n->stopMonitoring(kRx);
}

void TestChannelState::tagLeavesDuringSetUp()
{
    auto n = TorvaChannelNotifier::create(rack->channel(1), &testBus());
    auto setUp = n->startMonitoring(kCd); // set-up still reading
    n->stopMonitoring(kCd);
    QCoro::waitFor(std::move(setUp));
    settle(400);
    // The loop ran out with nobody left; a new requester must start it again.
    QCoro::waitFor(n->startMonitoring(kRx));
    rack->bus.clearReceivedFrames();
    settle(400);
    QVERIFY(rack->count("%01N") >= 2);
    n->stopMonitoring(kRx);
}

void TestChannelState::offlineAndOnline()
{
    auto n = TorvaChannelNotifier::create(rack->channel(1), &testBus());
    QList<bool> offlineSeen; // isOffline at each notification
    connect(n.get(), &TorvaChannelNotifier::changed, this, [&] { offlineSeen << n->isOffline; });
    QCoro::waitFor(n->startMonitoring(kRx));
    QTRY_VERIFY(n->rfDbuvA > 0);

    // Two lost replies and then a good one: still online, count back to 0.
    rack->bus.faults(1).dropNext = 2;
    QTRY_COMPARE(n->adcFailCount, 2);
    QTRY_COMPARE(n->adcFailCount, 0);
    QVERIFY(!offlineSeen.contains(true));

    // Three in a row: offline with the levels zeroed, next attempt 3 s later.
    rack->bus.faults(1).silent = true;
    QTRY_VERIFY_WITH_TIMEOUT(n->isOffline, 2000);
    QCOMPARE(n->adcFailCount, 3);
    QCOMPARE(NotifierFields::differences(*n, {{"rfDbuvA", 0.0}, {"rfDbuvB", 0.0}, {"rfLevelA", 0}, {"rfLevelB", 0},
                                              {"afLevel", 0}, {"batteryLevel", 0}}),
             QStringList());
    rack->bus.clearReceivedFrames();
    settle(2000);
    QCOMPARE(rack->count("%01N"), 0);

    // The receiver answers again: online on the first good reading, then the 100 ms pace.
    rack->bus.faults(1).silent = false;
    QTRY_VERIFY_WITH_TIMEOUT(!n->isOffline, 2500);
    QTRY_VERIFY(n->rfDbuvA > 40.0);
    QCOMPARE(n->adcFailCount, 0);
    rack->bus.clearReceivedFrames();
    settle(500);
    QVERIFY(rack->count("%01N") >= 2);
    n->stopMonitoring(kRx);
}

void TestChannelState::antennaPhase_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<WatchPurpose>("tag");
    QTest::addColumn<double>("rfA");
    QTest::addColumn<double>("rfB");
    QTest::addColumn<int>("phase");

    // qir8 reports the winning antenna: 18 for A, 0 for B, 9 within 1 dB.
    QTest::newRow("qir8 A stronger") << 1 << kMon << 44.0 << 38.0 << kA;
    QTest::newRow("qir8 B stronger") << 1 << kMon << 36.0 << 41.0 << kB;
    QTest::newRow("qir8 within 1 dB") << 1 << kMon << 40.0 << 40.4 << kPhase;
    // Analog: the stronger level, equal levels give B.
    QTest::newRow("qir7 equal") << 3 << kMon << 30.0 << 30.0 << kB;
    QTest::newRow("qir7 A stronger") << 3 << kMon << 35.0 << 30.0 << kA;
    // A state set up only for the rack tiles has no model: always phase.
    QTest::newRow("no model") << 1 << kRx << 44.0 << 38.0 << kPhase;
}

void TestChannelState::antennaPhase()
{
    QFETCH(int, address);
    QFETCH(WatchPurpose, tag);
    QFETCH(double, rfA);
    QFETCH(double, rfB);
    QFETCH(int, phase);

    rack->bus.channel(address)->transmitter.rfDbuvA = rfA;
    rack->bus.channel(address)->transmitter.rfDbuvB = rfB;
    auto n = TorvaChannelNotifier::create(rack->channel(address), &testBus());
    n->antennaPhase = phase == kA ? TorvaAntenna::b : TorvaAntenna::a; // anything else
    QCoro::waitFor(n->startMonitoring(tag));
    QTRY_VERIFY(n->rfDbuvA > 0);
    QTRY_COMPARE(int(n->antennaPhase), phase);
    n->stopMonitoring(tag);
}

void TestChannelState::initForScanList()
{
    auto ch = rack->channel(3);
    ch->isMute = true;
    auto n = TorvaChannelNotifier::create(ch, &testBus());
    QSignalSpy spy(n.get(), &TorvaChannelNotifier::changed);
    rack->bus.clearReceivedFrames();
    QCoro::waitFor(n->initForScanList());
    QCoro::waitFor(n->initForScanList());
    QCOMPARE(spy.count(), 0); // 50 ms later, not at once
    QCOMPARE(NotifierFields::differences(*n, {{"frequency", 520.0}, {"group", 1}, {"channel", 1}, {"isMute", true}}),
             QStringList());
    QCOMPARE(n->address, QStringLiteral("03"));
    QTRY_COMPARE(spy.count(), 1);
    settle(100);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(rack->frames().size(), 0);
}

// ---------------------------------------------------------------------------------------------
// Control operations

void TestChannelState::controlSteps_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QVariantMap>("pre");
    QTest::addColumn<QStringList>("writes"); // the writes this address receives, in order
    QTest::addColumn<QVariantMap>("after");
    QTest::addColumn<int>("notifications"); // -1: not counted

    const QVariantMap range{{"startFrequency", 470.0}, {"endFrequency", 608.0}};
    auto with = [&range](QVariantMap m) {
        for (auto it = range.begin(); it != range.end(); ++it)
            m.insert(it.key(), it.value());
        return m;
    };

    // Frequency: wraps at the ends of the range; the value already shown sends nothing.
    QTest::newRow("up at the end wraps to the start") << "frequencyUp" << with({{"frequency", 608.0}})
                                                      << QStringList{frequencyWrite("01", 470000)}
                                                      << QVariantMap{{"frequency", 470.0}, {"isUserDefinedFrequency", true}} << 1;
    QTest::newRow("down at the start wraps to the end") << "frequencyDown" << with({{"frequency", 470.0}})
                                                        << QStringList{frequencyWrite("01", 608000)}
                                                        << QVariantMap{{"frequency", 608.0}} << 1;
    QTest::newRow("up onto the end stays on it") << "frequencyUp" << with({{"frequency", 607.975}})
                                                 << QStringList{frequencyWrite("01", 608000)}
                                                 << QVariantMap{{"frequency", 608.0}} << 1;
    QTest::newRow("up in the range") << "frequencyUp" << with({{"frequency", 500.0}})
                                     << QStringList{frequencyWrite("01", 500025)} << QVariantMap{{"frequency", 500.025}} << 1;
    QTest::newRow("frequency already shown") << "setFrequency 500" << with({{"frequency", 500.0}})
                                             << QStringList{} << QVariantMap{{"frequency", 500.0}, {"isUserDefinedFrequency", false}}
                                             << 1;
    QTest::newRow("range unknown: write of 0 refused") << "frequencyUp" << QVariantMap{{"frequency", 500.0}}
                                                       << QStringList{} << QVariantMap{{"frequency", 500.0}} << 0;

    // Group: wraps over the channel's groups; every change goes to channel 1.
    QTest::newRow("group up at the last group") << "groupUp" << QVariantMap{{"group", 2}, {"channel", 2}}
                                                << QStringList{"#01D0101"}
                                                << QVariantMap{{"group", 1}, {"channel", 1}, {"frequency", 470.25}} << 2;
    QTest::newRow("group down at group 1") << "groupDown" << QVariantMap{{"group", 1}, {"channel", 3}}
                                           << QStringList{"#01D0201"}
                                           << QVariantMap{{"group", 2}, {"channel", 1}, {"frequency", 500.0}} << 2;
    // Channel: wraps over the group's channels; 1 while the count is unknown.
    QTest::newRow("channel down at 1") << "channelDown" << QVariantMap{{"group", 1}, {"channel", 1}}
                                       << QStringList{"#01D0103"} << QVariantMap{{"channel", 3}, {"frequency", 490.0}} << 2;
    QTest::newRow("channel up at the last") << "channelUp" << QVariantMap{{"group", 1}, {"channel", 3}}
                                            << QStringList{"#01D0101"} << QVariantMap{{"channel", 1}, {"frequency", 470.25}} << 2;
    // The step would wrap at a count never read: nothing is written.
    QTest::newRow("channel up, count unknown") << "channelUp" << QVariantMap{{"group", 2}, {"channel", 1}}
                                               << QStringList{} << QVariantMap{{"channel", 1}} << 0;
    QTest::newRow("channel step without a group") << "channelUp" << QVariantMap{{"group", 0}, {"channel", 1}}
                                                  << QStringList{} << QVariantMap{{"channel", 1}} << 0;

    // Squelch: stops at 0 and 5; never read (-1) steps up to 0.
    QTest::newRow("squelch up at 5") << "increaseSQ" << QVariantMap{{"sqLevel", 5}} << QStringList{}
                                     << QVariantMap{{"sqLevel", 5}} << 0;
    QTest::newRow("squelch down at 0") << "reduceSQ" << QVariantMap{{"sqLevel", 0}} << QStringList{}
                                       << QVariantMap{{"sqLevel", 0}} << 0;
    QTest::newRow("squelch up from never read") << "increaseSQ" << QVariantMap{{"sqLevel", -1}} << QStringList{"#01F00"}
                                                << QVariantMap{{"sqLevel", 0}, {"sqThresholdDbuv", 6.0}} << 1;
    QTest::newRow("squelch down") << "reduceSQ" << QVariantMap{{"sqLevel", 3}} << QStringList{"#01F02"}
                                  << QVariantMap{{"sqLevel", 2}, {"sqThresholdDbuv", 19.6}} << 1;
    QTest::newRow("squelch up to 5") << "increaseSQ" << QVariantMap{{"sqLevel", 4}} << QStringList{"#01F05"}
                                     << QVariantMap{{"sqLevel", 5}, {"sqThresholdDbuv", 40.0}} << 1;

    // EQ: wraps over 0 to eqMax.
    QTest::newRow("EQ up at the top") << "eqUp" << QVariantMap{{"eqLevel", 10}, {"eqMax", 10}} << QStringList{"#01G00"}
                                      << QVariantMap{{"eqLevel", 0}} << 1;
    QTest::newRow("EQ down at 0") << "eqDown" << QVariantMap{{"eqLevel", 0}, {"eqMax", 10}} << QStringList{"#01G10"}
                                  << QVariantMap{{"eqLevel", 10}} << 1;

    // Antenna: the mode already shown sends nothing.
    QTest::newRow("antenna to A") << "antenna a" << QVariantMap{} << QStringList{"#01R0"} << QVariantMap{{"antenna", kA}} << 1;
    QTest::newRow("antenna already shown") << "antenna phase" << QVariantMap{} << QStringList{}
                                           << QVariantMap{{"antenna", kPhase}} << 0;
    QTest::newRow("encryption on") << "toggleEncryption" << QVariantMap{} << QStringList{"#01Q1"}
                                   << QVariantMap{{"isEncryption", true}} << 1;
    QTest::newRow("group and channel at once") << "setGroupAndChannel 2 2" << QVariantMap{{"isUserDefinedFrequency", true}}
                                               << QStringList{"#01D0202"}
                                               << QVariantMap{{"group", 2}, {"channel", 2}, {"frequency", 510.0},
                                                              {"isUserDefinedFrequency", false}}
                                               << 1;
}

void TestChannelState::controlSteps()
{
    QFETCH(QString, op);
    QFETCH(QVariantMap, pre);
    QFETCH(QStringList, writes);
    QFETCH(QVariantMap, after);
    QFETCH(int, notifications);

    auto ch = rack->channel(1);
    auto n = TorvaChannelNotifier::create(ch, &testBus());
    NotifierFields::apply(*n, pre);
    QSignalSpy spy(n.get(), &TorvaChannelNotifier::changed);
    rack->bus.clearReceivedFrames();

    if (op == "frequencyUp")
        n->frequencyUp();
    else if (op == "frequencyDown")
        n->frequencyDown();
    else if (op == "setFrequency 500")
        QVERIFY(QCoro::waitFor(n->setFrequency(500.0)));
    else if (op == "groupUp")
        n->groupUp();
    else if (op == "groupDown")
        n->groupDown();
    else if (op == "channelUp")
        n->channelUp();
    else if (op == "channelDown")
        n->channelDown();
    else if (op == "increaseSQ")
        n->increaseSQ();
    else if (op == "reduceSQ")
        n->reduceSQ();
    else if (op == "eqUp")
        n->eqUp();
    else if (op == "eqDown")
        n->eqDown();
    else if (op == "antenna a")
        n->setAntenna(TorvaAntenna::a);
    else if (op == "antenna phase")
        n->setAntenna(TorvaAntenna::phase);
    else if (op == "toggleEncryption")
        n->toggleEncryption();
    else if (op == "setGroupAndChannel 2 2")
        QVERIFY(QCoro::waitFor(n->setGroupAndChannel(2, 2)));
    else
        QFAIL("unknown op");
    settle(400);

    // A group change goes on to read the new group's channel count; only the step's own write
    // is compared.
    QCOMPARE(rack->frames("#01").mid(0, writes.size()), writes);
    if (writes.isEmpty())
        QCOMPARE(rack->frames("#01"), QStringList());
    QCOMPARE(NotifierFields::differences(*n, after), QStringList());
    if (notifications >= 0)
        QCOMPARE(spy.count(), notifications);
}

void TestChannelState::failedWritesRevert()
{
    auto ch = rack->channel(1);
    auto n = TorvaChannelNotifier::create(ch, &testBus());
    n->startFrequency = 470.0;
    n->endFrequency = 608.0;
    n->frequency = 500.0;
    QSignalSpy spy(n.get(), &TorvaChannelNotifier::changed);
    rack->dropLink(); // every write now fails

    n->setAntenna(TorvaAntenna::b);
    settle(50);
    QCOMPARE(int(n->antenna), kPhase);
    QCOMPARE(spy.count(), 2); // the new mode, then the old one back

    n->toggleEncryption();
    settle(50);
    QCOMPARE(n->isEncryption, false);
    QCOMPARE(spy.count(), 4);

    QCOMPARE(QCoro::waitFor(n->setFrequency(520.0)), false);
    QCOMPARE(n->frequency, 500.0);
    QCOMPARE(n->isUserDefinedFrequency, true);
    QCOMPARE(spy.count(), 4);

    QCOMPARE(QCoro::waitFor(n->setGroupAndChannel(2, 1)), false);
    QCOMPARE(n->group, 0);
    QCOMPARE(spy.count(), 4);

    // Group step: the step is shown, then taken back when the receiver did not take it.
    n->group = 1;
    n->channel = 3;
    n->groupUp();
    settle(50);
    QCOMPARE(NotifierFields::differences(*n, {{"group", 1}, {"channel", 3}, {"frequency", 500.0}}), QStringList());
}

void TestChannelState::muteRetriesThenReadsBack()
{
    auto ch = rack->channel(1);
    auto n = TorvaChannelNotifier::create(ch, &testBus());
    QSignalSpy spy(n.get(), &TorvaChannelNotifier::changed);

    // Answered: one write, one read-back; the button shows the device's state.
    rack->bus.clearReceivedFrames();
    n->toggleMute();
    QCOMPARE(n->isMute, true);
    QTRY_COMPARE(spy.count(), 2);
    QCOMPARE(letters(rack->frames("")), (QStringList{"#B", "%B"}));
    QCOMPARE(rack->bus.channel(1)->mute, true);
    QCOMPARE(n->isMute, true);

    // Not answered: four writes 100 ms apart, four reads, then the last known state.
    rack->bus.faults(1).silent = true;
    rack->bus.clearReceivedFrames();
    QElapsedTimer clock;
    clock.start();
    n->toggleMute();
    QCOMPARE(n->isMute, false);
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 4, 3000);
    QCOMPARE(letters(rack->frames("")), (QStringList{"#B", "#B", "#B", "#B", "%B", "%B", "%B", "%B"}));
    QVERIFY(clock.elapsed() >= 300);
    QCOMPARE(n->isMute, true); // what the channel last reported
}

void TestChannelState::frequencyCorrectionAfterBurst()
{
    auto ch = rack->channel(1);
    auto n = TorvaChannelNotifier::create(ch, &testBus());
    n->startFrequency = 470.0;
    n->endFrequency = 608.0;
    n->frequency = 500.0;
    rack->bus.clearReceivedFrames();

    n->frequencyUp();
    settle(30);
    n->frequencyUp();
    settle(30);
    n->frequencyUp();
    QTRY_COMPARE(n->frequency, 500.075);
    QCOMPARE(rack->count("#01E"), 3);
    // The receiver moves on by itself before the check.
    rack->bus.channel(1)->frequency = 512.5;
    settle(700);
    QCOMPARE(rack->count("%01B"), 0);
    QTRY_COMPARE(n->frequency, 512.5);
    QCOMPARE(letters(rack->frames("")), (QStringList{"#E", "#E", "#E", "%B", "%E"}));
    settle(1200);
    QCOMPARE(rack->count("%01E"), 1);
}

void TestChannelState::renameStoresSettings()
{
    auto n = TorvaChannelNotifier::create(rack->channel(1), &testBus());
    QSignalSpy spy(n.get(), &TorvaChannelNotifier::changed);
    rack->bus.clearReceivedFrames();
    QCoro::waitFor(n->rename(QStringLiteral("LEAD")));
    QCOMPARE(letters(rack->frames("")), (QStringList{"#C", "#N"}));
    QCOMPARE(n->name, QStringLiteral("LEAD"));
    QCOMPARE(spy.count(), 0);
}

// ---------------------------------------------------------------------------------------------
// Busy: location check and infra-red sync

void TestChannelState::locationCheckPausesOtherLoops()
{
    auto one = TorvaChannelNotifier::create(rack->channel(1), &testBus());
    auto two = TorvaChannelNotifier::create(rack->channel(2), &testBus());
    two->address = QStringLiteral("02");
    QCoro::waitFor(one->startMonitoring(kRx));
    QTRY_VERIFY(rack->count("%01N") >= 1);

    LogCapture log;
    rack->bus.clearReceivedFrames();
    QElapsedTimer clock;
    clock.start();
    auto check = two->checkLocation();
    QVERIFY(two->isBusy);
    QCOMPARE(testBus().exclusive().value(), 2);

    // While it runs: a second check and the busy channel's own controls do nothing.
    QCoro::waitFor(one->checkLocation());
    two->toggleMute();
    QCOMPARE(two->isMute, false);
    QCOMPARE(QCoro::waitFor(two->setFrequency(500.0)), false);

    settle(2500);
    const int pausedReadings = rack->count("%01N"); // at most the one already in flight
    QCoro::waitFor(std::move(check));
    const qint64 took = clock.elapsed();
    settle(1500); // the paused loop looks again within a second
    const QStringList lines = LogCapture::texts(log.stop(), "TorvaChannelNotifier", "DEBUG");

    QVERIFY(pausedReadings <= 1);
    QVERIFY2(rack->count("%01N") >= 3, "the loop resumes at its own pace after the check");
    QVERIFY(took >= 5000 && took < 6500);
    QCOMPARE(testBus().exclusive().value(), 0);
    QVERIFY(!two->isBusy);

    // Squelch never read: read first, then 5, 0, 5, ... every half second, then the level read.
    QStringList squelch; // every squelch frame of 02, in order
    for (const QString &f : rack->frames())
        if (f.mid(1, 3) == QStringLiteral("02F"))
            squelch << f;
    QCOMPARE(squelch.first(), QStringLiteral("%02F"));
    const QStringList writes = rack->frames("#02F");
    QVERIFY(writes.size() >= 10 && writes.size() <= 12);
    for (int i = 0; i + 1 < writes.size(); ++i)
        QCOMPARE(writes[i], i % 2 == 0 ? QStringLiteral("#02F05") : QStringLiteral("#02F00"));
    QCOMPARE(writes.last(), QStringLiteral("#02F02"));
    QCOMPARE(two->sqLevel, 2);
    QCOMPARE(rack->bus.channel(2)->squelchLevel, 2);

    QVERIFY(lines.contains(QStringLiteral("checkLocation 5000 ms")));
    QVERIFY(lines.contains(QStringLiteral(" SKIP checkLocation, 2 doing checkLocation...")));
    QVERIFY(lines.contains(QStringLiteral(" SKIP UpdateAdc")));
    QVERIFY(lines.contains(QStringLiteral(" updateAdc After 1000 ms")));
    QVERIFY(lines.contains(QStringLiteral("checkLocation over, restore SQ = 2")));
    one->stopMonitoring(kRx);
}

void TestChannelState::loopsPauseWhileAScanRuns()
{
    auto n = TorvaChannelNotifier::create(rack->channel(1), &testBus());
    QCoro::waitFor(n->startMonitoring(kRx));
    QTRY_VERIFY(rack->count("%01N") >= 1);

    // A scan of another port (a second rack) runs while this link stays up.
    SimRackFixture other(kTestRack);
    testBus().clearAddedPorts();
    testBus().addPort(other.url());
    auto scan = testBus().system().startScanChannel([](std::shared_ptr<TorvaChannel>) {}, [](const TorvaScanStatus &) {});
    QVERIFY(testBus().isScanning());
    settle(300);
    rack->bus.clearReceivedFrames();
    settle(1500);
    const int duringScan = rack->count("%01N");

    testBus().system().stopScanChannel();
    QCoro::waitFor(std::move(scan));
    rack->bus.clearReceivedFrames();
    settle(1500); // the paused loop looks again within a second
    const int afterScan = rack->count("%01N");
    testBus().system().clearScanResult();
    testBus().clearAddedPorts();

    QCOMPARE(duringScan, 0);
    QVERIFY(afterScan >= 3);
    QCOMPARE(n->adcFailCount, 0);
    n->stopMonitoring(kRx);
}

void TestChannelState::qirEndsAtFirstAnsweredReading_data()
{
    QTest::addColumn<bool>("encryption");
    QTest::addColumn<bool>("userDefined");
    QTest::addColumn<QStringList>("sent"); // by the syncing channel

    QTest::newRow("encrypted, own frequency: written again")
        << true << true << QStringList{"%01O", "%01N", frequencyWrite("01", 470250)};
    QTest::newRow("not encrypted") << false << true << QStringList{"%01O", "%01N"};
}

void TestChannelState::qirEndsAtFirstAnsweredReading()
{
    QFETCH(bool, encryption);
    QFETCH(bool, userDefined);
    QFETCH(QStringList, sent);

    auto one = TorvaChannelNotifier::create(rack->channel(1), &testBus());
    one->address = QStringLiteral("01");
    one->frequency = 470.25;
    one->isEncryption = encryption;
    one->isUserDefinedFrequency = userDefined;
    auto two = TorvaChannelNotifier::create(rack->channel(2), &testBus());
    QCoro::waitFor(two->startMonitoring(kRx));

    BusExclusiveSlot &busy = testBus().exclusive();
    QList<int> busySeen;
    connect(&busy, &BusExclusiveSlot::changed, this, [&](int, int now) { busySeen << now; });
    rack->bus.clearReceivedFrames();
    QElapsedTimer clock;
    clock.start();
    auto sync = one->qir();
    QVERIFY(one->isQIRing());
    QVERIFY(!two->isQIRing());
    QVERIFY(one->isBusy);
    settle(1500);
    const int pausedReadings = rack->count("%02N");
    QCoro::waitFor(std::move(sync));
    const qint64 took = clock.elapsed();

    QVERIFY2(took >= 3000 && took < 3800, qPrintable(QString::number(took)));
    QCOMPARE(rack->frames("%01") + rack->frames("#01"), sent);
    QCOMPARE(busySeen, (QList<int>{1, 0}));
    QCOMPARE(testBus().exclusive().value(), 0);
    QVERIFY(!one->isBusy);
    QVERIFY(!one->isQIRing());
    QVERIFY(pausedReadings <= 1);
    two->stopMonitoring(kRx);
}

void TestChannelState::qirNeverAnsweredEndsAfter15sAndOutlivesStateAndLink()
{
    auto one = TorvaChannelNotifier::create(rack->channel(1), &testBus());
    one->address = QStringLiteral("01");
    auto three = TorvaChannelNotifier::create(rack->channel(3), &testBus());
    three->address = QStringLiteral("03");
    rack->bus.faults(1).silent = true;
    BusExclusiveSlot &busy = testBus().exclusive();

    LogCapture log;
    rack->bus.clearReceivedFrames();
    QElapsedTimer clock;
    clock.start();
    auto sync = one->qir();
    QCOMPARE(busy.value(), 1);

    // Only one sync at a time.
    QCoro::waitFor(three->qir());
    QVERIFY(!three->isBusy);

    // Every holder lets go of the state (without disposing it); the sync carries on. (A dispose
    // would end it at its next tick: disposedStateStaysOfflineAndItsTasksEnd.)
    std::weak_ptr<TorvaChannelNotifier> weakOne = one;
    one.reset();
    QVERIFY(!weakOne.expired());

    settle(9500);
    const int onWire = rack->count("%01N");
    rack->dropLink(); // readings at 12 and 15 s find no link
    QCoro::waitFor(std::move(sync));
    const qint64 took = clock.elapsed();
    const QStringList lines = LogCapture::texts(log.stop(), "TorvaChannelNotifier", "DEBUG");

    QCOMPARE(onWire, 3); // 3, 6 and 9 s
    QVERIFY2(took >= 15000 && took < 16500, qPrintable(QString::number(took)));
    QCOMPARE(testBus().exclusive().value(), 0);
    QCOMPARE(busy.value(), 0);
    QVERIFY(lines.contains(QStringLiteral("03 SKIP qir, 1 doing QIR...")));
    QStringList countDown;
    for (const QString &l : lines)
        if (l.contains("[QIR]"))
            countDown << l;
    QCOMPARE(countDown, (QStringList{"01 [QIR] Start Count Down : 15, Check Per 3 secs.",
                                     "01 [QIR] Count Down : 12, Read AD", "01 [QIR] Count Down : 9, Read AD",
                                     "01 [QIR] Count Down : 6, Read AD", "01 [QIR] Count Down : 3, Read AD",
                                     "01 [QIR] Count Down : 0, Read AD", "01 [QIR] complete"}));
    QTRY_VERIFY(weakOne.expired());
}

// ---------------------------------------------------------------------------------------------
// Lifetimes

void TestChannelState::disposeWhileReadingsAndChecksInFlight()
{
    rack->bus.busFaults().lateMs = 60; // replies stay on their way for a while (within the 80 ms time-out)
    auto one = TorvaChannelNotifier::create(rack->channel(1), &testBus());
    auto two = TorvaChannelNotifier::create(rack->channel(2), &testBus());
    QSignalSpy spyOne(one.get(), &TorvaChannelNotifier::changed);
    QSignalSpy spyTwo(two.get(), &TorvaChannelNotifier::changed);
    QCoro::waitFor(one->startMonitoring(kMon));
    QTRY_VERIFY(one->rfDbuvA > 0);

    // Disposed and let go of the moment a reading has gone out (its reply is 60 ms away), with a
    // write started after the dispose.
    std::weak_ptr<TorvaChannelNotifier> weakOne = one;
    int notifiedOne = -1;
    bool armed = true;
    connect(&rack->bus, &OmbrevoSim::SimBus::frameReceived, this, [&](const QByteArray &frame) {
        if (!armed || frame != "%01N\r")
            return;
        armed = false;
        QTimer::singleShot(0, this, [&] {
            one->dispose();
            notifiedOne = spyOne.count();
            one->toggleMute();
            one.reset();
        });
    });
    QTRY_VERIFY(!one);
    QVERIFY(!weakOne.expired()); // the reading in flight still holds it
    QTRY_VERIFY(weakOne.expired());
    rack->bus.clearReceivedFrames();
    settle(300);
    QCOMPARE(rack->count("%01N"), 0);
    QCOMPARE(spyOne.count(), notifiedOne);

    // A location check under way when the state is disposed and a new scan clears the table and
    // closes the link: the check ends at its next step, restores nothing it cannot, and frees the
    // flag.
    auto check = two->checkLocation();
    settle(1200);
    QCOMPARE(testBus().exclusive().value(), 2);
    two->dispose();
    const int notifiedTwo = spyTwo.count();
    std::weak_ptr<TorvaChannelNotifier> weakTwo = two;
    two.reset();
    rack->dropLink();
    rack->clearTable();
    QCoro::waitFor(std::move(check));
    QCOMPARE(testBus().exclusive().value(), 0);
    QCOMPARE(spyTwo.count(), notifiedTwo);
    QTRY_VERIFY(weakTwo.expired());
}

void TestChannelState::channelGoneGuards()
{
    rack->bus.busFaults().lateMs = 30;
    auto n = TorvaChannelNotifier::create(rack->channel(1), &testBus());
    QCoro::waitFor(n->startMonitoring(kRx));
    QTRY_VERIFY(n->rfDbuvA > 0);
    // A new scan clears the table and closes the link while a reading is on its way.
    bool armed = true;
    connect(&rack->bus, &OmbrevoSim::SimBus::frameReceived, this, [&](const QByteArray &frame) {
        if (!armed || frame != "%01N\r")
            return;
        armed = false;
        QTimer::singleShot(0, this, [&] {
            rack->dropLink();
            rack->clearTable();
        });
    });
    QTRY_VERIFY(!rack->link);
    QTRY_VERIFY(n->weakChannel.expired());
    settle(300);
    QVERIFY2(!n->adcTimer, "a tick that finds the channel gone ends the loop");

    LogCapture log;
    QCoro::waitFor(n->startMonitoring(kCd));
    n->stopMonitoring(kRx);
    QCoro::waitFor(n->initForScanList());
    QCoro::waitFor(n->checkLocation());
    QCOMPARE(QCoro::waitFor(n->setFrequency(500.0)), false);
    QCOMPARE(QCoro::waitFor(n->setGroupAndChannel(1, 1)), false);
    BusExclusiveSlot &busy = testBus().exclusive();
    QCoro::waitFor(n->qir());
    QVERIFY(!n->isQIRing());
    const QStringList warnings = LogCapture::texts(log.stop(), "TorvaChannelNotifier", "WARNING");
    QCOMPARE(warnings.mid(0, 4), (QStringList{"startMonitoring - ControlDialog, but cannot get channel.",
                                              " stopMonitoring - RxChannelWidget, but cannot get channel.",
                                              "initForScanList, but cannot get channel.",
                                              "checkLocation, but cannot get channel."}));
    QCOMPARE(testBus().exclusive().value(), 0);
    QCOMPARE(busy.value(), 0);
    QVERIFY(!n->isBusy);
    QVERIFY(n->watchedFor.contains(kRx)); // a stop that cannot reach the channel keeps the tag
}

namespace {

QmOutcome<bool> startOperation(TorvaChannelNotifier &n, const QString &op)
{
    if (op == "setFrequency 500")
        return n.setFrequency(500.0);
    if (op == "groupUp")
        return n.groupUp();
    if (op == "increaseSQ")
        return n.increaseSQ();
    if (op == "eqUp")
        return n.eqUp();
    if (op == "antenna a")
        return n.setAntenna(TorvaAntenna::a);
    if (op == "toggleEncryption")
        return n.toggleEncryption();
    if (op == "toggleMute")
        return n.toggleMute();
    if (op == "rename")
        return n.rename(QStringLiteral("LEAD"));
    qFatal("unknown op");
}

} // namespace

void TestChannelState::outcomesAnswerTheWrite_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("fault"); // answered, silent, late once, link gone, busy
    QTest::addColumn<bool>("outcome");
    QTest::addColumn<QVariantMap>("shown");  // the state's fields once the operation has ended
    QTest::addColumn<QVariantMap>("frames"); // frames of 01 that reached the rack, by prefix

    struct Op {
        const char *name, *prefix;
        QVariantMap taken, kept; // shown when the receiver took the write, and when it did not
    };
    const QList<Op> ops{
        {"setFrequency 500", "#01E", {{"frequency", 500.0}}, {{"frequency", 480.0}}},
        {"groupUp", "#01D", {{"group", 2}, {"channel", 1}}, {{"group", 1}, {"channel", 1}}},
        {"eqUp", "#01G", {{"eqLevel", 6}}, {{"eqLevel", 5}}},
        {"increaseSQ", "#01F", {{"sqLevel", 3}}, {{"sqLevel", 2}}},
        {"antenna a", "#01R", {{"antenna", int(TorvaAntenna::a)}}, {{"antenna", int(TorvaAntenna::phase)}}},
        {"toggleEncryption", "#01Q", {{"isEncryption", true}}, {{"isEncryption", false}}},
        {"toggleMute", "#01B", {{"isMute", true}}, {{"isMute", false}}},
        {"rename", "#01C", {{"name", "LEAD"}}, {{"name", ""}}},
    };
    for (const Op &op : ops) {
        const QString p = QString::fromLatin1(op.prefix);
        // Mute and rename try their write again; so does a step that reads back what it could not
        // write (EQ). Every other write goes out once.
        const int tries = p == "#01B" ? 4 : p == "#01C" ? 3 : 1;
        QTest::addRow("%s, answered", op.name) << op.name << "answered" << true << op.taken << QVariantMap{{p, 1}};
        QTest::addRow("%s, silent", op.name) << op.name << "silent" << false << op.kept << QVariantMap{{p, tries}};
        // The one reply that comes late is not the answer; a retry is. A failed EQ step reads the
        // level back, and finds the one the receiver took.
        const bool retried = tries > 1;
        QTest::addRow("%s, late once", op.name) << op.name << "late once" << retried
                                                << (retried || p == "#01G" ? op.taken : op.kept)
                                                << QVariantMap{{p, retried ? 2 : 1}};
        QTest::addRow("%s, link gone", op.name) << op.name << "link gone" << false << op.kept << QVariantMap{{p, 0}};
    }
    QTest::newRow("toggleMute, busy") << "toggleMute" << "busy" << false << QVariantMap{} << QVariantMap{{"#01B", 0}};
}

// Each control operation against a receiver that answers, says nothing, answers once too late,
// or whose link is gone: the outcome is what the write came to (read-back and retries included),
// the state shows the receiver's value, and the frames that went out are counted.
void TestChannelState::outcomesAnswerTheWrite()
{
    QFETCH(QString, op);
    QFETCH(QString, fault);
    QFETCH(bool, outcome);
    QFETCH(QVariantMap, shown);
    QFETCH(QVariantMap, frames);
    auto n = TorvaChannelNotifier::create(rack->channel(1), &testBus());
    NotifierFields::apply(*n, QVariantMap{{"startFrequency", 470.0}, {"endFrequency", 608.0}, {"frequency", 480.0},
                                          {"group", 1}, {"channel", 1}, {"eqMax", 10}, {"eqLevel", 5}, {"sqLevel", 2}});
    n->isBusy = fault == "busy";
    const QString prefix = frames.firstKey();
    if (fault == "silent") {
        rack->bus.faults(1).silent = true;
    } else if (fault == "late once") {
        rack->bus.faults(1).lateOncePrefix = prefix.toLatin1();
        rack->bus.faults(1).lateOnceMs = 400; // past every write's time-out, the group write's 350 ms too
    } else if (fault == "link gone") {
        rack->dropLink(); // every write fails; the channel object itself stays
    }
    rack->clearFrames();

    QmOutcome<bool> started = startOperation(*n, op);
    QCOMPARE(QCoro::waitFor(started), outcome);
    QVERIFY(started.isDone());
    QCoro::waitFor(n->whenIdle());
    QCOMPARE(n->runningTaskCount(), 0);
    QCOMPARE(NotifierFields::differences(*n, shown), QStringList());
    QCOMPARE(rack->count(prefix), frames.value(prefix).toInt());
}

// A reading that waits for the bus (another exchange holds it) while monitoring is stopped and
// started again: the restarted loop sends no second reading beside it, so the readings after
// the wait keep the loop's pace instead of going out back to back.
void TestChannelState::oneReadingInFlightPerChannel()
{
    auto n = TorvaChannelNotifier::create(rack->channel(1), &testBus());
    QCoro::waitFor(n->startMonitoring(kRx));
    QTRY_VERIFY(rack->count("%01N") >= 1);
    rack->bus.faults(2).silent = true;
    QElapsedTimer clock;
    clock.start();
    QList<qint64> readingsAt;
    connect(&rack->bus, &OmbrevoSim::SimBus::frameReceived, this, [&](const QByteArray &frame) {
        if (frame == "%01N\r")
            readingsAt << clock.elapsed();
    });

    auto hold = rack->link->send(QStringLiteral("%02B\r"), 600); // nobody answers: 600 ms
    QTest::qWait(150); // the loop's next reading now waits for the bus
    for (int i = 0; i < 3; ++i) {
        n->stopMonitoring(kRx);
        n->startMonitoring(kRx);
        QTest::qWait(130);
    }
    QCoro::waitFor(std::move(hold));
    QTest::qWait(500);
    n->stopMonitoring(kRx);

    QVERIFY(readingsAt.size() >= 3);
    for (qsizetype i = 1; i < readingsAt.size(); ++i)
        QVERIFY2(readingsAt.at(i) - readingsAt.at(i - 1) >= 60,
                 qPrintable(QStringLiteral("reading %1 only %2 ms after the one before").arg(i).arg(readingsAt.at(i) - readingsAt.at(i - 1))));
}

// Disposed while a reading waits for the bus: the reading comes back with levels, but the state
// stays offline with its levels at zero and tells nobody; a sync under way ends at its next
// step, frees the busy address, and the state's tasks all end.
void TestChannelState::disposedStateStaysOfflineAndItsTasksEnd()
{
    auto n = TorvaChannelNotifier::create(rack->channel(1), &testBus());
    auto other = TorvaChannelNotifier::create(rack->channel(3), &testBus());
    QCoro::waitFor(n->startMonitoring(kRx));
    QTRY_VERIFY(n->rfDbuvA > 0);
    rack->bus.faults(2).silent = true;
    auto hold = rack->link->send(QStringLiteral("%02B\r"), 400);
    QTest::qWait(150); // a reading of 01 is queued behind the hold
    QSignalSpy spy(n.get(), &TorvaChannelNotifier::changed);
    n->dispose(); // tells once that the levels went to zero
    QCOMPARE(spy.count(), 1);
    QCoro::waitFor(std::move(hold));
    QCoro::waitFor(n->whenIdle());
    QTest::qWait(100);
    QVERIFY(n->isOffline);
    QCOMPARE(n->rfDbuvA, 0.0);
    QCOMPARE(n->afLevel, 0);
    QCOMPARE(spy.count(), 1);
    QVERIFY(!n->startMonitoring(kRx).result());

    // A sync runs its count-down; disposed, it ends at the next tick (3 s), not after 15 s.
    rack->bus.faults(3).silent = true;
    BusExclusiveSlot &busy = testBus().exclusive();
    QmOutcome<bool> sync = other->qir();
    QTRY_COMPARE(testBus().exclusive().value(), 3);
    QCOMPARE(busy.value(), 3);
    QElapsedTimer clock;
    clock.start();
    other->dispose();
    QCOMPARE(QCoro::waitFor(sync), false);
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(testBus().exclusive().value(), 0);
    QCOMPARE(busy.value(), 0);
    QCoro::waitFor(other->whenIdle());
    QCOMPARE(other->runningTaskCount(), 0);
}

QTEST_GUILESS_MAIN(TestChannelState)
#include "test_channel_state.moc"
