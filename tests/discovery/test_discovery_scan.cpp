// The address scan of the receiver system and the registry's scan, against simulated racks on
// loopback TCP ports. Empty addresses cost a real 80 ms reply time each, so the cases that probe
// a whole port with gaps are few; the others use full racks or stop early.

#include "discovery_fixture.h"

#include "models/rx_channel_info.h"
#include "providers/monitor_notifier.h"
#include "providers/bus_session.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

using namespace discovery;

namespace {

QList<TorvaScanStatus> statuses(const QSignalSpy &spy)
{
    QList<TorvaScanStatus> out;
    for (const auto &args : spy)
        out << args.at(0).value<TorvaScanStatus>();
    return out;
}

QList<int> addressesOf(const QSignalSpy &spy)
{
    QList<int> out;
    for (const auto &args : spy)
        out << args.at(0).value<std::shared_ptr<TorvaChannel>>()->intAddress();
    return out;
}

// The %A probes a bus received, as integer addresses.
QList<int> probes(const QStringList &frames)
{
    QList<int> out;
    for (const QString &f : frames) {
        if (f.size() == 4 && f.startsWith(QLatin1Char('%')) && f.endsWith(QLatin1Char('A')))
            out << f.mid(1, 2).toInt();
    }
    return out;
}

} // namespace

class TestDiscoveryScan : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { renewTestBus(); }

    void scanFindsChannelsInAddressOrder();
    void portsAreTriedLastFirstUntilOneAnswers();
    void eventsArriveAfterThePublishingCall();
    void stopDuringTheProbe();
    void stopWhileCompletingAChannel_data();
    void stopWhileCompletingAChannel();
    void scansNeverShareTheBus();
    void channelWhoseFirmwareReadKeepsFailing();
    void linkFailureBeforeAPortIsKept();
    void linkFailureAfterThePortIsKept();
    void remoteControlGoesThroughTheKeptLink();
    void clearOrDisposeDuringAScan_data();
    void clearOrDisposeDuringAScan();
    void stopWhileATcpConnectIsPending();
};

// The registry's scan over a rack with gaps: channels in address order with their values, rows
// selected, the Monitor list filled, progress 1/64 .. and a final 1.0.
void TestDiscoveryScan::scanFindsChannelsInAddressOrder()
{
    SimRackFixture port(rack({3, 5, 9}, {5}));
    testBus().addPort(port.url());
    QSignalSpy found(&testBus().system().events(), &TorvaWirelessSystemEvents::channelFound);
    QSignalSpy progress(&testBus().system().events(), &TorvaWirelessSystemEvents::scanProgress);
    QSignalSpy listChanges(&testBus().chInfoListProvider(), &RxChannelInfoListProvider::changed);

    auto run = startRegistryScan();
    QVERIFY(testBus().isScanning());
    QCOMPARE(testBus().scanProgressProvider().value(), (TorvaScanStatus{QString(), 0.01}));
    auto again = startRegistryScan(); // while one runs: refused, nothing cleared
    QVERIFY(again->done && !again->answer);
    QTRY_VERIFY_WITH_TIMEOUT(run->done, 20000);
    QVERIFY(run->answer);
    QVERIFY(!testBus().isScanning());
    QCoreApplication::processEvents();

    // The table, the events and the rows agree, in address order.
    QCOMPARE(testBus().foundAddressList(), (QList<int>{3, 5, 9}));
    QCOMPARE(addressesOf(found), (QList<int>{3, 5, 9}));
    const auto rows = testBus().chInfoListProvider().value();
    QCOMPARE(rows.size(), 3);
    QCOMPARE(listChanges.size(), 1 + 3); // emptied by the clear, then one new list per channel
    const QStringList labels = {"QIR-8", "QIR-7", "QIR-8"};
    for (int i = 0; i < 3; ++i) {
        const auto &row = rows.at(i);
        const OmbrevoSim::SimChannel *sim = port.bus.channel(row->intAddress());
        QCOMPARE(row->address, QStringLiteral("%1").arg(sim->address, 2, 10, QLatin1Char('0')));
        QCOMPARE(row->model, labels.at(i));
        QCOMPARE(row->frequency, sim->frequency);
        QCOMPARE(row->group, sim->group);
        QCOMPARE(row->channel, sim->channel);
        QVERIFY(row->isSelected.value());
        QCOMPARE(row->weakTorvaChannel.lock(), testBus().system().getChannel(sim->address));
        QCOMPARE(testBus().system().getChannel(sim->address)->firmwareVersion, sim->firmware);
    }
    QCOMPARE(testBus().monitor().selectedAddressList, (QList<int>{3, 5, 9}));
    QCOMPARE(testBus().monitor().selectAllState, std::optional<bool>(true));

    // Every address probed once, in order, after the broadcast; the port stays kept.
    const QStringList frames = port.frames();
    QCOMPARE(frames.first(), QStringLiteral("#00A1"));
    QCOMPARE(probes(frames), range(1, 64));
    QVERIFY(frames.contains("%05B") && frames.contains("%05D") && frames.contains("%05E"));
    QVERIFY(testBus().system().connectSerial());
    QCOMPARE(testBus().system().connectSerial()->getName(), std::optional<QString>(port.url()));

    // Progress: n / 64 after each address, below 1 until the final event.
    const auto events = statuses(progress);
    QCOMPARE(events.size(), 65);
    for (int n = 1; n <= 63; ++n)
        QCOMPARE(events.at(n - 1), (TorvaScanStatus{port.url(), n / 64.0}));
    QCOMPARE(events.at(63), (TorvaScanStatus{port.url(), TorvaWirelessSystem::kLastProbeProgress}));
    QCOMPARE(events.at(64), (TorvaScanStatus{QString(), 1.0}));
    QCOMPARE(testBus().scanProgressProvider().value(), (TorvaScanStatus{QString(), 1.0}));

    // A cleared result disarms the channels handed out before.
    std::shared_ptr<TorvaChannel> three = testBus().system().getChannel(3);
    QVERIFY(testBus().system().getChannel(4) == nullptr);
    QVERIFY(testBus().system().clearScanResult());
    QVERIFY(testBus().system().getChannel(3) == nullptr);
    QVERIFY(!three->hasConnect());
    QVERIFY(!QCoro::waitFor(three->readModel()));
    QVERIFY(!testBus().system().clearScanResult());
}

