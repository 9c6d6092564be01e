// The command exchange and its transports: reply matching, exchange ordering and time-outs
// over a real loopback TCP link, the async lock, and the log retention sweep.

#include "channel/log_capture.h"
#include "utils/filepath_helper.h"
#include "harness/loopback_peer.h"
#include "torva_connect/torva_command.h"
#include "torva_connect/torva_connect_serial.h"
#include "torva_connect/torva_wireless_system.h"
#include "utils/qm_async_lock.h"
#include "utils/qm_log.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include <limits>

using Chunk = LoopbackPeer::Chunk;

namespace {

std::shared_ptr<TorvaConnectSerial> openLink(LoopbackPeer &peer, QStringList *errors = nullptr)
{
    auto link = std::make_shared<TorvaConnectSerial>();
    const bool ok = QCoro::waitFor(link->open(peer.url(), [errors](const QString &m) {
        if (errors)
            errors->append(m);
    }));
    if (!ok)
        return nullptr;
    QElapsedTimer wait;
    wait.start();
    while (!peer.hasClient() && wait.elapsed() < 2000)
        QTest::qWait(5);
    return peer.hasClient() ? link : nullptr;
}

QCoro::Task<void> sendAndRecord(std::shared_ptr<TorvaConnect> link, QString frame, int timeout, QStringList *order,
                                int *done)
{
    auto cmd = co_await link->send(frame, timeout);
    order->append(frame.trimmed() + QLatin1Char('=') + toString(cmd->status));
    ++*done;
}

} // namespace

class TestLink : public QObject {
    Q_OBJECT
private slots:
    void matching_data();
    void matching();
    void hexString();
    void floodingPeerIsBounded();
    void exchangeOverLoopback_data();
    void exchangeOverLoopback();
    void noTimeoutSendSucceedsAtOnce();
    void lateReplyDuringDelayKeepsTimeout();
    void sequenceCounterWraps();
    void concurrentCallersRunInCallOrder();
    void closedLinkSendsNothing();
    void tcpOpenFailures();
    void peerCloseReportsOneError();
    void bluetoothRule_data();
    void bluetoothRule();
    void addedPortsAreTriedFirst();
    void asyncLockIsFifo();
    void retentionSweep();
};

// Reply matching, chunk by chunk: expected completion after the last chunk and the kept text.
void TestLink::matching_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("chunks");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<QString>("response");

    QTest::newRow("three chunks") << "%01N\r" << QStringList{"$01", "0a0b", "\r"} << true << "$010a0b";
    QTest::newRow("noise before $") << "%01N\r" << QStringList{"xx\x7f$01AB\r"} << true << "$01AB";
    QTest::newRow("two replies, last is ours") << "%01N\r" << QStringList{"$03AA\r$01BB\r"} << true << "$01BB";
    QTest::newRow("other address") << "%01N\r" << QStringList{"$03AA\r"} << false << "$03AA";
    QTest::newRow("no CR yet") << "%01N\r" << QStringList{"$01AA"} << false << "$01AA";
    QTest::newRow("CR before $") << "%01N\r" << QStringList{"\r$01"} << false << "\r$01";
    QTest::newRow("broadcast any byte") << "#00A1\r" << QStringList{"z"} << true << "z";
    QTest::newRow("too short") << "%01N\r" << QStringList{"$0\r"} << false << "$0";
    QTest::newRow("foreign then ours later") << "%01N\r" << QStringList{"$03AA\r", "$01BB\r"} << true << "$01BB";
    // A peer that never sends a carriage return: the reply buffer keeps only its tail.
    const int limit = TorvaCommand::kReplyBufferLimit;
    QTest::newRow("flood is cut to the limit") << "%01N\r" << QStringList{QString(5000, 'x')} << false << QString(limit, 'x');
    QTest::newRow("flood after a start") << "%01N\r" << QStringList{"$01" + QString(5000, 'A')} << false
                                         << QString(limit, 'A');
    QTest::newRow("flood, then the reply") << "%01N\r" << QStringList{QString(5000, 'x'), "$01", "AB\r"} << true << "$01AB";
    QTest::newRow("longest reply behind noise")
        << "%01A\r" << QStringList{QString(200, 'z'), "$018D4", "2828C8C8\r"} << true << "$018D42828C8C8";
}

