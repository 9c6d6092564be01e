// Reply layouts the simulated rack never sends: short replies, malformed hexadecimal fields,
// values at and beyond the accepted limits, and flag bytes. A scripted peer on a real loopback
// TCP socket answers each frame with the reply of the row. A reply that does not have its
// command's shape is never the answer (the read times out); one with refused values fails the
// read; neither changes a field.

#include "channel_fields.h"
#include "channel_ops.h"
#include "harness/loopback_peer.h"
#include "log_capture.h"
#include "torva_connect/torva_channel.h"
#include "torva_connect/torva_connect_serial.h"

#include <QElapsedTimer>
#include <QtTest>

using Chunk = LoopbackPeer::Chunk;

namespace {

// Opens a TorvaConnectSerial on the peer's URL and then waits until the peer itself reports a
// client, so the one frame a row sends always reaches the scripted responder. It returns null if
// opening fails or no client appears within 2000 ms, so the caller fails at QVERIFY instead of
// waiting on a read that can never be answered.
std::shared_ptr<TorvaConnectSerial> openLink(LoopbackPeer &peer)
{
    auto link = std::make_shared<TorvaConnectSerial>();
    // The second argument is a callback that ignores every text it receives.
    if (!QCoro::waitFor(link->open(peer.url(), [](const QString &) {})))
        return nullptr;
    QElapsedTimer wait;
    wait.start();
    // Opening can complete before the peer has registered the client. Polling in 5 ms steps with
    // qWait keeps the event loop running, so the accept can be processed while the code waits.
    while (!peer.hasClient() && wait.elapsed() < 2000)
        QTest::qWait(5);
    // hasClient is checked once more here, so a client that appears exactly at the 2000 ms limit
    // still counts.
    return peer.hasClient() ? link : nullptr;
}

const int kQir7 = int(TorvaModel::qir7);
const int kQir8 = int(TorvaModel::qir8);
// This is the suffix that the expected warnings carry when a reply's status was success, as in "01
// Group:31 Channel:1 (TorvaCmdStatus.success)".
const QString kOk = QStringLiteral(" (TorvaCmdStatus.success)");

} // namespace

// A data-driven test in which each row of replyLayouts_data runs once through replyLayouts, with a
// fresh peer, link and channel for each row.
class TestChannelWire : public QObject {
    Q_OBJECT
private slots:
    void replyLayouts_data();
    void replyLayouts();
};

