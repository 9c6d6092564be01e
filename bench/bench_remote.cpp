// The network server's cost and delay: a bus session on the 64-channel rack (ombrevo-sim in its
// own process, realistic reply timing), every channel read at the live pace as 64 live tiles
// would have it, and, in alternate phases, the server with N WebSocket stream clients in another
// process (this program again, with --clients).
//
//   bench_remote [--clients N (20)] [--seconds S (20)] [--rounds R (3)] [--sim PATH] [--smoke]
//   --smoke   one round of 2 s phases with 2 clients
//
// Each round runs S seconds without the server's clients and S seconds with them (paired, so a
// change of the machine's load hits both alike) and prints per phase: the CPU of the console's
// process (% of one core; the clients and the rack run elsewhere), the level readings per second
// the rack answered, and with the clients: the channel messages each client received per second
// and the delay of a reading, from the moment its change reached the server to the moment a
// client read the message carrying it (milliseconds on the machine's monotonic clock, which both
// processes share): median, 99th percentile and maximum over every client and message.
//
// Exits 1 when a phase is not a measurement (see bench_check.h): the scan did not find the 64
// channels, the rack answered no level reading, the clients did not connect, read no channel
// message of the phase, or were lost.

#include "bench_check.h"
#include "bench_rack64.h"
#include "bench_rack_process.h"
#include "providers/bus_session.h"
#include "providers/channel_lease.h"
#include "providers/torva_channel_notifier.h"
#include "remote/remote_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QProcess>
#include <QSocketNotifier>
#include <QWebSocket>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

using BenchCheck::expect;

namespace {

const QByteArray kToken = "jCkU--T41IvB4rue7--7Yc02TY0fUIh6nelfVk0YJOI"; // 256 random bits

qint64 monotonicMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer c;
        c.start();
        return c;
    }();
    return clock.msecsSinceReference() + clock.elapsed();
}

double ownCpuSeconds()
{
    return BenchRack::processCpuSeconds(QCoreApplication::applicationPid());
}

QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readLine()).section(QLatin1Char(' '), 0, 2) : QString();
}

// --- the clients' process ---------------------------------------------------------------------

// N stream clients; "ready" once each has its snapshot; on a line on standard input each prints
// "SEQ RECEIVED_MS" for every channel message it read, then "end", and the process quits.
int runClients(int count, quint16 port)
{
    struct Client {
        std::unique_ptr<QWebSocket> socket;
        bool snapshot = false;
        std::vector<std::pair<quint64, qint64>> received;
        qint64 bytes = 0;
    };
    std::vector<Client> clients(count);
    int ready = 0;
    int closed = 0;
    for (Client &c : clients) {
        c.socket = std::make_unique<QWebSocket>();
        c.received.reserve(1 << 16);
        QObject::connect(c.socket.get(), &QWebSocket::textMessageReceived, [&c, &ready, count](const QString &text) {
            const qint64 now = monotonicMs();
            c.bytes += text.size();
            if (!c.snapshot) {
                c.snapshot = true;
                if (++ready == count)
                    std::printf("ready\n"), std::fflush(stdout);
                return;
            }
            // "seq" is the message's second field; reading it needs no whole parse.
            const qsizetype at = text.indexOf(QLatin1String("\"seq\":"));
            if (at >= 0)
                c.received.emplace_back(quint64(QStringView(text).mid(at + 6, 20).split(QLatin1Char(',')).first().toULongLong()), now);
        });
        QObject::connect(c.socket.get(), &QWebSocket::disconnected, [&closed]() { ++closed; });
        QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/v1/stream").arg(port)));
        request.setRawHeader("Authorization", "Bearer " + kToken);
        c.socket->open(request);
    }
    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&]() {
        input.setEnabled(false);
        for (size_t i = 0; i < clients.size(); ++i) {
            for (const auto &[seq, at] : clients[i].received)
                std::printf("%zu %llu %lld\n", i, (unsigned long long)seq, (long long)at);
        }
        std::printf("closed %d\nend\n", closed);
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    return QCoreApplication::exec();
}

// --- the console's process --------------------------------------------------------------------

