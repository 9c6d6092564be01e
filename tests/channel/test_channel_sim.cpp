// The channel protocol against the simulated rack over a real loopback TCP connection: every
// read and write with the frames it sends and the fields it leaves, the group switch and
// restore of the frequency plan, refusals, a silent channel, the simulator's fault modes, the
// link gone, and an operation in flight outliving its owners.

#include "channel_fields.h"
#include "channel_ops.h"
#include "log_capture.h"
#include "harness/sim_rack_fixture.h"
#include "torva_connect/torva_channel.h"
#include "torva_connect/torva_connect_serial.h"

#include <QElapsedTimer>
#include <QtTest>

#include <qcoro/qcorotimer.h>

using namespace OmbrevoSim;

namespace {

// Channel 01: qir8, group 1 channel 3 (472.500 MHz), transmitter at 23 dBµV on A.
// Channel 02: qir7 with different low points per antenna, squelch 1 of 5, muted.
// No noise worth the name, no ripple, no jitter: levels decode exactly.
const char *const kRack = R"({
  "name": "channel tests", "seed": 3,
  "timing": {"delayScale": 0},
  "environment": {"noiseFloor": -80, "ripple": 0, "jitter": 0},
  "receivers": [
    {"name": "RX8", "model": "qir8", "modelText": "8D4", "firmware": "2.05",
     "range": [470.0, 608.0], "vta": [40, 200], "vtb": [90, 250],
     "plan": [[470.25, 471.0, 472.5], [480.0, 481.0, 482.0, 483.0, 484.0]],
     "squelch": [2, 5], "eq": [5, 10], "needsRemote": false,
     "channels": [{"address": 1, "name": "VOX 1", "group": 1, "channel": 3, "encryption": true,
                   "locked": true, "antenna": "a",
                   "transmitter": {"frequency": 472.5, "rfA": 23, "rfB": 10, "audio": 4, "battery": 5}}]},
    {"name": "RX7", "model": "qir7", "modelText": "7A1", "firmware": "1.10",
     "range": [500.0, 600.0], "vta": [50, 210], "vtb": [40, 180],
     "plan": [[500.5, 501.0]], "needsRemote": false,
     "channels": [{"address": 2, "name": "GTR", "group": 1, "channel": 2, "squelch": [1, 5], "mute": true,
                   "transmitter": {"frequency": 501.0, "rfA": 23, "rfB": 40, "audio": 4, "battery": 3}}]}
  ]
})";

// The model enum as plain ints, because the field maps given to ChannelFields::apply carry the
// model as an int. kUnknown is for the EQ refusal that needs a channel with no model.
const int kUnknown = int(TorvaModel::unknown);
const int kQir7 = int(TorvaModel::qir7);
const int kQir8 = int(TorvaModel::qir8);

// The channel at address on the rack's link, made as a scan makes it, before any read.
std::shared_ptr<TorvaChannel> bare(const SimRackFixture &rack, int address)
{
    // The address becomes two zero-padded decimal digits, so 1 gives "01", the form that appears
    // in every expected frame ("%01A") and warning ("01 write ..."). Each call makes a fresh
    // channel on the fixture's shared link, with no field read yet.
    return TorvaChannel::create(QStringLiteral("%1").arg(address, 2, 10, QLatin1Char('0')), rack.link);
}

// A setting of the simulated channel by name, for checking what a write did on the receiver.
QVariant simField(const SimChannel &ch, const QString &key)
{
    // Only these keys are mapped. Any other key gives an invalid QVariant whose text is empty, so
    // a misspelled key in a receiver column shows up as a difference unless its expected value is
    // also empty.
    if (key == QLatin1String("mute")) return ch.mute;
    if (key == QLatin1String("name")) return ch.name;
    if (key == QLatin1String("squelchLevel")) return ch.squelchLevel;
    if (key == QLatin1String("eqLevel")) return ch.eqLevel;
    if (key == QLatin1String("antenna")) return int(ch.antenna);
    if (key == QLatin1String("encryption")) return ch.encryption;
    if (key == QLatin1String("frequency")) return ch.frequency;
    if (key == QLatin1String("group")) return ch.group;
    if (key == QLatin1String("channel")) return ch.channel;
    if (key == QLatin1String("userDefinedFrequency")) return ch.userDefinedFrequency;
    if (key == QLatin1String("syncCount")) return ch.syncCount;
    return QVariant();
}

// Produces one readable line per mismatching key and an empty list when all match, so that
// QCOMPARE against QStringList() prints the mismatches on failure. Keys absent from expected are
// not checked at all.
QStringList simDifferences(const SimChannel &ch, const QVariantMap &expected)
{
    QStringList out;
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        const QVariant a = simField(ch, it.key());
        // The simulated value's type alone picks the comparison. A double such as frequency 472.5
        // is compared fuzzily. A bool or int is compared as text: mute true gives "true" on both
        // sides, and antenna 2 gives "2" against the expected int 2.
        const bool same = a.typeId() == QMetaType::Double ? qFuzzyCompare(a.toDouble(), it.value().toDouble())
                                                          : a.toString() == it.value().toString();
        if (!same)
            out << it.key() + QStringLiteral(": ") + a.toString() + QStringLiteral(" != ") + it.value().toString();
    }
    return out;
}

// Takes the shared_ptr by value, so the coroutine frame owns a reference for as long as the
// operation runs, even after every caller has dropped theirs. The counter goes up only once the
// operation has finished, which lets a test wait on it with QTRY.
QCoro::Task<void> runAndCount(std::shared_ptr<TorvaChannel> ch, QString op, int *finished)
{
    // Callers start this task without awaiting it. It runs until its first suspension and is then
    // resumed from the event loop, which is why the tests spin with QTRY rather than waitFor.
    co_await ChannelOps::run(std::move(ch), op);
    ++*finished;
}

} // namespace

// Each private slot is a test. A slot ending in _data supplies the rows for the slot of the same
// name, and QFETCH reads one row's columns.
class TestChannelSim : public QObject {
    Q_OBJECT
private slots:
    void reads_data();
    void reads();
    void writes_data();
    void writes();
    void planSwitch_data();
    void planSwitch();
    void refusals_data();
    void refusals();
    void silentChannel_data();
    void silentChannel();
    void faults_data();
    void faults();
    void pausesHoldTheBus_data();
    void pausesHoldTheBus();
    void linkGone();
    void operationOutlivesItsOwners();
};

