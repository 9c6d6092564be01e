// Level readings per second with 1, 10 and 64 channels monitored at once, against the simulated
// rack at realistic reply timing over a loopback TCP port, compared with the wire-time ceiling of
// the bus (115200 baud, 10 bits a byte, a 5-byte level command and a 12-byte reply).
//
//   bench_monitor [--seconds S] [--counts 1,10,64] [--smoke]
//
// Each round builds a rack of that many qir8 channels, and a bus session that scans it and holds
// a rack tile's lease (BusSession::watch) on every channel found, as the window's tiles do; once
// every lease's set-up has run it lets the readings settle for a second and then counts, for S
// seconds (5), the level commands the rack received and the replies it sent. CPU time covers the
// whole process (console and simulated rack together). --smoke: one second per round.
//
// Exits 1 when a round is not a measurement (see bench_check.h): the scan did not find every
// channel, a lease's set-up failed, no level command arrived, or a channel was never read.

#include "bench_check.h"

#include "providers/bus_session.h"
#include "providers/channel_lease.h"
#include "sim_bus.h"
#include "sim_tcp_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTimer>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using BenchCheck::expect;

namespace {

constexpr double kBaud = 115200.0;
constexpr double kBitsPerByte = 10.0;
constexpr double kExchangeBytes = 5 + 12;

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// count qir8 channels, four to a receiver, each with its transmitter on its own preset: two groups
// of 32 (the console reads no channel number above 60).
QByteArray rackJson(int count)
{
    QJsonArray receivers;
    for (int first = 1; first <= count; first += 4) {
        QJsonArray channels;
        for (int a = first; a < first + 4 && a <= count; ++a) {
            channels.append(QJsonObject{{"address", a}, {"group", 1 + (a - 1) / 32}, {"channel", 1 + (a - 1) % 32},
                                        {"transmitter", QJsonObject{{"rfA", 30 + a % 15}, {"rfB", 28 + a % 13}}}});
        }
        receivers.append(QJsonObject{{"name", QStringLiteral("RX-%1").arg(first)}, {"model", "qir8"}, {"modelText", "8D4"},
                                     {"firmware", "2.05"}, {"range", QJsonArray{470.0, 608.0}},
                                     {"plan", QJsonArray{QJsonObject{{"first", 470.25}, {"spacing", 2.0}, {"count", 32}},
                                                         QJsonObject{{"first", 471.25}, {"spacing", 2.0}, {"count", 32}}}},
                                     {"needsRemote", false}, {"channels", channels}});
    }
    QJsonObject rack{{"name", "Bench"},
                     {"timing", QJsonObject{{"delayScale", 1}}},
                     {"environment", QJsonObject{{"noiseFloor", 3}, {"jitter", 0.8}}},
                     {"receivers", receivers}};
    return QJsonDocument(rack).toJson(QJsonDocument::Compact);
}

struct Result {
    int channels = 0;
    double readingsPerSecond = 0; // level commands received by the rack
    double repliesPerSecond = 0;  // replies the rack sent
    double cpuPercent = 0;
    double perChannel = 0;
    int channelsRead = 0; // channels with at least one level command in the counted seconds
};

// Level commands ("%AAN\r") among frames, and the addresses they went to.
int levelCommands(const QList<QByteArray> &frames, QSet<QByteArray> *addresses)
{
    int n = 0;
    for (const QByteArray &f : frames) {
        if (f.size() == 5 && f.at(0) == '%' && f.at(3) == 'N') {
            ++n;
            addresses->insert(f.mid(1, 2));
        }
    }
    return n;
}

QCoro::Task<Result> runRound(int count, int seconds)
{
    Result r;
    r.channels = count;
    auto rack = OmbrevoSim::RackDescription::fromJson(rackJson(count));
    if (!expect(bool(rack), "the rack of %d channels is not valid", count))
        co_return r;
    auto bus = std::make_unique<OmbrevoSim::SimBus>(*rack);
    auto server = std::make_unique<OmbrevoSim::SimTcpServer>(bus.get());
    if (!expect(server->listen(), "the simulated rack does not listen"))
        co_return r;

    BusSession session;
    session.addPort(server->url());
    QList<int> addresses;
    for (int a = 1; a <= count; ++a)
        addresses << a;
    session.setProbedAddresses(addresses);
    co_await session.startScan();
    if (!expect(session.foundChannelCount() == count, "the scan found %d of %d channels", session.foundChannelCount(), count)) {
        QStringList missing;
        for (int a : addresses)
            if (!session.foundAddressList().contains(a))
                missing << QString::number(a);
        std::fprintf(stderr, "  not found: %s\n", qPrintable(missing.join(QLatin1Char(' '))));
    }

    // A rack tile's hold on every channel: its level readings at the live pace.
    std::vector<ChannelLease> leases;
    for (int a : addresses)
        leases.push_back(session.watch(a, WatchPurpose::tile));
    int ready = 0;
    for (const ChannelLease &lease : leases)
        ready += (co_await lease.ready()) ? 1 : 0;
    expect(ready == count, "%d of %d leases ran their set-up", ready, count);
    co_await QCoro::sleepFor(std::chrono::seconds(1));

    bus->clearReceivedFrames();
    const int repliesBefore = bus->repliesSent();
    const double cpuBefore = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    co_await QCoro::sleepFor(std::chrono::seconds(seconds));
    const double elapsed = clock.elapsed() / 1000.0;
    const double cpu = cpuSeconds() - cpuBefore;
    QSet<QByteArray> read;
    const int commands = levelCommands(bus->receivedFrames(), &read);
    const int replies = bus->repliesSent() - repliesBefore;

    leases.clear();
    co_await session.leave(false);

    r.readingsPerSecond = commands / elapsed;
    r.repliesPerSecond = replies / elapsed;
    r.cpuPercent = 100.0 * cpu / elapsed;
    r.perChannel = r.readingsPerSecond / count;
    r.channelsRead = int(read.size());
    expect(commands > 0 && replies > 0, "%d channels: %d level commands, %d replies in %.1f s", count, commands, replies, elapsed);
    expect(r.channelsRead == count, "%d channels monitored, %d of them read", count, r.channelsRead);
    co_return r;
}

QCoro::Task<void> runAll(QList<int> counts, int seconds)
{
    const double ceiling = kBaud / kBitsPerByte / kExchangeBytes;
    // The simulated rack also spends its processing time (1 ms) on every command.
    const double rackFloor = 1000.0 / (kExchangeBytes * kBitsPerByte * 1000.0 / kBaud + 1.0);
    std::printf("wire-time ceiling: %.0f level exchanges/s (115200 baud, 17 bytes each)\n", ceiling);
    std::printf("with the rack's 1 ms processing per command: %.0f exchanges/s\n", rackFloor);
    std::printf("%8s %14s %14s %12s %10s %10s %6s\n", "channels", "commands/s", "replies/s", "per channel", "x ceiling",
                "cpu %", "read");
    for (int count : counts) {
        const Result r = co_await runRound(count, seconds);
        std::printf("%8d %14.1f %14.1f %12.2f %10.3f %10.1f %6d\n", r.channels, r.readingsPerSecond, r.repliesPerSecond,
                    r.perChannel, r.readingsPerSecond / ceiling, r.cpuPercent, r.channelsRead);
        std::fflush(stdout);
    }
    QCoreApplication::quit();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int seconds = 5;
    QList<int> counts{1, 10, 64};
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--seconds" && i + 1 < args.size())
            seconds = std::max(1, args[++i].toInt());
        else if (args[i] == "--counts" && i + 1 < args.size()) {
            counts.clear();
            for (const QString &c : args[++i].split(','))
                counts << std::clamp(c.toInt(), 1, 64);
        } else if (args[i] == "--smoke")
            seconds = 1;
    }
    QTimer::singleShot(0, &app, [&] { runAll(counts, seconds); });
    app.exec();
    return BenchCheck::exitCode();
}
