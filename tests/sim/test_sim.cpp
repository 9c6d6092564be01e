// The simulated rack: every frame and its reply layout, what writes do to the receivers, the raw
// level values against the calibration formulas (decoded here, independently), the sync's busy
// period, reply timing, each fault, the transports and the rack descriptions.

#include "sim_bus.h"
#include "sim_in_process.h"
#include "sim_pty.h"
#include "sim_tcp_server.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace OmbrevoSim;

namespace {

// A digital channel at 01, an analog receiver with channels 12 and 13. No noise worth counting,
// no ripple, no jitter: every level is exactly what a transmitter sends.
const char *kRack = R"({
  "seed": 3,
  "timing": {"delayScale": 0},
  "environment": {"noiseFloor": -60, "ripple": 0, "jitter": 0},
  "receivers": [
    {"name": "D", "model": "qir8", "modelText": "8D4", "firmware": "2.05", "range": [470.0, 608.0],
     "vta": [40, 200], "vtb": [41, 199], "plan": [[470.1, 480.2, 490.3], [500.0, 510.0]],
     "squelch": [2, 5], "eq": [5, 10], "needsRemote": false,
     "channels": [{"address": 1, "name": "VOX", "group": 1, "channel": 2,
                   "transmitter": {"rfA": 23.0, "rfB": 20.0, "audio": 4, "battery": 3}}]},
    {"name": "A", "model": "qir7", "modelText": "7A2", "firmware": "1.12", "range": [500.0, 600.0],
     "vta": [50, 210], "vtb": [40, 180], "plan": [[500.5, 520.5]], "squelch": [1, 5],
     "needsRemote": false,
     "channels": [{"address": 12, "name": "LAV", "group": 1, "channel": 1,
                   "transmitter": {"rfA": 30.0, "rfB": 25.0, "audio": 5, "battery": 2}},
                  {"address": 13, "group": 1, "channel": 2, "transmitter": {"on": false}}]}
  ]
})";

RackDescription testRack()
{
    QString error;
    auto rack = RackDescription::fromJson(kRack, &error);
    if (!rack)
        qFatal("test rack: %s", qPrintable(error));
    return *rack;
}

// Feeds one frame (CR added) and answers everything the bus sent back at once.
QByteArray exchange(SimBus &bus, const QByteArray &frame)
{
    // The spy must exist before receive() because, with the rack's delayScale of 0, replies are
    // emitted from inside receive(). Anything the bus sends later, such as a split chunk, a late
    // reply or a scaled delay, is missed and comes back empty.
    QSignalSpy spy(&bus, &SimBus::transmit);
    bus.receive(frame + '\r');
    QByteArray out;
    // Each transmit emission is appended in order. A reply sent in several pieces during receive()
    // therefore comes back joined, and two replies come back concatenated.
    for (const QList<QVariant> &args : spy)
        out += args.at(0).toByteArray();
    return out;
}

// Collects what the bus sends until a CR arrives or the time is up.
QByteArray awaitReply(SimBus &bus, const QByteArray &frame, int waitMs, qint64 *elapsedMs = nullptr)
{
    // Unlike exchange(), this waits on the event loop. Replies that the bus schedules on timers
    // (delayScale above 0, lateMs) are caught here.
    QByteArray out;
    QElapsedTimer t;
    // The lambda captures out and t by reference. The connection must be dropped before returning,
    // or a later emission would write to dead locals.
    auto c = QObject::connect(&bus, &SimBus::transmit, &bus, [&](const QByteArray &b) {
        out += b;
        // The time is taken only when a chunk ends in CR, so elapsedMs measures until the reply is
        // complete, not until its first byte. With no CR before waitMs it stays as the caller set
        // it.
        if (elapsedMs && b.endsWith('\r'))
            *elapsedMs = t.elapsed();
    });
    // Started before receive() so the measured time includes the bus's processing and wire delays.
    t.start();
    bus.receive(frame + '\r');
    // qWait runs the event loop so the bus's timers can fire. The loop stops on a CR or at waitMs.
    // A partial reply or an empty array is returned as it stands.
    while (!out.endsWith('\r') && t.elapsed() < waitMs)
        QTest::qWait(1);
    QObject::disconnect(c);
    return out;
}

// Reads two hex characters at pos. Replies are '$', two address characters, then fields of two
// characters each at 3, 5, 7 and 9. For "$0104781203\r" that gives 4, 120, 18 and 3. An unparsable
// pair gives 0, the same as a real 00.
int hexAt(const QByteArray &reply, int pos) { return reply.mid(pos, 2).toInt(nullptr, 16); }

// The console's conversions, written out here on purpose: the simulator must be checked against
// the formulas, not against its own inverse.
double decode8(int raw, int low, int high) { return double(raw - low) / (high - low) * 34.0 + 6.0; }

// One scale is shared for both antennas: the antenna with the higher low point sets base and top,
// and the other raw value is shifted up by the difference of the lows. With vta 50..210, vtb
// 40..180 and raws 163 and 129: B becomes 139, a = 113/160*34+6 ≈ 30.0 and b = 89/160*34+6 ≈ 24.9.
void decode7(int rawA, int rawB, int vtaLow, int vtaHigh, int vtbLow, int vtbHigh, double *a, double *b)
{
    double base, top, A, B;
    // Strictly greater. Equal low points take the else branch with a shift of zero, and B's
    // calibration then supplies base and top (the "qir7 equal low points" row).
    if (vtaLow > vtbLow) {
        base = vtaLow;
        top = vtaHigh;
        A = rawA;
        B = rawB + (vtaLow - vtbLow);
    } else {
        base = vtbLow;
        top = vtbHigh;
        A = rawA + (vtbLow - vtaLow);
        B = rawB;
    }
    *a = (A - base) / (top - base) * 34.0 + 6.0;
    *b = (B - base) / (top - base) * 34.0 + 6.0;
}

// The console's end of the line a rack is served on: a TCP connection or the pty's slave side.
class ConsoleLine {
public:
    // Closes the socket and the pty descriptor, whichever of the two is open.
    ~ConsoleLine() { close(); }

    // close() first, so a line holds only one of socket or pty at a time. waitForConnected blocks
    // up to 2 s and answers false when nothing listens.
    bool openTcp(quint16 port)
    {
        close();
        _socket = std::make_unique<QTcpSocket>();
        _socket->connectToHost(QHostAddress::LocalHost, port);
        return _socket->waitForConnected(2000);
    }
    // O_NOCTTY keeps the pty from becoming the test's controlling terminal. O_NONBLOCK lets ask()
    // poll with read() without hanging when no bytes are waiting.
    bool openPty(const QString &path)
    {
        close();
        _fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        return _fd >= 0;
    }
    // Resetting the unique_ptr destroys the socket. Setting _fd to -1 makes a second close(), or
    // the destructor after close(), leave the descriptor alone.
    void close()
    {
        _socket.reset();
        if (_fd >= 0)
            ::close(_fd);
        _fd = -1;
    }

    // Writes the frames (each given a CR) and collects what comes back until `replies` CRs have
    // arrived or waitMs is up.
    QByteArray ask(const QList<QByteArray> &frames, int replies = 1, int waitMs = 1000)
    {
        // All frames go out in one write, each ending in CR. For example, {"#00A1", "#01CLIVE  "}
        // becomes "#00A1\r#01CLIVE  \r".
        QByteArray out;
        for (const QByteArray &f : frames)
            out += f + '\r';
        if (_socket) {
            _socket->write(out);
            _socket->flush();
        } else if (_fd < 0 || ::write(_fd, out.constData(), size_t(out.size())) != ssize_t(out.size())) {
            // A pty line that is not open, or a short write, gives an empty result. Callers cannot
            // tell this apart from no answer.
            return QByteArray();
        }
        QByteArray got;
        QElapsedTimer t;
        t.start();
        // Counts CRs, not frames. With replies = 2 the loop ends at "$00\r$01\r" or at waitMs.
        // Bytes that arrive in the same read after the last CR stay in the result.
        while (got.count('\r') < replies && t.elapsed() < waitMs) {
            // The simulator serving this line runs in this same thread. Without this event
            // processing, the server or pty never reads the frames and nothing answers.
            QTest::qWait(2);
            if (_socket) {
                got += _socket->readAll();
            } else {
                char buf[256];
                // The descriptor is non-blocking, so an empty line gives n < 0 and the loop just
                // waits again.
                const ssize_t n = ::read(_fd, buf, sizeof buf);
                if (n > 0)
                    got.append(buf, n);
            }
        }
        return got;
    }

    // The far end went away: the socket is closed, or the pty hangs up.
    bool closedByFarEnd(int waitMs)
    {
        // For TCP, waits on the socket's own state. The qWait inside lets Qt see the remote close.
        if (_socket) {
            QElapsedTimer t;
            t.start();
            while (_socket->state() != QAbstractSocket::UnconnectedState && t.elapsed() < waitMs)
                QTest::qWait(5);
            return _socket->state() == QAbstractSocket::UnconnectedState;
        }
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < waitMs) {
            // The simulated pty lives in this thread. Events must run so that it can actually
            // close its master side.
            QCoreApplication::processEvents();
            pollfd p{_fd, POLLIN, 0};
            // POLLHUP and POLLERR are reported even though only POLLIN was asked for. A poll of 5
            // ms per pass keeps the loop turning until waitMs.
            if (::poll(&p, 1, 5) == 1 && (p.revents & (POLLHUP | POLLERR)))
                return true;
        }
        return false;
    }

private:
    // Set only by openTcp. When present it takes precedence over _fd in ask() and
    // closedByFarEnd().
    std::unique_ptr<QTcpSocket> _socket;
    // -1 while no pty slave is open.
    int _fd = -1;
};

// Whether a TCP connection to the port is taken (the server listens).
bool accepts(quint16 port)
{
    // A connection that succeeds is a real client. A SimTcpServer gives the bus to the newest
    // client and closes the previous one (see tcpServer), so this probe is used only once the
    // console's line is closed.
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    return probe.waitForConnected(1000);
}

} // namespace