// Reads: frames sent (in order), the answer, and the fields they leave.
void TestChannelSim::reads_data()
{
    // op is a text command run by ChannelOps::run, with its arguments separated by spaces. pre
    // holds cached fields set before the run. frames lists the exact frames the rack received, in
    // order. result is what the operation returns. fields lists the cached values expected
    // afterwards.
    QTest::addColumn<QString>("op");
    QTest::addColumn<int>("address");
    QTest::addColumn<QVariantMap>("pre");
    QTest::addColumn<QStringList>("frames");
    QTest::addColumn<QVariant>("result");
    QTest::addColumn<QVariantMap>("fields");
    QTest::addColumn<int>("drops"); // replies of the channel lost first

    // none leaves every field at its default, so operations that need the model read it themselves
    // first.
    const QVariantMap none;
    // q8 and q7 copy the calibration from kRack. With these applied, an operation that needs the
    // model and calibration finds them cached and sends no model read.
    const QVariantMap q8{{"model", kQir8}, {"vtaLow", 40}, {"vtaHigh", 200}, {"vtbLow", 90}, {"vtbHigh", 250}};
    const QVariantMap q7{{"model", kQir7}, {"vtaLow", 50}, {"vtaHigh", 210}, {"vtbLow", 40}, {"vtbHigh", 180}};

    // A single model read fills the model and all four calibration values from one reply.
    QTest::newRow("model qir8") << "readModel" << 1 << none << QStringList{"%01A"} << QVariant(true) << q8 << 0;
    QTest::newRow("model qir7") << "readModel" << 2 << none << QStringList{"%02A"} << QVariant(true) << q7 << 0;
    // The firmware read also fills the mute, user-defined frequency, encryption and lock flags,
    // matching the first channel's settings in kRack.
    QTest::newRow("firmware qir8") << "readFirmwareVersion" << 1 << q8 << QStringList{"%01B"} << QVariant(true)
                                   << QVariantMap{{"firmwareVersion", "2.05"}, {"isMute", false}, {"isUserDefinedFrequency", false},
                                                  {"isEncryption", true}, {"isLocked", true}} << 0;
    QTest::newRow("firmware qir7") << "readFirmwareVersion" << 2 << q7 << QStringList{"%02B"} << QVariant(true)
                                   << QVariantMap{{"firmwareVersion", "1.10"}, {"isMute", true}, {"isEncryption", false}, {"isLocked", false}} << 0;
    QTest::newRow("name") << "readName" << 1 << none << QStringList{"%01C"} << QVariant(true) << QVariantMap{{"name", "VOX 1"}} << 0;
    QTest::newRow("group and channel") << "readGroupAndChannel" << 1 << none << QStringList{"%01D"} << QVariant(true)
                                       << QVariantMap{{"group", 1}, {"channel", 3}} << 0;
    QTest::newRow("frequency") << "readFrequency" << 1 << none << QStringList{"%01E"} << QVariant(true)
                               << QVariantMap{{"frequency", 472.5}} << 0;
    QTest::newRow("squelch qir8") << "readSquelch" << 1 << q8 << QStringList{"%01F"} << QVariant(true)
                                  << QVariantMap{{"squelchLevel", 2}, {"squelchMax", 5}} << 0;
    // The simulated qir7 channel holds squelch 1 of 5, and the read reports it as 1, in the same
    // terms the user sets.
    QTest::newRow("squelch qir7 in user terms") << "readSquelch" << 2 << q7 << QStringList{"%02F"} << QVariant(true)
                                                << QVariantMap{{"squelchLevel", 1}, {"squelchMax", 5}} << 0;
    QTest::newRow("EQ qir8") << "readEQ" << 1 << q8 << QStringList{"%01G"} << QVariant(true)
                             << QVariantMap{{"eqLevel", 5}, {"eqMax", 10}} << 0;
    // With no model cached, the EQ read first sends %01A, so two frames go out in that order.
    QTest::newRow("EQ reads the model first") << "readEQ" << 1 << none << QStringList{"%01A", "%01G"} << QVariant(true)
                                              << QVariantMap{{"model", kQir8}, {"eqLevel", 5}} << 0;
    // A qir7 has no EQ. Nothing is sent, the answer is false and eqMax stays 0.
    QTest::newRow("EQ not on qir7") << "readEQ" << 2 << q7 << QStringList{} << QVariant(false) << QVariantMap{{"eqMax", 0}} << 0;
    QTest::newRow("start frequency") << "readStartFrequency" << 1 << none << QStringList{"%01I"} << QVariant(true)
                                     << QVariantMap{{"startFrequency", 470.0}} << 0;
    // The span is consistent with 40 user channels per MHz: (608 − 470) × 40 = 5520, and 470 +
    // 5520 / 40 = 608 gives the end.
    QTest::newRow("user channels") << "readMaxUserChannel" << 1 << QVariantMap{{"startFrequency", 470.0}} << QStringList{"%01J"}
                                   << QVariant(true) << QVariantMap{{"maxUserChannel", 5520}, {"endFrequency", 608.0}} << 0;
    // Without a start there is no end: the span is kept, the end stays unknown.
    QTest::newRow("user channels before the start") << "readMaxUserChannel" << 1 << none << QStringList{"%01J"} << QVariant(false)
                                                    << QVariantMap{{"maxUserChannel", 5520}, {"endFrequency", 0.0}} << 0;
    // With nothing cached, the range is read as start (%02I) then end (%02J).
    QTest::newRow("range") << "guaranteedGetFrequencyRange" << 2 << none << QStringList{"%02I", "%02J"} << QVariant(true)
                           << QVariantMap{{"startFrequency", 500.0}, {"endFrequency", 600.0}} << 0;
    // A cached end below the cached start counts as not known. Only the end is read again, and the
    // cached start of 500 is kept.
    QTest::newRow("range end below start") << "guaranteedGetFrequencyRange" << 2
                                           << QVariantMap{{"startFrequency", 500.0}, {"endFrequency", 100.0}}
                                           << QStringList{"%02J"} << QVariant(true) << QVariantMap{{"endFrequency", 600.0}} << 0;
    // The first start read is lost: the end is first taken from a start of 0, then read again.
    QTest::newRow("range after a lost start") << "guaranteedGetFrequencyRange" << 2 << none
                                              << QStringList{"%02I", "%02J", "%02I", "%02J"} << QVariant(true)
                                              << QVariantMap{{"startFrequency", 500.0}, {"endFrequency", 600.0}} << 1;
    // A cached range that looks valid is returned as it is, with nothing sent, even though the
    // rack would report 600 for the end.
    QTest::newRow("range known") << "guaranteedGetFrequencyRange" << 2
                                 << QVariantMap{{"startFrequency", 500.0}, {"endFrequency", 550.0}} << QStringList{}
                                 << QVariant(true) << QVariantMap{{"endFrequency", 550.0}} << 0;

    // Levels: 23 dBµV at the low/high calibration of each model.
    QTest::newRow("levels qir8") << "readAdcValue" << 1 << q8 << QStringList{"%01N"} << QVariant(true)
                                 << QVariantMap{{"rfAdcA", 120}, {"rfAdcB", 120}, {"phaseAdc", 18}, {"rfDbuvA", 23.0},
                                                {"rfDbuvB", 23.0}, {"rfLevelA", 3}, {"rfLevelB", 3}} << 0;
    // On the qir7, antenna B carries the transmitter's 40 dBµV, which gives rfLevelB 6 where A's
    // 23 dBµV gives level 3. The same reply also fills audio and battery levels.
    QTest::newRow("levels qir7") << "readAdcValue" << 2 << q7 << QStringList{"%02N"} << QVariant(true)
                                 << QVariantMap{{"rfAdcA", 130}, {"rfDbuvA", 23.0}, {"rfDbuvB", 40.0}, {"rfLevelA", 3},
                                                {"rfLevelB", 6}, {"afLevel", 4}, {"batteryLevel", 3}} << 0;
    // As with EQ, the level read first fetches the model, because decoding the levels needs the
    // model's calibration.
    QTest::newRow("levels read the model first") << "readAdcValue" << 1 << none << QStringList{"%01A", "%01N"} << QVariant(true)
                                                 << QVariantMap{{"model", kQir8}, {"rfDbuvA", 23.0}, {"rfLevelA", 3}} << 0;

    // Plan sizes.
    QTest::newRow("groups only") << "readMaxGroupOnly 0" << 1 << none << QStringList{"%01H"} << QVariant(true)
                                 << QVariantMap{{"maxGroup", 2}, {"maxChannels", QVariantList{0, 0}}} << 0;
    // When the channel's place in group 1 is known, a second %01H fills the count of that current
    // group: plan group 1 has three entries, giving {3, 0}.
    QTest::newRow("groups and group 1 in place")
        << "readMaxGroupOnly 1" << 1 << QVariantMap{{"group", 1}, {"channel", 3}} << QStringList{"%01H", "%01H"}
        << QVariant(true) << QVariantMap{{"maxGroup", 2}, {"maxChannels", QVariantList{3, 0}}} << 0;
    // Groups index the list from 1, so group 2 is entry 1. A cached count is returned without
    // sending anything.
    QTest::newRow("known channel count") << "getMaxChannel 2 0" << 1 << QVariantMap{{"maxChannels", QVariantList{3, 5}}}
                                         << QStringList{} << QVariant(5) << none << 0;
    // Group 0 and a group past the end of maxChannels both answer 0 with no frames, instead of
    // indexing outside the list.
    QTest::newRow("group 0") << "getMaxChannel 0 0" << 1 << QVariantMap{{"maxChannels", QVariantList{0, 0}}} << QStringList{}
                             << QVariant(0) << none << 0;
    QTest::newRow("group beyond the plan") << "getMaxChannel 3 0" << 1 << QVariantMap{{"maxChannels", QVariantList{0, 0}}}
                                           << QStringList{} << QVariant(0) << none << 0;
}