void TestLink::matching()
{
    QFETCH(QString, command);
    QFETCH(QStringList, chunks);
    QFETCH(bool, complete);
    QFETCH(QString, response);
    TorvaCommand cmd(command, 80);
    bool done = false;
    for (int i = 0; i < chunks.size(); ++i) {
        done = cmd.handleRecvData(chunks.at(i).toLatin1());
        if (i + 1 < chunks.size())
            QVERIFY2(!done, "completed before the last chunk");
    }
    QCOMPARE(done, complete);
    QCOMPARE(cmd.response, response);
}

// A peer streaming bytes without a carriage return: each debug line shows at most 64 bytes of a
// chunk with its length, the reply buffer stays bounded, its cut is logged once, and the link
// still works for the next reply.
void TestLink::floodingPeerIsBounded()
{
    LoopbackPeer peer;
    auto link = openLink(peer);
    QVERIFY(link);
    // The first two frames are answered by 1 MiB without a carriage return, the third properly
    // (its reply comes behind whatever is left of the flood).
    int answered = 0;
    peer.responder = [&answered](const QByteArray &) {
        return ++answered <= 2 ? QList<Chunk>{{QByteArray(1024 * 1024, 'x'), 0}} : QList<Chunk>{{"$01AB\r", 0}};
    };
    LogCapture log;
    auto first = QCoro::waitFor(link->send(QStringLiteral("%01N\r"), 300));
    auto second = QCoro::waitFor(link->send(QStringLiteral("%01N\r"), 300));
    auto third = QCoro::waitFor(link->send(QStringLiteral("%01N\r"), 10000));
    const QStringList lines = log.stop();

    QCOMPARE(int(first->status), int(TorvaCmdStatus::timeout));
    QVERIFY(first->response.size() <= TorvaCommand::kReplyBufferLimit);
    QVERIFY(second->response.size() <= TorvaCommand::kReplyBufferLimit);
    QCOMPARE(int(third->status), int(TorvaCmdStatus::success));
    QCOMPARE(third->response, QStringLiteral("$01AB"));

    const QStringList received = LogCapture::texts(lines, QStringLiteral("TorvaCmd-Connect"), QStringLiteral("DEBUG"))
                                     .filter(QStringLiteral("[received]"));
    QVERIFY(!received.isEmpty());
    const QRegularExpression shape(QStringLiteral("^\\[received\\] (\\d+) bytes : ((?:[0-9a-f]{2} ?)+)( \\.\\.\\.)?$"));
    for (const QString &line : received) {
        const auto m = shape.match(line);
        QVERIFY2(m.hasMatch(), qPrintable(line.left(200)));
        const int length = m.captured(1).toInt();
        QVERIFY2(length <= TorvaPortReader::kMaxReadBytes, qPrintable(line.left(200)));
        QCOMPARE(m.captured(2).trimmed().split(' ').size(), qMin(length, 64));
        QCOMPARE(!m.captured(3).isEmpty(), length > 64);
    }
    const QStringList cut = LogCapture::texts(lines, QStringLiteral("TorvaCmd-Connect"), QStringLiteral("WARNING"))
                                .filter(QStringLiteral("no reply end in sight"));
    QCOMPARE(cut.size(), 1);
}

void TestLink::hexString()
{
    QCOMPARE(TorvaCommand::toHexString(QByteArray("%01N\r")), QStringLiteral("25 30 31 4e 0d"));
    QCOMPARE(TorvaCommand::toHexString(QByteArray()), QString());
    QCOMPARE(TorvaCommand::toHexString(QByteArray("\x00\xff", 2)), QStringLiteral("00 ff"));
}