class TestSim : public QObject {
    Q_OBJECT
private slots:
    void frames_data();
    void frames();
    void writesChangeState();
    void eepromAndPowerCycle();
    void remoteControlGate();
    void levelConversion_data();
    void levelConversion();
    void phaseAndMeters_data();
    void phaseAndMeters();
    void radioEnvironment();
    void demoRackHasFreeAndOccupiedChannels();
    void syncBusyThenPairs();
    void replyTiming();
    void faults_data();
    void faults();
    void splitAndLateReplies();
    void tcpServer();
    void disconnectFaults();
    void pty();
    void rackDescriptions_data();
    void rackDescriptions();
    void inProcess();
    void scriptedShowRepeats();
    void simRefuses_data();
    void simRefuses();
    void simStatsCountFramesAndEndWithInput();
    void outage_data();
    void outage();
    void timedPowerCycle_data();
    void timedPowerCycle();
    void scriptedFailuresRepeat();
    void simScriptedOutage_data();
    void simScriptedOutage();
    void cleanupTestCase();

private:
    // Directory for files made in simRefuses_data. Auto-removal is off so the files outlive the
    // data function until simRefuses runs; cleanupTestCase deletes it.
    QString _scratch;
};

void TestSim::frames_data()
{
    // before holds writes that frames() applies first, each of which must draw some reply. frame
    // is the frame under test, and reply is the exact expected output, with empty meaning no
    // answer.
    QTest::addColumn<QByteArrayList>("before");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("reply");

    // Rows with no earlier writes start from the rack exactly as kRack describes it.
    const QByteArrayList none;
    // Reads.
    QTest::newRow("%A model, vtaLow vtbLow vtaHigh vtbHigh") << none << QByteArray("%01A") << QByteArray("$018D42829C8C7\r");
    QTest::newRow("%A analog") << none << QByteArray("%12A") << QByteArray("$127A23228D2B4\r");
    QTest::newRow("%B version and flags") << none << QByteArray("%01B") << QByteArray("$01205`\r");
    QTest::newRow("%C name padded") << none << QByteArray("%01C") << QByteArray("$01VOX   \r");
    QTest::newRow("%D group channel") << none << QByteArray("%01D") << QByteArray("$010102\r");
    QTest::newRow("%E frequency") << none << QByteArray("%01E") << QByteArray("$014B08\r");
    QTest::newRow("%F digital: max level adc") << none << QByteArray("%01F") << QByteArray("$01050268\r");
    QTest::newRow("%F analog counts down") << none << QByteArray("%12F") << QByteArray("$12050452\r");
    QTest::newRow("%G eq") << none << QByteArray("%01G") << QByteArray("$010A05\r");
    QTest::newRow("%H groups, presets of group") << none << QByteArray("%01H") << QByteArray("$010203\r");
    QTest::newRow("%I start") << none << QByteArray("%01I") << QByteArray("$014970\r");
    QTest::newRow("%J span") << none << QByteArray("%01J") << QByteArray("$011590\r");
    QTest::newRow("%I analog start") << none << QByteArray("%12I") << QByteArray("$124E20\r");
    QTest::newRow("%J analog span") << none << QByteArray("%12J") << QByteArray("$120FA0\r");
    QTest::newRow("%N digital: audio rf phase battery") << none << QByteArray("%01N") << QByteArray("$0104781203\r");
    QTest::newRow("%N analog: audio rfA rfB battery") << none << QByteArray("%12N") << QByteArray("$128FA3811E\r");
    // A sync request is not answered. The bus starts the busy period instead (see
    // syncBusyThenPairs).
    QTest::newRow("%O sync: no answer") << none << QByteArray("%01O") << QByteArray();
    // Writes.
    QTest::newRow("#00A1 broadcast") << none << QByteArray("#00A1") << QByteArray("$00\r");
    // Writes to the broadcast address 00 are answered with "$00\r" alone.
    QTest::newRow("#00A0 broadcast") << none << QByteArray("#00A0") << QByteArray("$00\r");
    QTest::newRow("#B") << none << QByteArray("#01B1") << QByteArray("$01\r");
    // Against the untouched "%01B" reply "$01205`", only the last character differs after each
    // flag write (mute here, user-defined frequency and encryption below). Each row checks one
    // flag.
    QTest::newRow("#B then %B mute flag") << QByteArrayList{"#01B1"} << QByteArray("%01B") << QByteArray("$01205b\r");
    QTest::newRow("#C then %C") << QByteArrayList{"#01CAB CD "} << QByteArray("%01C") << QByteArray("$01AB CD \r");
    // The reply to #D is the preset's frequency in 25 kHz steps. 0x4E20 = 20000, and 20000 × 0.025
    // = 500.0 MHz, the first preset of group 2 in kRack's plan.
    QTest::newRow("#D answers the preset") << none << QByteArray("#01D0201") << QByteArray("$014E20\r");
    QTest::newRow("#D then %D") << QByteArrayList{"#01D0201"} << QByteArray("%01D") << QByteArray("$010201\r");
    // kRack's plan has only two groups, so group 3 is refused. The reply still reports the current
    // frequency: 0x4B08 = 19208, × 0.025 = 480.2 MHz, group 1 preset 2.
    QTest::newRow("#D to no preset keeps") << none << QByteArray("#01D0301") << QByteArray("$014B08\r");
    // %H answers the group count, then the preset count of the current group. In group 2 that is
    // 02 02; the "%H" row above shows 02 03 for group 1.
    QTest::newRow("#D then %H") << QByteArrayList{"#01D0201"} << QByteArray("%01H") << QByteArray("$010202\r");
    // The frequency write answers with a level reply measured at its new frequency: 0x4970 × 0.025
    // = 470.0 MHz. The channel's transmitter is on 480.2 there, so audio and battery read 00.
    QTest::newRow("#E answers levels there") << none << QByteArray("#01E4970") << QByteArray("$0100000900\r");
    // Back on 480.2 MHz the level reply is the same as the plain "%N" row for this channel.
    QTest::newRow("#E back on the transmitter") << QByteArrayList{"#01E4970"} << QByteArray("#01E4B08") << QByteArray("$0104781203\r");
    QTest::newRow("#E then %E") << QByteArrayList{"#01E4970"} << QByteArray("%01E") << QByteArray("$014970\r");
    QTest::newRow("#E then %B user-defined flag") << QByteArrayList{"#01E4970"} << QByteArray("%01B") << QByteArray("$01205a\r");
    // The %F fields after the address are the maximum (05, kRack's squelch maximum), the level and
    // the converter value. Only the level and that last value change with #F04.
    QTest::newRow("#F then %F") << QByteArrayList{"#01F04"} << QByteArray("%01F") << QByteArray("$010504A8\r");
    // The analog receiver's squelch counts down on the wire. writesChangeState shows 5 on the wire
    // is level 0 and 0 is level 5.
    QTest::newRow("#F analog then %F") << QByteArrayList{"#12F03"} << QByteArray("%12F") << QByteArray("$12050372\r");
    // 06 is above the channel's squelch maximum of 5, so the reply is the untouched one.
    QTest::newRow("#F above max ignored") << QByteArrayList{"#01F06"} << QByteArray("%01F") << QByteArray("$01050268\r");
    QTest::newRow("#G then %G") << QByteArrayList{"#01G07"} << QByteArray("%01G") << QByteArray("$010A07\r");
    // The first %G field, 0A, is the channel's eq maximum of 10 from kRack. A write above it
    // leaves the level at 05.
    QTest::newRow("#G above max ignored") << QByteArrayList{"#01G29"} << QByteArray("%01G") << QByteArray("$010A05\r");
    QTest::newRow("#N") << none << QByteArray("#01N") << QByteArray("$01\r");
    QTest::newRow("#Q then %B encryption flag") << QByteArrayList{"#01Q1"} << QByteArray("%01B") << QByteArray("$01205@\r");
    QTest::newRow("#R") << none << QByteArray("#01R0") << QByteArray("$01\r");
    // #R1 forces antenna B. The phase field then reads 00, as in the "forced B" row of
    // phaseAndMeters.
    QTest::newRow("#R1 then %N: B, phase 0") << QByteArrayList{"#01R1"} << QByteArray("%01N") << QByteArray("$01046A0003\r");
    // Tolerated framing.
    QTest::newRow("noise before the frame") << none << QByteArray("\x7f\x11%01D") << QByteArray("$010102\r");
    // Bytes before the '%' or '#' that opens a frame are skipped, so a stray line feed or noise
    // does not lose the frame that follows.
    QTest::newRow("line feed before the frame") << none << QByteArray("\n%01D") << QByteArray("$010102\r");
    // Ignored, as a receiver would.
    for (const char *bad : {"%01a", "%01Z", "%01AX", "#01D02a1", "#01E49700", "#01C12345", "#01B2", "#01R3",
                            "#01F5", "#01GAB", "%65A", "%12G", "#12G03", "#12Q1", "#01A1", "#00A2", "%00A",
                            "%0xA", "01A", "", "%01", "#01N1"}) {
        // Every malformed, out-of-range or unsupported frame must produce no reply at all. Names
        // are built from the frame, so the empty frame becomes the row "ignored ".
        QTest::newRow(qPrintable(QStringLiteral("ignored %1").arg(QLatin1String(bad)))) << none << QByteArray(bad) << QByteArray();
    }
}

void TestSim::frames()
{
    QFETCH(QByteArrayList, before);
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, reply);
    // A fresh bus per row, so writes from one row never leak into the next.
    SimBus bus(testRack());
    for (const QByteArray &f : before)
        QVERIFY2(!exchange(bus, f).isEmpty(), f.constData());
    QCOMPARE(exchange(bus, frame), reply);
    // The bus logs each frame with its CR even when it stays silent. An empty reply therefore
    // means the frame was ignored, not that it never arrived.
    QCOMPARE(bus.receivedFrames().last(), frame + '\r');
}

