// The channel registry and the Monitor list state over channels found on a simulated rack. The
// found set 3, 5, 9 comes from a registry scan stopped once address 10 is probed, which keeps
// the port and costs only a few empty addresses.

#include "discovery_fixture.h"

#include "models/racks_model.h"
#include "providers/monitor_notifier.h"
#include "providers/torva_channel_notifier.h"
#include "providers/bus_session.h"

#include <QSignalSpy>
#include <QTest>

using namespace discovery;

namespace {

const WatchPurpose kTag = WatchPurpose::monitorTile;

QList<bool> ticks()
{
    QList<bool> out;
    for (const auto &row : testBus().chInfoListProvider().value())
        out << row->isSelected.value();
    return out;
}

} // namespace

class TestDiscoveryState : public QObject {
    Q_OBJECT

    std::unique_ptr<SimRackFixture> _port;

    // Channels 3, 5 and 9 found through the registry, the port kept.
    bool scanThreeChannels()
    {
        _port = std::make_unique<SimRackFixture>(rack({3, 5, 9, 12}));
        testBus().addPort(_port->url());
        stopScanAtFrame(*_port, "%10A");
        auto run = startRegistryScan();
        if (!QTest::qWaitFor([&run] { return run->done; }, 10000))
            return false;
        QCoreApplication::processEvents();
        return testBus().foundAddressList() == QList<int>{3, 5, 9}
            && testBus().chInfoListProvider().value().size() == 3;
    }

private slots:
    void cleanup()
    {
        renewTestBus();
        _port.reset();
    }

    void rescanRebindsTheStateObjects();
    void stateObjectsFollowTheChannel();
    void leavingARackUnbindsTheStateObject();
    void selectedRowsReachTheMonitorListByCount();
    void twoSessionsKeepTheirOwnBus();
    void leaseTable();
    void selectAllAndUnselectAll();
    void nothingFoundLeavesTheSelectAllBoxUndecided();
    void selectAllStateFollowsTheCount_data();
    void selectAllStateFollowsTheCount();
    void manualOrderAndSortByAddress();
    void removingAnAbsentAddressStillNotifies();
    void monitoringFollowsTheListOnTheMonitorTabOnly();
};

// A rescan keeps the state object of every address and binds it to the channel object of the new
// scan; the first binding's channel went with the old scan.
void TestDiscoveryState::rescanRebindsTheStateObjects()
{
    QVERIFY(scanThreeChannels());
    std::shared_ptr<TorvaChannelNotifier> three = testBus().getChannelProvider(3);
    QVERIFY(three);
    QCOMPARE(testBus().getChannelProvider(3), three);
    const std::weak_ptr<TorvaChannel> firstChannel = three->weakChannel;
    QVERIFY(!testBus().getChannelProvider(7)); // never found: none
    QCOMPARE(testBus().channelProviderAddresses(), QList<int>{3});

    QVERIFY(scanThreeChannels());
    QVERIFY(!three->isDisposed);
    QCOMPARE(testBus().getChannelProvider(3), three);
    QCOMPARE(three->bindingCount(), 2);
    QCOMPARE(three->weakChannel.lock(), testBus().system().getChannel(3));
    QVERIFY(firstChannel.expired());
}

// A state object is bound only while its channel is found: when the result is cleared under it,
// the registry answers none for the address and keeps the state, unbound, for those that hold it.
void TestDiscoveryState::stateObjectsFollowTheChannel()
{
    QVERIFY(scanThreeChannels());
    std::shared_ptr<TorvaChannelNotifier> five = testBus().getChannelProvider(5);
    QVERIFY(five);

    QVERIFY(testBus().system().clearScanResult());
    QVERIFY(!testBus().getChannelProvider(5));
    QCOMPARE(testBus().channelProviderAddresses(), QList<int>{});
    QVERIFY(!five->isDisposed);
    QCOMPARE(testBus().channelState(5), five);

    // The registry's clear answers whether a port was closed and empties the list.
    QVERIFY(!testBus().clearAllChannels());
    QVERIFY(testBus().chInfoListProvider().value().isEmpty());
    QVERIFY(!five->isBound());
    QVERIFY(five->isOffline);
}

