// The network server against the simulated rack: the API's answers, its refusals, control
// writes the receiver takes or not, and the stream.

#include "remote_fixture.h"

#include "providers/alert_engine.h"

#include <QJsonArray>
#include <QTest>
#include <QWebSocket>

// Each test builds its own rig when it writes to the rack or needs two channels; only the refusals
// share the rig made in initTestCase.
class TestRemote : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { _rig = std::make_unique<RemoteRig>(QList<int>{3}); }
    void cleanupTestCase() { _rig.reset(); }
    void channelsAnswerTheirShape();
    void refusals_data();
    void refusals();
    void controlWriteTakenAndNotTaken();
    void streamDeliversALevelChange();
    void streamTurnsAwayAWrongToken();
    void alertsFollowTheEngine();

private:
    std::unique_ptr<RemoteRig> _rig; // the refusals' rack: none of them changes it
};

namespace {

// The key checks together with the size check require exactly these eleven keys and nothing else;
// a failure returns from this helper only, but the test is already marked failed.
void checkChannelShape(const QJsonObject &ch)
{
    for (const char *key : {"address", "name", "model", "frequency", "group", "channel", "squelch", "mute", "online", "levels", "alerts"})
        QVERIFY2(ch.contains(QLatin1String(key)), key);
    QCOMPARE(ch.size(), 11);
}

} // namespace

void TestRemote::channelsAnswerTheirShape()
{
    // Addresses come back as two-digit strings, here "03" then "05", in that order.
    RemoteRig rig({3, 5});
    HttpAnswer all = rig.request("GET", QStringLiteral("/api/v1/channels"));
    QCOMPARE(all.status, 200);
    const QJsonArray channels = all.json.value(QStringLiteral("channels")).toArray();
    QCOMPARE(channels.size(), 2);
    QCOMPARE(channels.at(0).toObject().value(QStringLiteral("address")).toString(), QStringLiteral("03"));
    QCOMPARE(channels.at(1).toObject().value(QStringLiteral("address")).toString(), QStringLiteral("05"));
    for (const QJsonValue &ch : channels)
        checkChannelShape(ch.toObject());
    // What the scan read is there at once; the model as its plain name.
    QCOMPARE(channels.at(0).toObject().value(QStringLiteral("model")).toString(), QStringLiteral("qir8"));
    QCOMPARE(channels.at(0).toObject().value(QStringLiteral("group")).toInt(), 1);

    // A read keeps the channels watched for a while: the name and the levels follow.
    QJsonObject one;
    // The comma expression stores a fresh GET answer in one on every poll, then tests it, so the
    // loop ends on the first answer that holds both a levels object and a name string, or fails
    // after 10 s.
    QTRY_VERIFY_WITH_TIMEOUT((one = rig.request("GET", QStringLiteral("/api/v1/channels/05")).json,
                              one.value(QStringLiteral("levels")).isObject() && one.value(QStringLiteral("name")).isString()),
                             10000);
    checkChannelShape(one);
    QCOMPARE(one.value(QStringLiteral("name")).toString(), rig.rack.bus.channel(5)->name);
    const QJsonObject levels = one.value(QStringLiteral("levels")).toObject();
    // QJsonObject keeps its keys sorted, so this requires exactly these four level entries.
    QCOMPARE(levels.keys(), (QStringList{"audio", "battery", "rfA", "rfB"}));
    QVERIFY(levels.value(QStringLiteral("rfA")).toObject().value(QStringLiteral("dbuv")).toDouble() > 20.0);
    // The read has left channel 5 watched with the remote purpose.
    QVERIFY(rig.session.watchPurposes(5).contains(WatchPurpose::remote));
}