// Every row builds its own simulated rack and link, so rack.frames() holds only this row's
// traffic.
void TestChannelSim::reads()
{
    QFETCH(QString, op);
    QFETCH(int, address);
    QFETCH(QVariantMap, pre);
    QFETCH(QStringList, frames);
    QFETCH(QVariant, result);
    QFETCH(QVariantMap, fields);
    QFETCH(int, drops);

    SimRackFixture rack{QByteArray(kRack)};
    QVERIFY(rack.openLink());
    // The replies to drop are set before the channel exists, so they apply to the very first
    // exchange.
    rack.bus.faults(address).dropNext = drops;
    auto ch = bare(rack, address);
    // The cached fields are set directly, skipping the reads that would normally fill them.
    ChannelFields::apply(*ch, pre);
    // waitFor spins an event loop until the coroutine completes, because the exchange with the
    // rack is asynchronous.
    QCOMPARE(QCoro::waitFor(ChannelOps::run(ch, op)), result);
    QCOMPARE(rack.frames(), frames);
    QCOMPARE(ChannelFields::differences(*ch, fields), QStringList());
}

// Writes: frames sent, the answer, the fields they leave and what the receiver took.
void TestChannelSim::writes_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<int>("address");
    QTest::addColumn<QVariantMap>("pre");
    QTest::addColumn<QStringList>("frames");
    QTest::addColumn<QVariant>("result");
    QTest::addColumn<QVariantMap>("fields");
    QTest::addColumn<QVariantMap>("receiver");

    // The write rows start from the same cached model and calibration as the read rows.
    const QVariantMap q8{{"model", kQir8}, {"vtaLow", 40}, {"vtaHigh", 200}, {"vtbLow", 90}, {"vtbHigh", 250}};
    const QVariantMap q7{{"model", kQir7}, {"vtaLow", 50}, {"vtaHigh", 210}, {"vtbLow", 40}, {"vtbHigh", 180}};
    const QVariantMap none;
    // The squelch rows add a known maximum, so the write does not need to fall back to a default
    // maximum.
    QVariantMap q8sq = q8;
    q8sq.insert("squelchMax", 5);
    QVariantMap q7sq = q7;
    q7sq.insert("squelchMax", 5);

    // The write changes the receiver only. The cached isMute stays at its default of false.
    QTest::newRow("mute") << "writeMute 1" << 1 << q8 << QStringList{"#01B1"} << QVariant(true) << QVariantMap{{"isMute", false}}
                          << QVariantMap{{"mute", true}};
    QTest::newRow("unmute") << "writeMute 0" << 2 << q7 << QStringList{"#02B0"} << QVariant(true) << none
                            << QVariantMap{{"mute", false}};
    QTest::newRow("squelch qir8") << "writeSquelch 2" << 1 << q8sq << QStringList{"#01F02"} << QVariant(true)
                                  << QVariantMap{{"squelchLevel", 2}} << QVariantMap{{"squelchLevel", 2}};
    // On a qir7 the wire value counts down from the maximum: 5 − 2 = 3 is sent as "03", while the
    // receiver records the user's 2.
    QTest::newRow("squelch qir7 counts the other way") << "writeSquelch 2" << 2 << q7sq << QStringList{"#02F03"} << QVariant(true)
                                                       << QVariantMap{{"squelchLevel", 2}} << QVariantMap{{"squelchLevel", 2}};
    // With no maximum cached, 5 is assumed. Writing 5 then leaves squelchMax 5 and squelchLevel 5
    // in the cache.
    QTest::newRow("squelch maximum defaults to 5") << "writeSquelch 5" << 1 << q8 << QStringList{"#01F05"} << QVariant(true)
                                                   << QVariantMap{{"squelchMax", 5}, {"squelchLevel", 5}}
                                                   << QVariantMap{{"squelchLevel", 5}};
    // The receiver takes 7, but the cached eqLevel stays 0.
    QTest::newRow("EQ") << "writeEQ 7" << 1 << q8 << QStringList{"#01G07"} << QVariant(true) << QVariantMap{{"eqLevel", 0}}
                        << QVariantMap{{"eqLevel", 7}};
    QTest::newRow("antenna a") << "writeAntenna 0" << 1 << q8 << QStringList{"#01R0"} << QVariant(true) << none
                               << QVariantMap{{"antenna", 0}};
    QTest::newRow("antenna phase") << "writeAntenna 2" << 1 << q8 << QStringList{"#01R2"} << QVariant(true) << none
                                   << QVariantMap{{"antenna", 2}};
    QTest::newRow("encryption off") << "writeEncryption 0" << 1 << q8 << QStringList{"#01Q0"} << QVariant(true)
                                    << QVariantMap{{"isEncryption", false}} << QVariantMap{{"encryption", false}};
    // Names go out as exactly six characters: "AB" is padded with four spaces, and "ABCDEFGH"
    // below is cut to "ABCDEF". The cached name is left empty.
    QTest::newRow("name padded") << "writeName AB" << 1 << q8 << QStringList{"#01CAB    "} << QVariant(true)
                                 << QVariantMap{{"name", ""}} << QVariantMap{{"name", "AB"}};
    QTest::newRow("name cut") << "writeName ABCDEFGH" << 1 << q8 << QStringList{"#01CABCDEF"} << QVariant(true) << none
                              << QVariantMap{{"name", "ABCDEF"}};
    // The é (two UTF-8 bytes, one character) and the carriage return each become a single '?', so
    // "Kéke\r1" goes out as six characters.
    QTest::newRow("name with foreign characters") << QString::fromUtf8("writeName K\xC3\xA9ke\r1") << 1 << q8
                                                  << QStringList{"#01CK?ke?1"} << QVariant(true) << none
                                                  << QVariantMap{{"name", "K?ke?1"}};
    QTest::newRow("EEPROM") << "writeToEEPROM" << 1 << q8 << QStringList{"#01N"} << QVariant(true) << none << none;
    // The frames are consistent with the frequency being sent as four hex digits in 25 kHz steps:
    // 472.5 × 40 = 18900 = 0x49D4. The reply carries levels, so the A-side level fields fill, and
    // the receiver marks the frequency as user-defined.
    QTest::newRow("frequency with levels") << "writeFrequencyReturnADC 472.5 150" << 1 << q8 << QStringList{"#01E49D4"}
                                           << QVariant(true)
                                           << QVariantMap{{"frequency", 472.5}, {"rfAdcA", 120}, {"rfDbuvA", 23.0}, {"rfLevelA", 3}}
                                           << QVariantMap{{"frequency", 472.5}, {"userDefinedFrequency", true}};
    // At the lowest frequency, 470.0 × 40 = 18800 = 0x4970.
    QTest::newRow("frequency lowest") << "writeFrequencyReturnADC 470.0 80" << 1 << q8 << QStringList{"#01E4970"} << QVariant(true)
                                      << QVariantMap{{"frequency", 470.0}} << QVariantMap{{"frequency", 470.0}};
    // Group and channel go out as two hex digits each. Channel 4 of plan group 2 is 483.0, and
    // both the cache and the receiver take that frequency.
    QTest::newRow("group and channel") << "writeGroupAndChannel 2 4" << 1 << q8 << QStringList{"#01D0204"} << QVariant(true)
                                       << QVariantMap{{"group", 2}, {"channel", 4}, {"frequency", 483.0}}
                                       << QVariantMap{{"group", 2}, {"channel", 4}, {"frequency", 483.0}};
    // Group 16 is sent as "10" and channel 10 as "0A". The receiver's plan has only two groups and
    // it stays in group 1, while the cache takes the written values anyway.
    QTest::newRow("group 16 channel 10") << "writeGroupAndChannel 16 10" << 1 << q8 << QStringList{"#01D100A"} << QVariant(true)
                                         << QVariantMap{{"group", 16}, {"channel", 10}} << QVariantMap{{"group", 1}};
    // The infra-red sync sends %01O, and the simulated channel counts each sync it receives.
    QTest::newRow("infra-red sync") << "qir" << 1 << q8 << QStringList{"%01O"} << QVariant(true) << none
                                    << QVariantMap{{"syncCount", 1}};
}

