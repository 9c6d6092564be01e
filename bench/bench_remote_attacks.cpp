// The network server under hostile clients: a bus session on the 64-channel rack (ombrevo-sim in
// its own process, every channel read at the live pace as 64 live tiles would have it) serving
// with a token and control allowed; one attack after the other, each from another process (this
// program again, with --attack), while a third process (--probe) sends an authorised GET every
// 50 ms on a new connection from 127.0.0.1.
//
//   bench_remote_attacks [--seconds S (15)] [--only NAME] [--sim PATH]
//
// Per attack: the console's resident memory before it and its highest growth during it (sampled
// every 20 ms), the probe's GET delays (median, 99th percentile, maximum, failures), and what the
// attacker saw: connections, bytes sent, the answers by status, the connections the server
// closed, and the longest a connection waited for its first answer or its close.

#include "bench_rack64.h"
#include "bench_rack_process.h"
#include "providers/bus_session.h"
#include "providers/channel_lease.h"
#include "providers/torva_channel_notifier.h"
#include "remote/remote_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QSocketNotifier>
#include <QTcpSocket>

#include <qcoro/qcorotask.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

const QByteArray kToken = "jCkU--T41IvB4rue7--7Yc02TY0fUIh6nelfVk0YJOI"; // 256 random bits

double residentMB(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

QByteArray requestHead(const QByteArray &line, quint16 port, const QList<QByteArray> &headers, bool token = true)
{
    QByteArray out = line + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
    if (token)
        out += "Authorization: Bearer " + kToken + "\r\n";
    for (const QByteArray &h : headers)
        out += h + "\r\n";
    return out + "\r\n";
}

QByteArray wsFrame(quint8 opcode, qint64 length, bool fin = true)
{
    QByteArray out;
    out += char((fin ? 0x80 : 0) | opcode);
    if (length < 126) {
        out += char(0x80 | length);
    } else if (length < 65536) {
        out += char(0x80 | 126);
        out += char(length >> 8);
        out += char(length & 0xff);
    } else {
        out += char(0x80 | 127);
        for (int i = 7; i >= 0; --i)
            out += char((quint64(length) >> (8 * i)) & 0xff);
    }
    return out + QByteArray(4, '\0');
}

QByteArray wsUpgrade(quint16 port, bool token)
{
    return requestHead("GET /api/v1/stream", port,
                       {"Upgrade: websocket", "Connection: Upgrade", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==", "Sec-WebSocket-Version: 13"},
                       token);
}

// One answer at the start of buf, taken off it: its status, or 0 while it is not whole.
int takeAnswer(QByteArray &buf)
{
    const qsizetype end = buf.indexOf("\r\n\r\n");
    if (!buf.startsWith("HTTP/1.1 ") || end < 0)
        return 0;
    const int status = buf.mid(9, 3).toInt();
    qint64 length = 0;
    const qsizetype at = buf.indexOf("Content-Length: ");
    if (at >= 0 && at < end)
        length = buf.mid(at + 16, buf.indexOf("\r\n", at) - at - 16).toLongLong();
    if (buf.size() < end + 4 + length)
        return 0;
    buf.remove(0, end + 4 + length);
    return status;
}

// --- the attacker's process -----------------------------------------------------------------

struct Lane;

struct AttackSpec {
    int lanes = 1;
    int addresses = 1; // lanes spread over 127.0.0.11, .12...
    // Starts a connection's talk; then called on every answer (the next request of a
    // connection that is kept, or nothing); pump: called while the socket takes more.
    std::function<void(Lane &)> start;
    std::function<void(Lane &, int status)> answered;
    std::function<void(Lane &)> pump;
    int tickMs = 0; // tick: called every tickMs (slow clients)
    std::function<void(Lane &)> tick;
    bool readNothing = false;
};

struct Stats {
    qint64 connections = 0;
    qint64 bytesSent = 0;
    QMap<int, qint64> statuses;
    qint64 closedByServer = 0;
    qint64 slowestFirstAnswerMs = 0;
};

struct Lane {
    std::unique_ptr<QTcpSocket> socket;
    QByteArray buf;
    QElapsedTimer since;
    bool firstAnswer = false;
    qint64 counter = 0; // free for the attack
    int index = 0;      // which lane: its address is 127.0.0.(11 + index % addresses)
    bool upgraded = false; // a WebSocket: frames go now
    quint16 port = 0;
    Stats *stats = nullptr;
    void write(const QByteArray &data)
    {
        stats->bytesSent += socket->write(data);
    }
};

int runAttack(const QString &name, quint16 port, int seconds)
{
    // Many connections: as many descriptors as the system lets this process have.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);

    const QByteArray block(64 * 1024, 'x');
    const auto pumpBlocks = [block](Lane &l) {
        while (l.socket->bytesToWrite() < 256 * 1024 && l.socket->state() == QAbstractSocket::ConnectedState)
            l.write(block);
    };
    AttackSpec a;
    if (name == QLatin1String("body-1gib")) {
        a.lanes = 8;
        a.addresses = 8;
        a.start = [port, pumpBlocks](Lane &l) {
            l.write(requestHead("POST /api/v1/channels/03", port, {"Content-Type: application/json", "Content-Length: 1073741824"}));
            pumpBlocks(l);
        };
        a.pump = pumpBlocks;
    } else if (name == QLatin1String("body-unannounced")) {
        a.lanes = 8;
        a.addresses = 8;
        a.start = [port, pumpBlocks](Lane &l) {
            l.write(requestHead("POST /api/v1/channels/03", port, {"Content-Type: application/json"}));
            pumpBlocks(l);
        };
        a.pump = pumpBlocks;
    } else if (name == QLatin1String("length-no-body")) {
        a.lanes = 8;
        a.addresses = 8;
        a.start = [port](Lane &l) {
            l.write(requestHead("POST /api/v1/channels/03", port, {"Content-Type: application/json", "Content-Length: 99999999999"}));
        };
    } else if (name == QLatin1String("slow-head") || name == QLatin1String("slow-body")) {
        const bool body = name == QLatin1String("slow-body");
        a.lanes = 120;
        a.addresses = 4;
        a.start = [port, body](Lane &l) {
            if (body)
                l.write(requestHead("POST /api/v1/channels/03", port, {"Content-Type: application/json", "Content-Length: 1000"}));
            else
                l.write("GET /api/v1/channels HTTP/1.1\r\n");
        };
        a.tickMs = 1000;
        a.tick = [body](Lane &l) { l.write(body ? QByteArray(" ") : QByteArray("X-Slow: 1\r\n")); };
    } else if (name == QLatin1String("head-200kb") || name == QLatin1String("headers-1000")) {
        QList<QByteArray> headers;
        if (name == QLatin1String("head-200kb"))
            headers << "X-Pad: " + QByteArray(200 * 1024, 'p');
        else
            for (int i = 0; i < 1000; ++i)
                headers << "X-H" + QByteArray::number(i) + ": 1";
        a.lanes = 8;
        a.addresses = 8;
        const QByteArray request = requestHead("GET /api/v1/channels", port, headers);
        a.start = [request](Lane &l) { l.write(request); };
    } else if (name == QLatin1String("connections-2000")) {
        a.lanes = 2000;
        a.addresses = 6;
        a.start = [](Lane &) {};
    } else if (name == QLatin1String("pipelined-1m")) {
        a.lanes = 1;
        a.readNothing = true;
        const QByteArray requests = requestHead("GET /api/v1/channels/03", port, {}).repeated(1000);
        a.start = [requests](Lane &l) {
            while (l.socket->bytesToWrite() < 256 * 1024 && l.counter < 1000) {
                l.write(requests);
                ++l.counter;
            }
        };
        a.pump = a.start;
    } else if (name == QLatin1String("ws-frames-before-login") || name == QLatin1String("ws-pings-before-login")
               || name == QLatin1String("ws-400mb-frame-after-login")) {
        const bool pings = name == QLatin1String("ws-pings-before-login");
        const bool after = name == QLatin1String("ws-400mb-frame-after-login");
        a.lanes = after ? 1 : 4;
        a.addresses = after ? 1 : 4;
        QByteArray pingBlock;
        for (int i = 0; i < 500; ++i)
            pingBlock += wsFrame(0x9, 125) + QByteArray(125, 'p');
        const QByteArray frames = pings ? pingBlock : wsFrame(0x2, 1024 * 1024) + QByteArray(1024 * 1024, 'f');
        a.start = [port, after](Lane &l) { l.write(wsUpgrade(port, after)); };
        a.answered = [frames, after, block](Lane &l, int status) {
            if (status != 101)
                return;
            l.upgraded = true;
            if (after)
                l.write(wsFrame(0x2, 400ll * 1024 * 1024));
            while (l.socket->bytesToWrite() < 256 * 1024)
                l.write(after ? block : frames);
        };
        a.pump = [frames, after, block](Lane &l) {
            while (l.upgraded && l.socket->bytesToWrite() < 256 * 1024 && l.socket->state() == QAbstractSocket::ConnectedState)
                l.write(after ? block : frames);
        };
    } else if (name == QLatin1String("wrong-tokens")) {
        a.lanes = 4;
        a.addresses = 1;
        a.start = [port](Lane &l) {
            l.write(requestHead("GET /api/v1/channels", port, {"Authorization: Bearer " + kToken.chopped(6) + QByteArray::number(100000 + l.counter++)}, false));
        };
        a.answered = [start = a.start](Lane &l, int) { start(l); };
    } else if (name == QLatin1String("wrong-tokens-stream")) {
        a.lanes = 4;
        a.addresses = 1;
        a.start = [port](Lane &l) { l.write(wsUpgrade(port, false)); };
        a.answered = [](Lane &l, int status) {
            if (status != 101)
                return;
            const QByteArray message = "{\"token\":\"" + kToken.chopped(6) + QByteArray::number(100000 + l.counter++) + "\"}";
            l.write(wsFrame(0x1, message.size()) + message);
        };
    } else if (name == QLatin1String("ambiguous-requests")) {
        // Keys twice, text/plain, two lengths, a length beside chunked: each refused, in turn.
        a.lanes = 4;
        a.addresses = 4;
        a.start = [port](Lane &l) {
            const QByteArray twice = "{\"mute\":\"x\",\"mute\":true}";
            const QByteArray one = "{\"mute\":true}";
            switch (l.counter++ % 4) {
            case 0:
                l.write(requestHead("POST /api/v1/channels/03", port, {"Content-Type: application/json", "Content-Length: " + QByteArray::number(twice.size())}) + twice);
                break;
            case 1:
                l.write(requestHead("POST /api/v1/channels/03", port, {"Content-Type: text/plain", "Content-Length: 13"}) + one);
                break;
            case 2:
                l.write(requestHead("POST /api/v1/channels/03", port, {"Content-Type: application/json", "Content-Length: 13", "Content-Length: 12"}) + one);
                break;
            default:
                l.write(requestHead("POST /api/v1/channels/03", port, {"Content-Type: application/json", "Content-Length: 13", "Transfer-Encoding: chunked"}) + one);
                break;
            }
        };
        a.answered = [start = a.start](Lane &l, int) { start(l); };
    } else {
        std::fprintf(stderr, "no attack %s\n", qPrintable(name));
        return 2;
    }

    Stats stats;
    std::vector<std::unique_ptr<Lane>> lanes;
    QElapsedTimer clock;
    clock.start();
    std::function<void(Lane &)> connectLane;
    connectLane = [&](Lane &l) {
        if (clock.elapsed() > seconds * 1000)
            return;
        l.socket = std::make_unique<QTcpSocket>();
        l.buf.clear();
        l.firstAnswer = false;
        l.upgraded = false;
        if (a.readNothing)
            l.socket->setReadBufferSize(1);
        QTcpSocket *s = l.socket.get();
        s->bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(11 + l.index % a.addresses)), 0);
        ++stats.connections;
        l.since.start();
        QObject::connect(s, &QTcpSocket::connected, s, [&l, &a]() { a.start(l); });
        QObject::connect(s, &QTcpSocket::bytesWritten, s, [&l, &a]() {
            if (a.pump)
                a.pump(l);
        });
        QObject::connect(s, &QTcpSocket::readyRead, s, [&l, &a, &stats]() {
            if (a.readNothing)
                return;
            l.buf += l.socket->readAll();
            if (l.buf.size() > 1024 * 1024)
                l.buf.clear(); // frames of a stream: not looked at
            while (const int status = takeAnswer(l.buf)) {
                ++stats.statuses[status];
                if (!l.firstAnswer) {
                    l.firstAnswer = true;
                    stats.slowestFirstAnswerMs = std::max(stats.slowestFirstAnswerMs, l.since.elapsed());
                }
                if (a.answered)
                    a.answered(l, status);
                if (status == 101) {
                    l.buf.clear();
                    break;
                }
            }
        });
        QObject::connect(s, &QTcpSocket::disconnected, s, [s, &l, &stats, &connectLane]() {
            if (l.socket.get() != s)
                return;
            ++stats.closedByServer;
            if (!l.firstAnswer)
                stats.slowestFirstAnswerMs = std::max(stats.slowestFirstAnswerMs, l.since.elapsed());
            l.socket.release()->deleteLater();
            QTimer::singleShot(0, [&l, &connectLane]() { connectLane(l); });
        });
        QObject::connect(s, &QTcpSocket::errorOccurred, s, [s, &l, &connectLane](QAbstractSocket::SocketError) {
            if (l.socket.get() == s && s->state() == QAbstractSocket::UnconnectedState) {
                l.socket.release()->deleteLater();
                QTimer::singleShot(10, [&l, &connectLane]() { connectLane(l); });
            }
        });
        s->connectToHost(QHostAddress::LocalHost, port);
    };
    for (int i = 0; i < a.lanes; ++i) {
        lanes.push_back(std::make_unique<Lane>());
        lanes.back()->stats = &stats;
        lanes.back()->port = port;
        lanes.back()->index = i;
    }
    for (auto &l : lanes)
        connectLane(*l);
    QTimer ticker;
    if (a.tick) {
        QObject::connect(&ticker, &QTimer::timeout, [&]() {
            for (auto &l : lanes) {
                if (l->socket && l->socket->state() == QAbstractSocket::ConnectedState)
                    a.tick(*l);
            }
        });
        ticker.start(a.tickMs);
    }
    QTimer::singleShot(seconds * 1000, [&]() {
        QStringList answers;
        for (auto it = stats.statuses.cbegin(); it != stats.statuses.cend(); ++it)
            answers << QStringLiteral("%1x%2").arg(it.key()).arg(it.value());
        std::printf("connections %lld, sent %.0f MB, answers %s, closed by the server %lld, slowest first answer or close %lld ms\n",
                    (long long)stats.connections, double(stats.bytesSent) / 1e6,
                    answers.isEmpty() ? "none" : qPrintable(answers.join(QLatin1Char(' '))), (long long)stats.closedByServer,
                    (long long)stats.slowestFirstAnswerMs);
        std::fflush(stdout);
        for (auto &l : lanes) {
            if (l->socket) {
                l->socket->disconnect();
                l->socket->abort();
            }
        }
        QCoreApplication::quit();
    });
    return QCoreApplication::exec();
}

