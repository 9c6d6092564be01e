// The network server against hostile clients, over real sockets: each row of the table is one
// attack with the answer expected and a bound on what the server's heap may grow by while it
// runs. Each attack comes from its own loopback address (127.0.0.N), so that the per-address
// rules of one row touch no other; after each, an authorised GET from 127.0.0.1 still answers.
// Also: the token files the server refuses, the log that never shows a token, and the names a
// server without a token answers to.

#include "remote_fixture.h"

#include "remote/remote_access.h"

#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <malloc.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's count of live heap bytes (its header comes with clang, not GCC).
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

#include <functional>

namespace {

// The bytes the process's heap holds now (freed memory in a sanitizer's quarantine not counted).
qint64 heapInUse()
{
#if defined(__SANITIZE_ADDRESS__)
    return qint64(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
#endif
}

// The heap's highest point above where it stood when made, sampled every 5 ms of the event loop.
class HeapWatch {
public:
    HeapWatch() : _base(heapInUse())
    {
        QObject::connect(&_timer, &QTimer::timeout, [this]() { _peak = std::max(_peak, heapInUse()); });
        _timer.start(5);
    }
    qint64 growthMB() const { return (std::max(_peak, heapInUse()) - _base) / (1024 * 1024); }

private:
    qint64 _base;
    qint64 _peak = 0;
    QTimer _timer;
};

// A plain TCP client from a chosen loopback address. It never blocks the thread: the server
// runs on the same event loop.
class RawClient {
public:
    RawClient(const QString &from, quint16 port)
    {
        socket.bind(QHostAddress(from), 0);
        socket.connectToHost(QHostAddress::LocalHost, port);
        waitFor([this]() { return socket.state() == QAbstractSocket::ConnectedState; }, 5000);
    }
    static bool waitFor(const std::function<bool()> &done, int ms)
    {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < ms)
            QTest::qWait(2);
        return done();
    }
    // Writes data whole, never holding more than 256 KiB of it in the socket's buffer; stops
    // when the server closes the connection or takes nothing for 10 s.
    bool send(const QByteArray &data)
    {
        for (qsizetype at = 0; at < data.size();) {
            const bool room = waitFor([this]() {
                return socket.bytesToWrite() <= 256 * 1024 || socket.state() != QAbstractSocket::ConnectedState;
            }, 10000);
            if (!room || socket.state() != QAbstractSocket::ConnectedState)
                return false;
            const qint64 n = socket.write(data.constData() + at, std::min<qsizetype>(64 * 1024, data.size() - at));
            if (n <= 0)
                return false;
            at += n;
            QCoreApplication::processEvents();
        }
        return true;
    }
    // The same block sent again and again, size bytes in all.
    bool sendRepeated(const QByteArray &block, qint64 size)
    {
        for (qint64 sent = 0; sent < size; sent += block.size()) {
            if (!send(block))
                return false;
        }
        return true;
    }
    // Everything received until the server closes or ms pass.
    QByteArray readUntilClosed(int ms)
    {
        waitFor([this]() {
            received += socket.readAll();
            return socket.state() != QAbstractSocket::ConnectedState;
        }, ms);
        received += socket.readAll();
        return received;
    }
    // The status of the first answer (0 when none came within ms).
    int status(int ms)
    {
        waitFor([this]() {
            received += socket.readAll();
            return received.contains("\r\n") || socket.state() != QAbstractSocket::ConnectedState;
        }, ms);
        received += socket.readAll();
        static const QRegularExpression line(QStringLiteral("^HTTP/1\\.1 (\\d{3}) "));
        const auto m = line.match(QString::fromLatin1(received.left(64)));
        return m.hasMatch() ? m.captured(1).toInt() : 0;
    }
    bool closed(int ms)
    {
        readUntilClosed(ms);
        return socket.state() != QAbstractSocket::ConnectedState;
    }
    QTcpSocket socket;
    QByteArray received;
};

QByteArray head(const QByteArray &requestLine, quint16 port, const QList<QByteArray> &headers, bool token = true)
{
    QByteArray out = requestLine + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
    if (token)
        out += "Authorization: Bearer " + kTestToken + "\r\n";
    for (const QByteArray &h : headers)
        out += h + "\r\n";
    return out + "\r\n";
}

// A masked client frame (opcode, payload, fin).
QByteArray frame(quint8 opcode, const QByteArray &payload, bool fin = true)
{
    QByteArray out;
    out += char((fin ? 0x80 : 0) | opcode);
    if (payload.size() < 126) {
        out += char(0x80 | payload.size());
    } else if (payload.size() < 65536) {
        out += char(0x80 | 126);
        out += char(payload.size() >> 8);
        out += char(payload.size() & 0xff);
    } else {
        out += char(0x80 | 127);
        for (int i = 7; i >= 0; --i)
            out += char((quint64(payload.size()) >> (8 * i)) & 0xff);
    }
    out += QByteArray(4, '\0'); // a zero mask leaves the payload as it is
    return out + payload;
}

// A raw WebSocket client on a RawClient: the handshake, with the token header or without.
int openStream(RawClient &c, quint16 port, bool withToken)
{
    QList<QByteArray> headers = {"Upgrade: websocket", "Connection: Upgrade", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==",
                                 "Sec-WebSocket-Version: 13"};
    c.send(head("GET /api/v1/stream", port, headers, withToken));
    const int status = c.status(5000);
    const qsizetype end = c.received.indexOf("\r\n\r\n");
    c.received = end < 0 ? QByteArray() : c.received.mid(end + 4);
    return status;
}

struct Attack {
    const char *name;
    // Runs the attack from the address given; answers what it saw ("413", "101 closed"...).
    std::function<QString(RemoteRig &, const QString &from, quint16 port)> run;
    const char *expected;
    int maxGrowthMB;
};

const QList<Attack> &attacks()
{
    static const QList<Attack> list = {
        {"body announced over 64 KiB",
         [](RemoteRig &, const QString &from, quint16 port) {
             RawClient c(from, port);
             c.send(head("POST /api/v1/channels/03", port, {"Content-Type: application/json", "Content-Length: 1073741824"}));
             c.sendRepeated(QByteArray(64 * 1024, 'x'), 16 * 1024 * 1024); // as much as the server will take
             return QString::number(c.status(5000)) + (c.closed(5000) ? " closed" : " open");
         },
         "413 closed", 8},
        {"body sent without announcement",
         [](RemoteRig &, const QString &from, quint16 port) {
             // No Content-Length: no body. What follows is read as the next request, and refused.
             RawClient c(from, port);
             c.send(head("POST /api/v1/channels/03", port, {"Content-Type: application/json"}));
             c.sendRepeated("{\"mute\":true," + QByteArray(64 * 1024, ' '), 16 * 1024 * 1024);
             c.readUntilClosed(5000);
             return QString::number(c.status(0)) + (c.received.contains("HTTP/1.1 431 ") ? " 431" : " -") + (c.closed(5000) ? " closed" : " open");
         },
         "400 431 closed", 8},
        {"slow head",
         [](RemoteRig &, const QString &from, quint16 port) {
             RawClient c(from, port);
             const QByteArray partial = "GET /api/v1/channels HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
             QElapsedTimer t;
             t.start();
             for (qsizetype i = 0; c.socket.bytesAvailable() == 0 && c.socket.state() == QAbstractSocket::ConnectedState && t.elapsed() < 8000; ++i) {
                 c.send(partial.mid(i % partial.size(), 1));
                 QTest::qWait(50);
             }
             return QString::number(c.status(1000)) + (t.elapsed() < 4000 ? " in time" : " late");
         },
         "408 in time", 4},
        {"slow body",
         [](RemoteRig &, const QString &from, quint16 port) {
             RawClient c(from, port);
             c.send(head("POST /api/v1/channels/03", port, {"Content-Type: application/json", "Content-Length: 100"}) + "{\"mute\"");
             QElapsedTimer t;
             t.start();
             const int status = c.status(8000);
             return QString::number(status) + (t.elapsed() < 4000 ? " in time" : " late");
         },
         "408 in time", 4},
        {"head over 16 KiB",
         [](RemoteRig &, const QString &from, quint16 port) {
             RawClient c(from, port);
             c.send(head("GET /api/v1/channels", port, {"X-Pad: " + QByteArray(100 * 1024, 'p')}));
             return QString::number(c.status(5000));
         },
         "431", 4},
        {"many headers",
         [](RemoteRig &, const QString &from, quint16 port) {
             QList<QByteArray> headers;
             for (int i = 0; i < 500; ++i)
                 headers << "X-H" + QByteArray::number(i) + ": 1";
             RawClient c(from, port);
             c.send(head("GET /api/v1/channels", port, headers));
             return QString::number(c.status(5000));
         },
         "431", 4},
        {"two different lengths",
         [](RemoteRig &, const QString &from, quint16 port) {
             RawClient c(from, port);
             c.send(head("POST /api/v1/channels/03", port, {"Content-Type: application/json", "Content-Length: 13", "Content-Length: 40"})
                    + "{\"mute\":true}");
             return QString::number(c.status(5000));
         },
         "400", 4},
        {"length and transfer-encoding",
         [](RemoteRig &, const QString &from, quint16 port) {
             RawClient c(from, port);
             c.send(head("POST /api/v1/channels/03", port,
                         {"Content-Type: application/json", "Content-Length: 13", "Transfer-Encoding: chunked"})
                    + "{\"mute\":true}");
             return QString::number(c.status(5000));
         },
         "400", 4},
        {"chunked",
         [](RemoteRig &, const QString &from, quint16 port) {
             RawClient c(from, port);
             c.send(head("POST /api/v1/channels/03", port, {"Content-Type: application/json", "Transfer-Encoding: chunked"})
                    + "d\r\n{\"mute\":true}\r\n0\r\n\r\n");
             return QString::number(c.status(5000));
         },
         "411", 4},
        {"a key twice",
         [](RemoteRig &rig, const QString &from, quint16 port) {
             RawClient c(from, port);
             const QByteArray body = "{\"mute\":\"x\",\"m\\u0075te\":true}";
             c.send(head("POST /api/v1/channels/03", port, {"Content-Type: application/json", "Content-Length: " + QByteArray::number(body.size())})
                    + body);
             return QString::number(c.status(5000)) + (rig.rack.bus.channel(3)->mute ? " muted" : "");
         },
         "400", 4},
        {"not sent as JSON",
         [](RemoteRig &rig, const QString &from, quint16 port) {
             RawClient c(from, port);
             c.send(head("POST /api/v1/channels/03", port, {"Content-Type: text/plain", "Content-Length: 13"}) + "{\"mute\":true}");
             return QString::number(c.status(5000)) + (rig.rack.bus.channel(3)->mute ? " muted" : "");
         },
         "415", 4},
        {"frame over 4 KiB before the login",
         [](RemoteRig &, const QString &from, quint16 port) {
             RawClient c(from, port);
             const int status = openStream(c, port, false);
             c.send(frame(0x1, QByteArray(1024 * 1024, 'a')));
             return QString::number(status) + (c.closed(5000) ? " closed" : " open") + (c.received.contains("snapshot") ? " snapshot" : "");
         },
         "101 closed", 8},
        {"frame over 4 KiB after the login",
         [](RemoteRig &, const QString &from, quint16 port) {
             RawClient c(from, port);
             const int status = openStream(c, port, true);
             c.send(frame(0x1, QByteArray(1024 * 1024, 'a')));
             return QString::number(status) + (c.closed(5000) ? " closed" : " open");
         },
         "101 closed", 8},
        {"flood of frames before the login",
         [](RemoteRig &, const QString &from, quint16 port) {
             RawClient c(from, port);
             const int status = openStream(c, port, false);
             // Pings (each answered by a pong nobody reads) and fragments of a message never ended.
             QByteArray block;
             for (int i = 0; i < 64; ++i)
                 block += frame(0x9, QByteArray(125, 'p'));
             block += frame(0x1, QByteArray(1000, 'f'), false);
             for (int i = 0; i < 16; ++i)
                 block += frame(0x0, QByteArray(1000, 'f'), false);
             c.sendRepeated(block, 64 * 1024 * 1024);
             return QString::number(status) + (c.closed(5000) ? " closed" : " open") + (c.received.contains("snapshot") ? " snapshot" : "");
         },
         "101 closed", 8},
        {"burst of wrong tokens",
         [](RemoteRig &, const QString &from, quint16 port) {
             QStringList seen;
             for (int i = 0; i < 12; ++i) {
                 RawClient c(from, port);
                 c.send(head("GET /api/v1/channels", port, {"Authorization: Bearer " + kTestToken.chopped(2) + QByteArray::number(10 + i)}, false));
                 seen << QString::number(c.status(5000));
                 if (i == 11 && !c.received.contains("\r\nRetry-After: "))
                     seen << QStringLiteral("no Retry-After");
             }
             // The address waits, even with the right token, on the stream as well.
             RawClient right(from, port);
             right.send(head("GET /api/v1/channels", port, {}));
             seen << QString::number(right.status(5000));
             RawClient stream(from, port);
             seen << QString::number(openStream(stream, port, true));
             return seen.join(QLatin1Char(' '));
         },
         "401 401 401 401 401 401 401 401 401 401 429 429 429 429", 4},
        {"wrong tokens on the stream's first message",
         [](RemoteRig &, const QString &from, quint16 port) {
             QStringList seen;
             for (int i = 0; i < 11; ++i) {
                 RawClient c(from, port);
                 const int status = openStream(c, port, false);
                 if (status != 101) {
                     seen << QString::number(status);
                     continue;
                 }
                 c.send(frame(0x1, "{\"token\":\"" + kTestToken.chopped(2) + QByteArray::number(10 + i) + "\"}"));
                 seen << (c.closed(5000) ? QStringLiteral("closed") : QStringLiteral("open"));
             }
             return seen.join(QLatin1Char(' '));
         },
         "closed closed closed closed closed closed closed closed closed closed 429", 4},
        {"connections over the cap of an address",
         [](RemoteRig &, const QString &from, quint16 port) {
             // 32 kept-alive connections, each served once.
             std::vector<std::unique_ptr<RawClient>> held;
             for (int i = 0; i < 32; ++i) {
                 held.push_back(std::make_unique<RawClient>(from, port));
                 held.back()->send(head("GET /api/v1/channels", port, {}));
                 if (held.back()->status(5000) != 200)
                     return QStringLiteral("connection %1 not served").arg(i);
             }
             RawClient over(from, port);
             const int status = over.status(5000);
             // The held ones are still served.
             held.back()->received.clear();
             held.back()->send(head("GET /api/v1/channels", port, {}));
             return QString::number(status) + ' ' + QString::number(held.back()->status(5000));
         },
         "503 200", 8},
        {"pipelined requests never read",
         [](RemoteRig &, const QString &from, quint16 port) {
             RawClient c(from, port);
             c.socket.setReadBufferSize(1); // reads nothing of the answers
             const bool allSent = c.sendRepeated(head("GET /api/v1/channels/03", port, {}).repeated(100), 64 * 1024 * 1024);
             return QString(allSent ? QStringLiteral("all sent") : QStringLiteral("held back"));
         },
         "held back", 8},
    };
    return list;
}

} // namespace