void TestSim::writesChangeState()
{
    // The SimChannel pointers give direct access to the channel state that the frames change,
    // without reading it back over the bus.
    SimBus bus(testRack());
    SimChannel *d = bus.channel(1);
    SimChannel *a = bus.channel(12);

    exchange(bus, "#01E4970");
    QCOMPARE(d->frequency, 470.0);
    QVERIFY(d->userDefinedFrequency);
    // 0x4969 = 18793, and 18793 × 0.025 = 469.825 MHz. That lies below the receiver's range
    // starting at 470.0, so the frequency stays put.
    exchange(bus, "#01E4969"); // below the tuning range: refused
    QCOMPARE(d->frequency, 470.0);
    exchange(bus, "#01D0203"); // group 2 has no channel 3
    QCOMPARE(d->frequency, 470.0);
    QVERIFY(d->userDefinedFrequency);
    // Preset 2 of group 2 is 510.0 MHz. Choosing a preset clears the user-defined flag that the #E
    // write set.
    exchange(bus, "#01D0202");
    QCOMPARE(d->group, 2);
    QCOMPARE(d->channel, 2);
    QCOMPARE(d->frequency, 510.0);
    QVERIFY(!d->userDefinedFrequency);

    // On the analog channel the wire value is inverted: 5 is level 0 and 0 is level 5. The digital
    // channel below takes 5 as 5.
    exchange(bus, "#12F05"); // analog: 5 on the wire is level 0
    QCOMPARE(a->squelchLevel, 0);
    exchange(bus, "#12F00");
    QCOMPARE(a->squelchLevel, 5);
    exchange(bus, "#01F05");
    QCOMPARE(d->squelchLevel, 5);

    // The name goes on the wire padded with spaces to six characters and is stored with the
    // padding removed.
    exchange(bus, "#01CMAIN  ");
    QCOMPARE(d->name, QStringLiteral("MAIN"));
    exchange(bus, "#01B1");
    QVERIFY(d->mute);
    exchange(bus, "#01Q1");
    QVERIFY(d->encryption);
    // #R2 selects phase mode. The "#R1" row of frames shows that 1 selects antenna B.
    exchange(bus, "#01R2");
    QCOMPARE(d->antenna, Antenna::phase);
    exchange(bus, "#01G00");
    QCOMPARE(d->eqLevel, 0);
}

void TestSim::eepromAndPowerCycle()
{
    SimBus bus(testRack());
    SimChannel *d = bus.channel(1);
    // #N stores the settings in force at that moment. Writes after it, the name LATER and preset
    // group 2 channel 1, are lost at the power cycle.
    exchange(bus, "#01CSTORED");
    exchange(bus, "#01F04");
    QCOMPARE(exchange(bus, "#01N"), QByteArray("$01\r"));
    exchange(bus, "#01CLATER ");
    exchange(bus, "#01D0201");
    bus.powerCycle(1);
    QCOMPARE(d->name, QStringLiteral("STORED"));
    QCOMPARE(d->squelchLevel, 4);
    // The stored frequency is the description's preset, group 1 channel 2 = 480.2. The #D write
    // came after the store.
    QCOMPARE(d->frequency, 480.2);
    QCOMPARE(d->group, 1);

    // Without a store, a power cycle goes back to the description.
    exchange(bus, "#12CNOSAVE");
    // Channel 12 never received #N, so the power cycle brings back its description's name LAV and
    // drops NOSAVE.
    bus.powerCycle(12);
    QCOMPARE(bus.channel(12)->name, QStringLiteral("LAV"));
}

void TestSim::remoteControlGate()
{
    RackDescription rack = testRack();
    // With needsRemote set, channel 01 ignores every frame except the broadcast until a #00A1
    // turns remote control on.
    rack.channels[0].needsRemote = true;
    SimBus bus(rack);
    QCOMPARE(exchange(bus, "%01A"), QByteArray());
    QCOMPARE(exchange(bus, "#00A1"), QByteArray("$00\r"));
    QVERIFY(bus.channel(1)->remoteControl);
    QCOMPARE(exchange(bus, "%01D"), QByteArray("$010102\r"));
    QCOMPARE(exchange(bus, "#00A0"), QByteArray("$00\r"));
    QCOMPARE(exchange(bus, "%01D"), QByteArray());
    // The analog receiver keeps needsRemote false in kRack, so #00A0 does not silence it.
    QCOMPARE(exchange(bus, "%12D"), QByteArray("$120101\r")); // this one answers without remote control
    bus.channel(1)->remoteControl = true;
    // A power cycle ends remote control, even when it was set directly on the channel.
    bus.powerCycle(1);
    QVERIFY(!bus.channel(1)->remoteControl);
}

void TestSim::levelConversion_data()
{
    QTest::addColumn<QString>("model");
    // The order is vtaLow, vtaHigh, vtbLow, vtbHigh. That differs from the order of the %A reply
    // named in frames_data.
    QTest::addColumn<QList<int>>("cal"); // vtaLow, vtaHigh, vtbLow, vtbHigh
    QTest::addColumn<double>("dbA");
    QTest::addColumn<double>("dbB");

    const QList<int> even{40, 200, 40, 200};
    // With 40..200 one raw step is 34/160 = 0.2125 dB. 23.0 dB is raw 40 + 17/0.2125 = 120
    // exactly.
    QTest::newRow("qir8 23.0") << "qir8" << even << 23.0 << 23.0;
    QTest::newRow("qir8 at the low point") << "qir8" << even << 6.0 << 6.0;
    QTest::newRow("qir8 at the high point") << "qir8" << even << 40.0 << 40.0;
    // Levels outside 6..40 dB must still decode linearly: 3.875 dB is raw 40 - 2.125/0.2125 = 30.
    // Since qir8 reports only the stronger antenna, B's 3.0 plays no part.
    QTest::newRow("qir8 below the span") << "qir8" << even << 3.875 << 3.0;
    // 47.3 dB maps to raw 40 + 41.3/0.2125 ≈ 234, still within one byte.
    QTest::newRow("qir8 above the span") << "qir8" << even << 47.3 << 45.0;
    // The qir8 check decodes with vta alone (cal[0], cal[1]). The uneven vtb points therefore
    // change nothing in what is compared.
    QTest::newRow("qir8 uneven calibration") << "qir8" << QList<int>{38, 196, 45, 190} << 23.0 << 21.0;
    // This is the calibration kRack gives the analog receiver. A's low point of 50 becomes the
    // base for both antennas.
    QTest::newRow("qir7 A's low point higher") << "qir7" << QList<int>{50, 210, 40, 180} << 23.0 << 23.0;
    // B's low point of 48 is the higher one, so B's 48..205 is the scale and A's raw values are
    // shifted up by 12.
    QTest::newRow("qir7 B's low point higher") << "qir7" << QList<int>{36, 190, 48, 205} << 31.4 << 17.2;
    QTest::newRow("qir7 equal low points") << "qir7" << QList<int>{45, 220, 45, 170} << 12.0 << 38.5;
    QTest::newRow("qir7 near the floor") << "qir7" << QList<int>{50, 210, 40, 180} << 6.0 << 7.0;
}

void TestSim::levelConversion()
{
    QFETCH(QString, model);
    QFETCH(QList<int>, cal);
    QFETCH(double, dbA);
    QFETCH(double, dbB);
    RackDescription rack = testRack();
    // channels[0] is the qir8 channel at 01 and channels[1] is the analog channel at 12, in
    // kRack's order.
    SimChannel &ch = rack.channels[model == "qir8" ? 0 : 1];
    ch.vtaLow = cal[0];
    ch.vtaHigh = cal[1];
    ch.vtbLow = cal[2];
    ch.vtbHigh = cal[3];
    ch.transmitter.rfDbuvA = dbA;
    ch.transmitter.rfDbuvB = dbB;
    SimBus bus(rack);
    // QString::arg fills %1, so "%%1N" with the address zero-padded to two digits gives "%01N" or
    // "%12N".
    const QByteArray reply = exchange(bus, QStringLiteral("%%1N").arg(ch.address, 2, 10, QLatin1Char('0')).toLatin1());
    // Twelve bytes: '$', a two-character address, four two-character fields and the CR.
    QCOMPARE(reply.size(), 12);

    // Both antennas on the qir8 are set to the given levels. Automatic selection then reports the
    // larger of dbA and dbB.
    if (model == "qir8") {
        // Automatic selection reports the stronger antenna.
        const double step = 34.0 / (cal[1] - cal[0]);
        // The raw value is an integer, so rounding costs at most half a step. For 40..200 the
        // tolerance is 0.2125/2 ≈ 0.106 dB; 1e-9 covers float rounding.
        const double got = decode8(hexAt(reply, 5), cal[0], cal[1]);
        QVERIFY2(std::abs(got - std::max(dbA, dbB)) <= step / 2 + 1e-9,
                 qPrintable(QStringLiteral("decoded %1").arg(got)));
    } else {
        double a, b;
        decode7(hexAt(reply, 5), hexAt(reply, 7), cal[0], cal[1], cal[2], cal[3], &a, &b);
        // The step comes from the calibration that decode7 picked as base, so the tolerance
        // matches the scale both values were decoded on.
        const double span = cal[0] > cal[2] ? cal[1] - cal[0] : cal[3] - cal[2];
        const double step = 34.0 / span;
        QVERIFY2(std::abs(a - dbA) <= step / 2 + 1e-9, qPrintable(QStringLiteral("A decoded %1").arg(a)));
        QVERIFY2(std::abs(b - dbB) <= step / 2 + 1e-9, qPrintable(QStringLiteral("B decoded %1").arg(b)));
    }
}

void TestSim::phaseAndMeters_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<QString>("antenna");
    QTest::addColumn<double>("dbA");
    QTest::addColumn<double>("dbB");
    QTest::addColumn<int>("squelch");
    QTest::addColumn<int>("phase");   // qir8 only
    QTest::addColumn<int>("audioBars");
    QTest::addColumn<int>("batteryBars");

    // Digital: raw audio and battery as the meters show them.
    QTest::newRow("A stronger wins") << 1 << "phase" << 30.0 << 25.0 << 2 << 18 << 4 << 3;
    // Phase reads 18 when A wins and 0 when B wins. Near-equal levels, 30.0 against 30.4, give 9
    // in between.
    QTest::newRow("B stronger wins") << 1 << "phase" << 25.0 << 30.0 << 2 << 0 << 4 << 3;
    QTest::newRow("equal: phase") << 1 << "phase" << 30.0 << 30.4 << 2 << 9 << 4 << 3;
    // A forced antenna reports its own level even when the other antenna is stronger. The phase
    // field still shows which antenna is in use.
    QTest::newRow("forced A") << 1 << "a" << 20.0 << 30.0 << 2 << 18 << 4 << 3;
    QTest::newRow("forced B") << 1 << "b" << 30.0 << 20.0 << 2 << 0 << 4 << 3;
    // By the threshold formula 6 + 6.8 × squelch used in demoRackHasFreeAndOccupiedChannels,
    // squelch 3 is 26.4 dB, above the 23 dB heard, so the audio field is 0. At squelch 2 the
    // threshold is 19.6 dB.
    QTest::newRow("below the squelch: no audio") << 1 << "phase" << 23.0 << 20.0 << 3 << 18 << 0 << 3;
    // Analog: the bars the console's tables give for the raw values.
    QTest::newRow("analog audio and battery") << 12 << "phase" << 30.0 << 25.0 << 1 << -1 << 5 << 2;
    // The phase column is -1 for the analog rows; phaseAndMeters compares it only for qir8
    // channels.
    QTest::newRow("analog below the squelch") << 12 << "phase" << 30.0 << 25.0 << 4 << -1 << 0 << 2;
}