// --- the probe's process: an authorised GET every 50 ms, each on a new connection -------------

int runProbe(quint16 port)
{
    std::vector<qint64> delays;
    int failures = 0;
    std::unique_ptr<QTcpSocket> socket;
    QElapsedTimer sent;
    QByteArray buf;
    QTimer next;
    next.setSingleShot(true);
    QTimer giveUp;
    giveUp.setSingleShot(true);
    const auto finish = [&](bool ok) {
        giveUp.stop();
        if (ok)
            delays.push_back(sent.elapsed());
        else
            ++failures;
        if (socket) {
            socket->disconnect();
            socket.release()->deleteLater();
        }
        next.start(50);
    };
    QObject::connect(&giveUp, &QTimer::timeout, [&]() { finish(false); });
    QObject::connect(&next, &QTimer::timeout, [&]() {
        socket = std::make_unique<QTcpSocket>();
        buf.clear();
        sent.start();
        giveUp.start(5000);
        QTcpSocket *s = socket.get();
        QObject::connect(s, &QTcpSocket::connected, s, [s, port]() { s->write(requestHead("GET /api/v1/channels/03", port, {"Connection: close"})); });
        QObject::connect(s, &QTcpSocket::readyRead, s, [&, s]() {
            buf += s->readAll();
            if (const int status = takeAnswer(buf))
                finish(status == 200);
        });
        QObject::connect(s, &QTcpSocket::errorOccurred, s, [&](QAbstractSocket::SocketError) {
            if (socket && buf.isEmpty())
                finish(false);
        });
        s->connectToHost(QHostAddress::LocalHost, port);
    });
    next.start(0);
    std::printf("ready\n");
    std::fflush(stdout);
    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&]() {
        input.setEnabled(false);
        std::sort(delays.begin(), delays.end());
        const auto at = [&](double p) { return delays.empty() ? -1 : delays[std::min(delays.size() - 1, size_t(p * double(delays.size())))]; };
        std::printf("%zu %lld %lld %lld %d\n", delays.size(), (long long)at(0.5), (long long)at(0.99), (long long)at(1.0), failures);
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    return QCoreApplication::exec();
}