class TestRemoteHostile : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase() { _rig.reset(); }
    void attack_data();
    void attack();
    void tokenFiles_data();
    void tokenFiles();
    void logShowsNoToken();
    void namesOfTheServer();

private:
    std::unique_ptr<RemoteRig> _rig;
    std::unique_ptr<RemoteServer> _server; // control allowed, the time-outs short
};

void TestRemoteHostile::initTestCase()
{
    _rig = std::make_unique<RemoteRig>(QList<int>{3});
    _server = std::make_unique<RemoteServer>(_rig->session, RemoteServer::Options{QHostAddress::LocalHost, 0, kTestToken, true});
    HttpFront::Limits limits;
    limits.headTimeoutMs = 2000;
    limits.bodyTimeoutMs = 2000;
    limits.writeStallMs = 2000;
    _server->setLimits(limits);
    QString error;
    QVERIFY2(_server->start(&error), qPrintable(error));
}

void TestRemoteHostile::attack_data()
{
    QTest::addColumn<int>("row");
    for (int i = 0; i < attacks().size(); ++i)
        QTest::newRow(attacks().at(i).name) << i;
}

void TestRemoteHostile::attack()
{
    QFETCH(int, row);
    const Attack &a = attacks().at(row);
    RemoteRig &rig = *_rig;
    rig.rack.clearFrames();
    const QString from = QStringLiteral("127.0.0.%1").arg(10 + row);
    QString seen;
    qint64 growth = 0;
    {
        HeapWatch heap;
        seen = a.run(rig, from, _server->port());
        growth = heap.growthMB();
    }
    QCOMPARE(seen, QString::fromLatin1(a.expected));
    QVERIFY2(growth <= a.maxGrowthMB, qPrintable(QStringLiteral("the heap grew by %1 MB").arg(growth)));
    // Every connection of the attack is let go (a closed one must not count against its address).
    rig.http.clearConnectionCache();
    QTRY_COMPARE_WITH_TIMEOUT(_server->connectionCount(), 0, 15000);
    // Nothing reached a receiver, and the server answers an authorised client at once.
    for (const QString &frame : rig.rack.frames(QStringLiteral("#")))
        QFAIL(qPrintable(QStringLiteral("an attack wrote %1").arg(frame)));
    QCOMPARE(rig.request("GET", QStringLiteral("/api/v1/channels/03"), kTestToken, {}, _server.get()).status, 200);
}