void TestSim::phaseAndMeters()
{
    QFETCH(int, address);
    QFETCH(QString, antenna);
    QFETCH(double, dbA);
    QFETCH(double, dbB);
    QFETCH(int, squelch);
    QFETCH(int, phase);
    QFETCH(int, audioBars);
    QFETCH(int, batteryBars);
    SimBus bus(testRack());
    SimChannel *ch = bus.channel(address);
    ch->antenna = antenna == "a" ? Antenna::a : antenna == "b" ? Antenna::b : Antenna::phase;
    ch->transmitter.rfDbuvA = dbA;
    ch->transmitter.rfDbuvB = dbB;
    ch->squelchLevel = squelch;
    const QByteArray r = exchange(bus, QStringLiteral("%%1N").arg(address, 2, 10, QLatin1Char('0')).toLatin1());
    QCOMPARE(r.size(), 12);
    // The model is taken from the channel on the bus, not from the row. The qir8 branch returns
    // early, so the analog tables below run only for address 12.
    if (ch->model == Model::qir8) {
        QCOMPARE(hexAt(r, 7), phase);
        QCOMPARE(hexAt(r, 3), audioBars);
        QCOMPARE(hexAt(r, 9), batteryBars);
        // What the rf field must decode to: the forced antenna's level, or the stronger of the two
        // in phase mode.
        const double heard = antenna == "a" ? dbA : antenna == "b" ? dbB : std::max(dbA, dbB);
        // 0.11 dB is just above half a raw step of the 40..200 calibration (0.106), allowing for
        // rounding to a whole raw value.
        QVERIFY(std::abs(decode8(hexAt(r, 5), ch->vtaLow, ch->vtaHigh) - heard) < 0.11);
        return;
    }
    // The console's analog meter tables.
    const int a = hexAt(r, 3), c = hexAt(r, 9);
    // Higher raw audio gives more bars; below 99 there are none. Raw 143 (0x8F), for example, is
    // at least 130 and shows 5 bars.
    const int audio = a >= 158 ? 6 : a >= 130 ? 5 : a >= 115 ? 4 : a >= 102 ? 3 : a >= 99 ? 2 : 0;
    // Battery counts the other way, with a lower raw value meaning more bars. Raw 30 (0x1E) is at
    // most 32 and shows 2 bars.
    const int battery = c <= 18 ? 5 : c <= 23 ? 4 : c <= 28 ? 3 : c <= 32 ? 2 : c <= 36 ? 1 : 0;
    QCOMPARE(audio, audioBars);
    QCOMPARE(battery, batteryBars);
}

void TestSim::radioEnvironment()
{
    SimBus bus(testRack());
    bus.environment().noiseFloor = 3.0;
    // The TV entry starts at 518.0 and is 8 MHz wide, so its 35 dB plateau covers 518..526. Its
    // edges at 518.05 and 525.95 are already at full level.
    bus.environment().tv.append({518.0, 8.0, 35.0, "TV"});
    // A carrier at 540.0 MHz with 28 dB on antenna A and 26 dB on B. The level falls off away from
    // the centre, as the checks at 540.025 and 540.05 show.
    bus.environment().carriers.append({540.0, 28.0, 26.0, 200.0, "mic"});

    QVERIFY(std::abs(bus.levelAt(522.0, 'A') - 35.0) < 0.1);  // on the plateau
    QVERIFY(std::abs(bus.levelAt(518.05, 'A') - 35.0) < 0.1); // at its edges
    QVERIFY(std::abs(bus.levelAt(525.95, 'A') - 35.0) < 0.1);
    QVERIFY(std::abs(bus.levelAt(517.0, 'A') - 3.0) < 0.1);   // a megahertz away: the floor
    QVERIFY(std::abs(bus.levelAt(540.0, 'A') - 28.0) < 0.1);  // a carrier at its centre
    QVERIFY(std::abs(bus.levelAt(540.0, 'B') - 26.0) < 0.1);
    QVERIFY(bus.levelAt(540.05, 'A') < bus.levelAt(540.025, 'A'));
    QVERIFY(bus.levelAt(540.025, 'A') < 28.0);
    QVERIFY(std::abs(bus.levelAt(541.0, 'A') - 3.0) < 0.1);
    // Two equal sources add up to 3 dB more.
    bus.environment().carriers.append({540.0, 28.0, 26.0, 200.0, "second"});
    // Sources add as powers: 10·log10(2) ≈ 3.01 dB, so two 28 dB carriers read about 31.01.
    QVERIFY(std::abs(bus.levelAt(540.0, 'A') - 31.01) < 0.02);
    // A transmitter that goes off leaves the floor.
    bus.environment().carriers.clear();
    // Channel 01's transmitter sends 23 dB on A at 480.2 MHz, above the 3 dB floor set here.
    QVERIFY(bus.levelAt(480.2, 'A') > 22.9);
    bus.channel(1)->transmitter.on = false;
    QVERIFY(std::abs(bus.levelAt(480.2, 'A') - 3.0) < 0.1);

    // The frequency write measures where it tunes, so a sweep sees the plateau.
    SimChannel *d = bus.channel(1);
    // 0x5190 = 20880 steps of 25 kHz. The level in the write's reply is measured at the new
    // frequency, which lies on the 35 dB TV plateau.
    const QByteArray onTv = exchange(bus, "#01E5190"); // 522.000 MHz
    QVERIFY(std::abs(decode8(hexAt(onTv, 5), d->vtaLow, d->vtaHigh) - 35.0) < 0.2);
    QCOMPARE(d->frequency, 522.0);
    const QByteArray offTv = exchange(bus, "#01E52F8"); // 531.000 MHz
    QVERIFY(std::abs(decode8(hexAt(offTv, 5), d->vtaLow, d->vtaHigh) - 3.0) < 0.2);
}