void TestChannelWire::replyLayouts_data()
{
    QTest::addColumn<QString>("op");
    // These are field values applied to the channel before the command, so a row can show that a
    // refused reply leaves them unchanged.
    QTest::addColumn<QVariantMap>("pre");
    QTest::addColumn<QString>("reply"); // without the CR
    QTest::addColumn<QVariant>("result");
    // These are the field values expected after the command. The same map as pre means nothing may
    // change.
    QTest::addColumn<QVariantMap>("fields");
    QTest::addColumn<QStringList>("warnings"); // every TorvaChannel warning, in order

    // none stands for no preset fields, and quiet means no TorvaChannel warning may be logged.
    const QVariantMap none;
    const QStringList quiet;

    const QString failedModel = QStringLiteral("01 readModel failed.");
    // Builds the expected warning for a refused reply, for example "01 readFrequency - reply
    // refused (frequency below 400 MHz): $013E7F".
    const auto refused = [](const char *what, const char *why, const char *reply) {
        return QStringLiteral("01 %1 - reply refused (%2): %3").arg(QLatin1String(what), QLatin1String(why), QLatin1String(reply));
    };

    // readModel: the model is kept even when the calibration is refused.
    QTest::newRow("model reply too short") << "readModel" << none << "$018D" << QVariant(false)
                                           << QVariantMap{{"model", 0}} << QStringList{failedModel};
    // The model code parses, so the model is stored as qir8. The calibration part is too short to
    // use, so it stays at zero and the read returns false.
    QTest::newRow("model without calibration") << "readModel" << none << "$018D400000000" << QVariant(false)
                                               << QVariantMap{{"model", kQir8}, {"vtaLow", 0}, {"vtbHigh", 0}}
                                               << QStringList{"01 Model: FAILED!"};
    // The calibration bytes read as hexadecimal, in order vtaLow, vtbLow, vtaHigh and vtbHigh:
    // 0x28=40, 0x32=50, 0xC8=200 and 0xB4=180.
    QTest::newRow("model 7 with calibration") << "readModel" << none << "$017A1" "28" "32" "C8" "B4" << QVariant(true)
                                              << QVariantMap{{"model", kQir7}, {"vtaLow", 40}, {"vtbLow", 50}, {"vtaHigh", 200}, {"vtbHigh", 180}}
                                              << quiet;
    // The preset qir7 survives an unreadable model code, and the calibration is still stored, for
    // example vtaHigh 0x3C=60.
    QTest::newRow("unknown model text keeps the model") << "readModel" << QVariantMap{{"model", kQir7}} << "$01X00" "28283C3C"
                                                        << QVariant(true) << QVariantMap{{"model", kQir7}, {"vtaHigh", 60}}
                                                        << QStringList{"01 Unknown Model"};
    // Calibration and model are both refused here: model and vtaLow stay 0 even though the model
    // code alone is readable.
    QTest::newRow("malformed calibration point") << "readModel" << none << "$018D4" "ZZ28C8C8" << QVariant(false)
                                                 << QVariantMap{{"model", 0}, {"vtaLow", 0}, {"vtbLow", 0}}
                                                 << QStringList{failedModel};

    // readFirmwareVersion: the flag byte; encryption and lock only on a qir8.
    QTest::newRow("firmware reply too short") << "readFirmwareVersion" << QVariantMap{{"firmwareVersion", "1.00"}} << "$01205"
                                              << QVariant(false) << QVariantMap{{"firmwareVersion", "1.00"}} << quiet;
    // The version digits "205" become "2.05", and flag byte 3 sets both mute and user-defined
    // frequency.
    QTest::newRow("flags 3") << "readFirmwareVersion" << none << QString("$01205") + QChar(3) << QVariant(true)
                             << QVariantMap{{"firmwareVersion", "2.05"}, {"isMute", true}, {"isUserDefinedFrequency", true}} << quiet;
    // On a qir8, byte 32 clears encryption, lock and mute. Bytes 0 and 8 below show the encryption
    // and lock cases.
    QTest::newRow("flags 32 on a qir8") << "readFirmwareVersion" << QVariantMap{{"model", kQir8}} << QString("$01205") + QChar(32)
                                        << QVariant(true) << QVariantMap{{"isEncryption", false}, {"isLocked", false}, {"isMute", false}} << quiet;
    QTest::newRow("flags 0 on a qir8") << "readFirmwareVersion" << QVariantMap{{"model", kQir8}} << QString("$01205") + QChar(0)
                                       << QVariant(true) << QVariantMap{{"isEncryption", true}, {"isLocked", false}} << quiet;
    QTest::newRow("flags 8 on a qir8") << "readFirmwareVersion" << QVariantMap{{"model", kQir8}} << QString("$01205") + QChar(8)
                                       << QVariant(true) << QVariantMap{{"isEncryption", true}, {"isLocked", true}} << quiet;
    // The qir7 keeps its preset encryption and lock, while mute is still taken from the flag byte.
    QTest::newRow("flags 0 on a qir7 keep encryption and lock")
        << "readFirmwareVersion" << QVariantMap{{"model", kQir7}, {"isEncryption", true}, {"isLocked", true}, {"isMute", true}}
        << QString("$01110") + QChar(0) << QVariant(true) << QVariantMap{{"isEncryption", true}, {"isLocked", true}, {"isMute", false}}
        << quiet;

    // The spaces around the name are removed before it is stored.
    QTest::newRow("name trimmed") << "readName" << none << "$01 VOX1 " << QVariant(true) << QVariantMap{{"name", "VOX1"}} << quiet;
    // The row expects this seven-character reply to be refused and the preset name "OLD" to stay.
    QTest::newRow("name reply too short") << "readName" << QVariantMap{{"name", "OLD"}} << "$01VOX 1" << QVariant(false)
                                          << QVariantMap{{"name", "OLD"}} << quiet;

    const QVariantMap grCh{{"group", 4}, {"channel", 5}};
    // The two hexadecimal bytes 0x1E=30 and 0x3C=60 are the highest accepted group and channel.
    QTest::newRow("group and channel at their limits") << "readGroupAndChannel" << grCh << "$011E3C" << QVariant(true)
                                                       << QVariantMap{{"group", 30}, {"channel", 60}} << quiet;
    // The warning that reports the values comes before the refusal, and the preset 4/5 remains.
    QTest::newRow("group 31 refused") << "readGroupAndChannel" << grCh << "$011F01" << QVariant(false) << grCh
                                      << QStringList{"01 Group:31 Channel:1" + kOk,
                                                     refused("readGroupAndChannel", "group outside 1 to 30", "$011F01")};
    QTest::newRow("channel 61 refused") << "readGroupAndChannel" << grCh << "$01013D" << QVariant(false) << grCh
                                        << QStringList{"01 Group:1 Channel:61" + kOk,
                                                       refused("readGroupAndChannel", "channel above 60", "$01013D")};
    QTest::newRow("group reply too short") << "readGroupAndChannel" << grCh << "$01010" << QVariant(false) << grCh << quiet;

    // The frequency is counted in 25 kHz steps, so 0x3E80 = 16000 steps gives 400.000 MHz and
    // 0x3E7F = 15999 steps gives 399.975 MHz.
    const QVariantMap f500{{"frequency", 500.0}};
    QTest::newRow("frequency 400.000 accepted") << "readFrequency" << f500 << "$013E80" << QVariant(true)
                                                << QVariantMap{{"frequency", 400.0}} << quiet;
    // The "Strange Frequency" warning shows the stored 500.0, not the refused value.
    QTest::newRow("frequency 399.975 strange") << "readFrequency" << f500 << "$013E7F" << QVariant(false) << f500
                                               << QStringList{"01 Strange Frequency: 500.0" + kOk,
                                                              refused("readFrequency", "frequency below 400 MHz", "$013E7F")};
    QTest::newRow("frequency reply too short") << "readFrequency" << f500 << "$014A" << QVariant(false) << f500 << quiet;
    // A non-hex digit gets the same silent failure as a short reply, with no warning.
    QTest::newRow("frequency malformed") << "readFrequency" << f500 << "$01G970" << QVariant(false) << f500 << quiet;

    // The fields are max 05, level 01 and adc 0x21. On a qir7 the level is inverted, 5 - 1 = 4; on
    // a qir8 it stays 1.
    QTest::newRow("squelch qir7 counts the other way") << "readSquelch" << QVariantMap{{"model", kQir7}} << "$01050121"
                                                       << QVariant(true)
                                                       << QVariantMap{{"squelchMax", 5}, {"squelchLevel", 4}, {"squelchAdc", 0x21}} << quiet;
    QTest::newRow("squelch qir8 as sent") << "readSquelch" << QVariantMap{{"model", kQir8}} << "$01050121" << QVariant(true)
                                          << QVariantMap{{"squelchLevel", 1}} << quiet;
    // A reply cut short is no squelch reply: nothing is stored (no zeros).
    QTest::newRow("squelch short reply") << "readSquelch" << QVariantMap{{"model", kQir7}, {"squelchAdc", 9}} << "$0105"
                                         << QVariant(false)
                                         << QVariantMap{{"squelchMax", 0}, {"squelchLevel", 0}, {"squelchAdc", 9}} << quiet;
    // A level of 2 over a maximum of 1 is refused. squelchAdc keeps its preset 9 and squelchMax is
    // expected to be 0.
    QTest::newRow("squelch level above its maximum") << "readSquelch" << QVariantMap{{"model", kQir8}, {"squelchAdc", 9}}
                                                     << "$01010200" << QVariant(false) << QVariantMap{{"squelchMax", 0}, {"squelchAdc", 9}}
                                                     << QStringList{refused("readSquelch", "squelch level above its maximum", "$01010200")};

    // 0x0A gives eqMax 10, and the level 00 replaces the preset 3.
    QTest::newRow("EQ maximum and level") << "readEQ" << QVariantMap{{"model", kQir8}, {"eqLevel", 3}} << "$010A00" << QVariant(true)
                                          << QVariantMap{{"eqMax", 10}, {"eqLevel", 0}} << quiet;
    QTest::newRow("EQ reply too short") << "readEQ" << QVariantMap{{"model", kQir8}, {"eqMax", 3}} << "$010A" << QVariant(false)
                                        << QVariantMap{{"eqMax", 3}} << quiet;

    // A span of 0 steps is refused. The preset endFrequency 600.0 stays, and maxUserChannel is
    // expected to be 0.
    QTest::newRow("zero user channels") << "readMaxUserChannel" << QVariantMap{{"startFrequency", 470.0}, {"endFrequency", 600.0}}
                                        << "$010000" << QVariant(false)
                                        << QVariantMap{{"maxUserChannel", 0}, {"endFrequency", 600.0}}
                                        << QStringList{"01 Read Max User Channel: 0" + kOk,
                                                       refused("readMaxUserChannel", "span of 0 steps", "$010000")};
    // The end frequency is derived from the preset start: 0x1590 = 5520 steps, and 470 + 5520 ×
    // 0.025 = 608.0.
    QTest::newRow("user channels from the start held") << "readMaxUserChannel" << QVariantMap{{"startFrequency", 470.0}}
                                                       << "$011590" << QVariant(true)
                                                       << QVariantMap{{"maxUserChannel", 5520}, {"endFrequency", 608.0}} << quiet;

    // One malformed field fails the whole level reply, so every level field is expected to be
    // zero.
    QTest::newRow("level reply with a malformed field") << "readAdcValue" << QVariantMap{{"model", kQir8}, {"vtaLow", 40}, {"vtaHigh", 200}, {"vtbLow", 40}, {"vtbHigh", 200}}
                                                        << "$0150ZZ1205" << QVariant(false)
                                                        << QVariantMap{{"afLevel", 0}, {"rfAdcA", 0}, {"phaseAdc", 0}, {"batteryLevel", 0}, {"rfDbuvA", 0.0}}
                                                        << quiet;

    // More than 30 groups: refused, the counts kept.
    QTest::newRow("31 groups refused") << "readMaxGroupOnly 0" << QVariantMap{{"maxChannels", QVariantList{5, 6}}} << "$011F10"
                                       << QVariant(false) << QVariantMap{{"maxGroup", 0}, {"maxChannels", QVariantList{5, 6}}}
                                       << QStringList{refused("_readMaxGroupAndChannel", "more than 30 groups", "$011F10")};
    // A count of 0x1E = 30 is accepted and resizes maxChannels to 30 zero entries. The 31-group
    // row above keeps its two entries.
    QTest::newRow("30 groups") << "readMaxGroupOnly 0" << none << "$011E10" << QVariant(true)
                               << QVariantMap{{"maxGroup", 30}, {"maxChannels", QVariantList(30, 0)}} << quiet;
}