// Ports listed A, B, C are tried C, B, A: a port that does not answer the broadcast gets the
// broadcast only; a port that answers it but has no channel is probed fully and closed; the
// first port with a channel ends the search. Progress restarts on every port and stays below 1.
void TestDiscoveryScan::portsAreTriedLastFirstUntilOneAnswers()
{
    SimRackFixture good(rack(range(1, 64)));
    SimRackFixture empty(rack({1}));
    empty.bus.faults(1).silent = true;
    SimRackFixture deaf(rack({1}));
    deaf.bus.busFaults().silent = true;
    SimRackFixture never(rack({1}));
    testBus().addPort(never.url());
    testBus().addPort(good.url());
    testBus().addPort(empty.url());
    testBus().addPort(deaf.url());
    QSignalSpy progress(&testBus().system().events(), &TorvaWirelessSystemEvents::scanProgress);

    auto run = startSystemScan();
    QTRY_VERIFY_WITH_TIMEOUT(run->done, 30000);
    QCoreApplication::processEvents();

    QCOMPARE(deaf.frames(), QStringList{"#00A1"});
    QTRY_COMPARE(deaf.server.hasClient(), false);
    QCOMPARE(empty.frames().first(), QStringLiteral("#00A1"));
    QCOMPARE(probes(empty.frames()), range(1, 64));
    QTRY_COMPARE(empty.server.hasClient(), false);
    QCOMPARE(testBus().foundAddressList(), range(1, 64));
    QCOMPARE(testBus().system().connectSerial()->getName(), std::optional<QString>(good.url()));
    QCOMPARE(never.server.connectionCount(), 0);

    const auto events = statuses(progress);
    QCOMPARE(events.size(), 64 + 64 + 1);
    for (int n = 1; n <= 63; ++n) {
        QCOMPARE(events.at(n - 1), (TorvaScanStatus{empty.url(), n / 64.0}));
        QCOMPARE(events.at(64 + n - 1), (TorvaScanStatus{good.url(), n / 64.0}));
    }
    for (int i = 0; i < events.size() - 1; ++i)
        QVERIFY2(events.at(i).progress > 0 && events.at(i).progress < 1, qPrintable(QString::number(i)));
    QCOMPARE(events.last(), (TorvaScanStatus{QString(), 1.0}));
}