void TestRemoteHostile::tokenFiles_data()
{
    QTest::addColumn<QByteArray>("token");
    QTest::addColumn<int>("mode"); // octal
    QTest::addColumn<QString>("refusal"); // "" = accepted
    const QByteArray strong = kTestToken;
    QTest::newRow("strong, 0600") << strong << 0600 << QString();
    QTest::newRow("strong, 0400") << strong << 0400 << QString();
    QTest::newRow("readable by the group") << strong << 0640 << QStringLiteral("by others than its owner: chmod 600");
    QTest::newRow("readable by all") << strong << 0644 << QStringLiteral("by others than its owner: chmod 600");
    QTest::newRow("writable by all") << strong << 0666 << QStringLiteral("by others than its owner: chmod 600");
    QTest::newRow("16 times one letter") << QByteArray(16, 'a') << 0600 << QStringLiteral("too easy to guess");
    QTest::newRow("64 times one letter") << QByteArray(64, 'a') << 0600 << QStringLiteral("too easy to guess");
    QTest::newRow("20 random characters") << QByteArray("k7Qe2mVx9LwT4rBn8sJd") << 0600 << QStringLiteral("too easy to guess");
    QTest::newRow("a word repeated") << QByteArray("password").repeated(8) << 0600 << QStringLiteral("too easy to guess");
    QTest::newRow("64 hex digits") << QByteArray("3f9a1c7e5b2d8046f1e3a9c7b5d20486e1f3a5c7b9d02468ace13579bdf02468") << 0600 << QString();
    QTest::newRow("with a space") << QByteArray("Y_INmDxjfyrFxtTx lFzffmP-O_GKjZTIA6gFaoQ_fHM") << 0600 << QStringLiteral("without spaces");
}

