// The command exchange and its transports: reply matching, exchange ordering and time-outs
// over a real loopback TCP link, the async lock, and the log retention sweep.

#include "channel/log_capture.h"
#include "utils/filepath_helper.h"
#include "harness/loopback_peer.h"
#include "torva_connect/torva_command.h"
#include "torva_connect/torva_connect_serial.h"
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

// Gives a link only when both its own open succeeded and the peer has seen the connection; the
// poll allows the peer up to 2 s, in 5 ms steps of QTest::qWait that keep the event loop running
// so the accept can be delivered. Messages the link reports go to errors when one is given.
std::shared_ptr<TorvaConnectSerial> openLink(LoopbackPeer &peer, QStringList *errors = nullptr)
{
    auto link = std::make_shared<TorvaConnectSerial>();
    // The callback holds only the pointer: with no list given, every reported message is simply
    // ignored.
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

// Started without co_await by the caller, so each call runs on its own; frame is taken by value so
// it lives in the coroutine frame across the suspension, where a reference to the caller's
// temporary QString would dangle.
QCoro::Task<void> sendAndRecord(std::shared_ptr<TorvaConnect> link, QString frame, int timeout, QStringList *order,
                                int *done)
{
    auto cmd = co_await link->send(frame, timeout);
    // Records "FRAME=STATUS" with the CR trimmed, e.g. "%01A\r" with success becomes
    // "%01A=TorvaCmdStatus.success", the form the expected order list uses.
    order->append(frame.trimmed() + QLatin1Char('=') + toString(cmd->status));
    ++*done;
}

} // namespace

class TestLink : public QObject {
    Q_OBJECT
private slots:
    void hexString();
    void framer();
    void floodingPeerIsBounded();
    void replyIntegrity_data();
    void replyIntegrity();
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

// Frames are cut at each CR in arrival order, whatever the chunks; an unfinished line stays
// bounded.
void TestLink::framer()
{
    TorvaFramer f;
    // "$01" has no CR yet: no frame comes out and the bytes are held as the partial line.
    QCOMPARE(f.feed("$01"), QList<QString>());
    QCOMPARE(f.feed("AB\r$02"), QList<QString>{"$01AB"});
    // The empty line between the two CRs yields no frame: only two frames come out of this chunk.
    QCOMPARE(f.feed("CD\r\r$03EF\r"), (QList<QString>{"$02CD", "$03EF"}));
    // 500 bytes with no CR: the check that the partial equals kPartialLimit bytes shows it is cut
    // at that limit and wasCut() reports it.
    QCOMPARE(f.feed(QByteArray(500, 'x')), QList<QString>());
    QCOMPARE(f.partial().size(), TorvaFramer::kPartialLimit);
    QVERIFY(f.wasCut());
    // clear() answers how many held bytes it dropped, here the full limit.
    QCOMPARE(f.clear(), TorvaFramer::kPartialLimit);
    // A 0xff byte is kept as the Latin-1 character U+00FF at the front of the frame, not dropped
    // as noise.
    QCOMPARE(f.feed("\xff$01\r"), QList<QString>{QString(QChar(0xff)) + "$01"});
}

// Two exchanges one after the other, the peer answering each frame with scripted chunks: the
// second command must get its own reply whatever the first one's reply did, and the link counts
// what it dropped. Replies come 80 ms or more after their frame only where a row says so.
void TestLink::replyIntegrity_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QList<QList<Chunk>>>("script"); // chunks per frame, in frame order
    QTest::addColumn<int>("pauseMs");                // between the two exchanges
    QTest::addColumn<QString>("second");
    QTest::addColumn<int>("firstStatus");
    QTest::addColumn<int>("secondStatus");
    QTest::addColumn<QString>("secondResponse");
    // Expected link counters, in this order: time-outs, late, stray, foreign, malformed.
    QTest::addColumn<QList<int>>("counts"); // time-outs, late, stray, foreign, malformed