// The streams deliver from the event loop, after the publishing call; an event that a clear
// overtook is not delivered.
void TestDiscoveryScan::eventsArriveAfterThePublishingCall()
{
    // A finished scan leaves the system idle and not stopped.
    SimRackFixture port(rack(range(1, 64)));
    testBus().addPort(port.url());
    auto run = startSystemScan();
    QTRY_VERIFY_WITH_TIMEOUT(run->done, 20000);
    QCoreApplication::processEvents();

    QSignalSpy found(&testBus().system().events(), &TorvaWirelessSystemEvents::channelFound);
    QSignalSpy progress(&testBus().system().events(), &TorvaWirelessSystemEvents::scanProgress);
    auto link = std::make_shared<TorvaConnectSerial>();
    auto channel = TorvaChannel::create(QStringLiteral("07"), link);

    testBus().system()._didFoundDeviceChannel(channel);
    testBus().system()._finishScanChannel(true);
    QCOMPARE(found.size(), 0);
    QCOMPARE(progress.size(), 0);
    QCOMPARE(testBus().system().getChannel(7), channel);
    QTRY_COMPARE(found.size(), 1);
    QTRY_COMPARE(progress.size(), 1);
    QCOMPARE(progress.at(0).at(0).value<TorvaScanStatus>(), (TorvaScanStatus{QString(), 1.0}));

    testBus().system()._didFoundDeviceChannel(channel);
    testBus().system()._finishScanChannel(true);
    testBus().system().clearScanResult();
    QTest::qWait(50);
    QCOMPARE(found.size(), 1);
    QCOMPARE(progress.size(), 1);
}

// Stop while address 10 is probed, with channels at 3 and 7: the exchange under way completes,
// nothing after it is sent, 3 and 7 stay found, the port stays kept, no final event.
void TestDiscoveryScan::stopDuringTheProbe()
{
    SimRackFixture port(rack({3, 7, 12}));
    testBus().addPort(port.url());
    stopScanAtFrame(port, "%10A");
    QSignalSpy progress(&testBus().system().events(), &TorvaWirelessSystemEvents::scanProgress);

    auto run = startSystemScan();
    QTRY_VERIFY_WITH_TIMEOUT(run->done, 10000);
    QVERIFY(!testBus().isScanning());
    QTest::qWait(100);

    QCOMPARE(port.frames().last(), QStringLiteral("%10A"));
    QCOMPARE(testBus().foundAddressList(), (QList<int>{3, 7}));
    QVERIFY(testBus().system().connectSerial());
    QVERIFY(port.server.hasClient());
    const auto events = statuses(progress);
    QVERIFY(!events.isEmpty());
    for (const auto &status : events)
        QVERIFY(status.progress < 10 / 64.0 && !status.portName.isEmpty());
}

void TestDiscoveryScan::stopWhileCompletingAChannel_data()
{
    QTest::addColumn<QString>("stopAt");
    QTest::newRow("firmware read") << "%05B";
    QTest::newRow("group read") << "%05D";
    QTest::newRow("frequency read, the last") << "%05E";
}

// A stop while channel 05 is being completed: the exchange under way ends the scan, 05 is not
// added, the channel before it is kept with the port.
void TestDiscoveryScan::stopWhileCompletingAChannel()
{
    QFETCH(QString, stopAt);
    SimRackFixture port(rack({3, 5}));
    testBus().addPort(port.url());
    stopScanAtFrame(port, stopAt);
    QSignalSpy found(&testBus().system().events(), &TorvaWirelessSystemEvents::channelFound);

    auto run = startSystemScan();
    QTRY_VERIFY_WITH_TIMEOUT(run->done, 10000);
    QTest::qWait(100);

    QCOMPARE(port.frames().last(), stopAt);
    QCOMPARE(testBus().foundAddressList(), QList<int>{3});
    QCOMPARE(addressesOf(found), QList<int>{3});
    QVERIFY(testBus().system().connectSerial());
}

// A scan started while a stopped one still finishes its exchange waits for that call to return,
// then starts from a clean table on a new connection; a call during a running scan only returns.
void TestDiscoveryScan::scansNeverShareTheBus()
{
    SimRackFixture port(rack({3, 7}));
    testBus().addPort(port.url());
    std::shared_ptr<Run> first;
    std::shared_ptr<Run> second;
    bool firstDoneAtSecondBroadcast = false;
    int broadcasts = 0;
    QObject::connect(&port.bus, &OmbrevoSim::SimBus::frameReceived, &port.bus, [&](const QByteArray &frame) {
        if (frame == "%10A\r" && !second) {
            testBus().system().stopScanChannel();
            second = startSystemScan();
        } else if (frame == "#00A1\r" && ++broadcasts == 2) {
            firstDoneAtSecondBroadcast = first->done;
        } else if (frame == "%04A\r" && second) {
            testBus().system().stopScanChannel();
        }
    });

    first = startSystemScan();
    auto busy = startSystemScan();
    QVERIFY(busy->done); // returned at once: a scan is running
    QTRY_VERIFY_WITH_TIMEOUT(second && second->done, 10000);

    QVERIFY(first->done);
    QVERIFY(firstDoneAtSecondBroadcast);
    QCOMPARE(port.server.connectionCount(), 2);
    const QStringList frames = port.frames();
    const qsizetype restart = frames.lastIndexOf("#00A1");
    QCOMPARE(frames.at(restart - 1), QStringLiteral("%10A"));
    QCOMPARE(probes(frames.mid(restart)), range(1, 4));
    QCOMPARE(testBus().foundAddressList(), QList<int>{3});
}