// A token file is refused when others may read it or its token is easy to guess, with a message
// that says how to make a good one; the window's own token files pass.
void TestRemoteHostile::tokenFiles()
{
    QFETCH(QByteArray, token);
    QFETCH(int, mode);
    QFETCH(QString, refusal);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("token"));
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(token + '\n');
    }
    QFile::Permissions permissions;
    const QFile::Permission bits[] = {QFile::ReadOwner, QFile::WriteOwner, QFile::ExeOwner, QFile::ReadGroup, QFile::WriteGroup,
                                      QFile::ExeGroup,  QFile::ReadOther, QFile::WriteOther, QFile::ExeOther};
    for (int i = 0; i < 9; ++i) {
        if (mode & (0400 >> i))
            permissions |= bits[i];
    }
    QVERIFY(QFile::setPermissions(path, permissions));
    QString error;
    const QByteArray read = RemoteAccess::readTokenFile(path, &error);
    if (refusal.isEmpty()) {
        QCOMPARE(read, token);
    } else {
        QVERIFY(read.isEmpty());
        QVERIFY2(error.contains(refusal), qPrintable(error));
        if (refusal == QLatin1String("too easy to guess"))
            QVERIFY2(error.contains(QLatin1String("/dev/urandom")), qPrintable(error));
    }

    // The window's new token files always pass.
    const QString made = dir.filePath(QStringLiteral("made"));
    QVERIFY(RemoteAccess::makeTokenFile(made, &error));
    QVERIFY2(!RemoteAccess::readTokenFile(made, &error).isEmpty(), qPrintable(error));
}