struct Phase {
    double cpuPercent = 0;
    double readingsPerSecond = 0;
    double messagesPerClientSecond = 0;
    std::vector<qint64> delays; // ms
    int clientsLost = 0;
};

double percentile(std::vector<qint64> v, double p)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return double(v[std::min(v.size() - 1, size_t(p * double(v.size())))]);
}

class Bench {
public:
    Bench(BenchRack::Process &rack, int clients, int seconds) : _rack(rack), _clients(clients), _seconds(seconds) {}

    int run(int rounds)
    {
        _session.addPort(_rack.url());
        QList<int> addresses;
        for (int a = 1; a <= 64; ++a)
            addresses << a;
        _session.setProbedAddresses(addresses);
        QCoro::waitFor(_session.startScan());
        if (!expect(_session.foundChannelCount() == 64, "the scan found %d channels, not 64", _session.foundChannelCount()))
            return 1;
        // The 64 tiles' holds: every channel read at the live pace.
        std::vector<ChannelLease> tiles;
        for (int a : addresses) {
            if (auto n = _session.getChannelProvider(a))
                n->initForScanList();
            tiles.push_back(_session.watch(a, WatchPurpose::monitorTile));
        }
        RemoteServer server(_session, RemoteServer::Options{QHostAddress::LocalHost, 0, kToken, false});
        QString error;
        if (!expect(server.start(&error), "the server did not start: %s", qPrintable(error)))
            return 1;
        QObject::connect(&server, &RemoteServer::channelStreamed, &server,
                         [this](quint64 seq, int, qint64 changedAtMs) {
                             _changedAt[seq] = changedAtMs;
                             _latestSeq = seq;
                         });
        // Every channel's first reads (name, squelch...) come before its level readings: the
        // phases start once the readings run at their pace (two seconds alike within 10 %).
        double previous = 0;
        for (int i = 0; i < 30; ++i) {
            const BenchRack::Process::Counts a = _rack.counts();
            BenchRack::wait(1000);
            const double perSecond = double(_rack.counts().levels - a.levels);
            if (perSecond > 100 && std::abs(perSecond - previous) < 0.1 * perSecond)
                break;
            previous = perSecond;
        }
        std::printf("load average %s; %d stream clients, %d s phases\n", qPrintable(loadAverage()), _clients, _seconds);
        std::printf("%5s %-8s %7s %11s %13s %9s %9s %9s %6s\n", "round", "phase", "cpu %", "readings/s", "msgs/client/s",
                    "delay p50", "p99", "max", "lost");
        std::vector<double> added;
        std::vector<qint64> allDelays;
        for (int round = 1; round <= rounds; ++round) {
            const Phase off = _measure(nullptr);
            _print(round, "no clients", off);
            const Phase on = _measure(&server);
            _print(round, "clients", on);
            for (const Phase *p : {&off, &on})
                expect(p->readingsPerSecond > 0, "round %d, %s: no level reading answered by the rack", round,
                       p == &off ? "no clients" : "clients");
            expect(!on.delays.empty() && on.messagesPerClientSecond > 0, "round %d: the clients read no channel message", round);
            expect(on.clientsLost == 0, "round %d: %d clients lost", round, on.clientsLost);
            added.push_back(on.cpuPercent - off.cpuPercent);
            allDelays.insert(allDelays.end(), on.delays.begin(), on.delays.end());
        }
        std::sort(added.begin(), added.end());
        std::printf("added CPU of the console (%% of one core), per round: ");
        for (double a : added)
            std::printf("%.1f ", a);
        std::printf("; median %.1f\n", added[added.size() / 2]);
        std::printf("delay over all rounds (%zu messages x clients): median %.0f ms, p99 %.0f ms, max %.0f ms\n",
                    allDelays.size(), percentile(allDelays, 0.5), percentile(allDelays, 0.99), percentile(allDelays, 1.0));
        std::printf("load average %s\n", qPrintable(loadAverage()));
        tiles.clear();
        QCoro::waitFor(_session.leave(true));
        return 0;
    }

private:
    // One phase of _seconds: without clients (server null), or with _clients of them connected.
    Phase _measure(RemoteServer *server)
    {
        Phase phase;
        QProcess clients;
        if (server) {
            clients.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            clients.start(QCoreApplication::applicationFilePath(),
                          {QStringLiteral("--clients"), QString::number(_clients), QStringLiteral("--port"),
                           QString::number(server->port())});
            if (!expect(BenchRack::waitUntil([&]() { return clients.canReadLine(); }, 15000)
                            && clients.readLine().trimmed() == "ready",
                        "the clients did not connect"))
                return phase;
            BenchRack::wait(1000);
        }
        _changedAt.clear();
        const quint64 firstSeq = _latestSeq + 1;
        const BenchRack::Process::Counts before = _rack.counts();
        const double cpuBefore = ownCpuSeconds();
        QElapsedTimer clock;
        clock.start();
        BenchRack::wait(_seconds * 1000);
        const double elapsed = double(clock.nsecsElapsed()) / 1e9;
        phase.cpuPercent = 100.0 * (ownCpuSeconds() - cpuBefore) / elapsed;
        const BenchRack::Process::Counts after = _rack.counts();
        phase.readingsPerSecond = double(after.levels - before.levels) / elapsed;
        if (!server)
            return phase;
        const quint64 lastSeq = _latestSeq;
        clients.write("stop\n");
        QByteArray out;
        BenchRack::waitUntil([&]() {
            out += clients.readAll();
            return out.endsWith("end\n");
        }, 30000);
        qint64 messages = 0;
        for (const QByteArray &line : out.split('\n')) {
            if (line.startsWith("closed "))
                phase.clientsLost = line.mid(7).toInt();
            unsigned client = 0;
            unsigned long long seq = 0;
            long long at = 0;
            if (std::sscanf(line.constData(), "%u %llu %lld", &client, &seq, &at) != 3 || seq < firstSeq || seq > lastSeq)
                continue;
            const auto it = _changedAt.find(seq);
            if (it == _changedAt.end())
                continue;
            ++messages;
            phase.delays.push_back(at - it->second);
        }
        phase.messagesPerClientSecond = double(messages) / _clients / elapsed;
        clients.closeWriteChannel();
        if (!clients.waitForFinished(5000))
            clients.kill();
        BenchRack::wait(1000); // the server notices the clients gone
        return phase;
    }