void TestChannelSim::writes()
{
    QFETCH(QString, op);
    QFETCH(int, address);
    QFETCH(QVariantMap, pre);
    QFETCH(QStringList, frames);
    QFETCH(QVariant, result);
    QFETCH(QVariantMap, fields);
    QFETCH(QVariantMap, receiver);

    SimRackFixture rack{QByteArray(kRack)};
    QVERIFY(rack.openLink());
    auto ch = bare(rack, address);
    ChannelFields::apply(*ch, pre);
    QCOMPARE(QCoro::waitFor(ChannelOps::run(ch, op)), result);
    // The sync command awaits no reply: it may still be on its way to the rack.
    QTRY_COMPARE(rack.frames(), frames);
    QCOMPARE(ChannelFields::differences(*ch, fields), QStringList());
    // The receiver is checked through QTRY for the same reason: its state changes only once the
    // frame arrives.
    QTRY_COMPARE(simDifferences(*rack.bus.channel(address), receiver), QStringList());
}

// Reading the channel count of another group switches there and back only when needed.
void TestChannelSim::planSwitch_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QVariantMap>("receiverBefore");
    QTest::addColumn<QVariantMap>("pre");
    QTest::addColumn<QStringList>("frames");
    QTest::addColumn<QVariant>("result");
    QTest::addColumn<QVariantMap>("fields");
    QTest::addColumn<QVariantMap>("receiverAfter");

    // A channel whose place in the plan is known, on a preset rather than a user-defined
    // frequency, with no channel counts read yet.
    const QVariantMap atG1C3{{"group", 1}, {"channel", 3}, {"frequency", 472.5}, {"isUserDefinedFrequency", false},
                             {"maxChannels", QVariantList{0, 0}}};
    // The channel switches to channel 1 of group 2 (#01D0201), counts that group (%01H), then
    // returns to group 1 channel 3 (#01D0103). The backup fields record where it was.
    QTest::newRow("switch and restore the preset")
        << "readMaxChannelWithGroup 2 1" << QVariantMap() << atG1C3 << QStringList{"#01D0201", "%01H", "#01D0103"}
        << QVariant(true)
        << QVariantMap{{"maxChannels", QVariantList{0, 5}}, {"group", 1}, {"channel", 3}, {"frequency", 472.5},
                       {"backupGroup", 1}, {"backupChannel", 3}, {"backupIsUserDefined", false}}
        << QVariantMap{{"group", 1}, {"channel", 3}, {"frequency", 472.5}};
    // Without restoring, the channel stays on group 2 channel 1, whose frequency is the first
    // entry of plan group 2, 480.0.
    QTest::newRow("switch without keeping the settings")
        << "readMaxChannelWithGroup 2 0" << QVariantMap() << atG1C3 << QStringList{"#01D0201", "%01H"} << QVariant(true)
        << QVariantMap{{"maxChannels", QVariantList{0, 5}}, {"group", 2}, {"channel", 1}, {"frequency", 480.0}}
        << QVariantMap{{"group", 2}, {"channel", 1}};
    // Asking about the group the channel already sits in needs no switch: only %01H goes out.
    QTest::newRow("current group, nothing switched")
        << "readMaxChannelWithGroup 1 1" << QVariantMap() << atG1C3 << QStringList{"%01H"} << QVariant(true)
        << QVariantMap{{"maxChannels", QVariantList{3, 0}}, {"group", 1}, {"channel", 3}}
        << QVariantMap{{"group", 1}, {"channel", 3}};
    // A user-defined frequency is restored by writing the frequency rather than a group and
    // channel, after reading the range to check it: 475 × 40 = 19000 = 0x4A38.
    QTest::newRow("switch and restore a user-defined frequency")
        << "readMaxChannelWithGroup 2 1" << QVariantMap{{"frequency", 475.0}, {"userDefinedFrequency", true}}
        << QVariantMap{{"group", 1}, {"channel", 3}, {"frequency", 475.0}, {"isUserDefinedFrequency", true},
                       {"maxChannels", QVariantList{0, 0}}}
        << QStringList{"#01D0201", "%01H", "%01I", "%01J", "#01E4A38"} << QVariant(true)
        << QVariantMap{{"maxChannels", QVariantList{0, 5}}, {"frequency", 475.0}, {"backupFrequency", 475.0},
                       {"startFrequency", 470.0}, {"endFrequency", 608.0}}
        << QVariantMap{{"frequency", 475.0}, {"userDefinedFrequency", true}};
    // A backed-up 620.0 lies outside the cached 470–608 range, so nothing is restored and the
    // receiver is left on group 2.
    QTest::newRow("user-defined frequency outside the range is not restored")
        << "readMaxChannelWithGroup 2 1" << QVariantMap()
        << QVariantMap{{"group", 1}, {"channel", 3}, {"frequency", 620.0}, {"isUserDefinedFrequency", true},
                       {"startFrequency", 470.0}, {"endFrequency", 608.0}, {"maxChannels", QVariantList{0, 0}}}
        << QStringList{"#01D0201", "%01H"} << QVariant(true) << QVariantMap{{"group", 2}, {"frequency", 480.0}}
        << QVariantMap{{"group", 2}, {"channel", 1}};
    // getMaxChannel with group 2's count still 0 fetches it through the same switch, count and
    // restore sequence.
    QTest::newRow("channel count fetched on demand")
        << "getMaxChannel 2 1" << QVariantMap() << atG1C3 << QStringList{"#01D0201", "%01H", "#01D0103"} << QVariant(5)
        << QVariantMap{{"maxChannels", QVariantList{0, 5}}} << QVariantMap{{"group", 1}, {"channel", 3}};
    // With nothing backed up, the restore sends nothing and answers false.
    QTest::newRow("restore of an empty backup writes nothing")
        << "restoreFreqSettings" << QVariantMap() << QVariantMap() << QStringList{} << QVariant(false) << QVariantMap()
        << QVariantMap{{"group", 1}, {"channel", 3}};
    // Where the channel sits was never read: it is not moved, since it could not be put back.
    QTest::newRow("switch refused without a known place to return to")
        << "readMaxChannelWithGroup 2 1" << QVariantMap() << QVariantMap{{"maxChannels", QVariantList{0, 0}}} << QStringList{}
        << QVariant(false) << QVariantMap{{"maxChannels", QVariantList{0, 0}}} << QVariantMap{{"group", 1}, {"channel", 3}};
}