// %A answers completely but %B never does: the port is accepted and kept, nothing is listed,
// after five rounds of the failing read only.
void TestDiscoveryScan::channelWhoseFirmwareReadKeepsFailing()
{
    SimRackFixture port(rack({1}));
    QObject::connect(&port.bus, &OmbrevoSim::SimBus::frameReceived, &port.bus, [&port](const QByteArray &frame) {
        if (frame == "%01B\r")
            port.bus.faults(1).dropNext = 1;
    });
    testBus().addPort(port.url());
    QSignalSpy found(&testBus().system().events(), &TorvaWirelessSystemEvents::channelFound);
    QSignalSpy progress(&testBus().system().events(), &TorvaWirelessSystemEvents::scanProgress);

    auto run = startSystemScan();
    QTRY_VERIFY_WITH_TIMEOUT(run->done, 20000);
    QCoreApplication::processEvents();

    const QStringList frames = port.frames();
    QCOMPARE(frames.count("%01B"), TorvaWirelessSystem::kCompletionRounds);
    QCOMPARE(frames.count("%01D"), 1);
    QCOMPARE(frames.count("%01E"), 1);
    QCOMPARE(testBus().foundChannelCount(), 0);
    QCOMPARE(found.size(), 0);
    QVERIFY(testBus().system().connectSerial());
    QCOMPARE(statuses(progress).last(), (TorvaScanStatus{QString(), 1.0}));
}

// The adapter goes away in the middle of the scan: one error, "USB <--> Serial". The reaction of
// the scanner view (stop, clear) then ends the scan without a kept port.
void TestDiscoveryScan::linkFailureBeforeAPortIsKept()
{
    SimRackFixture port(rack(range(1, 64)));
    port.bus.busFaults().disconnectAfterFrames = 12;
    testBus().addPort(port.url());
    QSignalSpy errors(&testBus().system().events(), &TorvaWirelessSystemEvents::errorOccurred);
    QObject::connect(&testBus().system().events(), &TorvaWirelessSystemEvents::errorOccurred, &port.bus,
                     [](const TorvaError &) {
                         testBus().system().stopScanChannel();
                         testBus().system().clearScanResult();
                     });

    auto run = startSystemScan();
    QTRY_VERIFY_WITH_TIMEOUT(run->done, 10000);
    QTest::qWait(300);

    QCOMPARE(errors.size(), 1);
    const auto error = errors.at(0).at(0).value<TorvaError>();
    QCOMPARE(error.code, 1);
    QCOMPARE(error.message, QStringLiteral("USB <--> Serial"));
    QVERIFY(!testBus().system().connectSerial());
    QCOMPARE(testBus().foundChannelCount(), 0);
}

// After the scan the kept port fails: one error naming the port, to the one error listener;
// the system leaves the link and the table to its listener.
void TestDiscoveryScan::linkFailureAfterThePortIsKept()
{
    SimRackFixture port(rack(range(1, 64)));
    testBus().addPort(port.url());
    auto run = startSystemScan();
    QTRY_VERIFY_WITH_TIMEOUT(run->done, 20000);
    QCOMPARE(testBus().foundChannelCount(), 64);

    QList<TorvaError> first;
    int second = 0;
    testBus().system().setErrorListener([&first](const TorvaError &e) { first << e; });
    testBus().system().setErrorListener([&second](const TorvaError &) { ++second; });
    port.bus.requestDisconnect();
    QTRY_COMPARE(first.size(), 1);
    QTest::qWait(200);

    QCOMPARE(first.size(), 1);
    QCOMPARE(second, 0);
    QCOMPARE(first.at(0).code, 1);
    QCOMPARE(first.at(0).message, port.url());
    QCOMPARE(testBus().foundChannelCount(), 64);
    QVERIFY(testBus().system().connectSerial());

    // After cancelling, a new listener can attach; dispose detaches it and clears everything.
    testBus().system().cancelErrorListener();
    testBus().system().setErrorListener([&second](const TorvaError &) { ++second; });
    testBus().system().dispose();
    QVERIFY(!testBus().system().connectSerial());
    QCOMPARE(testBus().foundChannelCount(), 0);
    testBus().system()._onReceivedError(QStringLiteral("late"));
    QTest::qWait(50);
    QCOMPARE(second, 0);
}

