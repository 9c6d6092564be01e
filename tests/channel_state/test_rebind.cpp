// One channel state per address for the whole session: scans, a channel that is gone and found
// again, and consumers made before the first scan all keep the state object they found once.
// Each case runs the real consumers (a Monitor tile, the control dialog, the alert engine, the
// show recorder and a stream client of the network server) against the simulated rack and checks
// that they see readings after the re-bind without looking the state up again, and that the work
// of the ended binding stopped.

#include "harness/sim_rack_fixture.h"
#include "harness/ui_state_fixture.h"
#include "my_uikits/qm_vertical_interval_progress_bar.h"
#include "providers/alert_engine.h"
#include "recording/recording_reader.h"
#include "recording/show_recorder.h"
#include "remote/remote_server.h"
#include "views/monitor_channel_widget.h"
#include "views/torva_channel_control_dialog.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>

#include <memory>

namespace {
const QByteArray kToken = "rebind-test-token-0123456789abcdef";
constexpr int kAddress = 2;
} // namespace

class TestRebind : public QObject {
    Q_OBJECT
private slots:
    void cleanup();
    void consumersKeepTheirStateAcrossBindings_data();
    void consumersKeepTheirStateAcrossBindings();
};

void TestRebind::cleanup()
{
    renewTestUi();
}

void TestRebind::consumersKeepTheirStateAcrossBindings_data()
{
    QTest::addColumn<bool>("consumersBeforeScan"); // made while nothing is found at the address
    QTest::addColumn<bool>("goneOnRescan");        // the receiver is silent during a rescan
    QTest::addColumn<bool>("foundAgain");          // ... and found by the rescan after that
    QTest::addColumn<int>("bindings");             // bindings of the state at the end

    QTest::newRow("found after the consumers") << true << false << false << 1;
    QTest::newRow("scan again") << false << false << false << 2;
    QTest::newRow("address gone on rescan") << false << true << false << 1;
    QTest::newRow("lost and found") << false << true << true << 2;
}