void TestChannelSim::planSwitch()
{
    QFETCH(QString, op);
    QFETCH(QVariantMap, receiverBefore);
    QFETCH(QVariantMap, pre);
    QFETCH(QStringList, frames);
    QFETCH(QVariant, result);
    QFETCH(QVariantMap, fields);
    QFETCH(QVariantMap, receiverAfter);

    SimRackFixture rack{QByteArray(kRack)};
    QVERIFY(rack.openLink());
    // The pointer reaches the simulated receiver's own state, so receiverBefore can put it on a
    // user-defined frequency before the channel is created.
    SimChannel *sim = rack.bus.channel(1);
    if (receiverBefore.contains("frequency"))
        sim->frequency = receiverBefore.value("frequency").toDouble();
    if (receiverBefore.contains("userDefinedFrequency"))
        sim->userDefinedFrequency = receiverBefore.value("userDefinedFrequency").toBool();
    auto ch = bare(rack, 1);
    // The model is set directly, so none of these rows sends a model read.
    ch->model = TorvaModel::qir8;
    ChannelFields::apply(*ch, pre);
    QCOMPARE(QCoro::waitFor(ChannelOps::run(ch, op)), result);
    QCOMPARE(rack.frames(), frames);
    QCOMPARE(ChannelFields::differences(*ch, fields), QStringList());
    QCOMPARE(simDifferences(*sim, receiverAfter), QStringList());
}