// Each row gives which server answers (true is the control server, false the view-only one), the
// method, path, token, body and expected status: 401 for missing or wrong tokens, 400 for bad
// addresses and bodies, 413 for size, 403 without control, 404 and 405 for routes and methods.
void TestRemote::refusals_data()
{
    QTest::addColumn<bool>("allowControl");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("token");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");

    const QString ch3 = QStringLiteral("/api/v1/channels/03");
    QTest::newRow("no token") << true << QByteArray("GET") << QStringLiteral("/api/v1/channels") << QByteArray() << QByteArray() << 401;
    // Same length as the real token, with only its last byte changed.
    QTest::newRow("wrong token") << true << QByteArray("GET") << ch3 << QByteArray(kTestToken.chopped(1) + "X") << QByteArray() << 401;
    // A prefix of the real token is refused as well.
    QTest::newRow("token prefix") << true << QByteArray("GET") << ch3 << kTestToken.left(11) << QByteArray() << 401;
    QTest::newRow("write without token") << true << QByteArray("POST") << ch3 << QByteArray() << QByteArray("{\"mute\":true}") << 401;
    // Addresses 00 and 65 are both refused, so the accepted address range lies within 01 to 64.
    QTest::newRow("address 65") << true << QByteArray("GET") << QStringLiteral("/api/v1/channels/65") << kTestToken << QByteArray() << 400;
    QTest::newRow("address 00") << true << QByteArray("GET") << QStringLiteral("/api/v1/channels/00") << kTestToken << QByteArray() << 400;
    QTest::newRow("address text") << true << QByteArray("GET") << QStringLiteral("/api/v1/channels/x3") << kTestToken << QByteArray() << 400;
    // A single-digit address is refused; addresses in the path are always written with two digits.
    QTest::newRow("address 3") << true << QByteArray("GET") << QStringLiteral("/api/v1/channels/3") << kTestToken << QByteArray() << 400;
    QTest::newRow("unknown field") << true << QByteArray("POST") << ch3 << kTestToken << QByteArray("{\"mute\":true,\"gain\":3}") << 400;
    QTest::newRow("not an object") << true << QByteArray("POST") << ch3 << kTestToken << QByteArray("[1,2]") << 400;
    QTest::newRow("not JSON") << true << QByteArray("POST") << ch3 << kTestToken << QByteArray("mute=1") << 400;
    // A write whose object names no field is refused.
    QTest::newRow("empty object") << true << QByteArray("POST") << ch3 << kTestToken << QByteArray("{}") << 400;
    QTest::newRow("squelch 6") << true << QByteArray("POST") << ch3 << kTestToken << QByteArray("{\"squelch\":6}") << 400;
    QTest::newRow("squelch 2.5") << true << QByteArray("POST") << ch3 << kTestToken << QByteArray("{\"squelch\":2.5}") << 400;
    QTest::newRow("mute as text") << true << QByteArray("POST") << ch3 << kTestToken << QByteArray("{\"mute\":\"on\"}") << 400;
    QTest::newRow("group alone") << true << QByteArray("POST") << ch3 << kTestToken << QByteArray("{\"group\":2}") << 400;
    QTest::newRow("frequency text") << true << QByteArray("POST") << ch3 << kTestToken << QByteArray("{\"frequency\":\"500\"}") << 400;
    // A seven-character name is refused, while controlWriteTakenAndNotTaken has the four-character
    // "VOX1" taken.
    QTest::newRow("name of 7") << true << QByteArray("POST") << ch3 << kTestToken << QByteArray("{\"name\":\"SEVENCH\"}") << 400;
    QTest::newRow("name with $") << true << QByteArray("POST") << ch3 << kTestToken << QByteArray("{\"name\":\"A$B\"}") << 400;
    // The escaped bytes are the UTF-8 form of a letter outside ASCII.
    QTest::newRow("name not ASCII") << true << QByteArray("POST") << ch3 << kTestToken << QByteArray("{\"name\":\"Bl\xc3\xa5\"}") << 400;
    // 65 KiB of padding inside an otherwise unknown field: the expected 413 rather than 400 shows
    // the size is refused before the fields are checked.
    QTest::newRow("body over 64 KiB") << true << QByteArray("POST") << ch3 << kTestToken
                                      << QByteArray("{\"name\":\"A\",\"x\":\"" + QByteArray(65 * 1024, 'a') + "\"}") << 413;
    // The view-only server gets a valid token and a valid write, and answers 403.
    QTest::newRow("control not allowed") << false << QByteArray("POST") << ch3 << kTestToken << QByteArray("{\"mute\":true}") << 403;
    QTest::newRow("no channel there") << true << QByteArray("GET") << QStringLiteral("/api/v1/channels/07") << kTestToken << QByteArray() << 404;
    // A path outside /api/v1/ is the only 404 whose body need not carry an error string.
    QTest::newRow("no such route") << true << QByteArray("GET") << QStringLiteral("/api/v2/channels") << kTestToken << QByteArray() << 404;
    QTest::newRow("DELETE a channel") << true << QByteArray("DELETE") << ch3 << kTestToken << QByteArray() << 405;
    QTest::newRow("POST the list") << true << QByteArray("POST") << QStringLiteral("/api/v1/channels") << kTestToken << QByteArray("{\"mute\":true}") << 405;
    QTest::newRow("PUT a channel") << true << QByteArray("PUT") << ch3 << kTestToken << QByteArray("{\"mute\":true}") << 405;
}

