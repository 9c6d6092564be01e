// Decoding and formatting without a bus: level replies per model and the RF calibration, the
// hexadecimal field reader, the frequency and name fields of the writes, and TorvaHelper.

#include "log_capture.h"
#include "torva_connect/torva_channel.h"
#include "utils/torva_helper.h"

#include <QtTest>

#include <cmath>
#include <limits>

namespace {

// A channel with no link: decoding needs none.
std::shared_ptr<TorvaChannel> makeChannel(TorvaModel model, int vtaLow, int vtaHigh, int vtbLow, int vtbHigh)
{
    // The address "05" is what every reply in this file starts with after "$"; the empty weak_ptr
    // leaves the channel with no link, which the decoders never use.
    auto ch = TorvaChannel::create(QStringLiteral("05"), std::weak_ptr<TorvaConnect>());
    ch->model = model;
    ch->vtaLow = vtaLow;
    ch->vtaHigh = vtaHigh;
    ch->vtbLow = vtbLow;
    ch->vtbHigh = vtbHigh;
    // Marks for "left as it was".
    ch->afLevel = ch->batteryLevel = ch->rfAdcA = ch->rfAdcB = ch->phaseAdc = -7;
    // -7.5 plays the same part for the dBuV doubles; no row here decodes to it (they give 3.875,
    // 6, 14.5, 23 or 40), so an untouched dBuV shows at once.
    ch->rfLevelA = ch->rfLevelB = -7;
    ch->rfDbuvA = ch->rfDbuvB = -7.5;
    return ch;
}

// Two upper-case hexadecimal digits, zero padded: 9 gives "09", 255 gives "FF". rightJustified
// does not cut, so values above 255 would give three digits; every row stays within 0..255.
QString hex2(int v)
{
    return QString::number(v, 16).toUpper().rightJustified(2, QLatin1Char('0'));
}

constexpr double kInf = std::numeric_limits<double>::infinity();

} // namespace

// QtTest runs each slot once for every row its matching _data slot adds; QFETCH and QTEST read
// that row's columns by name.
class TestChannelDecode : public QObject {
    Q_OBJECT
private slots:
    void levelReply_data();
    void levelReply();
    void analogBars_data();
    void analogBars();
    void rfLevelRule_data();
    void rfLevelRule();
    void shortReplyIsSkipped();
    void replyShapes_data();
    void replyShapes();
    void replyValues_data();
    void replyValues();
    void intFromHexString_data();
    void intFromHexString();
    void malformedFieldWarns();
    void hexStringFromFrequency_data();
    void hexStringFromFrequency();
    void nameField_data();
    void nameField();
    void helperFormatting_data();
    void helperFormatting();
    void numberTexts_data();
    void numberTexts();
};