// Whole exchanges over a loopback link: the chunks the bus sends back and the outcome.
void TestLink::exchangeOverLoopback_data()
{
    QTest::addColumn<QString>("frame");
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("response");

    QTest::newRow("split reply") << "%01N\r" << QList<QByteArray>{"$01", "00112233", "\r"}
                                 << int(TorvaCmdStatus::success) << "$0100112233";
    QTest::newRow("noise first") << "%01A\r" << QList<QByteArray>{"\x01\x02$01812\r"} << int(TorvaCmdStatus::success)
                                 << "$01812";
    QTest::newRow("foreign then ours") << "%01A\r" << QList<QByteArray>{"$02777\r$01888\r"}
                                       << int(TorvaCmdStatus::success) << "$01888";
    QTest::newRow("foreign only") << "%01A\r" << QList<QByteArray>{"$03777\r"} << int(TorvaCmdStatus::timeout)
                                  << "$03777";
    QTest::newRow("silent") << "%01A\r" << QList<QByteArray>{} << int(TorvaCmdStatus::timeout) << "";
    QTest::newRow("empty chunk then reply") << "%01A\r" << QList<QByteArray>{"", "$01\r"}
                                            << int(TorvaCmdStatus::success) << "$01";
    QTest::newRow("broadcast") << "#00A1\r" << QList<QByteArray>{"?"} << int(TorvaCmdStatus::success) << "?";
}

void TestLink::exchangeOverLoopback()
{
    QFETCH(QString, frame);
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(int, status);
    QFETCH(QString, response);

    LoopbackPeer peer;
    peer.responder = [&](const QByteArray &) {
        QList<Chunk> out;
        int t = 0;
        for (const QByteArray &c : chunks)
            out << Chunk{c, t += 5};
        return out;
    };
    auto link = openLink(peer);
    QVERIFY(link);
    auto cmd = QCoro::waitFor(link->send(frame, 150));
    QCOMPARE(int(cmd->status), status);
    QCOMPARE(cmd->response, response);
    QCOMPARE(peer.frames.value(0), frame.toLatin1());
    QVERIFY(!link->currentCommand());
}

void TestLink::noTimeoutSendSucceedsAtOnce()
{
    LoopbackPeer peer;
    peer.responder = [](const QByteArray &) { return QList<Chunk>{{"$01X\r", 30}}; };
    auto link = openLink(peer);
    QVERIFY(link);
    auto cmd = QCoro::waitFor(link->send(QStringLiteral("#01Q\r"), 0));
    QCOMPARE(int(cmd->status), int(TorvaCmdStatus::success));
    QVERIFY(cmd->response.isEmpty());
    // The late reply finds no current command and is dropped.
    QTest::qWait(80);
    QVERIFY(cmd->response.isEmpty());
    QVERIFY(!link->currentCommand());
}

void TestLink::lateReplyDuringDelayKeepsTimeout()
{
    LoopbackPeer peer;
    peer.responder = [](const QByteArray &) { return QList<Chunk>{{"$01G\r", 120}}; };
    auto link = openLink(peer);
    QVERIFY(link);
    QElapsedTimer timer;
    timer.start();
    auto cmd = QCoro::waitFor(link->send(QStringLiteral("#01G0101\r"), 60, 200));
    QVERIFY(timer.elapsed() >= 250);
    QCOMPARE(int(cmd->status), int(TorvaCmdStatus::timeout));
    QCOMPARE(cmd->response, QStringLiteral("$01G"));
    QVERIFY(!link->currentCommand());
}

void TestLink::sequenceCounterWraps()
{
    LoopbackPeer peer;
    auto link = openLink(peer);
    QVERIFY(link);
    link->setSequenceCounterForTest(std::numeric_limits<qint64>::max() - 2);
    auto a = QCoro::waitFor(link->send(QStringLiteral("#01Q\r"), 0));
    auto b = QCoro::waitFor(link->send(QStringLiteral("#01Q\r"), 0));
    auto c = QCoro::waitFor(link->send(QStringLiteral("#01Q\r"), 0));
    QCOMPARE(a->sequence, std::numeric_limits<qint64>::max() - 2);
    QCOMPARE(b->sequence, std::numeric_limits<qint64>::max() - 1);
    QCOMPARE(c->sequence, qint64(0));
    QCOMPARE(link->sequenceCounter(), qint64(1));
}