    void _print(int round, const char *name, const Phase &p)
    {
        std::printf("%5d %-8s %7.1f %11.1f %13.1f %9.0f %9.0f %9.0f %6d\n", round, name, p.cpuPercent, p.readingsPerSecond,
                    p.messagesPerClientSecond, percentile(p.delays, 0.5), percentile(p.delays, 0.99),
                    percentile(p.delays, 1.0), p.clientsLost);
        std::fflush(stdout);
    }

    BenchRack::Process &_rack;
    BusSession _session;
    int _clients;
    int _seconds;
    std::map<quint64, qint64> _changedAt; // seq -> when its oldest change reached the server
    quint64 _latestSeq = 0;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    int clients = 20;
    int seconds = 20;
    int rounds = 3;
    int port = 0;
    QString simPath = BenchRack::defaultSimPath();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--clients"))
            clients = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--seconds"))
            seconds = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--rounds"))
            rounds = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--port"))
            port = args[++i].toInt();
        else if (args[i] == QLatin1String("--sim"))
            simPath = args[++i];
    }
    if (args.contains(QStringLiteral("--smoke")))
        clients = 2, seconds = 2, rounds = 1;
    if (port > 0)
        return runClients(clients, quint16(port));
    if (args.contains(QStringLiteral("--print-rack"))) {
        std::printf("%s\n", BenchRack::rack64Json().constData());
        return 0;
    }

    BenchRack::Process rack;
    if (!rack.start(simPath, BenchRack::rack64Json()))
        return 1;
    Bench bench(rack, clients, seconds);
    int code = 1;
    QTimer::singleShot(0, &app, [&]() {
        code = bench.run(rounds);
        QCoreApplication::quit();
    });
    app.exec();
    return std::max(code, BenchCheck::exitCode());
}