// One level reply per row, decoded by model with the channel's calibration points.
// -7 marks a field the decoding must leave as it was.
void TestChannelDecode::levelReply_data()
{
    QTest::addColumn<int>("model");
    QTest::addColumn<QList<int>>("vt"); // vtaLow, vtaHigh, vtbLow, vtbHigh
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QList<int>>("raw"); // afLevel, batteryLevel, rfAdcA, rfAdcB, phaseAdc
    QTest::addColumn<double>("dbuvA");
    QTest::addColumn<double>("dbuvB");
    QTest::addColumn<int>("levelA");
    QTest::addColumn<int>("levelB");

    // The model is carried as int in the table and turned back into TorvaModel when the channel is
    // built.
    const int q8 = int(TorvaModel::qir8), q7 = int(TorvaModel::qir7), q5 = int(TorvaModel::qir5);
    // On qir8 only 40 and 200 count: antenna B's 90 and 250 are there so that using them would
    // show in the results.
    const QList<int> cal8{40, 200, 90, 250};
    // qir8: audio, RF, phase, battery, all raw; only antenna A's calibration counts.
    QTest::newRow("qir8 mid span") << q8 << cal8 << "$05" + hex2(80) + hex2(120) + hex2(18) + hex2(10)
                                   << QList<int>{80, 10, 120, 120, 18} << 23.0 << 23.0 << 3 << 3;
    // A raw RF reading equal to the low point gives d 0: the dBuV is the scale's base of 6.0 and
    // the bar count is 1.
    QTest::newRow("qir8 at low point") << q8 << cal8 << "$05" + hex2(0) + hex2(40) + hex2(9) + hex2(0)
                                       << QList<int>{0, 0, 40, 40, 9} << 6.0 << 6.0 << 1 << 1;
    // At the high point d equals the span, 160: 6 + 34 gives 40.0 dBuV, and floor(5) + 1 gives 6
    // bars. The battery field is FF, 255, passed through raw.
    QTest::newRow("qir8 at high point") << q8 << cal8 << "$05" + hex2(1) + hex2(200) + hex2(0) + hex2(255)
                                        << QList<int>{1, 255, 200, 200, 0} << 40.0 << 40.0 << 6 << 6;
    // 10 below the low point: 6 − 34·10/160 = 3.875 dBuV, and floor(−0.3125) + 1 gives 0 bars.
    QTest::newRow("qir8 below low point") << q8 << cal8 << "$05" + hex2(0) + hex2(30) + hex2(0) + hex2(0)
                                          << QList<int>{0, 0, 30, 30, 0} << 3.875 << 3.875 << 0 << 0;
    // "50", "78", "12" and "ff" are 80, 120, 18 and 255, so lower-case digits must decode like
    // upper-case ones.
    QTest::newRow("qir8 lower-case hex") << q8 << cal8 << QStringLiteral("$05507812ff")
                                         << QList<int>{80, 255, 120, 120, 18} << 23.0 << 23.0 << 3 << 3;
    // A reply cut after its audio field is no level reply: every field stays as it was.
    QTest::newRow("qir8 truncated after audio") << q8 << cal8 << "$05" + hex2(80)
                                                << QList<int>{-7, -7, -7, -7, -7} << -7.5 << -7.5 << -7 << -7;
    // All four points at 0 give a span of 0: the raw fields are still stored, the bars are 0 and
    // the dBuV keeps its −7.5 mark.
    QTest::newRow("qir8 never calibrated") << q8 << QList<int>{0, 0, 0, 0} << "$05" + hex2(0) + hex2(10) + hex2(0) + hex2(0)
                                           << QList<int>{0, 0, 10, 10, 0} << -7.5 << -7.5 << 0 << 0;
    // Equal calibration points: no span either; the dBuV stays finite (as it was).
    QTest::newRow("qir7 equal calibration points") << q7 << QList<int>{60, 60, 60, 60}
                                                   << "$05" + hex2(0) + hex2(60) + hex2(50) + hex2(0)
                                                   << QList<int>{0, 5, 60, 50, -7} << -7.5 << -7.5 << 0 << 0;

    // Analog: both antennas on the scale of the larger low point; the other one shifted up.
    QTest::newRow("qir7 common base A") << q7 << QList<int>{50, 210, 40, 180}
                                        << "$05" + hex2(99) + hex2(130) + hex2(120) + hex2(18)
                                        << QList<int>{2, 5, 130, 120, -7} << 23.0 << 23.0 << 3 << 3;
    // B's low point, 50, is the larger, so the scale is B's (50 to 210). A's 120 is shifted up by
    // 10 to 130, and both antennas read 6 + 34·80/160 = 23.0. Audio 158 and battery 37 are the top
    // and bottom of the analog bar tables, giving 6 and 0 bars.
    QTest::newRow("qir5 common base B") << q5 << QList<int>{40, 180, 50, 210}
                                        << "$05" + hex2(158) + hex2(120) + hex2(130) + hex2(37)
                                        << QList<int>{6, 0, 120, 130, -7} << 23.0 << 23.0 << 3 << 3;
    // Equal low points: antenna B's span (80) serves both; A's own span (160) would give 14.5.
    QTest::newRow("qir7 equal low points") << q7 << QList<int>{40, 200, 40, 120}
                                           << "$05" + hex2(0) + hex2(80) + hex2(60) + hex2(0)
                                           << QList<int>{0, 5, 80, 60, -7} << 23.0 << 14.5 << 3 << 2;
    // The same points on both antennas: A at 200 gives 40.0 dBuV and 6 bars, B at its low point 40
    // gives 6.0 and 1 bar.
    QTest::newRow("qir7 antennas apart") << q7 << QList<int>{40, 200, 40, 200}
                                         << "$05" + hex2(0) + hex2(200) + hex2(40) + hex2(0)
                                         << QList<int>{0, 5, 200, 40, -7} << 40.0 << 6.0 << 6 << 1;

    // Unknown model: audio and battery raw (battery right after audio), RF left alone.
    QTest::newRow("unknown model") << int(TorvaModel::unknown) << cal8 << "$05" + hex2(80) + hex2(10) + hex2(99) + hex2(0)
                                   << QList<int>{80, 99, -7, -7, -7} << -7.5 << -7.5 << -7 << -7;
}