void TestChannelWire::replyLayouts()
{
    QFETCH(QString, op);
    QFETCH(QVariantMap, pre);
    QFETCH(QString, reply);
    QFETCH(QVariant, result);
    QFETCH(QVariantMap, fields);
    QFETCH(QStringList, warnings);

    LoopbackPeer peer;
    // Every frame gets the row's reply, with CR added, sent back as one chunk.
    peer.responder = [reply](const QByteArray &) { return QList<Chunk>{{reply.toLatin1() + '\r', 0}}; };
    auto link = openLink(peer);
    QVERIFY(link);
    auto ch = TorvaChannel::create(QStringLiteral("01"), link);
    // The preset is applied before capture starts, so only warnings from the command under test
    // are compared.
    ChannelFields::apply(*ch, pre);

    LogCapture capture;
    // The result is returned as a QVariant so that it can be compared directly against the row's
    // result column.
    const QVariant answered = QCoro::waitFor(ChannelOps::run(ch, op));
    const QStringList lines = capture.stop();

    // Exactly one frame must have been sent, so a failed reply caused no retry and no second
    // command.
    QCOMPARE(peer.frames.size(), 1);
    QCOMPARE(answered, result);
    QCOMPARE(ChannelFields::differences(*ch, fields), QStringList());
    // Only the warning texts from TorvaChannel are compared, in the order they were logged. Other
    // categories and levels are ignored.
    QCOMPARE(LogCapture::texts(lines, QStringLiteral("TorvaChannel"), QStringLiteral("WARNING")), warnings);
}

QTEST_GUILESS_MAIN(TestChannelWire)
#include "test_channel_wire.moc"