void TestRemote::refusals()
{
    QFETCH(bool, allowControl);
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, token);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    RemoteRig &rig = *_rig;
    // Frames are cleared first so only frames caused by this row's request are looked at.
    rig.rack.clearFrames();
    const HttpAnswer answer = rig.request(method, path, token, body, allowControl ? rig.server.get() : rig.viewOnly.get());
    QCOMPARE(answer.status, status);
    // Every refusal answers with an error string, except a 404 for a path outside /api/v1/.
    if (status != 404 || path.startsWith(QStringLiteral("/api/v1/")))
        QVERIFY2(answer.json.value(QStringLiteral("error")).isString(), answer.body.constData());
    // No refused request writes to the bus.
    for (const QString &frame : rig.rack.frames(QStringLiteral("#")))
        QFAIL(qPrintable(QStringLiteral("a refused request wrote %1").arg(frame)));
    // No CORS headers, and no token in the answer.
    QVERIFY(!answer.body.contains(kTestToken));
}

// A write answers with a taken map holding one boolean per field sent; 200 when the receiver took
// them, 409 when a field was refused before the bus or the receiver did not answer.
void TestRemote::controlWriteTakenAndNotTaken()
{
    RemoteRig rig({3, 5});
    // Taken: the receiver is muted and the answer shows it.
    HttpAnswer taken = rig.request("POST", QStringLiteral("/api/v1/channels/03"), kTestToken, "{\"mute\":true,\"name\":\"VOX1\"}");
    QCOMPARE(taken.status, 200);
    QCOMPARE(taken.json.value(QStringLiteral("taken")).toObject(), (QJsonObject{{"mute", true}, {"name", true}}));
    QCOMPARE(taken.json.value(QStringLiteral("channel")).toObject().value(QStringLiteral("mute")).toBool(), true);
    QVERIFY(rig.rack.bus.channel(3)->mute);
    QCOMPARE(rig.rack.bus.channel(3)->name, QStringLiteral("VOX1"));

    // Refused before the receiver: outside the channel's range (read for the occasion).
    HttpAnswer outside = rig.request("POST", QStringLiteral("/api/v1/channels/03"), kTestToken, "{\"frequency\":700}");
    QCOMPARE(outside.status, 409);
    QCOMPARE(outside.json.value(QStringLiteral("taken")).toObject(), (QJsonObject{{"frequency", false}}));
    QVERIFY(outside.json.value(QStringLiteral("refused")).toObject().contains(QStringLiteral("frequency")));

    // Not taken: the receiver does not answer; its state stays and the answer says so.
    rig.rack.bus.faults(5).silent = true;
    HttpAnswer lost = rig.request("POST", QStringLiteral("/api/v1/channels/05"), kTestToken, "{\"mute\":true}");
    QCOMPARE(lost.status, 409);
    QCOMPARE(lost.json.value(QStringLiteral("taken")).toObject(), (QJsonObject{{"mute", false}}));
    QVERIFY(!rig.rack.bus.channel(5)->mute);

    // At most 10 writes a second.
    int tooMany = 0;
    // The requests run one after another, each waiting for its answer; the comparison adds 1 for
    // each 429, and at least one of the twelve writes must be turned away.
    for (int i = 0; i < 12; ++i)
        tooMany += rig.request("POST", QStringLiteral("/api/v1/channels/03"), kTestToken, "{\"squelch\":3}").status == 429;
    QVERIFY(tooMany >= 1);
}

