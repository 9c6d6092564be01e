// The libserialport path end to end: TorvaConnectSerial against the real library, on
// pseudo-terminals that pass for USB serial adapters (tests/harness/pty_runner.cpp). The test
// holds each pty master and plays the receiver bus on it.

#include "harness/pty_harness.h"
#include "harness/pty_peer.h"
#include "channel/log_capture.h"
#include "providers/bus_session.h"
#include "torva_connect/torva_connect_serial.h"

#include <QCoreApplication>
#include <QDir>
#include <QThread>
#include <QtTest>

#include <qcoro/qcorotask.h>

#include <libserialport.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using Chunk = PtyPeer::Chunk;

namespace {

const std::vector<PtyHarness::Port> kPorts = {
    {"ttyUSB0", "pci0000:00/usb1/1-1"},
    {"ttyUSB1", "pci0000:00/usb1/1-2"},
    {"ttyUSB2", "pci0000:00/usb1/1-3"},
    {"ttyACM0", "pci0000:00/usb1/1-4"},
    {"tty.Bluetooth-Incoming-Port", "platform/bt"},
};

const QString kUsb0 = QStringLiteral("/dev/ttyUSB0");
const QString kAcm0 = QStringLiteral("/dev/ttyACM0");
const QString kBluetooth = QStringLiteral("/dev/tty.Bluetooth-Incoming-Port");

const QString kLevelRead = QStringLiteral("%01N\r");
const QByteArray kLevelReply = "$01A0B1C2D3\r";
// Generous against a loaded machine; the device answers at once or within 60 ms.
constexpr int kReplyTimeoutMs = 500;

// Port names in the order libserialport itself lists them.
QStringList libraryPortNames()
{
    QStringList names;
    sp_port **ports = nullptr;
    if (sp_list_ports(&ports) != SP_OK)
        return names;
    for (int i = 0; ports[i]; ++i)
        names << QString::fromLocal8Bit(sp_get_port_name(ports[i]));
    sp_free_port_list(ports);
    return names;
}

// How many descriptors of this process refer to the device at path.
int descriptorsOn(const QString &path)
{
    struct stat device;
    if (::stat(QFile::encodeName(path).constData(), &device) != 0)
        return -1;
    int count = 0;
    for (const QString &fd : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        struct stat st;
        const QByteArray link = "/proc/self/fd/" + fd.toLatin1();
        if (::stat(link.constData(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == device.st_rdev)
            ++count;
    }
    return count;
}

// Puts the line into a cooked state unlike the console's settings, so that a check of the
// settings afterwards shows what open() applied.
bool scrambleLineSettings(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    termios t{};
    bool ok = ::tcgetattr(fd, &t) == 0;
    t.c_iflag |= ICRNL | IXON | IXOFF;
    t.c_oflag |= OPOST | ONLCR;
    t.c_lflag |= ICANON | ECHO | ISIG;
    t.c_cflag = (t.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB | CRTSCTS;
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    ok = ok && ::tcsetattr(fd, TCSANOW, &t) == 0;
    ::close(fd);
    return ok;
}

std::optional<termios> lineSettings(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    termios t{};
    const bool ok = ::tcgetattr(fd, &t) == 0;
    ::close(fd);
    return ok ? std::optional<termios>(t) : std::nullopt;
}

struct ErrorLog {
    QStringList messages;
    bool offLoopThread = false;
};

TorvaConnectSerial::ErrorHandler recordErrors(ErrorLog *log)
{
    return [log](const QString &message) {
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            log->offLoopThread = true;
        log->messages << message;
    };
}

bool openLink(const std::shared_ptr<TorvaConnectSerial> &link, const QString &port,
              TorvaConnectSerial::ErrorHandler onError = {})
{
    return QCoro::waitFor(link->open(port, std::move(onError)));
}

std::shared_ptr<TorvaCommand> send(const std::shared_ptr<TorvaConnectSerial> &link, const QString &frame, int timeout)
{
    return QCoro::waitFor(link->send(frame, timeout));
}

} // namespace

class TestSerialPty : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    // First, while no port has been opened yet (its refusal is logged once per port).
    void lowLatencyRefusalChangesNothing();
    void listing();
    void openAppliesSettings();
    void exchange_data();
    void exchange();
    void reopenReleasesFirstPort();
    void closedLinkWritesNothing();
    void openFailureLeavesNoPortHeld();
    void openRefusedForPermission_data();
    void openRefusedForPermission();
    void scanNamesTheRefusedPort();
    void adapterPulledOut_data();
    void adapterPulledOut();
    void lowLatencyRequestedOnOpen();

private:
    PtyPeer &peer(const char *name) { return *_peers.at(name); }
    std::map<std::string, std::unique_ptr<PtyPeer>> _peers;
};

void TestSerialPty::initTestCase()
{
    const QString why = PtyHarness::unavailableReason();
    if (!why.isEmpty())
        QSKIP(qPrintable(QStringLiteral("pty harness unavailable: ") + why));
    const QHash<QString, int> masters = PtyHarness::masters();
    for (const PtyHarness::Port &port : kPorts) {
        QVERIFY2(masters.contains(QLatin1String(port.name)), port.name);
        _peers[port.name] = std::make_unique<PtyPeer>(masters.value(QLatin1String(port.name)));
    }
    QVERIFY(PtyHarness::modemCallsFn() && PtyHarness::failModemAfterFn());
}

// The local ports in libserialport's order without the Bluetooth port, then the added ports;
// the scan order is the reverse.
void TestSerialPty::listing()
{
    const QStringList library = libraryPortNames();
    QStringList sorted = library;
    sorted.sort();
    QCOMPARE(sorted, (QStringList{kBluetooth, kAcm0, kUsb0, "/dev/ttyUSB1", "/dev/ttyUSB2"}));

    QStringList expected = library;
    expected.removeAll(kBluetooth);
    QCOMPARE(TorvaConnectSerial::getAvailableSerialPorts(), expected);

    const QStringList added{QStringLiteral("tcp://127.0.0.1:4001")};
    expected << QStringLiteral("tcp://127.0.0.1:4001");
    QCOMPARE(TorvaConnectSerial::getAvailableSerialPorts(added), expected);
    std::reverse(expected.begin(), expected.end());
    QCOMPARE(TorvaConnectSerial::getConnectableAddress(added), expected);
}

void TestSerialPty::openAppliesSettings()
{
    QVERIFY(scrambleLineSettings(kUsb0));
    auto link = std::make_shared<TorvaConnectSerial>();
    QVERIFY(openLink(link, kUsb0));
    QVERIFY(link->isOpen());
    QCOMPARE(link->getName(), std::optional<QString>(kUsb0));
    QCOMPARE(descriptorsOn(kUsb0), 1);

    const std::optional<termios> t = lineSettings(kUsb0);
    QVERIFY(t);
    QCOMPARE(cfgetispeed(&*t), speed_t(B115200));
    QCOMPARE(cfgetospeed(&*t), speed_t(B115200));
    QCOMPARE(t->c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(t->c_cflag & (PARENB | CSTOPB | CRTSCTS), tcflag_t(0));
    QCOMPARE(t->c_iflag & (IXON | IXOFF | ICRNL), tcflag_t(0));
    // Raw bytes both ways: no line editing, echo, signals or output processing.
    QCOMPARE(t->c_lflag & (ICANON | ECHO | ISIG), tcflag_t(0));
    QCOMPARE(t->c_oflag & OPOST, tcflag_t(0));

    link->close();
    QVERIFY(!link->isOpen());
    QCOMPARE(descriptorsOn(kUsb0), 0);
}

// One exchange over the pty: the frame reaches the device byte for byte and the reply comes
// back through the background reader, whole or in pieces.
void TestSerialPty::exchange_data()
{
    QTest::addColumn<QList<Chunk>>("reply");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("response");

    const int success = int(TorvaCmdStatus::success);
    QTest::newRow("one chunk") << QList<Chunk>{{kLevelReply, 0}} << success << "$01A0B1C2D3";
    QTest::newRow("three chunks") << QList<Chunk>{{"$01", 0}, {"A0B1C2D3", 30}, {"\r", 60}} << success
                                  << "$01A0B1C2D3";
    // Bytes that a line left in cooked mode would turn into signals, flow control or new lines.
    QTest::newRow("control bytes before the reply")
        << QList<Chunk>{{QByteArray("\x03\x11\x13\x1a\n\x7f", 6) + kLevelReply, 0}} << success << "$01A0B1C2D3";
    QTest::newRow("another address only") << QList<Chunk>{{"$03A0B1C2D3\r", 0}} << int(TorvaCmdStatus::timeout)
                                          << "$03A0B1C2D3";
    QTest::newRow("no reply") << QList<Chunk>{} << int(TorvaCmdStatus::timeout) << "";
}

void TestSerialPty::exchange()
{
    QFETCH(QList<Chunk>, reply);
    QFETCH(int, status);
    QFETCH(QString, response);

    PtyPeer &device = peer("ttyUSB0");
    device.frames.clear();
    device.responder = [reply](const QByteArray &) { return reply; };
    auto link = std::make_shared<TorvaConnectSerial>();
    QVERIFY(openLink(link, kUsb0));

    auto cmd = send(link, kLevelRead, kReplyTimeoutMs);
    QCOMPARE(int(cmd->status), status);
    QCOMPARE(cmd->response, response);
    QCOMPARE(device.frames, QList<QByteArray>{kLevelRead.toLatin1()});
    link->close();
    device.responder = nullptr;
}

// open() on an open link lets go of the first port before taking the second.
void TestSerialPty::reopenReleasesFirstPort()
{
    PtyPeer &first = peer("ttyUSB0");
    PtyPeer &second = peer("ttyACM0");
    first.frames.clear();
    second.frames.clear();
    second.responder = [](const QByteArray &) { return QList<Chunk>{{kLevelReply, 0}}; };

    auto link = std::make_shared<TorvaConnectSerial>();
    QVERIFY(openLink(link, kUsb0));
    QVERIFY(openLink(link, kAcm0));
    QCOMPARE(link->getName(), std::optional<QString>(kAcm0));
    QCOMPARE(descriptorsOn(kUsb0), 0);
    QCOMPARE(descriptorsOn(kAcm0), 1);

    QCOMPARE(int(send(link, kLevelRead, kReplyTimeoutMs)->status), int(TorvaCmdStatus::success));
    QCOMPARE(second.frames.size(), 1);
    QVERIFY(first.frames.isEmpty());
    link->close();
    second.responder = nullptr;
}

void TestSerialPty::closedLinkWritesNothing()
{
    PtyPeer &device = peer("ttyUSB0");
    device.frames.clear();
    auto link = std::make_shared<TorvaConnectSerial>();
    link->close();
    QVERIFY(openLink(link, kUsb0));
    link->close();
    link->close();
    QVERIFY(!link->isOpen());
    QVERIFY(!link->getName());

    auto cmd = send(link, kLevelRead, 100);
    QCOMPARE(int(cmd->status), int(TorvaCmdStatus::unknown));
    QTest::qWait(50);
    QVERIFY(device.frames.isEmpty());
    QCOMPARE(descriptorsOn(kUsb0), 0);
}

// Every step of opening and configuring can fail; each failure answers false and leaves the
// port free, so that the next open of the same port succeeds.
void TestSerialPty::openFailureLeavesNoPortHeld()
{
    auto link = std::make_shared<TorvaConnectSerial>();
    QVERIFY(!openLink(link, QStringLiteral("/dev/ttyUSB7")));
    QVERIFY(!link->isOpen());

    // The modem calls that the library's own open makes, before any setting is applied.
    const auto modemCalls = PtyHarness::modemCallsFn();
    const auto failModemAfter = PtyHarness::failModemAfterFn();
    sp_port *port = nullptr;
    QCOMPARE(sp_get_port_by_name(qPrintable(kAcm0), &port), SP_OK);
    const long beforeOpen = modemCalls();
    QCOMPARE(sp_open(port, SP_MODE_READ_WRITE), SP_OK);
    const long openCalls = modemCalls() - beforeOpen;
    sp_close(port);
    sp_free_port(port);

    PtyPeer &device = peer("ttyACM0");
    device.responder = [](const QByteArray &) { return QList<Chunk>{{kLevelReply, 0}}; };
    long failures = 0;
    for (;; ++failures) {
        QVERIFY2(failures < 100, "open keeps failing");
        failModemAfter(failures);
        const bool opened = openLink(link, kAcm0);
        failModemAfter(-1);
        if (opened)
            break;
        QVERIFY(!link->isOpen());
        QVERIFY(!link->getName());
        QCOMPARE(descriptorsOn(kAcm0), 0);
    }
    // Failures were placed inside the library's open and in the settings after it.
    QVERIFY2(failures > openCalls && openCalls > 0,
             qPrintable(QStringLiteral("%1 failing opens, %2 modem calls in open").arg(failures).arg(openCalls)));

    QCOMPARE(int(send(link, kLevelRead, kReplyTimeoutMs)->status), int(TorvaCmdStatus::success));
    link->close();
    QCOMPARE(descriptorsOn(kAcm0), 0);
    device.responder = nullptr;
}

// A port this user may not open is told apart from every other failure of the open; the next
// successful open forgets it.
void TestSerialPty::openRefusedForPermission_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("failure");
    QTest::newRow("refused") << kUsb0 << int(TorvaConnectSerial::OpenFailure::permissionDenied);
    QTest::newRow("missing") << QStringLiteral("/dev/ttyUSB7") << int(TorvaConnectSerial::OpenFailure::other);
}

void TestSerialPty::openRefusedForPermission()
{
    QFETCH(QString, port);
    QFETCH(int, failure);

    qputenv(PtyHarness::kDenyOpenVariable, kUsb0.toLocal8Bit());
    auto link = std::make_shared<TorvaConnectSerial>();
    const bool opened = openLink(link, port);
    const auto reported = link->lastOpenFailure();
    const bool otherOpened = openLink(link, kAcm0);
    qunsetenv(PtyHarness::kDenyOpenVariable);

    QVERIFY(!opened);
    QCOMPARE(int(reported), failure);
    QCOMPARE(descriptorsOn(kUsb0), 0);
    QVERIFY(otherOpened);
    QCOMPARE(link->lastOpenFailure(), TorvaConnectSerial::OpenFailure::none);
    link->close();
    // Refused only while the variable names it.
    QVERIFY(openLink(link, kUsb0));
    link->close();
}

// The scan goes on past a refused port and hands its name to the state layer; a missing port is
// not a refusal.
void TestSerialPty::scanNamesTheRefusedPort()
{
    for (auto &entry : _peers)
        entry.second->frames.clear();
    BusSession session;
    session.addPort(QStringLiteral("/dev/ttyUSB7"));
    qputenv(PtyHarness::kDenyOpenVariable, kUsb0.toLocal8Bit());
    const QStringList tried = session.connectablePorts();
    const bool returned = QCoro::waitFor(session.startScan());
    const QStringList denied = session.deniedPorts();
    qunsetenv(PtyHarness::kDenyOpenVariable);
    session.clearAllChannels();

    QVERIFY(tried.contains(kUsb0) && tried.contains(QStringLiteral("/dev/ttyUSB7")));
    QVERIFY(returned);
    QCOMPARE(denied, QStringList{kUsb0});
    QCOMPARE(session.foundChannelCount(), 0);
    // Every other port was still tried with the remote-control broadcast; the refused one heard
    // nothing.
    for (const char *name : {"ttyUSB1", "ttyUSB2", "ttyACM0"})
        QVERIFY2(peer(name).frames.contains(QByteArray("#00A1\r")), name);
    QVERIFY(peer("ttyUSB0").frames.isEmpty());
}

// The pty master closed under an open port: exactly one error reaches onError on the event
// loop, the link stays marked open and later exchanges time out. The error handler may close
// the link itself.
void TestSerialPty::adapterPulledOut_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("closeInHandler");
    QTest::newRow("kept open") << "ttyUSB1" << false;
    QTest::newRow("closed by the handler") << "ttyUSB2" << true;
}

void TestSerialPty::adapterPulledOut()
{
    QFETCH(QString, port);
    QFETCH(bool, closeInHandler);

    PtyPeer &device = peer(port.toLatin1().constData());
    QVERIFY2(device.isOpen(), "each port can be pulled out once");
    device.responder = [](const QByteArray &) { return QList<Chunk>{{kLevelReply, 0}}; };

    auto link = std::make_shared<TorvaConnectSerial>();
    ErrorLog errors;
    auto record = recordErrors(&errors);
    std::weak_ptr<TorvaConnectSerial> weakLink = link;
    TorvaConnectSerial::ErrorHandler handler = [record, weakLink, closeInHandler](const QString &message) {
        record(message);
        if (auto l = weakLink.lock(); l && closeInHandler)
            l->close();
    };
    const QString path = QStringLiteral("/dev/") + port;
    QVERIFY(openLink(link, path, handler));
    QCOMPARE(int(send(link, kLevelRead, kReplyTimeoutMs)->status), int(TorvaCmdStatus::success));

    device.closeMaster();
    QTRY_COMPARE_WITH_TIMEOUT(errors.messages.size(), 1, 3000);
    QVERIFY(!errors.messages.first().isEmpty());
    // Longer than one wait of the reader: nothing more arrives.
    QTest::qWait(700);
    QCOMPARE(errors.messages.size(), 1);
    QVERIFY(!errors.offLoopThread);

    // Either way the frame goes nowhere: a closed link refuses it, a kept one fails its write.
    auto cmd = send(link, kLevelRead, 100);
    QCOMPARE(int(cmd->status), int(TorvaCmdStatus::unknown));
    if (closeInHandler) {
        QVERIFY(!link->isOpen());
    } else {
        QVERIFY(link->isOpen());
        QCOMPARE(link->stats().writeFailures, qint64(1));
    }
    link->close();
    QVERIFY(!link->isOpen());
    QCOMPARE(errors.messages.size(), 1);
}

// A driver that refuses (a pty refuses like a plain UART without the request): the port opens
// with its settings, carries exchanges, and the refusal is logged once per port, not per open.
void TestSerialPty::lowLatencyRefusalChangesNothing()
{
    const auto requests = PtyHarness::serialRequestsFn();
    QVERIFY(requests);
    const long before = requests();
    LogCapture capture; // the logger's events, in every build
    auto link = std::make_shared<TorvaConnectSerial>();
    const bool first = openLink(link, kAcm0);
    link->close();
    const bool second = openLink(link, kAcm0);
    const QString printed = capture.stop().join(QLatin1Char('\n'));
    QVERIFY(first && second);
    QVERIFY(requests() > before);
    QCOMPARE(printed.count(QStringLiteral("low-latency mode not available")), 1);
    QVERIFY2(printed.contains(kAcm0 + QStringLiteral(": low-latency mode not available")), qPrintable(printed));

    const std::optional<termios> t = lineSettings(kAcm0);
    QVERIFY(t);
    QCOMPARE(cfgetospeed(&*t), speed_t(B115200));
    QCOMPARE(t->c_lflag & (ICANON | ECHO | ISIG), tcflag_t(0));
    PtyPeer &device = peer("ttyACM0");
    device.responder = [](const QByteArray &) { return QList<Chunk>{{kLevelReply, 0}}; };
    QCOMPARE(int(send(link, kLevelRead, kReplyTimeoutMs)->status), int(TorvaCmdStatus::success));
    device.responder = nullptr;
    link->close();
}

// A driver that takes the request gets the low-latency flag on open; the port then carries
// exchanges as before.
void TestSerialPty::lowLatencyRequestedOnOpen()
{
    const auto accepts = PtyHarness::serialAcceptsFn();
    const auto flagsSet = PtyHarness::serialFlagsSetFn();
    QVERIFY(accepts && flagsSet);
    accepts(1);
    auto link = std::make_shared<TorvaConnectSerial>();
    const bool opened = openLink(link, kUsb0);
    const int flags = flagsSet();
    accepts(0);
    QVERIFY(opened);
    QVERIFY2(flags >= 0 && (flags & ASYNC_LOW_LATENCY), qPrintable(QString::number(flags)));

    PtyPeer &device = peer("ttyUSB0");
    device.responder = [](const QByteArray &) { return QList<Chunk>{{kLevelReply, 0}}; };
    QCOMPARE(int(send(link, kLevelRead, kReplyTimeoutMs)->status), int(TorvaCmdStatus::success));
    device.responder = nullptr;
    link->close();
}

int main(int argc, char **argv)
{
    PtyHarness::enter(argv, kPorts, OMBREVO_PTY_RUNNER, OMBREVO_PTY_SHIM);
    QCoreApplication app(argc, argv);
    TestSerialPty test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_serial_pty.moc"