    // The status columns hold plain ints; "late" names the time-out status a first exchange ends
    // with when its reply comes after 80 ms.
    const int ok = int(TorvaCmdStatus::success), late = int(TorvaCmdStatus::timeout);
    using Script = QList<QList<Chunk>>;
    // The first reply comes 110 ms after its frame, past the 80 ms time-out: the first exchange
    // times out, and that reply is counted late instead of being taken by the second exchange.
    QTest::newRow("late reply, same address")
        << "%01F\r" << Script{{{"$01050121\r", 110}}, {{"$01030121\r", 10}}} << 0 << "%01F\r" << late << ok
        << "$01030121" << QList<int>{1, 1, 0, 0, 0};
    // The late reply carries address 01 while the second exchange asks 02: it still counts as
    // late, not as foreign.
    QTest::newRow("late reply, other address")
        << "%01F\r" << Script{{{"$01050121\r", 110}}, {{"$02030121\r", 60}}} << 0 << "%02F\r" << late << ok
        << "$02030121" << QList<int>{1, 1, 0, 0, 0};
    // The copy's first half comes before the next frame, its second half after it.
    QTest::newRow("duplicate in later chunks")
        << "%01N\r" << Script{{{"$0150601205\r", 5}, {"$015060", 15}, {"1205\r", 60}}, {{"$0151611306\r", 40}}} << 30
        << "%01N\r" << ok << ok << "$0151611306" << QList<int>{0, 0, 1, 0, 1};
    // "$02..." in the same chunk counts as foreign; "$01040121" behind it answers the first
    // exchange.
    QTest::newRow("foreign frame and ours in one chunk")
        << "%01F\r" << Script{{{"$02050121\r$01040121\r", 5}}, {{"$01030121\r", 5}}} << 0 << "%01F\r" << ok << ok
        << "$01030121" << QList<int>{0, 0, 0, 1, 0};
    // The foreign frame ends the chunk with our reply half sent; the rest arrives 15 ms later and
    // completes it.
    QTest::newRow("our partial reply behind a foreign frame")
        << "%01F\r" << Script{{{"$02050121\r$0104", 5}, {"0121\r", 15}}, {{"$01030121\r", 5}}} << 0 << "%01F\r" << ok
        << ok << "$01030121" << QList<int>{0, 0, 0, 1, 0};
    // The CR inside the reply cuts it into "$0104" and "0121", both counted malformed, so the
    // first exchange has no answer and times out.
    QTest::newRow("CR inside a reply")
        << "%01F\r" << Script{{{"$0104\r0121\r", 5}}, {{"$01030121\r", 5}}} << 0 << "%01F\r" << late << ok
        << "$01030121" << QList<int>{1, 0, 0, 0, 2};
    // A bare "$01" is no answer to a "%01F" read: malformed once, and the first exchange times
    // out; compare "#01B1", for which the same bare reply succeeds.
    QTest::newRow("bare $01 for a squelch read")
        << "%01F\r" << Script{{{"$01\r", 5}}, {{"$01030121\r", 5}}} << 0 << "%01F\r" << late << ok << "$01030121"
        << QList<int>{1, 0, 0, 0, 1};
    // A byte of nothing in particular reaches the broadcast first: it is not its answer.
    QTest::newRow("stale byte for the broadcast")
        << "%01N\r" << Script{{{"$0150601205\r", 5}, {"z", 40}}, {{"$00\r", 120}}} << 0 << "#00A1\r" << ok << ok << "$00"
        << QList<int>{0, 0, 0, 0, 0};
}