void TestChannelDecode::levelReply()
{
    QFETCH(int, model);
    QFETCH(QList<int>, vt);
    QFETCH(QString, reply);
    QFETCH(QList<int>, raw);
    // A fresh channel for each row, so every row starts from the −7 and −7.5 marks.
    auto ch = makeChannel(TorvaModel(model), vt[0], vt[1], vt[2], vt[3]);
    // The answer is not checked here; the truncated row shows refusal through the fields it leaves
    // untouched.
    ch->_parseAdcValue(reply);
    QCOMPARE(ch->afLevel, raw[0]);
    QCOMPARE(ch->batteryLevel, raw[1]);
    QCOMPARE(ch->rfAdcA, raw[2]);
    QCOMPARE(ch->rfAdcB, raw[3]);
    QCOMPARE(ch->phaseAdc, raw[4]);
    QTEST(ch->rfDbuvA, "dbuvA");
    QTEST(ch->rfDbuvB, "dbuvB");
    QTEST(ch->rfLevelA, "levelA");
    QTEST(ch->rfLevelB, "levelB");
}

// The analog meters at every limit of their bar tables.
void TestChannelDecode::analogBars_data()
{
    QTest::addColumn<int>("audioRaw");
    QTest::addColumn<int>("audioBars");
    QTest::addColumn<int>("batteryRaw");
    QTest::addColumn<int>("batteryBars");
    // Each row is {audio raw, audio bars, battery raw, battery bars} at one edge of a table step:
    // audio jumps from 0 bars at 98 to 2 at 99, and battery bars fall as the raw value rises, from
    // 5 at 18 to 0 at 37.
    const int rows[][4] = {{0, 0, 0, 5},       {98, 0, 18, 5},   {99, 2, 19, 4},   {101, 2, 23, 4},
                           {102, 3, 24, 3},    {114, 3, 28, 3},  {115, 4, 29, 2},  {129, 4, 32, 2},
                           {130, 5, 33, 1},    {157, 5, 36, 1},  {158, 6, 37, 0},  {255, 6, 255, 0}};
    for (const auto &r : rows)
        QTest::addRow("audio %d battery %d", r[0], r[2]) << r[0] << r[1] << r[2] << r[3];
}

void TestChannelDecode::analogBars()
{
    QFETCH(int, audioRaw);
    QFETCH(int, batteryRaw);
    // Both analog models are checked against the same bar tables.
    for (TorvaModel model : {TorvaModel::qir7, TorvaModel::qir5}) {
        auto ch = makeChannel(model, 40, 200, 40, 200);
        // The two middle fields are RF readings of 100 for A and B; the fourth is the battery.
        ch->_parseAdcValue("$05" + hex2(audioRaw) + hex2(100) + hex2(100) + hex2(batteryRaw));
        QTEST(ch->afLevel, "audioBars");
        QTEST(ch->batteryLevel, "batteryBars");
    }
    // The digital model passes the same raw values through.
    auto q8 = makeChannel(TorvaModel::qir8, 40, 200, 40, 200);
    // On qir8 the third field is the phase reading, and the audio and battery raw values come back
    // unchanged.
    q8->_parseAdcValue("$05" + hex2(audioRaw) + hex2(100) + hex2(0) + hex2(batteryRaw));
    QCOMPARE(q8->afLevel, audioRaw);
    QCOMPARE(q8->batteryLevel, batteryRaw);
}