void TestSim::demoRackHasFreeAndOccupiedChannels()
{
    // The default constructor serves the demo rack. Its delay scale is set to 0 so exchange() sees
    // replies synchronously.
    SimBus bus; // the demo rack
    bus.setDelayScale(0);
    QCOMPARE(bus.addresses(), (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    QCOMPARE(exchange(bus, "#00A1"), QByteArray("$00\r"));
    const SimChannel *ch = bus.channel(1);
    // Free-channel analysis as the console does it: every preset of group 1, level against the
    // squelch threshold.
    const double threshold = 6.0 + 6.8 * ch->squelchLevel;
    int free = 0, occupied = 0;
    // Every preset of group 1 is visited in turn. Each is selected with #D, then read with %N and
    // sorted as free or occupied.
    for (int c = 1; c <= ch->presetCount(1); ++c) {
        // The preset number goes on the wire as two uppercase hex digits: preset 10 becomes
        // "#01D010A".
        const QByteArray sel = exchange(bus, QStringLiteral("#01D01%1").arg(c, 2, 16, QLatin1Char('0')).toUpper().toLatin1());
        // The #D reply is '$', the address, four hex digits of frequency and CR: eight bytes.
        QCOMPARE(sel.size(), 8);
        const QByteArray n = exchange(bus, "%01N");
        // The reading is classed against the console's threshold. At least four presets of each
        // kind must turn up.
        QCOMPARE(n.size(), 12);
        (decode8(hexAt(n, 5), ch->vtaLow, ch->vtaHigh) < threshold ? free : occupied) += 1;
    }
    QVERIFY2(free >= 4 && occupied >= 4, qPrintable(QStringLiteral("%1 free, %2 occupied").arg(free).arg(occupied)));
}

void TestSim::syncBusyThenPairs()
{
    RackDescription rack = testRack();
    // Real timing, unlike kRack's default of 0. Replies and the 300 ms busy period run on timers.
    rack.timing.delayScale = 1.0;
    rack.timing.syncBusyMs = 300;
    SimBus bus(rack);
    SimChannel *d = bus.channel(1);
    // Selects 500.0 MHz while the transmitter stays on 480.2. The sync must then move the
    // transmitter to the receiver.
    exchange(bus, "#01D0201"); // away from the transmitter
    // The #D reply leaves on a timer here, so the test waits for it. Otherwise it could arrive
    // during the awaitReply calls below.
    QVERIFY(QTest::qWaitFor([&]() { return bus.pendingReplies() == 0; }, 1000));
    QCOMPARE(d->transmitter.frequency, 480.2);

    QElapsedTimer t;
    t.start();
    // A sync request draws no reply; the channel turns busy instead.
    QCOMPARE(awaitReply(bus, "%01O", 50), QByteArray());
    QVERIFY(d->syncBusy);
    QCOMPARE(awaitReply(bus, "%01N", 100), QByteArray()); // busy: no answer
    // Only the syncing channel is busy. Channel 12 on the other receiver still answers at once.
    QCOMPARE(awaitReply(bus, "%12D", 200), QByteArray("$120101\r")); // the others still answer
    QTRY_VERIFY_WITH_TIMEOUT(!d->syncBusy, 3000);
    // 290 rather than 300 leaves room for timer rounding. The sync must not end much before
    // syncBusyMs.
    QVERIFY2(t.elapsed() >= 290, qPrintable(QString::number(t.elapsed())));
    QCOMPARE(d->syncCount, 1);
    // After the sync the transmitter is on 500.0 MHz, the frequency the receiver was set to.
    QCOMPARE(d->transmitter.frequency, 500.0); // paired to the receiver's frequency
    const QByteArray n = awaitReply(bus, "%01N", 1000);
    QCOMPARE(n.size(), 12);
    // The battery field shows 3 again, kRack's battery value, because the receiver now hears its
    // own transmitter.
    QCOMPARE(hexAt(n, 9), 3); // receiving its transmitter again: battery shown

    // A power cycle during the sync abandons it.
    QCOMPARE(awaitReply(bus, "%01O", 20), QByteArray());
    QVERIFY(d->syncBusy);
    bus.powerCycle(1);
    QVERIFY(!d->syncBusy);
    // 400 ms is longer than the 300 ms busy period. syncCount staying at 1 shows the interrupted
    // sync never completes later.
    QTest::qWait(400);
    QCOMPARE(d->syncCount, 1);
}

void TestSim::replyTiming()
{
    RackDescription rack = testRack();
    rack.timing.delayScale = 1.0;
    rack.timing.processingMs = 5;
    rack.timing.groupChannelWriteMs = 60;
    SimBus bus(rack);
    // One byte at 115200 baud with 10 bits per byte: 10/115.2 ≈ 0.087 ms.
    const double byteMs = 10.0 / 115.2;

    qint64 ms = -1;
    QCOMPARE(awaitReply(bus, "%01A", 2000, &ms), QByteArray("$018D42829C8C7\r"));
    // "%01A\r" is 5 bytes and its reply 15. The floor is 20 × 0.087 + 5 ms of processing ≈ 6.7,
    // truncated to 6 ms.
    QVERIFY2(ms >= qint64((5 + 15) * byteMs + 5), qPrintable(QString::number(ms))); // 5 + 15 bytes on the wire
    QCOMPARE(awaitReply(bus, "#01D0201", 2000, &ms), QByteArray("$014E20\r"));
    // A group or channel write takes at least groupChannelWriteMs of 60 ms before its reply.
    QVERIFY2(ms >= 60, qPrintable(QString::number(ms)));

    // Scaled down: a tenth of the time, and nothing is due before it.
    bus.setDelayScale(0.1);
    // At scale 0.1 the 60 ms write falls to about 6 ms. The reply, 0x4974 × 0.025 = 470.1 MHz, is
    // group 1 preset 1.
    QCOMPARE(awaitReply(bus, "#01D0101", 2000, &ms), QByteArray("$014974\r"));
    QVERIFY2(ms >= 6 && ms < 60, qPrintable(QString::number(ms)));

    // At scale 0 the reply leaves from within receive().
    bus.setDelayScale(0);
    // At delayScale 0 the reply is emitted inside receive(), which is what exchange() depends on.
    QCOMPARE(exchange(bus, "#01D0201"), QByteArray("$014E20\r"));
}

void TestSim::faults_data()
{
    QTest::addColumn<int>("where"); // 0 = bus-wide
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QByteArrayList>("replies"); // to %01D, %01D, %01D, then %12D

    const QByteArray d01("$010102\r"), d12("$120101\r");
    // dropNext counts down: the first two replies are lost and the third comes through. Channel 12
    // is never touched.
    QTest::newRow("drop next 2") << 1 << "dropNext" << QByteArrayList{"", "", d01, d12};
    QTest::newRow("bus drop next 2") << 0 << "dropNext" << QByteArrayList{"", "", d01, d12};
    // A drop probability of 1.0 loses every reply of channel 01. The fault is per channel, so
    // channel 12 still answers.
    QTest::newRow("drop all") << 1 << "dropProbability" << QByteArrayList{"", "", "", d12};
    // The noise bytes come before each reply, and only on the channel the fault is set on.
    QTest::newRow("noise") << 1 << "noise" << QByteArrayList{"\x11\x7f" + d01, "\x11\x7f" + d01, "\x11\x7f" + d01, d12};
    QTest::newRow("bus noise") << 0 << "noise" << QByteArrayList{"\x11\x7f" + d01, "\x11\x7f" + d01, "\x11\x7f" + d01, "\x11\x7f" + d12};
    // answerAs replaces the address in the reply while the rest stays the same.
    QTest::newRow("another address") << 1 << "answerAs" << QByteArrayList{"$030102\r", "$030102\r", "$030102\r", d12};
    QTest::newRow("channel silent") << 1 << "silent" << QByteArrayList{"", "", "", d12};
    // A silent bus answers no one, channel 12 included.
    QTest::newRow("bus silent") << 0 << "silent" << QByteArrayList{"", "", "", ""};
}

void TestSim::faults()
{
    QFETCH(int, where);
    QFETCH(QString, fault);
    QFETCH(QByteArrayList, replies);
    SimBus bus(testRack());
    // where 0 selects the bus-wide faults; other values select a channel's. The reference lets the
    // test clear the same Faults later.
    Faults &f = bus.faults(where);
    if (fault == "dropNext")
        f.dropNext = 2;
    else if (fault == "dropProbability")
        f.dropProbability = 1.0;
    else if (fault == "noise")
        f.noise = "\x11\x7f";
    else if (fault == "answerAs")
        f.answerAs = 3;
    else if (fault == "silent")
        f.silent = true;
    QCOMPARE(exchange(bus, "%01D"), replies[0]);
    QCOMPARE(exchange(bus, "%01D"), replies[1]);
    QCOMPARE(exchange(bus, "%01D"), replies[2]);
    QCOMPARE(exchange(bus, "%12D"), replies[3]);

    // A lost reply still lets the write act; a silent channel does not act at all.
    exchange(bus, "#01B1");
    // Dropped, noisy or readdressed replies still let #01B1 set mute. Only a silent channel
    // ignores the write as well.
    QCOMPARE(bus.channel(1)->mute, fault != "silent");

    // Clearing the fault brings the answers back.
    f = Faults();
    QCOMPARE(exchange(bus, "%01D"), QByteArray("$010102\r"));
}

void TestSim::splitAndLateReplies()
{
    SimBus bus(testRack());
    QList<QByteArray> chunks;
    connect(&bus, &SimBus::transmit, this, [&](const QByteArray &b) { chunks << b; });

    // The reply is cut into 3 pieces, 20 ms apart. The first goes out within receive() and the
    // other two on timers.
    bus.faults(1).splitChunks = 3;
    bus.faults(1).splitGapMs = 20;
    bus.receive("%01A\r");
    QCOMPARE(chunks.size(), 1); // the first chunk at once, the rest later
    QTRY_COMPARE(chunks.size(), 3);
    QCOMPARE(chunks.join(), QByteArray("$018D42829C8C7\r"));
    // The CR sits only in the last piece. A reader that stops at the first chunk gets an
    // incomplete reply.
    QVERIFY(!chunks[0].contains('\r') && !chunks[1].contains('\r'));

    chunks.clear();
    bus.faults(1) = Faults();
    // lateMs delays the reply by 150 ms even at delay scale 0, so nothing is emitted within
    // receive().
    bus.busFaults().lateMs = 150; // late even at delay scale 0
    QElapsedTimer t;
    t.start();
    bus.receive("%01D\r");
    QVERIFY(chunks.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(chunks.size(), 1, 2000);
    // 145 rather than 150 allows for timer rounding.
    QVERIFY2(t.elapsed() >= 145, qPrintable(QString::number(t.elapsed())));
    QCOMPARE(chunks[0], QByteArray("$010102\r"));
}

void TestSim::tcpServer()
{
    SimBus bus(testRack());
    // The server feeds bytes from its client into bus.receive() and writes the bus's transmit
    // output back to that client.
    SimTcpServer server(&bus);
    QVERIFY(server.listen());
    QCOMPARE(server.url(), QStringLiteral("tcp://127.0.0.1:%1").arg(server.port()));

    QTcpSocket first;
    first.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(first.waitForConnected(2000));
    QTRY_VERIFY(server.hasClient());
    // The frame arrives in two TCP writes 20 ms apart. The server must join them into one frame at
    // the CR.
    first.write("%01"); // a frame in two pieces
    first.flush();
    QTest::qWait(20);
    first.write("D\r%12E\r");
    // Two replies of 8 bytes each, for both frames of the second write.
    QTRY_COMPARE(first.bytesAvailable(), qint64(8 + 8));
    QCOMPARE(first.readAll(), QByteArray("$010102\r$124E34\r"));
    QCOMPARE(bus.receivedFrames(), (QList<QByteArray>{"%01D\r", "%12E\r"}));

    // A second console takes the bus over; the first is closed.
    QTcpSocket second;
    second.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(second.waitForConnected(2000));
    // Only one console is served. The newest connection takes over and the previous one is closed.
    QTRY_COMPARE(first.state(), QAbstractSocket::UnconnectedState);
    // Counts every connection accepted, including the one that was closed.
    QCOMPARE(server.connectionCount(), 2);
    second.write("%01C\r");
    QTRY_COMPARE(second.bytesAvailable(), qint64(10));
    QCOMPARE(second.readAll(), QByteArray("$01VOX   \r"));

    // Replies still pending when the console goes away are not sent to the next one.
    bus.busFaults().lateMs = 100;
    second.write("%01C\r");
    // The reply is held back 100 ms, so one stays pending when the console disconnects.
    QTRY_VERIFY(bus.pendingReplies() == 1);
    second.disconnectFromHost();
    QTRY_VERIFY(!server.hasClient());
    // Pending replies are dropped when the client leaves. They never reach the next client.
    QCOMPARE(bus.pendingReplies(), 0);
}

void TestSim::disconnectFaults()
{
    SimBus bus(testRack());
    SimTcpServer server(&bus);
    QVERIFY(server.listen());
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(client.waitForConnected(2000));
    QTRY_VERIFY(server.hasClient());

    // The server drops its client but keeps listening, since a new connection succeeds just below.
    bus.requestDisconnect(); // the adapter is pulled out
    QTRY_COMPARE(client.state(), QAbstractSocket::UnconnectedState);
    QVERIFY(!server.hasClient());

    // After two more frames the connection drops; the second frame gets no answer.
    QTcpSocket again;
    again.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(again.waitForConnected(2000));
    QTRY_VERIFY(server.hasClient());
    // With a limit of two frames, the first is answered. The second ends the connection without
    // its 8-byte reply.
    bus.busFaults().disconnectAfterFrames = 2;
    again.write("%01D\r");
    QTRY_COMPARE(again.bytesAvailable(), qint64(8));
    again.write("%01D\r");
    QTRY_COMPARE(again.state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(again.readAll(), QByteArray("$010102\r"));
}

void TestSim::pty()
{
    SimBus bus(testRack());
    SimPty pty(&bus);
    QString error;
    QVERIFY2(pty.open(&error), qPrintable(error));
    QVERIFY(pty.slavePath().startsWith(QStringLiteral("/dev/")));

    // The test takes the console's side on the slave path the simulator made. O_NONBLOCK lets
    // readReply poll.
    const int fd = ::open(pty.slavePath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(fd >= 0);
    // Reads until the reply's CR or waitMs. processEvents lets the SimPty in this thread read the
    // frame and answer.
    auto readReply = [&](int waitMs) {
        QByteArray got;
        QElapsedTimer t;
        t.start();
        while (!got.endsWith('\r') && t.elapsed() < waitMs) {
            QCoreApplication::processEvents();
            char buf[64];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0)
                got.append(buf, n);
            else
                QTest::qWait(2);
        }
        return got;
    };
    QCOMPARE(::write(fd, "%01D\r", 5), ssize_t(5));
    // A CR arriving as CR, not as a newline, shows the pty line is in raw mode.
    QCOMPARE(readReply(2000), QByteArray("$010102\r")); // CR arrives as CR: the line is raw
    QCOMPARE(::write(fd, "#01E4970\r", 9), ssize_t(9));
    // The #E write answers with a level reply of 12 bytes.
    QCOMPARE(readReply(2000).size(), 12);

    // Closing the pty is an adapter pulled out: the console's side hangs up.
    QSignalSpy closed(&pty, &SimPty::closed);
    bus.requestDisconnect();
    // closed is emitted within requestDisconnect(), before it returns.
    QCOMPARE(closed.size(), 1);
    pollfd p{fd, POLLIN, 0};
    // Once the master closes, the slave reports a hangup; poll returns without waiting for data.
    QCOMPARE(::poll(&p, 1, 1000), 1);
    QVERIFY(p.revents & (POLLHUP | POLLERR));
    ::close(fd);
}

void TestSim::rackDescriptions_data()
{
    // An empty error means the JSON must load. Otherwise the load must fail with a message
    // containing that text.
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("error"); // empty: loads

    // Wraps one receiver in a rack, so each row writes only the receiver it tests.
    auto rack = [](const char *receiver) {
        return QByteArray(R"({"receivers": [)") + receiver + "]}";
    };
    // A plan with a single preset and one channel is enough for a rack to load.
    QTest::newRow("minimal") << rack(R"({"plan": [[470.1]], "channels": [{"address": 5}]})") << QString();
    QTest::newRow("user-defined frequency") << rack(R"({"channels": [{"address": 5, "frequency": 512.025}]})") << QString();
    QTest::newRow("three channels") << rack(R"({"plan": [[470.1]], "channels": [{"address": 1}, {"address": 2}, {"address": 3}]})")
                                    << "1, 2 or 4 channels";
    QTest::newRow("address twice") << rack(R"({"plan": [[470.1]], "channels": [{"address": 1}, {"address": 1}]})") << "used twice";
    QTest::newRow("address 65") << rack(R"({"plan": [[470.1]], "channels": [{"address": 65}]})") << "\"address\"";
    QTest::newRow("off the raster") << rack(R"({"plan": [[470.11]], "channels": [{"address": 1}]})") << "off the raster";
    QTest::newRow("outside the range") << rack(R"({"range": [470, 500], "plan": [[512.0]], "channels": [{"address": 1}]})")
                                       << "outside the range";
    // Seventeen groups of one preset each exceed the limit of 16 groups.
    QTest::newRow("17 groups") << rack(R"({"plan": [[470.1],[470.1],[470.1],[470.1],[470.1],[470.1],[470.1],[470.1],
                                          [470.1],[470.1],[470.1],[470.1],[470.1],[470.1],[470.1],[470.1],[470.1]],
                                          "channels": [{"address": 1}]})")
                               << "up to 16 groups";
    // A plan group may be written as first, spacing and count instead of a list. A count of 99 is
    // refused.
    QTest::newRow("99 presets") << rack(R"({"plan": [{"first": 470.0, "spacing": 0.025, "count": 99}], "channels": [{"address": 1}]})")
                                << "\"count\"";
    QTest::newRow("preset missing") << rack(R"({"plan": [[470.1]], "channels": [{"address": 1, "channel": 2}]})") << "not in the plan";
    QTest::newRow("unknown key") << rack(R"({"plan": [[470.1]], "channels": [{"address": 1, "volume": 3}]})") << "unknown key \"volume\"";
    QTest::newRow("bad model") << rack(R"({"model": "qir5", "plan": [[470.1]], "channels": [{"address": 1}]})") << "\"model\"";
    QTest::newRow("long name") << rack(R"({"plan": [[470.1]], "channels": [{"address": 1, "name": "SEVENCH"}]})") << "\"name\"";
    QTest::newRow("eq above 29") << rack(R"({"plan": [[470.1]], "channels": [{"address": 1, "eq": [5, 30]}]})") << "\"eq\"";
    QTest::newRow("tv 5 MHz") << QByteArray(R"({"environment": {"tv": [{"start": 500, "width": 5}]}, "receivers": []})") << "\"width\"";
    QTest::newRow("not JSON") << QByteArray("{receivers") << "not valid JSON";
    QTest::newRow("script") << rack(R"({"plan": [[470.1]], "channels": [{"address": 1, "script": {"repeat": 60,
                                        "steps": [{"at": 25, "on": false}, {"at": 29, "rf": 30, "battery": 1, "silent": false}]}}]})")
                            << QString();
    QTest::newRow("script step without at") << rack(R"({"plan": [[470.1]], "channels": [{"address": 1, "script": {"steps": [{"on": false}]}}]})")
                                            << "\"at\"";
    QTest::newRow("script step after repeat") << rack(R"({"plan": [[470.1]], "channels": [{"address": 1, "script": {"repeat": 10,
                                                      "steps": [{"at": 10, "on": false}]}}]})")
                                              << "must be below \"repeat\"";
    QTest::newRow("script battery 6") << rack(R"({"plan": [[470.1]], "channels": [{"address": 1, "script": {"steps": [{"at": 1, "battery": 6}]}}]})")
                                      << "\"battery\"";
    QTest::newRow("script unknown key") << rack(R"({"plan": [[470.1]], "channels": [{"address": 1, "script": {"steps": [{"at": 1, "volume": 6}]}}]})")
                                        << "unknown key \"volume\"";
    // The rack's scripted failures.
    auto failing = [](const char *script) {
        // Builds a rack with a top-level failure script and one channel at address 1. The
        // power-cycle rows name channels against that address.
        return QByteArray(R"({"script": )") + script + R"(, "receivers": [{"plan": [[470.1]], "channels": [{"address": 1}]}]})";
    };
    // Steps need not be in time order: 60 s comes before 30 s. A powerCycle step may carry an off
    // time.
    QTest::newRow("failures") << failing(R"({"repeat": 300, "steps": [{"at": 60, "outage": 4}, {"at": 30, "powerCycle": 1, "off": 5}]})")
                              << QString();
    QTest::newRow("failure of both kinds") << failing(R"({"steps": [{"at": 1, "outage": 4, "powerCycle": 1}]})") << "either";
    QTest::newRow("failure of neither kind") << failing(R"({"steps": [{"at": 1}]})") << "either";
    QTest::newRow("outage of 0 s") << failing(R"({"steps": [{"at": 1, "outage": 0}]})") << "\"outage\"";
    QTest::newRow("off without power cycle") << failing(R"({"steps": [{"at": 1, "outage": 2, "off": 2}]})")
                                             << "\"off\" belongs to a \"powerCycle\" step";
    QTest::newRow("power cycle of no channel") << failing(R"({"steps": [{"at": 1, "powerCycle": 2, "off": 1}]})")
                                               << "no channel has address 2";
    QTest::newRow("failure after repeat") << failing(R"({"repeat": 10, "steps": [{"at": 10, "outage": 1}]})")
                                          << "must be below \"repeat\"";
    // Values of the wrong type are refused, not replaced by defaults.
    QTest::newRow("receivers a number") << QByteArray(R"({"receivers": 5})") << "\"receivers\" must be an array";
    // A key of the wrong type is an error, not a fallback to defaults.
    QTest::newRow("timing a string") << QByteArray(R"({"timing": "fast", "receivers": []})") << "\"timing\" must be an object";
    QTest::newRow("environment an array") << QByteArray(R"({"environment": [], "receivers": []})") << "\"environment\" must be an object";
    QTest::newRow("carrier a number") << QByteArray(R"({"environment": {"carriers": [512]}, "receivers": []})")
                                      << "carrier 1: must be an object";
    QTest::newRow("receiver a string") << QByteArray(R"({"receivers": ["RX"]})") << "receiver 1: must be an object";
    QTest::newRow("channel a number") << rack(R"({"plan": [[470.1]], "channels": [1]})") << "channel 1: must be an object";
    QTest::newRow("transmitter off") << rack(R"({"plan": [[470.1]], "channels": [{"address": 1, "transmitter": false}]})")
                                     << "\"transmitter\" must be an object";
    // Numbers far beyond what the fields hold are refused (the sanitizers fail a conversion of them).
    QTest::newRow("squelch max 1e90") << rack(R"({"plan": [[470.1]], "channels": [{"address": 1, "squelch": [2, 1e90]}]})")
                                      << "\"squelch\"";
    // Numbers far beyond range must be refused with a message, not converted to garbage.
    QTest::newRow("calibration -1e90") << rack(R"({"plan": [[470.1]], "channels": [{"address": 1, "vta": [-1e90, 200]}]})")
                                       << "calibration points";
    QTest::newRow("address 1e30") << rack(R"({"plan": [[470.1]], "channels": [{"address": 1e30}]})") << "\"address\"";
    QTest::newRow("seed 1e30") << QByteArray(R"({"seed": 1e30, "receivers": []})") << "\"seed\"";
}