void TestLink::replyIntegrity()
{
    QFETCH(QString, first);
    QFETCH(QList<QList<Chunk>>, script);
    QFETCH(int, pauseMs);
    QFETCH(QString, second);
    QFETCH(int, firstStatus);
    QFETCH(int, secondStatus);
    QFETCH(QString, secondResponse);
    QFETCH(QList<int>, counts);

    LoopbackPeer peer;
    int frameIndex = 0;
    // One script row per frame, in the order frames arrive; value() gives an empty list beyond the
    // script, so any further frame gets no reply.
    peer.responder = [&](const QByteArray &) { return script.value(frameIndex++); };
    auto link = openLink(peer);
    QVERIFY(link);
    auto a = QCoro::waitFor(link->send(first, 80));
    QCOMPARE(int(a->status), firstStatus);
    if (pauseMs > 0)
        QTest::qWait(pauseMs);
    // The broadcast row's reply comes 120 ms after its frame, so a "#00" second frame gets 350 ms
    // instead of 80.
    auto b = QCoro::waitFor(link->send(second, second.startsWith("#00") ? 350 : 80));
    QCOMPARE(int(b->status), secondStatus);
    QCOMPARE(b->response, secondResponse);
    QTest::qWait(150); // whatever else the script sends has arrived
    const TorvaLinkStats &st = link->stats();
    QCOMPARE((QList<qint64>{st.timeouts, st.late, st.stray, st.foreign, st.malformed}),
             (QList<qint64>{counts.value(0), counts.value(1), counts.value(2), counts.value(3), counts.value(4)}));
    // Exactly two exchanges: late, stray and foreign replies never start an exchange of their own.
    QCOMPARE(st.exchanges, qint64(2));
    // The late rows reply 110 ms after their frame, so the largest recorded lateness must be at
    // least 100 ms.
    if (st.late > 0)
        QVERIFY2(st.lateMsMax >= 100, qPrintable(QString::number(st.lateMsMax)));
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
        // Chunk delay 0: each reply is sent as soon as its frame arrives.
        return ++answered <= 2 ? QList<Chunk>{{QByteArray(1024 * 1024, 'x'), 0}} : QList<Chunk>{{"$0100112233\r", 0}};
    };
    // Captures log lines from here until stop().
    LogCapture log;
    auto first = QCoro::waitFor(link->send(QStringLiteral("%01N\r"), 300));
    auto second = QCoro::waitFor(link->send(QStringLiteral("%01N\r"), 300));
    auto third = QCoro::waitFor(link->send(QStringLiteral("%01N\r"), 10000));
    const QStringList lines = log.stop();

    QCOMPARE(int(first->status), int(TorvaCmdStatus::timeout));
    // Even 1 MiB without a CR leaves a response no longer than kReplyBufferLimit.
    QVERIFY(first->response.size() <= TorvaCommand::kReplyBufferLimit);
    QVERIFY(second->response.size() <= TorvaCommand::kReplyBufferLimit);
    QCOMPARE(int(third->status), int(TorvaCmdStatus::success));
    QCOMPARE(third->response, QStringLiteral("$0100112233"));

    // Only DEBUG lines of the "TorvaCmd-Connect" logger that mention "[received]", one per chunk
    // read.
    const QStringList received = LogCapture::texts(lines, QStringLiteral("TorvaCmd-Connect"), QStringLiteral("DEBUG"))
                                     .filter(QStringLiteral("[received]"));
    QVERIFY(!received.isEmpty());
    // Shape: "[received] N bytes : " then lowercase hex pairs, with " ..." only when the chunk was
    // shown in part.
    const QRegularExpression shape(QStringLiteral("^\\[received\\] (\\d+) bytes : ((?:[0-9a-f]{2} ?)+)( \\.\\.\\.)?$"));
    for (const QString &line : received) {
        const auto m = shape.match(line);
        QVERIFY2(m.hasMatch(), qPrintable(line.left(200)));
        const int length = m.captured(1).toInt();
        QVERIFY2(length <= TorvaPortReader::kMaxReadBytes, qPrintable(line.left(200)));
        // At most 64 bytes are shown: a 4096-byte chunk shows 64 pairs and " ...", a 12-byte chunk
        // 12 pairs and no ellipsis.
        QCOMPARE(m.captured(2).trimmed().split(' ').size(), qMin(length, 64));
        QCOMPARE(!m.captured(3).isEmpty(), length > 64);
    }
    const QStringList cut = LogCapture::texts(lines, QStringLiteral("TorvaCmd-Connect"), QStringLiteral("WARNING"))
                                .filter(QStringLiteral("no reply end in sight"));
    // Two 1 MiB floods, yet the cut of the reply buffer is warned about only once.
    QCOMPARE(cut.size(), 1);
}