void TestChannelDecode::rfLevelRule_data()
{
    QTest::addColumn<double>("d");
    QTest::addColumn<double>("span");
    QTest::addColumn<int>("level");
    // The rows fit level = floor(5·d/span) + 1 whenever the span is at least 1, and 0 otherwise: d
    // 32 of 160 gives floor(1) + 1 = 2, and d −40 gives floor(−1.25) + 1 = −1.
    QTest::newRow("span below 1") << 10.0 << 0.9 << 0;
    QTest::newRow("span 0") << 10.0 << 0.0 << 0;
    QTest::newRow("at low point") << 0.0 << 160.0 << 1;
    QTest::newRow("one step up") << 32.0 << 160.0 << 2;
    QTest::newRow("just below span") << 159.9 << 160.0 << 5;
    // Nothing caps the result: d equal to the span gives 6, and three spans give 16.
    QTest::newRow("at span, not clamped") << 160.0 << 160.0 << 6;
    QTest::newRow("far above") << 480.0 << 160.0 << 16;
    QTest::newRow("just below low point") << -0.1 << 160.0 << 0;
    QTest::newRow("floor towards minus infinity") << -40.0 << 160.0 << -1;
}

void TestChannelDecode::rfLevelRule()
{
    QFETCH(double, d);
    QFETCH(double, span);
    QTEST(TorvaChannel::_calculateRfLevel(d, span), "level");
}

void TestChannelDecode::shortReplyIsSkipped()
{
    auto ch = makeChannel(TorvaModel::qir8, 40, 200, 40, 200);
    // The capture starts before the four calls so that the warning of each of them is collected.
    LogCapture capture;
    // Too short, one field cut, one field not hexadecimal, another channel's reply: nothing of
    // any of them is stored.
    for (const char *reply : {"$05", "$05506012", "$0550ZZ1205", "$0650601205"})
        QVERIFY(!ch->_parseAdcValue(QString::fromLatin1(reply)));
    const QStringList lines = capture.stop();
    // Exactly one warning per refused reply, and the first one's text begins with the channel
    // address.
    QCOMPARE(LogCapture::texts(lines, QStringLiteral("TorvaChannel"), QStringLiteral("WARNING")).size(), 4);
    QVERIFY(LogCapture::texts(lines, QStringLiteral("TorvaChannel"), QStringLiteral("WARNING"))
                .first()
                .startsWith(QStringLiteral("05 SKIP Parse ADC: not a level reply")));
    // A refused reply stores nothing, so the marks from makeChannel remain.
    QCOMPARE(ch->afLevel, -7);
    QCOMPARE(ch->rfAdcA, -7);
    QCOMPARE(ch->rfDbuvA, -7.5);
}

// Which reply answers which frame: one row per reply shape, with the replies of other commands
// that must not pass for it.
void TestChannelDecode::replyShapes_data()
{
    QTest::addColumn<QString>("frame");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("fits");
    const struct {
        const char *frame, *reply;
        bool fits;
    } rows[] = {
        {"%01A", "$018D42828C8C", false},   // one calibration digit short
        {"%01A", "$018D42828C8C8", true},
        {"%01A", "$01VOX 01", false},        // a name
        {"%01B", "$011050", true},
        {"%01B", "$01105", false},
        {"%01C", "$01VOX 01", true},
        {"%01C", "$01VOX\x01" "01", false},  // not printable
        {"%01C", "$01VOX", false},
        {"%01D", "$01011E", true},
        {"%01D", "$010101011E", false},
        {"%01E", "$014970", true},
        {"%01E", "$01497G", false},
        {"%01F", "$01050121", true},
        {"%01F", "$01", false},              // a bare acknowledgement
        {"%01F", "$010502", false},
        {"%01G", "$010A03", true},
        {"%01H", "$010310", true},
        {"%01I", "$014970", true},
        {"%01J", "$011590", true},
        {"%01N", "$0150601205", true},
        {"%01N", "$01506012", false},
        {"#01B1", "$01", true},
        {"#01B1", "$0100", false},
        {"#01F03", "$01050121", false},      // a squelch read's reply is no write's answer
        {"#01D0101", "$014970", true},
        {"#01E4970", "$0150601205", true},
        {"#00A1", "$00", true},
        {"#00A1", "$0?3", true},              // every channel may answer the broadcast at once
        {"%02F", "$01050121", false},        // another address
    };
    // Each row is named "frame <- reply" for the report.
    for (const auto &r : rows)
        QTest::addRow("%s <- %s", r.frame, r.reply) << QString::fromLatin1(r.frame) << QString::fromLatin1(r.reply) << r.fits;
}