void TestRebind::consumersKeepTheirStateAcrossBindings()
{
    QFETCH(bool, consumersBeforeScan);
    QFETCH(bool, goneOnRescan);
    QFETCH(bool, foundAgain);
    QFETCH(int, bindings);

    SimRackFixture rack(SimRackFixture::rackOf({1, kAddress, 3}, {kAddress}));
    BusSession &session = testBus();
    session.setProbedAddresses({1, kAddress, 3});
    HomeUiState &ui = testUi();
    ui.homeTab.set(HomeUiState::kMonitorTab);
    if (!consumersBeforeScan)
        QVERIFY(rack.scan(session));

    // The consumers, each finding the state once.
    const std::shared_ptr<TorvaChannelNotifier> state = session.channelState(kAddress);
    QVERIFY(state);
    QCOMPARE(state->isBound(), !consumersBeforeScan);
    QWidget host;
    host.resize(900, 800);
    host.show();
    auto *tile = new MonitorChannelWidget(session, ui, kAddress, 160, &host);
    tile->show();
    // The dialog opens only on a channel that is found.
    TorvaChannelControlDialog *dialog = TorvaChannelControlDialog::show(session, ui, kAddress, &host);
    QCOMPARE(dialog != nullptr, !consumersBeforeScan);
    AlertEngine alerts(session);
    QTemporaryDir dir;
    ShowRecorder recorder(session);
    recorder.setAddresses({kAddress});
    QVERIFY(recorder.start(dir.filePath(QStringLiteral("show.ombrec"))));
    RemoteServer server(session, RemoteServer::Options{QHostAddress::LocalHost, 0, kToken, false});
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    QWebSocket client;
    QList<QJsonObject> messages;
    connect(&client, &QWebSocket::textMessageReceived, this,
            [&messages](const QString &text) { messages << QJsonDocument::fromJson(text.toUtf8()).object(); });
    QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/v1/stream").arg(server.port())));
    request.setRawHeader("Authorization", "Bearer " + kToken);
    client.open(request);
    QTRY_VERIFY_WITH_TIMEOUT(!messages.isEmpty(), 10000);

    if (consumersBeforeScan) {
        QVERIFY(rack.scan(session));
    } else {
        // Work of the first binding that outlives the rescan unless the re-bind ends it: a
        // location check toggles the squelch for five seconds.
        QTRY_VERIFY_WITH_TIMEOUT(state->sqLevel >= 0, 5000);
        state->checkLocation();
        QTRY_VERIFY_WITH_TIMEOUT(state->isBusy, 2000);
        if (goneOnRescan)
            rack.bus.faults(kAddress).silent = true;
        QVERIFY(rack.scan(session));
        if (foundAgain) {
            rack.bus.faults(kAddress).silent = false;
            QVERIFY(rack.scan(session));
        }
    }

    // The same object for the address, whatever the scans did.
    QCOMPARE(session.channelState(kAddress), state);
    QCOMPARE(state->bindingCount(), bindings);
    const bool bound = !goneOnRescan || foundAgain;
    QCOMPARE(state->isBound(), bound);
    QCOMPARE(session.getChannelProvider(kAddress) != nullptr, bound);
    // The location check of the ended binding gave the bus back and wrote no squelch since.
    QTRY_VERIFY_WITH_TIMEOUT(!session.exclusive().isTaken(), 2000);
    rack.clearFrames();
    QTest::qWait(700);
    QCOMPARE(rack.frames(QStringLiteral("#02F")), QStringList());

    if (!bound) {
        // Gone: the state is offline, the tile shows no levels, and nothing polls the address.
        QTRY_VERIFY_WITH_TIMEOUT(state->isOffline, 3000);
        QTRY_COMPARE_WITH_TIMEOUT(tile->afMeter()->level(), 0, 3000);
        QCOMPARE(rack.frames(QStringLiteral("%02")), QStringList());
    } else {
        // A change the rack plays now reaches every consumer through the object it found first.
        rack.bus.channel(kAddress)->transmitter.audio = 6;
        rack.bus.channel(kAddress)->transmitter.battery = 0;
        QTRY_COMPARE_WITH_TIMEOUT(state->afLevel, 6, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(tile->afMeter()->level(), 6, 3000);
        if (dialog) {
            auto *dialogAudio = dialog->findChild<QmVerticalIntervalProgressBar *>(QStringLiteral("ControlAfMeter"));
            QVERIFY(dialogAudio);
            QTRY_COMPARE_WITH_TIMEOUT(dialogAudio->level(), 6, 3000);
        }
        const auto batteryAlert = [&alerts] {
            for (const AlertRecord &r : alerts.records())
                if (r.address == kAddress && r.kind == AlertKind::batteryLow && r.isActive())
                    return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(batteryAlert(), 5000);
        const auto streamed = [&messages] {
            for (const QJsonObject &m : messages) {
                const QJsonObject ch = m.value(QStringLiteral("channel")).toObject();
                if (ch.value(QStringLiteral("address")) == QStringLiteral("02")
                    && ch.value(QStringLiteral("levels")).toObject().value(QStringLiteral("audio")).toInt() == 6)
                    return true;
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(streamed(), 5000);
        QTest::qWait(1200); // the recorder commits whole seconds
        QSignalSpy stopped(&recorder, &ShowRecorder::stopped);
        recorder.stop();
        QVERIFY(stopped.wait(5000));
        auto reader = RecordingReader::open(dir.filePath(QStringLiteral("show.ombrec")), &error);
        QVERIFY2(reader, qPrintable(error));
        // The rack played audio 4 until the change: every reading of 6 came after the re-bind.
        const auto [from, to] = reader->span();
        int loud = 0;
        for (const Recording::Sample &s : reader->readings(kAddress, from, to + 1000))
            loud += s.online && s.audio == 6;
        QVERIFY2(loud >= 3, qPrintable(QString::number(loud)));
    }
    if (dialog)
        dialog->close();
}

QTEST_MAIN(TestRebind)
#include "test_rebind.moc"