// Out-of-range input and unsupported models: nothing sent, false, the exact warning.
void TestChannelSim::refusals_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QVariantMap>("pre");
    // The warning column also matches only when exactly that one line is logged.
    QTest::addColumn<QString>("warning"); // empty: none expected
    QTest::addColumn<QVariantMap>("fields");

    const QVariantMap q8{{"model", kQir8}};
    // An unread maximum is checked as 5. Even though the write is refused, the cached squelchMax
    // is left at 5.
    QTest::newRow("squelch above a never-read maximum") << "writeSquelch 6" << q8
                                                        << "01 write SQ 6 - not within reasonable range (0 ~ 5)"
                                                        << QVariantMap{{"squelchMax", 5}};
    QTest::newRow("squelch negative") << "writeSquelch -1" << QVariantMap{{"model", kQir8}, {"squelchMax", 7}}
                                      << "01 write SQ -1 - not within reasonable range (0 ~ 7)" << QVariantMap{{"squelchMax", 7}};
    // EQ is checked against 0 to 29 here, where no eqMax has been read.
    QTest::newRow("EQ 30") << "writeEQ 30" << q8 << "01 write EQ 30 - not within reasonable range (0 ~ 29)" << QVariantMap();
    QTest::newRow("EQ negative") << "writeEQ -1" << q8 << "01 write EQ -1 - not within reasonable range (0 ~ 29)" << QVariantMap();
    QTest::newRow("EQ without a model") << "writeEQ 7" << QVariantMap{{"model", kUnknown}} << "01 write EQ - Ignore, No Model Name"
                                        << QVariantMap();
    // A qir7 refuses EQ without logging any warning.
    QTest::newRow("EQ on qir7") << "writeEQ 7" << QVariantMap{{"model", kQir7}} << "" << QVariantMap();
    // The bounds in the message are 470.0 to 952.0, not the receiver's own 470–608 range. The
    // refused write leaves the cached frequency at 0.
    QTest::newRow("frequency below") << "writeFrequencyReturnADC 469.999 150" << q8
                                     << "01 write Frequency-E 469.999 - not within reasonable range (470.0 ~ 952.0)"
                                     << QVariantMap{{"frequency", 0.0}};
    QTest::newRow("frequency above") << "writeFrequencyReturnADC 952.001 150" << q8
                                     << "01 write Frequency-E 952.001 - not within reasonable range (470.0 ~ 952.0)"
                                     << QVariantMap{{"frequency", 0.0}};
    // NaN fails the range check and is printed as "NaN".
    QTest::newRow("frequency not a number") << "writeFrequencyReturnADC nan 150" << q8
                                            << "01 write Frequency-E NaN - not within reasonable range (470.0 ~ 952.0)"
                                            << QVariantMap{{"frequency", 0.0}};
    // Group 16 is accepted in the write rows, while 0 and 17 are refused here.
    QTest::newRow("group 17") << "writeGroupAndChannel 17 1" << q8 << "01 write group 17 - not within reasonable range"
                              << QVariantMap{{"group", 0}};
    QTest::newRow("group 0") << "writeGroupAndChannel 0 1" << q8 << "01 write group 0 - not within reasonable range"
                             << QVariantMap{{"group", 0}};
}

void TestChannelSim::refusals()
{
    QFETCH(QString, op);
    QFETCH(QVariantMap, pre);
    QFETCH(QString, warning);
    QFETCH(QVariantMap, fields);

    SimRackFixture rack{QByteArray(kRack)};
    QVERIFY(rack.openLink());
    auto ch = bare(rack, 1);
    ChannelFields::apply(*ch, pre);
    // Capture starts just before the operation and stops right after it, so only this operation's
    // log lines are compared.
    LogCapture capture;
    const QVariant answered = QCoro::waitFor(ChannelOps::run(ch, op));
    const QStringList lines = capture.stop();
    QCOMPARE(answered, QVariant(false));
    QCOMPARE(rack.frames(), QStringList());
    // Only the TorvaChannel category at WARNING level is kept, then compared with either no line
    // or the one expected text.
    QCOMPARE(LogCapture::texts(lines, "TorvaChannel", "WARNING"), warning.isEmpty() ? QStringList() : QStringList{warning});
    QCOMPARE(ChannelFields::differences(*ch, fields), QStringList());
}

// A channel that never answers: the answer, how many frames went out, and no cached value moved
// (the writes that answer true whatever the exchange did still do so).
void TestChannelSim::silentChannel_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QVariant>("result");
    QTest::addColumn<int>("frames");

    // Each operation listed in failing expects false and exactly one frame, because a silent reply
    // is not retried by these operations.
    const QVariant f(false), t(true);
    const char *const failing[] = {"readModel", "readFirmwareVersion", "readName", "readGroupAndChannel", "readFrequency",
                                   "readSquelch", "readEQ", "readStartFrequency", "readMaxUserChannel", "readAdcValue",
                                   "_readMaxGroupAndChannel", "readMaxGroupOnly 1", "readMaxChannelWithGroup 1 0",
                                   "writeMute 1", "writeFrequencyReturnADC 500.0 150",
                                   // Every write answers whether the receiver answered it.
                                   "writeSquelch 1", "writeEQ 3", "writeAntenna 1", "writeEncryption 0", "writeName X",
                                   "writeToEEPROM", "writeGroupAndChannel 1 2"};
    // The op text doubles as the row name.
    for (const char *op : failing)
        QTest::newRow(op) << QString(op) << f << 1;
    // The sync command awaits no reply.
    QTest::newRow("qir") << "qir" << t << 1;
    QTest::newRow("range: five rounds") << "guaranteedGetFrequencyRange" << t << 10;
    // The count read tries three times with one %01H each and gives up with 0.
    QTest::newRow("channel count: three tries") << "getMaxChannel 1 0" << QVariant(0) << 3;
    // The switch goes unanswered: the channel is put back at once and no count is read,
    // 3 x (#D, #D).
    QTest::newRow("channel count of another group: three tries") << "getMaxChannel 2 1" << QVariant(0) << 6;
}