void TestChannelDecode::replyShapes()
{
    QFETCH(QString, frame);
    QFETCH(QString, reply);
    // replyShapeOf is given the frame ending in a carriage return.
    const auto shape = TorvaCodec::replyShapeOf(frame + QLatin1Char('\r'));
    // mid(1, 2) takes the two address digits after the leading "%" or "#": "#00A1" gives "00", and
    // "%02F" gives "02", which the "$01" reply does not match.
    QTEST(TorvaCodec::fits(shape, frame.mid(1, 2), reply), "fits");
}

// Replies of the right shape whose values are refused, and the limits that pass.
void TestChannelDecode::replyValues_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("accepted");
    // "1E" and "3C" are 30 and 60, the highest group and channel accepted; 0, "1F" (31) and "3D"
    // (61) are refused.
    QTest::newRow("group 30, channel 60") << "groupChannel" << "$011E3C" << true;
    QTest::newRow("group 0") << "groupChannel" << "$010001" << false;
    QTest::newRow("group 31") << "groupChannel" << "$011F01" << false;
    QTest::newRow("channel 61") << "groupChannel" << "$01013D" << false;
    // Frequency fields count 25 kHz steps in hexadecimal: "4970" is 18800 steps, 470.000 MHz, and
    // "00C2" is 194 steps, 4.850 MHz. "6000" is 614.4 MHz, above the 608.0 MHz end of the range.
    QTest::newRow("frequency 470.000 in range") << "frequency" << "$014970" << true;
    QTest::newRow("frequency 4.850 out of range") << "frequency" << "$0100C2" << false;
    QTest::newRow("frequency above the range") << "frequency" << "$016000" << false;
    // The squelch field is the maximum then the level: "0502" is level 2 of 5; a level above its
    // maximum, or a maximum of 0, is refused.
    QTest::newRow("squelch 2 of 5") << "squelch" << "$01050200" << true;
    QTest::newRow("squelch 2 of 1") << "squelch" << "$01010200" << false;
    QTest::newRow("squelch maximum 0") << "squelch" << "$01000000" << false;
    QTest::newRow("EQ 5 of 5") << "eq" << "$010505" << true;
    QTest::newRow("EQ 6 of 5") << "eq" << "$010506" << false;
    // "1E" is 30 groups and "62" 98 channels; "1F", 31 groups, is refused.
    QTest::newRow("30 groups, 98 channels") << "maxGroupChannel" << "$011E62" << true;
    QTest::newRow("31 groups") << "maxGroupChannel" << "$011F10" << false;
    QTest::newRow("start 470.000") << "startFrequency" << "$014970" << true;
    QTest::newRow("start 10.000") << "startFrequency" << "$010190" << false;
    // The span is counted from the start of 470.0: "1590" is 5520 steps, 138 MHz, ending at 608.0;
    // "4B64" is 482.5 MHz, ending at 952.5, past 952.
    QTest::newRow("span to 608.000") << "span" << "$011590" << true;
    QTest::newRow("span of 0") << "span" << "$010000" << false;
    QTest::newRow("span beyond 952 MHz") << "span" << "$014B64" << false;
}