// Taking channels out of a rack receiver unbinds their state objects through the registry: their
// work ends; the next look-up binds the same object again.
void TestDiscoveryState::leavingARackUnbindsTheStateObject()
{
    QVERIFY(scanThreeChannels());
    auto three = testBus().getChannelProvider(3);
    auto nine = testBus().getChannelProvider(9);
    QVERIFY(three && nine);
    ChannelLease tile = testBus().watch(3, WatchPurpose::tile);
    QVERIFY(three->watchedFor.contains(WatchPurpose::tile));
    // The rack plan releases through the session, as the home page's UI state wires it.
    const std::function<void(int)> release = [](int address) { testBus().unbindChannelState(address); };

    Receiver receiver(QStringLiteral("RX"), 4);
    receiver.setChannel(0, 3);
    receiver.setChannel(2, 42); // no state object there: only logged
    receiver.cancelAllChannel(release);

    QVERIFY(!three->isBound());
    QVERIFY(three->watchedFor.isEmpty());
    QVERIFY(nine->isBound());
    QCOMPARE(testBus().channelProviderAddresses(), QList<int>{9});
    // Bound again on the next look-up, with the lease still held polling it again.
    QCOMPARE(testBus().getChannelProvider(3), three);
    QVERIFY(three->isBound());
    QCOMPARE(three->bindingCount(), 2);
    QVERIFY(three->watchedFor.contains(WatchPurpose::tile));
}

// After a scan all rows are ticked and the Monitor list gets them when it was empty. Only the
// counts are compared: an equally long list of other addresses is not replaced.
void TestDiscoveryState::selectedRowsReachTheMonitorListByCount()
{
    QVERIFY(scanThreeChannels());
    MonitorNotifier &monitor = testBus().monitor();
    QCOMPARE(ticks(), (QList<bool>{true, true, true}));
    QCOMPARE(monitor.selectedAddressList, (QList<int>{3, 5, 9}));

    const auto rows = testBus().chInfoListProvider().value();
    rows.at(1)->isSelected.set(false);
    testBus().updateSelectedAddressList();
    QCOMPARE(monitor.selectedAddressList, (QList<int>{3, 9}));

    rows.at(1)->isSelected.set(true);
    rows.at(2)->isSelected.set(false);
    monitor.setSelectedAddressList({3, 9});
    testBus().updateSelectedAddressList();
    QCOMPARE(monitor.selectedAddressList, (QList<int>{3, 9})); // same count: kept

    // A rescan that finds the same number of channels leaves the list as it is.
    monitor.setSelectedAddressList({9, 5, 3});
    QVERIFY(scanThreeChannels());
    QCOMPARE(monitor.selectedAddressList, (QList<int>{9, 5, 3}));

    // Rows whose channel is gone are not collected.
    testBus().system().clearScanResult();
    testBus().updateSelectedAddressList();
    QCOMPARE(monitor.selectedAddressList, QList<int>{});
}

void TestDiscoveryState::selectAllAndUnselectAll()
{
    QVERIFY(scanThreeChannels());
    MonitorNotifier &monitor = testBus().monitor();
    monitor.unselectAll();
    QSignalSpy changed(&monitor, &MonitorNotifier::changed);

    monitor.selectAll();
    QCOMPARE(monitor.selectedAddressList, (QList<int>{3, 5, 9}));
    QCOMPARE(monitor.selectAllState, std::optional<bool>(true));
    QCOMPARE(ticks(), (QList<bool>{true, true, true}));
    QCOMPARE(changed.size(), 1);

    monitor.unselectAll();
    QCOMPARE(monitor.selectedAddressList, QList<int>{});
    QCOMPARE(monitor.selectAllState, std::optional<bool>(false));
    QCOMPARE(ticks(), (QList<bool>{false, false, false}));
    QCOMPARE(changed.size(), 2);
}

void TestDiscoveryState::nothingFoundLeavesTheSelectAllBoxUndecided()
{
    MonitorNotifier &monitor = testBus().monitor();
    QCOMPARE(testBus().foundChannelCount(), 0);
    monitor.selectAll();
    QCOMPARE(monitor.selectedAddressList, QList<int>{});
    QCOMPARE(monitor.selectAllState, std::nullopt);
    monitor.unselectAll();
    QCOMPARE(monitor.selectAllState, std::nullopt);
    monitor.addToAddressList(4);
    QCOMPARE(monitor.selectAllState, std::nullopt);
}