void TestChannelSim::silentChannel()
{
    QFETCH(QString, op);
    QFETCH(QVariant, result);
    QFETCH(int, frames);

    SimRackFixture rack{QByteArray(kRack)};
    QVERIFY(rack.openLink());
    // From here on, the simulated channel at address 1 never replies.
    rack.bus.faults(1).silent = true;
    auto ch = bare(rack, 1);
    // The cached values are preset so that any field the failed exchange overwrites changes the
    // snapshot.
    ChannelFields::apply(*ch, QVariantMap{{"model", kQir8}, {"vtaLow", 40}, {"vtaHigh", 200}, {"vtbLow", 40}, {"vtbHigh", 200},
                                          {"frequency", 472.5}, {"isUserDefinedFrequency", false}, {"group", 1}, {"channel", 3}, {"squelchMax", 5},
                                          {"squelchLevel", 3}, {"name", "OLD"}, {"maxGroup", 2},
                                          {"maxChannels", QVariantList{0, 0}}, {"rfDbuvA", 12.5}, {"afLevel", 9}});
    // A snapshot of every cached field, taken for the comparison after the operation.
    QVariantMap before = ChannelFields::snapshot(*ch);
    QCOMPARE(QCoro::waitFor(ChannelOps::run(ch, op)), result);
    // Polled, because the sync frame may still be in flight when the operation returns.
    QTRY_COMPARE(rack.frames().size(), frames);
    QVariantMap after = ChannelFields::snapshot(*ch);
    // Taking a backup before a group switch is not a cached reading.
    for (const char *backup : {"backupIsUserDefined", "backupFrequency", "backupGroup", "backupChannel"}) {
        // Backup fields are removed from both snapshots, since a switch may legitimately set them
        // before its exchange fails.
        before.remove(backup);
        after.remove(backup);
    }
    QCOMPARE(after, before);
}

// Faults of the rack: a lost reply, a reply from another address, and a reply split so slowly
// that it misses its time-out leave every cached value as it was; noise and a split that still
// arrives in time are read as usual.
void TestChannelSim::faults_data()
{
    // fault names the fault mode, and read tells whether the operation is expected to succeed and
    // change the cache.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("op");
    QTest::addColumn<bool>("read");

    const QStringList ops{"readModel", "readFirmwareVersion", "readName", "readGroupAndChannel", "readFrequency",
                          "readSquelch", "readEQ", "readStartFrequency", "readMaxUserChannel", "readAdcValue",
                          "writeFrequencyReturnADC 483.0 80"};
    for (const QString &op : ops) {
        // addRow formats the row name, giving one row per fault mode and operation.
        QTest::addRow("dropped %s", qPrintable(op)) << "dropped" << op << false;
        QTest::addRow("foreign %s", qPrintable(op)) << "foreign" << op << false;
        QTest::addRow("split late %s", qPrintable(op)) << "splitLate" << op << false;
    }
    // Only three operations are checked under the faults that should still read.
    for (const QString &op : {QString("readFrequency"), QString("readAdcValue"), QString("readModel")}) {
        QTest::addRow("split in time %s", qPrintable(op)) << "splitInTime" << op << true;
        QTest::addRow("noise %s", qPrintable(op)) << "noise" << op << true;
    }
}

void TestChannelSim::faults()
{
    QFETCH(QString, fault);
    QFETCH(QString, op);
    QFETCH(bool, read);

    SimRackFixture rack{QByteArray(kRack)};
    QVERIFY(rack.openLink());
    // A reference into the bus's fault settings for address 1. They are set before any frame goes
    // out.
    Faults &faults = rack.bus.faults(1);
    if (fault == "dropped")
        faults.dropNext = 1;
    else if (fault == "foreign")
        faults.answerAs = 2;
    else if (fault == "splitLate") {
        // With three chunks, 60 ms apart, the last chunk arrives 120 ms after the first.
        faults.splitChunks = 3;
        faults.splitGapMs = 60; // the CR arrives 120 ms after the first chunk: beyond 80 ms
    } else if (fault == "splitInTime") {
        faults.splitChunks = 3;
        // With 5 ms gaps, the whole reply arrives within 10 ms.
        faults.splitGapMs = 5;
    } else if (fault == "noise") {
        // An explicit length of 4 keeps the byte string exactly as written. The rows expect the
        // reply to be read despite it.
        faults.noise = QByteArray("\x11\x7f$9", 4);
    }
    auto ch = bare(rack, 1);
    // Distinct values everywhere, none of which the rack would report.
    ChannelFields::apply(*ch, QVariantMap{{"model", kQir8}, {"vtaLow", 41}, {"vtaHigh", 201}, {"vtbLow", 91}, {"vtbHigh", 251},
                                          {"firmwareVersion", "9.99"}, {"name", "OLD"}, {"group", 7}, {"channel", 8},
                                          {"frequency", 555.5}, {"squelchMax", 9}, {"squelchLevel", 8}, {"squelchAdc", 7},
                                          {"eqMax", 29}, {"eqLevel", 28}, {"startFrequency", 444.0}, {"endFrequency", 999.0},
                                          {"maxUserChannel", 77}, {"rfAdcA", 1}, {"rfAdcB", 2}, {"phaseAdc", 3},
                                          {"afLevel", 4}, {"batteryLevel", 5}, {"rfDbuvA", -1.5}, {"rfDbuvB", -2.5},
                                          {"rfLevelA", 9}, {"rfLevelB", 8}, {"isMute", true}, {"isLocked", false}});
    // Taken after the distinct values above are applied, so any field the rack's answer writes
    // differs from it.
    const QVariantMap before = ChannelFields::snapshot(*ch);
    const QVariant answered = QCoro::waitFor(ChannelOps::run(ch, op));
    QCOMPARE(answered, QVariant(read));
    // For the rows that read, only that something changed is checked, not which field changed.
    if (read)
        QVERIFY(ChannelFields::snapshot(*ch) != before);
    else
        QCOMPARE(ChannelFields::snapshot(*ch), before);
}