void TestChannelDecode::replyValues()
{
    QFETCH(QString, kind);
    QFETCH(QString, reply);
    // The address matches the "$01" of every reply in the table.
    const QString a = QStringLiteral("01");
    const TorvaCodec::FrequencyRange range{470.0, 608.0};
    // Starting false means a row with a misspelt kind fails instead of passing.
    bool accepted = false;
    if (kind == QLatin1String("groupChannel"))
        accepted = bool(TorvaCodec::decodeGroupChannel(a, reply));
    else if (kind == QLatin1String("frequency"))
        accepted = bool(TorvaCodec::decodeFrequency(a, reply, range));
    else if (kind == QLatin1String("squelch"))
        accepted = bool(TorvaCodec::decodeSquelch(a, reply));
    else if (kind == QLatin1String("eq"))
        accepted = bool(TorvaCodec::decodeEq(a, reply));
    else if (kind == QLatin1String("maxGroupChannel"))
        accepted = bool(TorvaCodec::decodeMaxGroupChannel(a, reply));
    else if (kind == QLatin1String("startFrequency"))
        accepted = bool(TorvaCodec::decodeStartFrequency(a, reply));
    else if (kind == QLatin1String("span"))
        accepted = bool(TorvaCodec::decodeSpan(a, reply, 470.0));
    QTEST(accepted, "accepted");
}

void TestChannelDecode::intFromHexString_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    QTest::addColumn<int>("value");
    // start and end are character positions in the whole reply, with end excluded: 3 to 5 reads
    // the two digits right after "$01".
    QTest::newRow("two digits") << "$01A0" << 3 << 5 << 0xA0;
    QTest::newRow("lower case") << "$01a0" << 3 << 5 << 0xA0;
    QTest::newRow("four digits") << "$0149707" << 3 << 7 << 0x4970;
    QTest::newRow("positions count from the $") << "$01123456" << 5 << 7 << 0x34;
    // A field beyond the end of the text, or only partly inside it, gives 0 rather than a partial
    // value.
    QTest::newRow("field beyond the end") << "$01" << 3 << 5 << 0;
    QTest::newRow("field half beyond the end") << "$01A" << 3 << 5 << 0;
    QTest::newRow("negative start") << "$01A0" << -1 << 2 << 0;
    QTest::newRow("not hexadecimal") << "$01ZZ" << 3 << 5 << 0;
    // A sign or a blank is not accepted as part of the number: each of these fields gives 0.
    QTest::newRow("sign is not a digit") << "$01-1" << 3 << 5 << 0;
    QTest::newRow("blank is not a digit") << "$01 1" << 3 << 5 << 0;
}

void TestChannelDecode::intFromHexString()
{
    QFETCH(QString, text);
    QFETCH(int, start);
    QFETCH(int, end);
    QTEST(TorvaChannel::_intFromHexString(text, start, end), "value");
}

// A malformed field warns; a field beyond the end of a short reply is silently 0.
void TestChannelDecode::malformedFieldWarns()
{
    LogCapture capture;
    // "G1" is inside the text but not hexadecimal, so this call warns; the next one reads past the
    // end of "$01" and must not.
    const int malformed = TorvaChannel::_intFromHexString(QStringLiteral("$01G1"), 3, 5);
    const int missing = TorvaChannel::_intFromHexString(QStringLiteral("$01"), 3, 5);
    const QStringList lines = capture.stop();
    QCOMPARE(malformed, 0);
    QCOMPARE(missing, 0);
    // The single expected line proves that only the malformed field warned.
    QCOMPARE(LogCapture::texts(lines, QStringLiteral("TorvaChannel"), QStringLiteral("WARNING")),
             QStringList{QStringLiteral("FormatException")});
}