void TestSim::rackDescriptions()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, error);
    QString why;
    const auto rack = RackDescription::fromJson(json, &why);
    if (error.isEmpty()) {
        // A rack that should load but fails shows the loader's message.
        QVERIFY2(rack.has_value(), qPrintable(why));
        return;
    }
    QVERIFY(!rack.has_value());
    // Matches by substring, so a row names only the distinctive part of the message.
    QVERIFY2(why.contains(error), qPrintable(why));
}

// A scripted show starts at the channel's first level reading, changes what the channel sends
// at its steps, and starts again from the description's values at each repeat.
void TestSim::scriptedShowRepeats()
{
    // A channel script with a 3 s repeat: battery 1 from second 1, silent from second 2, then back
    // to the start.
    const auto rack = RackDescription::fromJson(R"({"timing": {"delayScale": 0}, "receivers": [{"plan": [[470.1]],
        "needsRemote": false, "channels": [{"address": 1, "transmitter": {"battery": 5},
        "script": {"repeat": 3, "steps": [{"at": 1, "battery": 1}, {"at": 2, "silent": true}]}}]}]})");
    QVERIFY(rack);
    SimBus bus(*rack);
    QSignalSpy spy(&bus, &SimBus::transmit);
    // The reply's battery field is at offset 9. -1 stands for no reply, as a silent channel gives.
    auto battery = [&] {
        spy.clear();
        bus.receive("%01N\r");
        return spy.isEmpty() ? -1 : spy.last().first().toByteArray().mid(9, 2).toInt(nullptr, 16);
    };
    bus.receive("%01C\r");
    // The script clock is -1 until started. A name read does not start it; only a level read such
    // as %N does.
    QCOMPARE(bus.scriptSeconds(1), -1.0); // only a level reading starts it
    QCOMPARE(battery(), 5);
    QVERIFY(bus.scriptSeconds(1) >= 0);
    // About 1.3 s after the first %N, the script is past its step at 1 s, so the battery reads 1.
    QTest::qWait(1300);
    QCOMPARE(battery(), 1);
    QTest::qWait(1000);
    QCOMPARE(battery(), -1); // silent
    QTest::qWait(1000);
    // At about 3.3 s the 3 s repeat has wrapped to 0.3 s. The channel is back to the description's
    // battery of 5.
    QCOMPARE(battery(), 5); // the second round
}