void TestDiscoveryState::selectAllStateFollowsTheCount_data()
{
    QTest::addColumn<QList<int>>("selected");
    QTest::addColumn<std::optional<bool>>("state");
    QTest::newRow("none") << QList<int>{} << std::optional<bool>(false);
    QTest::newRow("two of three") << QList<int>{3, 9} << std::optional<bool>();
    QTest::newRow("three of three") << QList<int>{9, 3, 5} << std::optional<bool>(true);
    QTest::newRow("three others count as all") << QList<int>{1, 2, 4} << std::optional<bool>(true);
    QTest::newRow("four of three") << QList<int>{3, 5, 9, 1} << std::optional<bool>();
}

void TestDiscoveryState::selectAllStateFollowsTheCount()
{
    QFETCH(QList<int>, selected);
    QFETCH(std::optional<bool>, state);
    QVERIFY(scanThreeChannels());
    testBus().monitor().setSelectedAddressList(selected);
    QCOMPARE(testBus().monitor().selectedAddressList, selected);
    QCOMPARE(testBus().monitor().selectAllState, state);
}

// Manual order keeps the order of checking; sorting by address sorts; going back to manual
// keeps the sorted order.
void TestDiscoveryState::manualOrderAndSortByAddress()
{
    QVERIFY(scanThreeChannels());
    MonitorNotifier &monitor = testBus().monitor();
    monitor.setSelectedAddressList({});
    monitor.setSortBy(MonitorSortBy::manual);
    for (int address : {9, 3, 5})
        monitor.addToAddressList(address);
    QCOMPARE(monitor.selectedAddressList, (QList<int>{9, 3, 5}));
    QCOMPARE(monitor.selectAllState, std::optional<bool>(true));

    QSignalSpy changed(&monitor, &MonitorNotifier::changed);
    monitor.setSortBy(MonitorSortBy::address);
    QCOMPARE(monitor.selectedAddressList, (QList<int>{3, 5, 9}));
    QCOMPARE(changed.size(), 1);
    monitor.setSortBy(MonitorSortBy::address); // unchanged mode: nothing
    QCOMPARE(changed.size(), 1);
    monitor.setSortBy(MonitorSortBy::manual);
    QCOMPARE(monitor.selectedAddressList, (QList<int>{3, 5, 9}));

    monitor.removeAddressFromList(5);
    QCOMPARE(monitor.selectedAddressList, (QList<int>{3, 9}));
    QCOMPARE(monitor.selectAllState, std::nullopt);
}

void TestDiscoveryState::removingAnAbsentAddressStillNotifies()
{
    MonitorNotifier &monitor = testBus().monitor();
    monitor.setSelectedAddressList({4, 2, 4});
    const quint64 revision = monitor.selectedAddressListRevision;
    QSignalSpy changed(&monitor, &MonitorNotifier::changed);

    monitor.removeAddressFromList(7);
    QCOMPARE(monitor.selectedAddressList, (QList<int>{4, 2, 4}));
    QCOMPARE(changed.size(), 1);
    QVERIFY(monitor.selectedAddressListRevision > revision); // a new list object

    monitor.removeAddressFromList(4); // the first occurrence only
    QCOMPARE(monitor.selectedAddressList, (QList<int>{2, 4}));
}