// --- the console's process --------------------------------------------------------------------

const QStringList kAttacks = {"body-1gib",       "body-unannounced", "length-no-body",   "slow-head",
                              "slow-body",       "head-200kb",       "headers-1000",     "connections-2000",
                              "pipelined-1m",    "ws-frames-before-login", "ws-pings-before-login", "ws-400mb-frame-after-login",
                              "wrong-tokens",    "wrong-tokens-stream",    "ambiguous-requests"};

int runConsole(BenchRack::Process &rack, int seconds, const QString &only)
{
    BusSession session;
    session.addPort(rack.url());
    QList<int> addresses;
    for (int a = 1; a <= 64; ++a)
        addresses << a;
    session.setProbedAddresses(addresses);
    QCoro::waitFor(session.startScan());
    if (session.foundChannelCount() != 64) {
        std::fprintf(stderr, "the scan found %d channels, not 64\n", session.foundChannelCount());
        return 1;
    }
    std::vector<ChannelLease> tiles;
    for (int a : addresses) {
        if (auto n = session.getChannelProvider(a))
            n->initForScanList();
        tiles.push_back(session.watch(a, WatchPurpose::monitorTile));
    }
    RemoteServer server(session, RemoteServer::Options{QHostAddress::LocalHost, 0, kToken, true});
    QString error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "the server did not start: %s\n", qPrintable(error));
        return 1;
    }
    BenchRack::wait(3000);
    const qint64 self = QCoreApplication::applicationPid();
    std::printf("%d s per attack; an authorised GET every 50 ms on a new connection meanwhile\n", seconds);
    std::printf("%-27s %8s %8s %6s %6s %6s %5s  %s\n", "attack", "rss MB", "growth", "p50", "p99", "max", "fail", "the attacker saw");
    double worstGrowth = 0;
    qint64 worstP99 = 0;
    for (const QString &name : kAttacks) {
        if (!only.isEmpty() && name != only)
            continue;
        const double before = residentMB(self);
        double peak = before;
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout, [&]() { peak = std::max(peak, residentMB(self)); });
        sampler.start(20);
        QProcess probe;
        probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        probe.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--probe"), QString::number(server.port())});
        BenchRack::waitUntil([&]() { return probe.canReadLine(); }, 10000);
        probe.readLine();
        BenchRack::wait(500);
        QProcess attacker;
        attacker.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        attacker.start(QCoreApplication::applicationFilePath(),
                       {QStringLiteral("--attack"), name, QStringLiteral("--port"), QString::number(server.port()), QStringLiteral("--seconds"),
                        QString::number(seconds)});
        BenchRack::waitUntil([&]() { return attacker.state() == QProcess::NotRunning; }, (seconds + 30) * 1000);
        const QByteArray saw = attacker.readAllStandardOutput().trimmed();
        probe.write("stop\n");
        QByteArray probeOut;
        BenchRack::waitUntil([&]() {
            probeOut += probe.readAll();
            return probeOut.count('\n') >= 1;
        }, 10000);
        probe.waitForFinished(5000);
        sampler.stop();
        long count = 0;
        long long p50 = -1, p99 = -1, max = -1;
        int fails = -1;
        std::sscanf(probeOut.constData(), "%ld %lld %lld %lld %d", &count, &p50, &p99, &max, &fails);
        std::printf("%-27s %8.0f %8.1f %6lld %6lld %6lld %5d  %s\n", qPrintable(name), before, peak - before, p50, p99, max, fails,
                    saw.constData());
        std::fflush(stdout);
        worstGrowth = std::max(worstGrowth, peak - before);
        worstP99 = std::max(worstP99, p99);
        BenchRack::wait(2500); // the server lets go of what the attack left
    }
    std::printf("largest growth %.1f MB; highest GET p99 %lld ms\n", worstGrowth, (long long)worstP99);
    tiles.clear();
    QCoro::waitFor(session.leave(true));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    int seconds = 15;
    int port = 0;
    QString attack;
    QString only;
    bool probe = false;
    QString simPath = BenchRack::defaultSimPath();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--smoke")) {
            // The same attacks, each for two seconds: whether the figures are measurements.
            seconds = 2;
        } else if (args[i] == QLatin1String("--probe") && i + 1 < args.size()) {
            probe = true;
            port = args[++i].toInt();
        } else if (i + 1 < args.size()) {
            if (args[i] == QLatin1String("--seconds"))
                seconds = std::max(1, args[++i].toInt());
            else if (args[i] == QLatin1String("--port"))
                port = args[++i].toInt();
            else if (args[i] == QLatin1String("--attack"))
                attack = args[++i];
            else if (args[i] == QLatin1String("--only"))
                only = args[++i];
            else if (args[i] == QLatin1String("--sim"))
                simPath = args[++i];
        }
    }
    if (probe)
        return runProbe(quint16(port));
    if (!attack.isEmpty())
        return runAttack(attack, quint16(port), seconds);

    BenchRack::Process rack;
    if (!rack.start(simPath, BenchRack::rack64Json()))
        return 1;
    int code = 1;
    QTimer::singleShot(0, &app, [&]() {
        code = runConsole(rack, seconds, only);
        QCoreApplication::quit();
    });
    app.exec();
    return code;
}