void TestLink::concurrentCallersRunInCallOrder()
{
    LoopbackPeer peer;
    // Answer only 01 and 03; 02 stays silent and times out, which must not let 03 overtake it.
    peer.responder = [](const QByteArray &frame) {
        const QByteArray addr = frame.mid(1, 2);
        if (addr == "02")
            return QList<Chunk>{};
        return QList<Chunk>{{"$" + addr + "OK\r", 5}};
    };
    auto link = openLink(peer);
    QVERIFY(link);
    QStringList order;
    int done = 0;
    for (const char *f : {"%01A\r", "%02A\r", "%03A\r", "%01N\r"})
        sendAndRecord(link, QString::fromLatin1(f), 100, &order, &done);
    QTRY_COMPARE_WITH_TIMEOUT(done, 4, 3000);
    QCOMPARE(order, (QStringList{"%01A=TorvaCmdStatus.success", "%02A=TorvaCmdStatus.timeout",
                                 "%03A=TorvaCmdStatus.success", "%01N=TorvaCmdStatus.success"}));
    QCOMPARE(peer.frames, (QList<QByteArray>{"%01A\r", "%02A\r", "%03A\r", "%01N\r"}));
}

void TestLink::closedLinkSendsNothing()
{
    LoopbackPeer peer;
    auto link = openLink(peer);
    QVERIFY(link);
    link->close();
    QVERIFY(!link->isOpen());
    QVERIFY(!link->getName());
    QElapsedTimer timer;
    timer.start();
    auto cmd = QCoro::waitFor(link->send(QStringLiteral("%01A\r"), 80, 200));
    QCOMPARE(int(cmd->status), int(TorvaCmdStatus::unknown));
    QVERIFY2(timer.elapsed() < 80, "a refused write must neither wait nor pause");
    QTest::qWait(20);
    QVERIFY(peer.frames.isEmpty());
    link->close(); // harmless when closed
}

void TestLink::tcpOpenFailures()
{
    // A port with nothing listening: refused at once, nothing held, a later open works.
    quint16 freePort;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        freePort = probe.serverPort();
    }
    auto link = std::make_shared<TorvaConnectSerial>();
    QVERIFY(!QCoro::waitFor(link->open(QStringLiteral("tcp://127.0.0.1:%1").arg(freePort), nullptr)));
    QVERIFY(!link->isOpen());
    QVERIFY(!link->getName());
    QVERIFY(!QCoro::waitFor(link->open(QStringLiteral("tcp://no-port-given"), nullptr)));

    QElapsedTimer timer;
    timer.start();
    QVERIFY(!QCoro::waitFor(link->open(QStringLiteral("tcp://127.0.0.1:%1").arg(freePort), nullptr)));
    QVERIFY2(timer.elapsed() < 1000, "a refused connection must not wait for the time-out");

    LoopbackPeer peer;
    QVERIFY(QCoro::waitFor(link->open(peer.url(), nullptr)));
    QCOMPARE(link->getName().value_or(QString()), peer.url());
    // Opening again while open closes first, then opens.
    QVERIFY(QCoro::waitFor(link->open(peer.url(), nullptr)));
    QVERIFY(link->isOpen());
}

void TestLink::peerCloseReportsOneError()
{
    LoopbackPeer peer;
    QStringList errors;
    auto link = openLink(peer, &errors);
    QVERIFY(link);
    peer.dropClient();
    QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 1, 2000);
    QTest::qWait(50);
    QCOMPARE(errors.size(), 1);
    // The link stays marked open; the exchange ends in a time-out.
    QVERIFY(link->isOpen());
    auto cmd = QCoro::waitFor(link->send(QStringLiteral("%01A\r"), 50));
    QCOMPARE(int(cmd->status), int(TorvaCmdStatus::timeout));
}