void TestLink::hexString()
{
    // Lowercase pairs joined by single spaces, no trailing space.
    QCOMPARE(TorvaCommand::toHexString(QByteArray("%01N\r")), QStringLiteral("25 30 31 4e 0d"));
    QCOMPARE(TorvaCommand::toHexString(QByteArray()), QString());
    // The explicit length keeps the leading NUL byte, which a plain C string would end at.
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
    QTest::newRow("noise first") << "%01A\r" << QList<QByteArray>{"\x01\x02$01812AABBCCDD\r"} << int(TorvaCmdStatus::success)
                                 << "$01812AABBCCDD";
    QTest::newRow("foreign then ours") << "%01A\r" << QList<QByteArray>{"$02777AABBCCDD\r$01888AABBCCDD\r"}
                                       << int(TorvaCmdStatus::success) << "$01888AABBCCDD";
    // No reply for address 01 arrives, so the exchange times out, yet its response still holds the
    // foreign frame it saw.
    QTest::newRow("foreign only") << "%01A\r" << QList<QByteArray>{"$03777AABBCCDD\r"} << int(TorvaCmdStatus::timeout)
                                  << "$03777AABBCCDD";
    // No chunks at all: time-out with an empty response.
    QTest::newRow("silent") << "%01A\r" << QList<QByteArray>{} << int(TorvaCmdStatus::timeout) << "";
    // An empty chunk changes nothing; the bare "$01" that follows answers a "#" command.
    QTest::newRow("empty chunk then an acknowledgement") << "#01B1\r" << QList<QByteArray>{"", "$01\r"}
                                                         << int(TorvaCmdStatus::success) << "$01";
    // A flag byte that is itself a "$": the reply is found from its real start.
    QTest::newRow("dollar as flag byte") << "%01B\r" << QList<QByteArray>{"$01105$\r"} << int(TorvaCmdStatus::success)
                                         << "$01105$";
    // A broadcast to 00 is answered by a bare "$00".
    QTest::newRow("broadcast answered") << "#00A1\r" << QList<QByteArray>{"$00\r"} << int(TorvaCmdStatus::success) << "$00";
    // A lone "?" with no CR is not taken as the broadcast's answer: time-out, empty response.
    QTest::newRow("broadcast, any byte is no answer") << "#00A1\r" << QList<QByteArray>{"?"} << int(TorvaCmdStatus::timeout)
                                                       << "";
}

void TestLink::exchangeOverLoopback()
{
    QFETCH(QString, frame);
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(int, status);
    QFETCH(QString, response);

    LoopbackPeer peer;
    // Chunks are sent 5, 10, 15 ms after the frame, one per step of 5 ms.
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
    // The peer received the frame byte for byte, CR included.
    QCOMPARE(peer.frames.value(0), frame.toLatin1());
    // Once send() has returned, the link holds no current command.
    QVERIFY(!link->currentCommand());
}

void TestLink::noTimeoutSendSucceedsAtOnce()
{
    LoopbackPeer peer;
    peer.responder = [](const QByteArray &) { return QList<Chunk>{{"$01X\r", 30}}; };
    auto link = openLink(peer);
    QVERIFY(link);
    // Time-out 0: send() does not wait for a reply and succeeds at once with an empty response.
    auto cmd = QCoro::waitFor(link->send(QStringLiteral("#01Q\r"), 0));
    QCOMPARE(int(cmd->status), int(TorvaCmdStatus::success));
    QVERIFY(cmd->response.isEmpty());
    // The late reply finds no current command and is dropped.
    QTest::qWait(80);
    QVERIFY(cmd->response.isEmpty());
    QVERIFY(!link->currentCommand());
    // The reply 30 ms later meets no current command and is counted once as stray.
    QCOMPARE(link->stats().stray, qint64(1));
}

void TestLink::lateReplyDuringDelayKeepsTimeout()
{
    LoopbackPeer peer;
    peer.responder = [](const QByteArray &) { return QList<Chunk>{{"$01\r", 120}}; };
    auto link = openLink(peer);
    QVERIFY(link);
    QElapsedTimer timer;
    timer.start();
    // Time-out 60 ms plus the third argument 200: the call lasts at least 250 ms, and the reply at
    // 120 ms lands after the time-out, in that extra wait.
    auto cmd = QCoro::waitFor(link->send(QStringLiteral("#01G01\r"), 60, 200));
    QVERIFY(timer.elapsed() >= 250);
    // The reply came after the time-out: it is counted as late, never taken as the answer.
    QCOMPARE(int(cmd->status), int(TorvaCmdStatus::timeout));
    QVERIFY(cmd->response.isEmpty());
    QCOMPARE(link->stats().late, qint64(1));
    QVERIFY(!link->currentCommand());
}