void TestChannelDecode::hexStringFromFrequency_data()
{
    QTest::addColumn<double>("mhz");
    QTest::addColumn<QString>("hex");
    // The field is the frequency in 25 kHz steps: 470.0 MHz is 470000 kHz, 18800 steps, hex 4970;
    // 952.0 is 38080 steps, 94C0.
    QTest::newRow("lowest") << 470.0 << "4970";
    QTest::newRow("highest") << 952.0 << "94C0";
    QTest::newRow("one step") << 470.025 << "4971";
    // 470.024 MHz is 470024 kHz, 18800.96 steps, and the fraction of a step is dropped, giving
    // 4970.
    QTest::newRow("remainder dropped, not rounded") << 470.024 << "4970";
    // 470.0245 MHz is 470024.5 kHz, rounded to 470025 and so exactly 18801 steps; rounding to
    // whole kHz comes before the division by 25.
    QTest::newRow("kHz half rounds up, then dropped") << 470.0245 << "4971"; // 470025 kHz
    QTest::newRow("kHz below half") << 470.0244 << "4970";                   // 470024 kHz
    // The kHz rounding also rescues 512.3: 512299.99 would give 20491 steps, 500B, but 512300 kHz
    // is exactly 20492, 500C.
    QTest::newRow("product just below whole kHz") << 512.3 << "500C"; // 512.3 * 1000 is 512299.99...
    QTest::newRow("mid band") << 606.175 << "5EB7";
}

void TestChannelDecode::hexStringFromFrequency()
{
    QFETCH(double, mhz);
    QTEST(TorvaChannel::_hexStringFromFrequency(mhz), "hex");
}

void TestChannelDecode::nameField_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("field");
    // The name field is always six characters: shorter names are padded with spaces, longer ones
    // cut.
    QTest::newRow("padded") << "AB" << "AB    ";
    QTest::newRow("cut") << "ABCDEFGH" << "ABCDEF";
    QTest::newRow("empty") << "" << "      ";
    QTest::newRow("printable limits") << " ~!0z" << " ~!0z ";
    // Characters outside the printable ASCII range from space to "~" each become "?".
    QTest::newRow("carriage return") << "Mic\r1" << "Mic?1 ";
    QTest::newRow("control and delete") << QString("A\tB") + QChar(0x7F) << "A?B?  ";
    QTest::newRow("accented letter") << QString::fromUtf8("M\xC3\xBCller") << "M?ller";
    // U+010D is outside ASCII and becomes "?" like any other such character, whatever its low
    // byte.
    QTest::newRow("low byte 13") << QString(QChar(0x010D)) + "x" << "?x    ";
    // The emoji takes two UTF-16 units but yields one "?", so the field counts characters, not
    // code units.
    QTest::newRow("one ? per character beyond 16 bits") << QString::fromUtf8("A\xF0\x9F\x8E\xA4" "B") << "A?B   ";
    // A reply is cut at its last "$": a name holding one could never be read back.
    QTest::newRow("dollar") << "A$B" << "A?B   ";
    QTest::newRow("dollar and address") << "X$02" << "X?02  ";
    // Seven accented letters are first replaced by seven "?" and only then cut to six.
    QTest::newRow("replaced before the cut") << QString::fromUtf8("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9")
                                             << "??????";
}

void TestChannelDecode::nameField()
{
    QFETCH(QString, name);
    QTEST(TorvaChannel::_nameField(name), "field");
}