// With every logging category on, no line shows a token (right or wrong); a wrong one is logged
// with the client's address, a control write with the address, its fields and its result.
void TestRemoteHostile::logShowsNoToken()
{
    QTemporaryDir dir;
    const QString logPath = dir.filePath(QStringLiteral("log"));
    static QFile *qtLog = nullptr;
    QFile qtFile(logPath + QStringLiteral(".qt"));
    QVERIFY(qtFile.open(QIODevice::WriteOnly));
    qtLog = &qtFile;
    QLoggingCategory::setFilterRules(QStringLiteral("*=true"));
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &context, const QString &text) {
        qtLog->write((QByteArray(context.category ? context.category : "") + ' ' + text.toUtf8() + '\n'));
    });
    // The server's own lines (standard output and error) go to a file for the while.
    std::fflush(stdout);
    std::fflush(stderr);
    int wrongStatus = 0, writeStatus = 0, streamStatus = 0;
    bool snapshot = false;
    const int savedOut = dup(1);
    const int savedErr = dup(2);
    {
        QFile out(logPath);
        QVERIFY(out.open(QIODevice::WriteOnly));
        dup2(out.handle(), 1);
        dup2(out.handle(), 2);
        const quint16 port = _server->port();
        RawClient wrong(QStringLiteral("127.0.0.201"), port);
        wrong.send(head("GET /api/v1/channels", port, {"Authorization: Bearer " + kTestToken.chopped(1) + "Q"}, false));
        wrongStatus = wrong.status(5000);
        RawClient write(QStringLiteral("127.0.0.202"), port);
        write.send(head("POST /api/v1/channels/03", port, {"Content-Type: application/json", "Content-Length: 15"}) + "{\"squelch\":4}  ");
        writeStatus = write.status(15000);
        RawClient stream(QStringLiteral("127.0.0.203"), port);
        streamStatus = openStream(stream, port, false);
        stream.send(frame(0x1, "{\"token\":\"" + kTestToken + "\"}"));
        stream.readUntilClosed(1000);
        snapshot = stream.received.contains("snapshot");
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(savedOut, 1);
        dup2(savedErr, 2);
    }
    close(savedOut);
    close(savedErr);
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    qtLog = nullptr;
    qtFile.close();

    QCOMPARE(wrongStatus, 401);
    QCOMPARE(writeStatus, 200);
    QCOMPARE(streamStatus, 101);
    QVERIFY(snapshot);
    QFile out(logPath);
    QVERIFY(out.open(QIODevice::ReadOnly));
    QFile qt(qtFile.fileName());
    QVERIFY(qt.open(QIODevice::ReadOnly));
    const QByteArray log = out.readAll() + qt.readAll();
    QVERIFY(!log.contains(kTestToken.left(20)));
    QVERIFY(!log.contains(kTestToken.right(20)));
    // Written in every build, not only by the development build's logger.
    QVERIFY2(log.contains("remote: wrong token from 127.0.0.201 (GET /api/v1/channels)"), log.constData());
    QVERIFY2(log.contains("remote: control from 127.0.0.202 on 03: squelch=4 -> 200 taken {\"squelch\":true}"), log.constData());
}