// Only while the Monitor tab is visible does the list watch channels, and then every found
// channel that is selected and no other; off the tab it lets go of all of them.
void TestDiscoveryState::monitoringFollowsTheListOnTheMonitorTabOnly()
{
    QVERIFY(scanThreeChannels());
    MonitorNotifier &monitor = testBus().monitor();
    monitor.setSelectedAddressList({3, 9});
    QVERIFY(testBus().channelProviderAddresses().isEmpty()); // nothing asked for yet

    testBus().monitor().setMonitorTabVisible(true);
    monitor.setSelectedAddressList({3, 9});
    auto three = testBus().getChannelProvider(3);
    auto five = testBus().getChannelProvider(5);
    auto nine = testBus().getChannelProvider(9);
    QVERIFY(three->watchedFor.contains(kTag));
    QVERIFY(!five->watchedFor.contains(kTag));
    QVERIFY(nine->watchedFor.contains(kTag));

    // Another screen's hold on 9 survives the Monitor list letting go of it.
    ChannelLease tile = testBus().watch(9, WatchPurpose::tile);
    monitor.removeAddressFromList(9);
    monitor.addToAddressList(5);
    QVERIFY(!nine->watchedFor.contains(kTag));
    QVERIFY(nine->watchedFor.contains(WatchPurpose::tile));
    QVERIFY(five->watchedFor.contains(kTag));

    // The control dialog of one channel pauses the list's watch of the others.
    monitor.setControlDialogAddress(5);
    QCOMPARE(testBus().watchPurposes(3), QSet<WatchPurpose>{});
    QCOMPARE(testBus().watchPurposes(5), QSet<WatchPurpose>{kTag});
    monitor.setControlDialogAddress(0);
    QCOMPARE(testBus().watchPurposes(3), QSet<WatchPurpose>{kTag});

    // On another tab the list lets go; what changes there counts once the tab shows again.
    testBus().monitor().setMonitorTabVisible(false);
    QVERIFY(!three->watchedFor.contains(kTag));
    QVERIFY(!five->watchedFor.contains(kTag));
    monitor.unselectAll();
    monitor.addToAddressList(9);
    QCOMPARE(testBus().watchPurposes(9), QSet<WatchPurpose>{WatchPurpose::tile});
    testBus().monitor().setMonitorTabVisible(true);
    QCOMPARE(testBus().watchPurposes(9), (QSet<WatchPurpose>{WatchPurpose::tile, kTag}));
    QCOMPARE(testBus().watchPurposes(3), QSet<WatchPurpose>{});

    testBus().forceStopAllMonitoring();
    for (const auto &notifier : {three, five, nine})
        QVERIFY(notifier->watchedFor.isEmpty());

    // Cleared while their set-up reads may still be under way: they finish on the closed link,
    // and the state objects stay with the session, unbound, with no task of theirs left.
    testBus().clearAllChannels();
    for (const auto &notifier : {three, five, nine})
        QVERIFY(!notifier->isBound());
    QTRY_VERIFY_WITH_TIMEOUT(three->runningTaskCount() == 0 && five->runningTaskCount() == 0 && nine->runningTaskCount() == 0, 5000);
}

QTEST_GUILESS_MAIN(TestDiscoveryState)
// Two sessions on two racks in one process: each scans, finds and polls only its own rack, and
// one's leave() ends only its own work.
void TestDiscoveryState::twoSessionsKeepTheirOwnBus()
{
    SimRackFixture rackA(rack({2, 4}));
    SimRackFixture rackB(rack({7}));
    BusSession a;
    BusSession b;
    QVERIFY(rackA.scan(a));
    QVERIFY(rackB.scan(b));
    QCOMPARE(a.foundAddressList(), (QList<int>{2, 4}));
    QCOMPARE(b.foundAddressList(), QList<int>{7});
    QCOMPARE(a.keptPortName(), rackA.url());
    QCOMPARE(b.keptPortName(), rackB.url());

    rackA.clearFrames();
    rackB.clearFrames();
    ChannelLease watchA = a.watch(2);
    ChannelLease watchB = b.watch(7);
    QTRY_VERIFY(rackA.count("%02N") >= 2 && rackB.count("%07N") >= 2);
    // A sweep on one bus while the other monitors.
    QVERIFY(QCoro::waitFor(a.getChannelProvider(4)->initForSpectrumHome())); // its range
    auto sweep = a.getChannelProvider(4)->startScanSpectrum(false, 5000, std::nullopt, nullptr);
    QVERIFY(QCoro::waitFor(sweep));
    QVERIFY(rackA.count("%04") + rackA.count("#04") >= 10);
    QTRY_VERIFY(rackB.count("%07N") >= 10);
    // No frame crosses: each rack hears only its own session's channels.
    QCOMPARE(rackA.count("%07"), 0);
    QCOMPARE(rackB.count("%02") + rackB.count("%04") + rackB.count("#04"), 0);

    // A location check holds only its own session's slot.
    auto locate = a.getChannelProvider(4)->checkLocation();
    QCOMPARE(a.exclusive().address(), 4);
    QCOMPARE(b.exclusive().address(), 0);

    QCoro::waitFor(a.leave(false));
    QVERIFY(a.foundAddressList().isEmpty());
    QCOMPARE(b.foundAddressList(), QList<int>{7});
    rackB.clearFrames();
    QTRY_VERIFY(rackB.count("%07N") >= 2);
    QCoro::waitFor(b.leave(false));
}