void TestLink::sequenceCounterWraps()
{
    LoopbackPeer peer;
    auto link = openLink(peer);
    QVERIFY(link);
    // Starts the counter two below the largest qint64 to watch it wrap.
    link->setSequenceCounterForTest(std::numeric_limits<qint64>::max() - 2);
    auto a = QCoro::waitFor(link->send(QStringLiteral("#01Q\r"), 0));
    auto b = QCoro::waitFor(link->send(QStringLiteral("#01Q\r"), 0));
    auto c = QCoro::waitFor(link->send(QStringLiteral("#01Q\r"), 0));
    QCOMPARE(a->sequence, std::numeric_limits<qint64>::max() - 2);
    QCOMPARE(b->sequence, std::numeric_limits<qint64>::max() - 1);
    // After max - 1 the counter goes to 0, so max itself is never handed out as a sequence.
    QCOMPARE(c->sequence, qint64(0));
    // The next sequence to hand out after the wrap is 1.
    QCOMPARE(link->sequenceCounter(), qint64(1));
}

void TestLink::concurrentCallersRunInCallOrder()
{
    LoopbackPeer peer;
    // Answer only 01 and 03; 02 stays silent and times out, which must not let 03 overtake it.
    peer.responder = [](const QByteArray &frame) {
        // Characters 1 and 2 of a frame are its address: "%02A\r" gives "02".
        const QByteArray addr = frame.mid(1, 2);
        if (addr == "02")
            return QList<Chunk>{};
        // Character 3 is the command letter: an "A" frame gets the longer reply, any other the
        // short one.
        return QList<Chunk>{{"$" + addr + (frame.at(3) == 'A' ? "812AABBCCDD" : "00112233") + "\r", 5}};
    };
    auto link = openLink(peer);
    QVERIFY(link);
    QStringList order;
    int done = 0;
    // All four tasks start at once, without waiting; the link must queue them.
    for (const char *f : {"%01A\r", "%02A\r", "%03A\r", "%01N\r"})
        sendAndRecord(link, QString::fromLatin1(f), 100, &order, &done);
    // Allows up to 3 s for all four, which covers 02's 100 ms time-out.
    QTRY_COMPARE_WITH_TIMEOUT(done, 4, 3000);
    QCOMPARE(order, (QStringList{"%01A=TorvaCmdStatus.success", "%02A=TorvaCmdStatus.timeout",
                                 "%03A=TorvaCmdStatus.success", "%01N=TorvaCmdStatus.success"}));
    // The peer saw the frames in call order too, 02 included, though it was never answered.
    QCOMPARE(peer.frames, (QList<QByteArray>{"%01A\r", "%02A\r", "%03A\r", "%01N\r"}));
}

void TestLink::closedLinkSendsNothing()
{
    LoopbackPeer peer;
    auto link = openLink(peer);
    QVERIFY(link);
    link->close();
    QVERIFY(!link->isOpen());
    // A closed link has no name.
    QVERIFY(!link->getName());
    QElapsedTimer timer;
    timer.start();
    auto cmd = QCoro::waitFor(link->send(QStringLiteral("%01A\r"), 80, 200));
    // A send on a closed link ends as unknown, neither success nor time-out.
    QCOMPARE(int(cmd->status), int(TorvaCmdStatus::unknown));
    QVERIFY2(timer.elapsed() < 80, "a refused write must neither wait nor pause");
    QTest::qWait(20);
    // Nothing reached the peer, even after 20 ms more.
    QVERIFY(peer.frames.isEmpty());
    link->close(); // harmless when closed
}