void TestDiscoveryScan::remoteControlGoesThroughTheKeptLink()
{
    SimRackFixture port(rack(range(1, 64)));
    testBus().addPort(port.url());

    QCoro::waitFor(testBus().system().setAllRemoteControl(false)); // nothing kept: only a warning
    QCOMPARE(port.frames(), QStringList());

    auto run = startSystemScan();
    QTRY_VERIFY_WITH_TIMEOUT(run->done, 20000);
    port.bus.clearReceivedFrames();
    QCoro::waitFor(testBus().system().setAllRemoteControl(false));
    QCOMPARE(port.frames(), QStringList{"#00A0"});
    QVERIFY(!port.bus.channel(1)->remoteControl);
    QCoro::waitFor(testBus().system().setAllRemoteControl(true));
    QCOMPARE(port.frames(), (QStringList{"#00A0", "#00A1"}));
    QVERIFY(port.bus.channel(1)->remoteControl);
}

void TestDiscoveryScan::clearOrDisposeDuringAScan_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("at");
    // 64 is the last address: the scan ends inside the reply to its last read, and its link is
    // then closed from code that the reader's socket signal resumed.
    QTest::newRow("clear while the last address is completed") << "clear" << "%64E";
    QTest::newRow("clear mid-scan") << "clear" << "%20B";
    QTest::newRow("dispose mid-scan") << "dispose" << "%20D";
    QTest::newRow("registry clear mid-scan") << "registry" << "%20E";
}

// A clear (or a dispose, or the registry's clear) during a scan ends the scan: nothing is found
// or published after it (channels published before it and still queued are dropped too), and the found count, the address list and getChannel() agree.
void TestDiscoveryScan::clearOrDisposeDuringAScan()
{
    QFETCH(QString, how);
    QFETCH(QString, at);
    SimRackFixture port(rack(range(1, 64)));
    testBus().addPort(port.url());
    QSignalSpy found(&testBus().system().events(), &TorvaWirelessSystemEvents::channelFound);
    int foundAtClear = -1;
    const QByteArray wanted = at.toLatin1() + '\r';
    QObject::connect(&port.bus, &OmbrevoSim::SimBus::frameReceived, &port.bus, [&](const QByteArray &frame) {
        if (frame != wanted || foundAtClear >= 0)
            return;
        foundAtClear = int(found.size());
        if (how == QLatin1String("clear"))
            testBus().system().clearScanResult();
        else if (how == QLatin1String("dispose"))
            testBus().system().dispose();
        else
            testBus().clearAllChannels();
    });

    auto run = how == QLatin1String("registry") ? startRegistryScan() : startSystemScan();
    QTRY_VERIFY_WITH_TIMEOUT(run->done, 20000);
    QVERIFY(foundAtClear >= 0);
    const int framesAtEnd = int(port.frames().size());
    QTest::qWait(200);

    QCOMPARE(int(found.size()), foundAtClear);
    QCOMPARE(testBus().foundChannelCount(), 0);
    QCOMPARE(testBus().foundAddressList(), QList<int>());
    for (int a : {1, 20, 21, 64})
        QVERIFY(!testBus().system().getChannel(a));
    QVERIFY(!testBus().system().connectSerial());
    QVERIFY(!testBus().isScanning());
    QCOMPARE(int(port.frames().size()), framesAtEnd); // nothing more on the bus
    if (how == QLatin1String("registry")) // the screens' list (and its select-all count) too
        QCOMPARE(testBus().chInfoListProvider().value().size(), 0);
}

// A stop while a tcp:// port is still connecting: the scan keeps the settle time after the
// connection, sends nothing, and the link is closed from the program's own code, not inside the
// socket's connected signal.
void TestDiscoveryScan::stopWhileATcpConnectIsPending()
{
    SimRackFixture port(rack({3}));
    testBus().addPort(port.url());
    QElapsedTimer clock;
    clock.start();
    auto run = startSystemScan();
    QVERIFY(!run->done);
    testBus().system().stopScanChannel();
    QTRY_VERIFY_WITH_TIMEOUT(run->done, 5000);

    QVERIFY2(clock.elapsed() >= 200, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(port.server.connectionCount(), 1);
    QCOMPARE(port.frames(), QStringList());
    QVERIFY(!testBus().system().connectSerial());
    QTRY_VERIFY(!port.server.hasClient());
}

QTEST_GUILESS_MAIN(TestDiscoveryScan)
#include "test_discovery_scan.moc"