void TestSim::inProcess()
{
    QString error;
    // An empty path still starts a bus on a local TCP port and returns its URL; the address 07
    // answers below.
    const QString url = startInProcess(QString(), &error);
    QVERIFY2(url.startsWith(QStringLiteral("tcp://127.0.0.1:")), qPrintable(error));

    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, quint16(url.section(':', -1).toUInt()));
    QVERIFY(s.waitForConnected(2000));
    QByteArray got;
    s.write("#00A1\r");
    QTRY_VERIFY((got += s.readAll()).endsWith('\r'));
    QCOMPARE(got, QByteArray("$00\r"));
    got.clear();
    s.write("%07A\r");
    QTRY_VERIFY((got += s.readAll()).endsWith('\r'));
    // The first frame was a broadcast turning remote control on, so this read is answered.
    QCOMPARE(got, QByteArray("$078D42828C8C8\r"));

    QTemporaryDir dir;
    const QString bad = dir.filePath("bad.json");
    QFile f(bad);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(R"({"receivers": [{"channels": [{"address": 1}, {"address": 2}, {"address": 3}]}]})");
    f.close();
    // A rack file that fails to load gives an empty URL, with the loader's message in error.
    QVERIFY(startInProcess(bad, &error).isEmpty());
    QVERIFY2(error.contains("1, 2 or 4 channels"), qPrintable(error));
    QVERIFY(startInProcess(dir.filePath("missing.json"), &error).isEmpty());
    QVERIFY(error.contains("cannot read"));
}

// ombrevo-sim itself: whatever it cannot run is refused at once with exit status 2 and one line.
void TestSim::simRefuses_data()
{
    // Each row holds the arguments for the simulator and a piece of the single error line it must
    // print.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");

    QTemporaryDir dir;
    // The files must still exist when simRefuses runs for each row. cleanupTestCase removes the
    // directory.
    dir.setAutoRemove(false);
    _scratch = dir.path();
    const QString big = dir.filePath("big.json");
    {
        QFile f(big);
        f.open(QIODevice::WriteOnly);
        // One byte over RackDescription::kMaxFileBytes, the limit the "larger than 16 MiB" row
        // expects.
        f.resize(RackDescription::kMaxFileBytes + 1); // sparse: costs no disk
    }
    // A FIFO is not a regular file and must be refused before any read is attempted.
    const QString fifo = dir.filePath("rack.fifo");
    ::mkfifo(QFile::encodeName(fifo).constData(), 0600);
    const QString wrongType = dir.filePath("wrong.json");
    {
        QFile f(wrongType);
        f.open(QIODevice::WriteOnly);
        f.write(R"({"receivers": 5})");
    }

    // Port 0 lets the system choose a free port, so rows do not depend on one being free.
    const QStringList listen{"--listen", "127.0.0.1:0"};
    QTest::newRow("scale nan") << listen + QStringList{"--delay-scale", "nan"} << "--delay-scale needs a number from 0 to 1000";
    QTest::newRow("scale inf") << listen + QStringList{"--delay-scale", "inf"} << "--delay-scale needs a number from 0 to 1000";
    QTest::newRow("scale 1e308") << listen + QStringList{"--delay-scale", "1e308"} << "--delay-scale needs a number from 0 to 1000";
    QTest::newRow("scale negative") << listen + QStringList{"--delay-scale", "-1"} << "--delay-scale needs";
    QTest::newRow("rack /dev/zero") << listen + QStringList{"--rack", "/dev/zero"} << "/dev/zero: not a regular file";
    QTest::newRow("rack fifo") << listen + QStringList{"--rack", fifo} << "not a regular file";
    QTest::newRow("rack oversized") << listen + QStringList{"--rack", big} << "larger than 16 MiB";
    QTest::newRow("rack wrong type") << listen + QStringList{"--rack", wrongType} << "\"receivers\" must be an array";
    QTest::newRow("unknown option") << listen + QStringList{"--frobnicate"} << "Unknown option 'frobnicate'";
    QTest::newRow("stray argument") << listen + QStringList{"extra"} << "unexpected argument: extra";
}

void TestSim::simRefuses()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    QProcess p;
    // OMBREVO_SIM_PATH is the simulator program.
    p.start(QStringLiteral(OMBREVO_SIM_PATH), args);
    QVERIFY(p.waitForStarted());
    // A program that accepted the arguments serves the bus until it is stopped.
    const bool ended = p.waitForFinished(10000);
    // Killed before the checks, so a failing row does not leave the process running.
    if (!ended) {
        p.kill();
        p.waitForFinished();
    }
    const QByteArray err = p.readAllStandardError();
    QVERIFY2(ended, "ombrevo-sim kept running");
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 2);
    QVERIFY2(QString::fromUtf8(err).contains(message), err.constData());
    // Exactly one newline in standard error: one line, nothing else.
    QCOMPARE(err.count('\n'), 1);
}