void TestLink::tcpOpenFailures()
{
    // A port with nothing listening: refused at once, nothing held, a later open works.
    quint16 freePort;
    {
        // Listens on port 0 to get a free port, then releases it at the end of the block so
        // nothing listens there.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        freePort = probe.serverPort();
    }
    auto link = std::make_shared<TorvaConnectSerial>();
    QVERIFY(!QCoro::waitFor(link->open(QStringLiteral("tcp://127.0.0.1:%1").arg(freePort), nullptr)));
    QVERIFY(!link->isOpen());
    QVERIFY(!link->getName());
    // A tcp URL without a port is refused.
    QVERIFY(!QCoro::waitFor(link->open(QStringLiteral("tcp://no-port-given"), nullptr)));

    QElapsedTimer timer;
    timer.start();
    // The second refused connect must also return at once: nothing from the first attempt is left
    // waiting.
    QVERIFY(!QCoro::waitFor(link->open(QStringLiteral("tcp://127.0.0.1:%1").arg(freePort), nullptr)));
    QVERIFY2(timer.elapsed() < 1000, "a refused connection must not wait for the time-out");

    LoopbackPeer peer;
    QVERIFY(QCoro::waitFor(link->open(peer.url(), nullptr)));
    // An open link's name is the URL it was opened with.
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
    // The peer's close reaches the error callback exactly once.
    QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 1, 2000);
    // Waits a little longer to make sure no second report follows.
    QTest::qWait(50);
    QCOMPARE(errors.size(), 1);
    // The link stays marked open; the write is refused, so the exchange ends at once, unanswered.
    QVERIFY(link->isOpen());
    auto cmd = QCoro::waitFor(link->send(QStringLiteral("%01A\r"), 50));
    QCOMPARE(int(cmd->status), int(TorvaCmdStatus::unknown));
    // The refused write is counted as a write failure.
    QCOMPARE(link->stats().writeFailures, qint64(1));
}

void TestLink::bluetoothRule_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("offered");
    // Only the name with "Bluetooth" after its start is refused; one beginning with it, or written
    // in lower case, is offered.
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
    // Added ports are kept by the class, so the test empties them before and after.
    TorvaConnectSerial::clearAddedPorts();
    TorvaConnectSerial::addPort(QStringLiteral("tcp://127.0.0.1:1"));
    TorvaConnectSerial::addPort(QStringLiteral("tcp://127.0.0.1:2"));
    // Adding :1 again does not add a second copy.
    TorvaConnectSerial::addPort(QStringLiteral("tcp://127.0.0.1:1"));
    const QStringList available = TorvaConnectSerial::getAvailableSerialPorts();
    // The available list ends with the added ports, once each, in the order first added.
    QCOMPARE(available.mid(available.size() - 2), (QStringList{"tcp://127.0.0.1:1", "tcp://127.0.0.1:2"}));
    const QStringList order = TorvaConnectSerial::getConnectableAddress();
    // The connect order starts with the added ports, the newest first: :2 before :1.
    QCOMPARE(order.mid(0, 2), (QStringList{"tcp://127.0.0.1:2", "tcp://127.0.0.1:1"}));
    TorvaConnectSerial::clearAddedPorts();
}

namespace {
QCoro::Task<void> holdLock(QmAsyncLock *lock, int id, int holdMs, QList<int> *log)
{
    co_await lock->lock();
    // Logs id when the lock is taken and -id when it is given back.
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
    // Task 1 holds the lock and sleeps; 2 and 3 are queued behind it.
    QCOMPARE(lock.waiterCount(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(log.size(), 6, 2000);
    // First come, first served: 2 and 3 hold it for less time than 1, yet neither gets in early or
    // overlaps another.
    QCOMPARE(log, (QList<int>{1, -1, 2, -2, 3, -3}));
    QVERIFY(!lock.isLocked());
}

void TestLink::retentionSweep()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A fixed "now", so the result does not depend on the day the test runs.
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

    // Three go: the 2020 log, the log dated 31 days back and the dated .txt; the log dated 29 days
    // back, the undated name and the folder stay.
    QCOMPARE(QmLog::deleteFilesOlderThanIn(dir.path(), now), 3);
    QStringList left = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    QCOMPARE(left, (QStringList{"2001-01-01", now.date().addDays(-29).toString(Qt::ISODate) + ".log", "notes.txt"}));

    // No folder, or a missing one, is a no-op.
    QCOMPARE(QmLog::deleteFilesOlderThanIn(QString(), now), 0);
    // A missing folder deletes nothing and reports 0.
    QCOMPARE(QmLog::deleteFilesOlderThanIn(dir.filePath(QStringLiteral("missing")), now), 0);
#if defined(Q_OS_LINUX)
    QmLog::getLogger(QStringLiteral("Test"));
    QVERIFY(!FilePathHelper::linuxDataFolder().isEmpty());
    // On Linux the log folder is the Logs folder inside the data folder.
    QCOMPARE(QmLog::logFolder(), FilePathHelper::linuxDataFolder() + QStringLiteral("/Logs"));
#endif
}

// QTEST_MAIN provides main(), which runs every private slot, each data-driven one once per row.
QTEST_MAIN(TestLink)
#include "test_link.moc"