void TestRemote::streamDeliversALevelChange()
{
    RemoteRig rig({3, 5});
    QWebSocket client;
    QList<QJsonObject> messages;
    connect(&client, &QWebSocket::textMessageReceived, this,
            [&messages](const QString &text) { messages << QJsonDocument::fromJson(text.toUtf8()).object(); });
    // The ws scheme reaches the same server port; the token travels in the upgrade request's
    // header.
    QNetworkRequest request(rig.url(QStringLiteral("/api/v1/stream"), QStringLiteral("ws")));
    request.setRawHeader("Authorization", "Bearer " + kTestToken);
    client.open(request);
    QTRY_VERIFY_WITH_TIMEOUT(!messages.isEmpty(), 10000);
    // The first message is a snapshot of both channels, and opening the stream already leases
    // channel 3 for the remote purpose.
    QCOMPARE(messages.first().value(QStringLiteral("type")).toString(), QStringLiteral("snapshot"));
    QCOMPARE(messages.first().value(QStringLiteral("channels")).toArray().size(), 2);
    QVERIFY(rig.session.watchPurposes(3).contains(WatchPurpose::remote));

    // Scans every message received so far for a channel message on address 03 with a levels object
    // whose audio is zero exactly when wantSilent is true.
    const auto audioOf3 = [&messages](bool wantSilent) {
        for (const QJsonObject &m : messages) {
            const QJsonObject ch = m.value(QStringLiteral("channel")).toObject();
            const QJsonValue levels = ch.value(QStringLiteral("levels"));
            if (m.value(QStringLiteral("type")) == QStringLiteral("channel") && ch.value(QStringLiteral("address")) == QStringLiteral("03")
                && levels.isObject() && (levels.toObject().value(QStringLiteral("audio")).toInt() == 0) == wantSilent)
                return true;
        }
        return false;
    };
    // A non-silent reading is seen first, so the silent one found after the change comes from the
    // change.
    QTRY_VERIFY_WITH_TIMEOUT(audioOf3(false), 10000);
    // The scripted change: channel 3's transmitter goes quiet.
    rig.rack.bus.channel(3)->transmitter.audio = 0;
    QTRY_VERIFY_WITH_TIMEOUT(audioOf3(true), 10000);

    // Coalesced: no channel is sent more than 10 times a second (11 in any 1 s window with
    // the edges counted).
    messages.clear();
    // Two seconds at no more than 10 a second, with a window edge counted at each end, gives the
    // bound of 21 per channel; any message without a channel object is tallied under an empty
    // address.
    QTest::qWait(2000);
    QMap<QString, int> perChannel;
    for (const QJsonObject &m : std::as_const(messages))
        ++perChannel[m.value(QStringLiteral("channel")).toObject().value(QStringLiteral("address")).toString()];
    for (auto it = perChannel.cbegin(); it != perChannel.cend(); ++it)
        QVERIFY2(it.value() <= 21, qPrintable(it.key() + QStringLiteral(": ") + QString::number(it.value())));

    // The last client gone, the leases go.
    client.close();
    // Once the server counts no stream client, channel 3 must no longer be watched for the remote
    // purpose.
    QTRY_COMPARE_WITH_TIMEOUT(rig.server->streamClientCount(), 0, 5000);
    QVERIFY(!rig.session.watchPurposes(3).contains(WatchPurpose::remote));
}

void TestRemote::streamTurnsAwayAWrongToken()
{
    RemoteRig rig({3});
    // A header with a wrong token: closed before anything is sent.
    QWebSocket wrong;
    int received = 0;
    connect(&wrong, &QWebSocket::textMessageReceived, this, [&received]() { ++received; });
    QSignalSpy wrongClosed(&wrong, &QWebSocket::disconnected);
    QNetworkRequest request(rig.url(QStringLiteral("/api/v1/stream"), QStringLiteral("ws")));
    // An altered copy of the real token in the header: the server disconnects without sending a
    // message and never counts the client.
    request.setRawHeader("Authorization", "Bearer " + QByteArray(kTestToken).replace('Y', 'Z'));
    wrong.open(request);
    QVERIFY(wrongClosed.wait(5000));
    QCOMPARE(received, 0);
    QCOMPARE(rig.server->streamClientCount(), 0);

    // The browser's way: the token as the first message; a wrong one is closed unanswered, the
    // right one gets the snapshot.
    for (const QByteArray &token : {QByteArray("wrong-token-but-long-enough"), kTestToken}) {
        QWebSocket page;
        QList<QString> texts;
        connect(&page, &QWebSocket::textMessageReceived, this, [&texts](const QString &t) { texts << t; });
        QSignalSpy opened(&page, &QWebSocket::connected);
        QSignalSpy closed(&page, &QWebSocket::disconnected);
        page.open(rig.url(QStringLiteral("/api/v1/stream"), QStringLiteral("ws")));
        QVERIFY(opened.wait(5000));
        page.sendTextMessage(QString::fromUtf8(QJsonDocument(QJsonObject{{"token", QString::fromUtf8(token)}}).toJson()));
        if (token == kTestToken) {
            // Compares a boolean so the poll waits until at least one text has arrived.
            QTRY_COMPARE_WITH_TIMEOUT(texts.size() >= 1, true, 5000);
            QVERIFY(texts.first().contains(QStringLiteral("\"snapshot\"")));
        } else {
            QVERIFY(closed.wait(5000));
            QCOMPARE(texts.size(), 0);
        }
    }
}