void TestChannelDecode::helperFormatting_data()
{
    QTest::addColumn<QString>("actual");
    QTest::addColumn<QString>("expected");
    // Addresses are at least two digits, zero padded, and never cut: 123 stays "123".
    QTest::newRow("address 7") << TorvaHelper::toStringAddress(7) << "07";
    QTest::newRow("address 12") << TorvaHelper::toStringAddress(12) << "12";
    QTest::newRow("address 123") << TorvaHelper::toStringAddress(123) << "123";
    QTest::newRow("address 0") << TorvaHelper::toStringAddress(0) << "00";
    // Microvolts are 10 to the power dBuV/20: 6 gives 1.995, shown "2.0"; values below 100 show
    // one decimal, whole numbers follow up to 9988, and from 1e4 the text turns to three
    // significant digits in exponent form.
    QTest::newRow("uV 0") << TorvaHelper::getString_uV_from_dBuV(0) << "1.0 uV";
    QTest::newRow("uV 6") << TorvaHelper::getString_uV_from_dBuV(6) << "2.0 uV";
    QTest::newRow("uV just below 100") << TorvaHelper::getString_uV_from_dBuV(39.99) << "99.9 uV";
    QTest::newRow("uV 40") << TorvaHelper::getString_uV_from_dBuV(40) << "100 uV";
    QTest::newRow("uV 60") << TorvaHelper::getString_uV_from_dBuV(60) << "1000 uV";
    QTest::newRow("uV 4 digits") << TorvaHelper::getString_uV_from_dBuV(79.99) << "9988 uV";
    QTest::newRow("uV 80") << TorvaHelper::getString_uV_from_dBuV(80) << "1.00e+4 uV";
    QTest::newRow("uV 100") << TorvaHelper::getString_uV_from_dBuV(100) << "1.00e+5 uV";
    QTest::newRow("uV 200") << TorvaHelper::getString_uV_from_dBuV(200) << "1.00e+10 uV";
    QTest::newRow("uV negative") << TorvaHelper::getString_uV_from_dBuV(-20) << "0.1 uV";
    QTest::newRow("uV infinite") << TorvaHelper::getString_uV_from_dBuV(kInf) << "Infinity uV";
    // dBm is dBuV − 107 with the fraction cut towards zero: 6.5 gives −100.5, shown −100, and
    // 106.5 gives −0.5, shown "0".
    QTest::newRow("dBm truncated towards zero") << TorvaHelper::getString_dBm_From_dBuV(6.5) << "-100 dBm";
    QTest::newRow("dBm 107") << TorvaHelper::getString_dBm_From_dBuV(107) << "0 dBm";
    QTest::newRow("dBm just below 107") << TorvaHelper::getString_dBm_From_dBuV(106.5) << "0 dBm";
    QTest::newRow("dBm above") << TorvaHelper::getString_dBm_From_dBuV(120.9) << "13 dBm";
    QTest::newRow("dBm infinite") << TorvaHelper::getString_dBm_From_dBuV(-kInf) << "-Infinity dBm";
}

// Both columns are already texts, worked out in the _data slot, so this slot only compares them.
void TestChannelDecode::helperFormatting()
{
    QFETCH(QString, actual);
    QFETCH(QString, expected);
    QCOMPARE(actual, expected);
}

// The number texts of the log lines.
void TestChannelDecode::numberTexts_data()
{
    QTest::addColumn<QString>("actual");
    QTest::addColumn<QString>("expected");
    // Whole values keep one decimal, ".0", and infinities and NaN are spelled out.
    QTest::newRow("whole") << TorvaHelper::doubleToString(470.0) << "470.0";
    QTest::newRow("fraction") << TorvaHelper::doubleToString(470.025) << "470.025";
    // The computed product 18801 · 25 / 1000 must print as 470.025 even though it is reached by
    // floating-point arithmetic rather than written as a literal.
    QTest::newRow("product of steps") << TorvaHelper::doubleToString(18801 * 25 / 1000.0) << "470.025";
    QTest::newRow("negative") << TorvaHelper::doubleToString(-2.5) << "-2.5";
    QTest::newRow("zero") << TorvaHelper::doubleToString(0.0) << "0.0";
    QTest::newRow("infinite") << TorvaHelper::doubleToString(kInf) << "Infinity";
    QTest::newRow("NaN") << TorvaHelper::doubleToString(std::nan("")) << "NaN";
    QTest::newRow("fixed 3") << TorvaHelper::doubleToFixed(469.999, 3) << "469.999";
    // 3.875 is exact in binary, so rounding to two places meets a true half and gives "3.88".
    QTest::newRow("fixed 2") << TorvaHelper::doubleToFixed(3.875, 2) << "3.88";
}

void TestChannelDecode::numberTexts()
{
    QFETCH(QString, actual);
    QFETCH(QString, expected);
    QCOMPARE(actual, expected);
}

// The test needs no window system, only an event loop for its QObject.
QTEST_GUILESS_MAIN(TestChannelDecode)
#include "test_channel_decode.moc"