void TestLink::bluetoothRule_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("offered");
    QTest::newRow("usb") << "/dev/ttyUSB0" << true;
    QTest::newRow("bluetooth inside") << "/dev/tty.Bluetooth-Incoming-Port" << false;
    QTest::newRow("bluetooth first") << "Bluetooth-Port" << true;
    QTest::newRow("lower case") << "/dev/tty.bluetooth" << true;
}

void TestLink::bluetoothRule()
{
    QFETCH(QString, name);
    QFETCH(bool, offered);
    QCOMPARE(TorvaConnectSerial::isOfferedPortName(name), offered);
}

void TestLink::addedPortsAreTriedFirst()
{
    // The ports a receiver system adds (a port given twice is kept once).
    TorvaWirelessSystem system;
    system.addPort(QStringLiteral("tcp://127.0.0.1:1"));
    system.addPort(QStringLiteral("tcp://127.0.0.1:2"));
    system.addPort(QStringLiteral("tcp://127.0.0.1:1"));
    const QStringList available = TorvaConnectSerial::getAvailableSerialPorts(system.addedPorts());
    QCOMPARE(available.mid(available.size() - 2), (QStringList{"tcp://127.0.0.1:1", "tcp://127.0.0.1:2"}));
    const QStringList order = system.connectablePorts();
    QCOMPARE(order.mid(0, 2), (QStringList{"tcp://127.0.0.1:2", "tcp://127.0.0.1:1"}));
}

namespace {
QCoro::Task<void> holdLock(QmAsyncLock *lock, int id, int holdMs, QList<int> *log)
{
    co_await lock->lock();
    log->append(id);
    co_await QCoro::sleepFor(std::chrono::milliseconds(holdMs));
    log->append(-id);
    lock->unlock();
}
} // namespace

void TestLink::asyncLockIsFifo()
{
    QmAsyncLock lock;
    QList<int> log;
    holdLock(&lock, 1, 20, &log);
    holdLock(&lock, 2, 0, &log);
    holdLock(&lock, 3, 5, &log);
    QCOMPARE(lock.waiterCount(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(log.size(), 6, 2000);
    QCOMPARE(log, (QList<int>{1, -1, 2, -2, 3, -3}));
    QVERIFY(!lock.isLocked());
}

void TestLink::retentionSweep()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QDateTime now(QDate(2026, 6, 15), QTime(12, 0));
    auto touch = [&](const QString &name) {
        QFile f(dir.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
    };
    touch(QStringLiteral("2020-01-01.log"));
    touch(now.date().addDays(-29).toString(Qt::ISODate) + QStringLiteral(".log"));
    touch(now.date().addDays(-31).toString(Qt::ISODate) + QStringLiteral(".log"));
    touch(QStringLiteral("2026-05-01T08:30:00.txt"));
    touch(QStringLiteral("notes.txt"));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("2001-01-01")));

    QCOMPARE(QmLog::deleteFilesOlderThanIn(dir.path(), now), 3);
    QStringList left = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    QCOMPARE(left, (QStringList{"2001-01-01", now.date().addDays(-29).toString(Qt::ISODate) + ".log", "notes.txt"}));

    // No folder, or a missing one, is a no-op.
    QCOMPARE(QmLog::deleteFilesOlderThanIn(QString(), now), 0);
    QCOMPARE(QmLog::deleteFilesOlderThanIn(dir.filePath(QStringLiteral("missing")), now), 0);
#if defined(Q_OS_LINUX)
    QmLog::getLogger(QStringLiteral("Test"));
    QVERIFY(!FilePathHelper::linuxDataFolder().isEmpty());
    QCOMPARE(QmLog::logFolder(), FilePathHelper::linuxDataFolder() + QStringLiteral("/Logs"));
#endif
}

QTEST_MAIN(TestLink)
#include "test_link.moc"