// Without a token the server answers to the names of loopback and to the address it listens on
// (with the port; without it on port 80); another name is refused.
void TestRemoteHostile::namesOfTheServer()
{
    RemoteServer server(_rig->session, RemoteServer::Options{QHostAddress(QStringLiteral("127.0.0.2")), 0, {}, false});
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    const QByteArray port = QByteArray::number(server.port());
    const auto statusWithHost = [](quint16 port, const QByteArray &host) {
        QTcpSocket s;
        s.connectToHost(QHostAddress(QStringLiteral("127.0.0.2")), port);
        RawClient::waitFor([&s]() { return s.state() == QAbstractSocket::ConnectedState; }, 5000);
        s.write("GET /api/v1/channels HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
        QByteArray got;
        RawClient::waitFor([&]() { return (got += s.readAll()).contains("\r\n"); }, 5000);
        return got.mid(9, 3).toInt();
    };
    QCOMPARE(statusWithHost(server.port(), "127.0.0.2:" + port), 200);
    QCOMPARE(statusWithHost(server.port(), "localhost:" + port), 200);
    QCOMPARE(statusWithHost(server.port(), "127.0.0.1:" + port), 200);
    QCOMPARE(statusWithHost(server.port(), "127.0.0.2"), 403); // not on port 80
    QCOMPARE(statusWithHost(server.port(), "attacker.example:" + port), 403);
    QCOMPARE(statusWithHost(server.port(), "127.0.0.3:" + port), 403);

    RemoteServer on80(_rig->session, RemoteServer::Options{QHostAddress(QStringLiteral("127.0.0.2")), 80, {}, false});
    if (!on80.start(&error))
        QSKIP("port 80 cannot be bound here (not root)");
    QCOMPARE(statusWithHost(80, "127.0.0.2"), 200);
    QCOMPARE(statusWithHost(80, "localhost"), 200);
    QCOMPARE(statusWithHost(80, "attacker.example"), 403);
}

QTEST_GUILESS_MAIN(TestRemoteHostile)
#include "test_remote_hostile.moc"