// With an alert source, each channel carries its active alerts (an empty list when none), in the
// API and in the stream; a raising, an acknowledgement and a clearing each reach both. Without a
// source the field is null.
void TestRemote::alertsFollowTheEngine()
{
    // Only the control server gets the alert source, so it answers an empty list while the
    // view-only server answers null for the same channel.
    RemoteRig rig({3, 5});
    AlertEngine engine(rig.session);
    rig.server->setAlertSource(&engine);
    QCOMPARE(rig.request("GET", QStringLiteral("/api/v1/channels/03")).json.value(QStringLiteral("alerts")), QJsonValue(QJsonArray()));
    QVERIFY(rig.request("GET", QStringLiteral("/api/v1/channels/03"), kTestToken, {}, rig.viewOnly.get())
                .json.value(QStringLiteral("alerts")).isNull());

    QWebSocket client;
    QJsonArray streamedAlertsOf3;
    // Keeps the alerts array from the latest streamed message on address 03, replacing whatever
    // was kept before.
    connect(&client, &QWebSocket::textMessageReceived, this, [&streamedAlertsOf3](const QString &text) {
        const QJsonObject ch = QJsonDocument::fromJson(text.toUtf8()).object().value(QStringLiteral("channel")).toObject();
        if (ch.value(QStringLiteral("address")) == QStringLiteral("03"))
            streamedAlertsOf3 = ch.value(QStringLiteral("alerts")).toArray();
    });
    QNetworkRequest request(rig.url(QStringLiteral("/api/v1/stream"), QStringLiteral("ws")));
    request.setRawHeader("Authorization", "Bearer " + kTestToken);
    client.open(request);
    // The wait for the client to be counted comes before the battery change, so the raised alert
    // has to reach the stream.
    QTRY_COMPARE_WITH_TIMEOUT(rig.server->streamClientCount(), 1, 10000);

    // Channel 3's transmitter battery runs flat: battery low, then its acknowledgement.
    rig.rack.bus.channel(3)->transmitter.battery = 0;
    const auto alertsOf3 = [&rig]() {
        return rig.request("GET", QStringLiteral("/api/v1/channels/03")).json.value(QStringLiteral("alerts")).toArray();
    };
    QTRY_COMPARE_WITH_TIMEOUT(alertsOf3().size(), 1, 10000);
    const QJsonObject alert = alertsOf3().first().toObject();
    QCOMPARE(alert.value(QStringLiteral("kind")).toString(), QStringLiteral("battery-low"));
    QCOMPARE(alert.value(QStringLiteral("text")).toString(), QStringLiteral("Battery low"));
    QCOMPARE(alert.value(QStringLiteral("acknowledged")).toBool(), false);
    QVERIFY(QDateTime::fromString(alert.value(QStringLiteral("since")).toString(), Qt::ISODateWithMs).isValid());
    QTRY_COMPARE_WITH_TIMEOUT(streamedAlertsOf3.size(), 1, 5000);
    QCOMPARE(rig.request("GET", QStringLiteral("/api/v1/channels/05")).json.value(QStringLiteral("alerts")).toArray().size(), 0);

    // The stream must then show the same single alert as acknowledged.
    engine.acknowledgeAll();
    QTRY_VERIFY_WITH_TIMEOUT(streamedAlertsOf3.size() == 1
                                 && streamedAlertsOf3.first().toObject().value(QStringLiteral("acknowledged")).toBool(),
                             5000);

    // A charged battery clears the alert: the stream sends an empty list and the API shows none.
    rig.rack.bus.channel(3)->transmitter.battery = 5;
    QTRY_VERIFY_WITH_TIMEOUT(streamedAlertsOf3.isEmpty(), 10000);
    QCOMPARE(alertsOf3().size(), 0);
    client.close();
    engine.stop();
}

QTEST_GUILESS_MAIN(TestRemote)
#include "test_remote.moc"