// The lease table: who holds what, which channels are polled at which pace, the exclusive lease
// pausing the others, and leases that outlive a state object, a move or their session.
void TestDiscoveryState::leaseTable()
{
    QVERIFY(scanThreeChannels());
    BusSession &bus = testBus();
    using Row = BusSession::LeaseRow;

    ChannelLease tile3 = bus.watch(3);
    ChannelLease slow5 = bus.watch(5, WatchPurpose::tile, 1000);
    ChannelLease monitor5 = bus.watch(5, WatchPurpose::monitorTile, 250);
    ChannelLease absent = bus.watch(7); // not found: held for when it is
    QCOMPARE(bus.leaseTable(), (QList<Row>{{3, WatchPurpose::tile, 100, false},
                                          {5, WatchPurpose::tile, 1000, false},
                                          {5, WatchPurpose::monitorTile, 250, false},
                                          {7, WatchPurpose::tile, 100, false}}));
    QVERIFY(QCoro::waitFor(monitor5.ready())); // the Monitor tile's set-up reads ran
    QVERIFY(!QCoro::waitFor(absent.ready()));
    const auto three = bus.getChannelProvider(3);
    const auto five = bus.getChannelProvider(5);
    const auto nine = bus.getChannelProvider(9);
    // Polled at the pace of the most demanding lease; a channel without one is not polled.
    const QList<std::tuple<int, int, bool>> polled{{3, 100, true}, {5, 250, true}, {9, 0, false}, {7, 100, false}};
    for (const auto &[address, pace, loop] : polled) {
        QCOMPARE(bus.pollPace(address), pace);
        if (const auto n = bus.getChannelProvider(address)) {
            QCOMPARE(bool(n->adcTimer), loop);
            if (loop)
                QCOMPARE(n->pollPace(), pace);
        }
    }
    QCOMPARE(five->watchedFor, (QSet<WatchPurpose>{WatchPurpose::tile, WatchPurpose::monitorTile}));
    monitor5.release();
    QCOMPARE(bus.pollPace(5), 1000);
    QCOMPARE(five->pollPace(), 1000);
    QCOMPARE(five->watchedFor, QSet<WatchPurpose>{WatchPurpose::tile});

    // An exclusive lease pauses every other reading of its channel, and only of its channel.
    _port->clearFrames();
    QTRY_VERIFY(_port->count("%03N") >= 2);
    {
        ChannelLease sweep = bus.watchExclusive(3);
        QVERIFY(bus.isPollingPaused(3));
        QVERIFY(!bus.isPollingPaused(5));
        QTest::qWait(150); // a reading already on its way lands
        _port->clearFrames();
        QTest::qWait(400);
        QCOMPARE(_port->count("%03N"), 0);
        QVERIFY(three->adcTimer); // the loop waits, it has not ended
    }
    QVERIFY(!bus.isPollingPaused(3));
    QTRY_VERIFY(_port->count("%03N") >= 2);

    // A moved lease is one hold; releasing it stops the loop.
    ChannelLease moved = std::move(tile3);
    QVERIFY(!tile3.isHeld());
    QVERIFY(moved.isHeld());
    QCOMPARE(bus.leaseTable().count(Row{3, WatchPurpose::tile, 100, false}), 1);
    moved = ChannelLease{};
    QCOMPARE(bus.pollPace(3), 0);
    QVERIFY(!three->adcTimer);
    QVERIFY(three->watchedFor.isEmpty());

    // The state object a rescan binds to the new channel follows the leases still held.
    auto rescan = startRegistryScan(); // stopped after address 10 again
    QTRY_VERIFY_WITH_TIMEOUT(rescan->done, 10000);
    QCOMPARE(bus.foundAddressList(), (QList<int>{3, 5, 9}));
    const auto newFive = bus.getChannelProvider(5);
    QVERIFY(newFive == five && !five->isDisposed && five->bindingCount() == 2);
    QCOMPARE(newFive->watchedFor, QSet<WatchPurpose>{WatchPurpose::tile});
    QCOMPARE(newFive->pollPace(), 1000);
    QVERIFY(newFive->adcTimer);

    // A lease that outlives its session holds nothing and lets go quietly.
    ChannelLease orphan;
    {
        BusSession other;
        orphan = other.watch(3);
        QVERIFY(orphan.isHeld());
    }
    QVERIFY(!orphan.isHeld());
    orphan.release();
}

#include "test_discovery_state.moc"