// The pause after an EQ write (200 ms) and a group-and-channel write (100 ms) keeps the bus
// idle: a read issued by another caller meanwhile goes out only after it.
void TestChannelSim::pausesHoldTheBus_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<int>("pauseMs");
    // pauseMs is the expected gap between the write's frame and the next frame.
    QTest::newRow("EQ") << "writeEQ 7" << 200;
    QTest::newRow("group and channel") << "writeGroupAndChannel 1 2" << 100;
}

void TestChannelSim::pausesHoldTheBus()
{
    QFETCH(QString, op);
    QFETCH(int, pauseMs);

    SimRackFixture rack{QByteArray(kRack)};
    QVERIFY(rack.openLink());
    // The channel's model is set here so that writeEQ does not first send a model read, which
    // would add a third frame.
    auto ch = bare(rack, 1);
    ch->model = TorvaModel::qir8;
    QElapsedTimer clock;
    QList<qint64> frameAt;
    // Records, for each frame the simulated bus receives, the time since clock.start().
    connect(&rack.bus, &SimBus::frameReceived, this, [&clock, &frameAt](const QByteArray &) { frameAt << clock.elapsed(); });
    int finished = 0;
    clock.start();
    // Both operations start without awaiting, on the same channel. The write is issued first, so
    // its pause comes before readName's frame.
    runAndCount(ch, op, &finished);
    runAndCount(ch, QStringLiteral("readName"), &finished);
    // Waits up to 5 s for both coroutines to finish.
    QTRY_COMPARE_WITH_TIMEOUT(finished, 2, 5000);
    // Only two frames: the write's frame and the name read, with nothing sent during the pause.
    QCOMPARE(rack.frames().size(), 2);
    QCOMPARE(rack.frames().at(1), QStringLiteral("%01C"));
    // The pause runs on a coarse timer, which may end up to 5 % early.
    QVERIFY2(frameAt.at(1) - frameAt.at(0) >= pauseMs * 95 / 100,
             qPrintable(QStringLiteral("second frame after %1 ms").arg(frameAt.at(1) - frameAt.at(0))));
}

// Once the link is gone every operation answers false (0, nothing) and sends nothing.
void TestChannelSim::linkGone()
{
    SimRackFixture rack{QByteArray(kRack)};
    QVERIFY(rack.openLink());
    auto ch = bare(rack, 1);
    ch->model = TorvaModel::qir8;
    // Cached values are set so that operations able to answer from the cache, such as a count for
    // group 1 or a user-defined frequency backup, still have something to work with.
    ch->maxChannels = {3, 0};
    ch->isUserDefinedFrequency = true;
    ch->frequency = 500.0;
    QVERIFY(ch->hasConnect());
    // The link is closed and the fixture drops its reference. The channel is then expected to
    // report no connection.
    rack.link->close();
    rack.link.reset();
    // Gives the event loop 20 ms to deliver the close before the check.
    QTest::qWait(20);
    QVERIFY(!ch->hasConnect());
    const QVariantMap before = ChannelFields::snapshot(*ch);
    // Runs every operation ChannelOps knows, each one in turn, against the closed link.
    for (const QString &op : ChannelOps::all()) {
        const QVariant answered = QCoro::waitFor(ChannelOps::run(ch, op));
        // Answers that are counts come back as 0, and all others as false. The op name is printed
        // on failure.
        QVERIFY2(answered == QVariant(false) || answered == QVariant(0), qPrintable(op));
    }
    // Called directly: backing up the frequency settings and asking for the range must also leave
    // the snapshot unchanged and send nothing.
    ch->backupFreqSettings();
    QCoro::waitFor(ch->guaranteedGetFrequencyRange());
    QCOMPARE(rack.frames(), QStringList());
    QCOMPARE(ChannelFields::snapshot(*ch), before);
}

// Dropping every outside reference to a channel (a cleared scan result) and to its link while
// operations are under way: they finish without touching freed memory, and operations that had
// not yet sent anything send nothing once the link is gone.
void TestChannelSim::operationOutlivesItsOwners()
{
    SimRackFixture rack{QByteArray(kRack)};
    QVERIFY(rack.openLink());
    // Replies are slowed down so the operations below are still under way when the references are
    // dropped.
    rack.bus.setDelayScale(20); // replies take a few ms: the reads are in flight below
    // Stands in for a scan result that holds the only outside references to the channels.
    std::vector<std::shared_ptr<TorvaChannel>> found{bare(rack, 1), bare(rack, 2)};
    found[0]->model = TorvaModel::qir8;
    found[1]->model = TorvaModel::qir7;
    int finished = 0;
    runAndCount(found[0], QStringLiteral("readAdcValue"), &finished);
    runAndCount(found[1], QStringLiteral("guaranteedGetFrequencyRange"), &finished);
    // A second operation on channel 1, started while readAdcValue is still under way.
    runAndCount(found[0], QStringLiteral("readMaxChannelWithGroup 2 1"), &finished);
    // Watches channel 1's lifetime without keeping it alive.
    std::weak_ptr<TorvaChannel> watch = found[0];
    found.clear();
    // Each runAndCount coroutine still holds its own shared_ptr copy.
    QVERIFY(!watch.expired()); // kept alive by the operations in flight
    rack.link->close();
    rack.link.reset();
    // Every operation must finish, whatever it answers, once the link is gone.
    QTRY_COMPARE_WITH_TIMEOUT(finished, 3, 5000);
    // Once the coroutines have ended they release their copies, and the channel is freed.
    QTRY_VERIFY(watch.expired());
    // At most two frames reach the rack, and no operation sends anything after the link is gone.
    QVERIFY(rack.frames().size() <= 2);
}

// Runs the tests with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(TestChannelSim)
#include "test_channel_sim.moc"