// --stats: a benchmark in another process asks for the counts with a line on standard input;
// the rack ends when that input closes (the benchmark is gone).
void TestSim::simStatsCountFramesAndEndWithInput()
{
    QProcess p;
    // The first line on standard output is the URL to connect to. Each line written to standard
    // input asks for one line of counts.
    p.start(QStringLiteral(OMBREVO_SIM_PATH), {"--listen", "127.0.0.1:0", "--stats", "--delay-scale", "0"});
    QVERIFY(p.waitForStarted());
    // QTRY waits on the event loop until the URL line is complete.
    QTRY_VERIFY(p.canReadLine());
    const QString url = QString::fromLatin1(p.readLine()).trimmed();
    QVERIFY2(url.startsWith("tcp://127.0.0.1:"), qPrintable(url));
    // Sends an empty line and reads the counts printed in answer. An empty result means nothing
    // came within 5 s.
    auto ask = [&p] {
        p.write("\n");
        if (!p.waitForReadyRead(5000))
            return QByteArray();
        return p.readLine().trimmed();
    };
    // Nothing sent yet, so every count is zero.
    QCOMPARE(ask(), QByteArray("frames 0 levels 0 replies 0"));

    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(url.section(':', -1).toUInt()));
    QVERIFY(socket.waitForConnected(5000));
    // Remote control on, a level read, a frequency read: three replies, one level read among them.
    socket.write("#00A1\r%01N\r%01E\r");
    QByteArray replies;
    // Waits for all three replies before asking, so the counts include them.
    QTRY_VERIFY((replies += socket.readAll()).count('\r') == 3);
    QCOMPARE(ask(), QByteArray("frames 3 levels 1 replies 3"));

    // Closing standard input ends the simulator with exit code 0.
    p.closeWriteChannel();
    QVERIFY(p.waitForFinished(5000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
}

// The bus goes away for a while: the line closes at once (the TCP server listens no more, the
// pty hangs up), nothing is answered, and afterwards the server listens on the same port again
// (or a new pty opens). The receivers kept their settings but answer only after #00A1 again.
void TestSim::outage_data()
{
    QTest::addColumn<bool>("pty");
    // The scripted rows use an event with an outage of 0.4 s at time 0. The other rows call
    // startOutage(400).
    QTest::addColumn<bool>("scripted"); // by the rack's script at the first level reading, else by startOutage()
    QTest::newRow("tcp") << false << false;
    QTest::newRow("tcp, scripted") << false << true;
    QTest::newRow("pty") << true << false;
}

void TestSim::outage()
{
    QFETCH(bool, pty);
    QFETCH(bool, scripted);
    RackDescription rack = testRack();
    rack.channels[0].needsRemote = true;
    if (scripted)
        rack.script.events = {BusEvent{0.0, 0.4, 0, 0.0}};
    // The TCP server and the pty both serve this bus. Only the one the row uses is opened.
    SimBus bus(rack);
    SimTcpServer server(&bus);
    SimPty line(&bus);
    // reopened carries the path of the new pty, read after the outage.
    QSignalSpy reopened(&line, &SimPty::reopened);
    ConsoleLine console;
    if (pty) {
        QString error;
        QVERIFY2(line.open(&error), qPrintable(error));
        QVERIFY(console.openPty(line.slavePath()));
    } else {
        QVERIFY(server.listen());
        QVERIFY(console.openTcp(server.port()));
    }
    // Kept to check that the server listens on the same port afterwards. For pty rows it is not
    // used.
    const quint16 port = server.port();

    // Turns remote control on and writes a name, so both can be checked after the outage.
    QCOMPARE(console.ask({"#00A1", "#01CLIVE  "}, 2), QByteArray("$00\r$01\r"));
    QSignalSpy started(&bus, &SimBus::outageStarted);
    QSignalSpy ended(&bus, &SimBus::outageEnded);
    if (scripted) {
        QCOMPARE(console.ask({"%01C"}), QByteArray("$01LIVE  \r")); // the script waits for a level reading
        QCOMPARE(started.size(), 0);
        // This %N starts the script, and its event at 0 s begins the outage at once. No reply
        // comes and the line closes.
        QCOMPARE(console.ask({"%01N"}, 1, 300), QByteArray()); // the line goes with it
    } else {
        bus.startOutage(400);
    }
    QCOMPARE(started.size(), 1);
    QVERIFY(bus.isOutage());
    // The console must see the far end close: the socket disconnects or the pty hangs up.
    QVERIFY(console.closedByFarEnd(2000));
    console.close();
    if (!pty) {
        QVERIFY(!server.isListening());
        // The console's line is closed first, so this probe does not displace it. Refusal shows
        // the server stopped listening.
        QVERIFY(!accepts(port));
    }
    const int sent = bus.repliesSent();
    // Fed directly to the bus during the outage. No reply is counted, so frames during an outage
    // are not answered.
    bus.receive("#00A1\r%01C\r"); // nothing arrives while the line is away
    QCOMPARE(bus.repliesSent(), sent);

    // The outage ends on a timer. ended.wait runs the event loop until the signal comes or 2 s
    // pass.
    QVERIFY(ended.wait(2000));
    QVERIFY(!bus.isOutage());
    if (pty) {
        QCOMPARE(reopened.size(), 1);
        QVERIFY(line.isOpen());
        // The new pty path comes from the reopened signal's argument.
        QVERIFY(console.openPty(reopened.first().first().toString()));
    } else {
        QVERIFY(server.isListening());
        QCOMPARE(server.port(), port);
        QVERIFY(console.openTcp(port));
    }
    // Remote control was lost with the outage, so channel 01 does not answer its read.
    QCOMPARE(console.ask({"%01C"}, 1, 300), QByteArray()); // out of remote control
    QCOMPARE(console.ask({"%12D"}), QByteArray("$120101\r")); // a channel without the gate answers
    // After #00A1 the name written before the outage is still there.
    QCOMPARE(console.ask({"#00A1", "%01C"}, 2), QByteArray("$00\r$01LIVE  \r")); // settings as they were
}

// A receiver switched off for a while answers nothing, not even the remote control broadcast;
// back on it answers only after #00A1, with the settings it stored (#N), not those written since.
void TestSim::timedPowerCycle_data()
{
    QTest::addColumn<bool>("scripted");
    QTest::newRow("powerCycle()") << false;
    QTest::newRow("scripted") << true;
}

void TestSim::timedPowerCycle()
{
    QFETCH(bool, scripted);
    RackDescription rack = testRack();
    rack.channels[0].needsRemote = true;
    // The scripted event power-cycles channel 1 at the first level read and keeps it off for 0.4
    // s, like powerCycle(1, 400).
    if (scripted)
        rack.script.events = {BusEvent{0.0, 0.0, 1, 0.4}};
    SimBus bus(rack);
    // Reads of six settings; their replies are compared whole before and after the power cycle.
    const QList<QByteArray> reads = {"%01B", "%01C", "%01D", "%01E", "%01F", "%01G"};
    auto readAll = [&] {
        QList<QByteArray> out;
        for (const QByteArray &r : reads)
            out << exchange(bus, r);
        return out;
    };
    QCOMPARE(exchange(bus, "#00A1"), QByteArray("$00\r"));
    exchange(bus, "#01CKEPT  ");
    exchange(bus, "#01F04");
    QCOMPARE(exchange(bus, "#01N"), QByteArray("$01\r"));
    // The snapshot is taken right after #N stored the settings. It is what the channel must return
    // to.
    const QList<QByteArray> stored = readAll();
    QCOMPARE(stored.at(1), QByteArray("$01KEPT  \r"));
    for (const QByteArray &write : {"#01CLOST  ", "#01F01", "#01E4970", "#01B1", "#01G02", "#01Q1"})
        QCOMPARE(exchange(bus, write).left(3), QByteArray("$01"));
    // The six writes after the store changed what at least one read answers.
    QVERIFY(readAll() != stored);

    if (scripted)
        QCOMPARE(exchange(bus, "%01N"), QByteArray()); // the first level reading: the receiver goes off
    else
        bus.powerCycle(1, 400);
    // A powered-off channel answers nothing, remote-control broadcast included.
    QVERIFY(bus.channel(1)->poweredOff);
    QCOMPARE(exchange(bus, "%01C"), QByteArray());
    QCOMPARE(exchange(bus, "#00A1"), QByteArray("$00\r")); // the others take it...
    QCOMPARE(exchange(bus, "%01C"), QByteArray());           // ...the one switched off does not
    QCOMPARE(exchange(bus, "%12D"), QByteArray("$120101\r"));

    // The channel is back on after the 0.4 s off time.
    QTRY_VERIFY_WITH_TIMEOUT(!bus.channel(1)->poweredOff, 2000);
    QCOMPARE(exchange(bus, "%01C"), QByteArray()); // on again, out of remote control
    QCOMPARE(exchange(bus, "#00A1"), QByteArray("$00\r"));
    // Every read matches the stored snapshot. The writes made after #N are gone.
    QCOMPARE(readAll(), stored);
}

// With a repeat the failures come again, each outage ending before the next one starts.
void TestSim::scriptedFailuresRepeat()
{
    RackDescription rack = testRack();
    // One outage event at 0.1 s lasting 0.2 s, with a repeat of 0.5 s. That gives start 0.1, end
    // 0.3, start 0.6, end 0.8, start 1.1.
    rack.script = {{BusEvent{0.1, 0.2, 0, 0.0}}, 0.5};
    SimBus bus(rack);
    QList<bool> seen; // true: started, false: ended
    connect(&bus, &SimBus::outageStarted, &bus, [&] { seen << true; });
    connect(&bus, &SimBus::outageEnded, &bus, [&] { seen << false; });
    // Waits past the event's time. No signal, because the script has not started.
    QTest::qWait(300);
    QVERIFY(seen.isEmpty()); // the clock starts at the first level reading
    QCOMPARE(exchange(bus, "%01N").left(3), QByteArray("$01"));
    // Five signals: three starts and two ends, alternating, as the repeat produces them.
    QTRY_VERIFY_WITH_TIMEOUT(seen.size() >= 5, 3000);
    QCOMPARE(seen.mid(0, 5), (QList<bool>{true, false, true, false, true}));
    // The fifth signal, the third start, comes at 1.1 s on the script's clock.
    QVERIFY(bus.failureScriptSeconds() >= 1.1);
}

// ombrevo-sim plays the rack file's failures: the line goes away at the first level reading and
// comes back on the same port (TCP) or on a pty whose path is printed again.
void TestSim::simScriptedOutage_data()
{
    QTest::addColumn<bool>("pty");
    QTest::newRow("tcp") << false;
    QTest::newRow("pty") << true;
}

void TestSim::simScriptedOutage()
{
    // The simulator prints its URL or its pty path on standard output, and again when the pty
    // comes back.
    QFETCH(bool, pty);
    QTemporaryDir dir;
    const QString path = dir.filePath("outage.json");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The failure script takes the line away for 1 s at time 0, counted from the first level
        // read.
        f.write(R"({"script": {"steps": [{"at": 0, "outage": 1}]},
                    "receivers": [{"plan": [[470.1]], "channels": [{"address": 1, "name": "OUT"}]}]})");
    }
    QProcess sim;
    QStringList args = pty ? QStringList{"--pty"} : QStringList{"--listen", "127.0.0.1:0"};
    sim.start(QStringLiteral(OMBREVO_SIM_PATH), args << "--rack" << path << "--delay-scale" << "0");
    QVERIFY(sim.waitForStarted());
    // Waits up to 5 s for a whole line, then reads whatever is there.
    auto nextLine = [&sim] {
        QElapsedTimer t;
        t.start();
        while (!sim.canReadLine() && t.elapsed() < 5000)
            sim.waitForReadyRead(100);
        return QString::fromLocal8Bit(sim.readLine()).trimmed();
    };
    const QString first = nextLine();
    ConsoleLine console;
    quint16 port = 0;
    if (pty) {
        QVERIFY2(first.startsWith("/dev/"), qPrintable(first));
        QVERIFY(console.openPty(first));
    } else {
        QVERIFY2(first.startsWith("tcp://127.0.0.1:"), qPrintable(first));
        port = quint16(first.section(':', -1).toUInt());
        QVERIFY(console.openTcp(port));
    }
    QCOMPARE(console.ask({"#00A1", "%01C"}, 2), QByteArray("$00\r$01OUT   \r"));
    // This %N starts the script and with it the outage, so no reply comes.
    QCOMPARE(console.ask({"%01N"}, 1, 200), QByteArray());
    QVERIFY(console.closedByFarEnd(2000));
    console.close();
    if (pty) {
        const QString again = nextLine();
        QVERIFY2(again.startsWith("/dev/"), qPrintable(again));
        QVERIFY(console.openPty(again));
    } else {
        // Probed only after the console's line is closed. During the outage nothing listens on the
        // port.
        QVERIFY(!accepts(port));
        // Retries until the simulator listens on the same port again after the 1 s outage.
        QTRY_VERIFY_WITH_TIMEOUT(console.openTcp(port), 5000);
    }
    // Remote control was lost with the line, so the read draws nothing until #00A1.
    QCOMPARE(console.ask({"%01C"}, 1, 300), QByteArray());
    QCOMPARE(console.ask({"#00A1", "%01C"}, 2), QByteArray("$00\r$01OUT   \r"));
    // The outage did not end the simulator. It is still running and has to be stopped here.
    QCOMPARE(sim.state(), QProcess::Running);
    sim.kill();
    sim.waitForFinished();
}

void TestSim::cleanupTestCase()
{
    if (!_scratch.isEmpty())
        QDir(_scratch).removeRecursively();
}

// A QCoreApplication-based main with no GUI. The tests still get the event loop that the
// simulator's timers and sockets need.
QTEST_GUILESS_MAIN(TestSim)
#include "test_sim.moc"
