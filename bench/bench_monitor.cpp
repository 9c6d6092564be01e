// Level readings per second with 1, 10 and 64 channels monitored at once, against the simulated
// rack at realistic reply timing over a loopback TCP port, compared with the wire-time ceiling of
// the bus (115200 baud, 10 bits a byte, a 5-byte level command and a 12-byte reply).
//
//   bench_monitor [--seconds S] [--counts 1,10,64]
//
// Each round builds a rack of that many qir8 channels, completes every channel, starts every
// channel's monitoring loop as a rack tile would, lets the loops settle for a second and then
// counts, for S seconds, the level commands the rack received and the level readings that reached
// the channel states. CPU time covers the whole process (console and simulated rack together).

#include "providers/torva_channel_notifier.h"
#include "sim_bus.h"
#include "sim_tcp_server.h"
#include "torva_connect/torva_channel.h"
#include "torva_connect/torva_connect_serial.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include <sys/resource.h>

#include <cstdio>
#include <memory>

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

// count qir8 channels, four to a receiver, each with its transmitter on its own preset.
QByteArray rackJson(int count)
{
    QJsonArray receivers;
    for (int first = 1; first <= count; first += 4) {
        QJsonArray channels;
        for (int a = first; a < first + 4 && a <= count; ++a) {
            channels.append(QJsonObject{{"address", a}, {"group", 1}, {"channel", a},
                                        {"transmitter", QJsonObject{{"rfA", 30 + a % 15}, {"rfB", 28 + a % 13}}}});
        }
        receivers.append(QJsonObject{{"name", QStringLiteral("RX-%1").arg(first)}, {"model", "qir8"}, {"modelText", "8D4"},
                                     {"firmware", "2.05"}, {"range", QJsonArray{470.0, 608.0}},
                                     {"plan", QJsonArray{QJsonObject{{"first", 470.25}, {"spacing", 2.0}, {"count", 64}}}},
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
    double readingsPerSecond = 0;  // level commands received by the rack
    double answeredPerSecond = 0;  // readings that reached the channel states
    double cpuPercent = 0;
    double perChannel = 0;
};

QCoro::Task<bool> completeChannel(std::shared_ptr<TorvaChannel> ch)
{
    const bool model = co_await ch->readModel();
    co_await ch->readFirmwareVersion();
    co_return model;
}

QCoro::Task<Result> runRound(int count, int seconds)
{
    Result r;
    r.channels = count;
    auto rack = OmbrevoSim::RackDescription::fromJson(rackJson(count));
    if (!rack) {
        std::fprintf(stderr, "bad rack\n");
        co_return r;
    }
    auto bus = std::make_unique<OmbrevoSim::SimBus>(*rack);
    auto server = std::make_unique<OmbrevoSim::SimTcpServer>(bus.get());
    if (!server->listen()) {
        std::fprintf(stderr, "cannot listen\n");
        co_return r;
    }
    auto link = std::make_shared<TorvaConnectSerial>();
    if (!co_await link->open(server->url(), [](const QString &) {})) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(server->url()));
        co_return r;
    }
    while (!server->hasClient())
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));

    QList<std::shared_ptr<TorvaChannel>> channels;
    QList<std::shared_ptr<TorvaChannelNotifier>> states;
    for (int a = 1; a <= count; ++a) {
        auto ch = TorvaChannel::create(QStringLiteral("%1").arg(a, 2, 10, QLatin1Char('0')), link);
        if (!co_await completeChannel(ch))
            std::fprintf(stderr, "channel %d did not answer\n", a);
        channels << ch;
        states << TorvaChannelNotifier::create(ch);
    }

    // Readings that reached a state: counted from the channel objects' level replies, which the
    // states copy at once.
    for (auto &s : states)
        co_await s->startMonitoring(WatchPurpose::tile);
    co_await QCoro::sleepFor(std::chrono::seconds(1));

    auto levelCommands = [&bus] {
        int n = 0;
        for (const QByteArray &f : bus->receivedFrames())
            if (f.size() == 5 && f.at(0) == '%' && f.at(3) == 'N')
                ++n;
        return n;
    };
    bus->clearReceivedFrames();
    const int repliesBefore = bus->repliesSent();
    const double cpuBefore = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    co_await QCoro::sleepFor(std::chrono::seconds(seconds));
    const double elapsed = clock.elapsed() / 1000.0;
    const double cpu = cpuSeconds() - cpuBefore;
    const int commands = levelCommands();
    const int replies = bus->repliesSent() - repliesBefore;

    for (auto &s : states)
        s->dispose();
    co_await QCoro::sleepFor(std::chrono::milliseconds(200));
    link->close();

    r.readingsPerSecond = commands / elapsed;
    r.answeredPerSecond = replies / elapsed;
    r.cpuPercent = 100.0 * cpu / elapsed;
    r.perChannel = r.readingsPerSecond / count;
    co_return r;
}

QCoro::Task<void> runAll(QList<int> counts, int seconds)
{
    const double ceiling = kBaud / kBitsPerByte / kExchangeBytes;
    // The simulated rack also spends its processing time (1 ms) on every command.
    const double rackFloor = 1000.0 / (kExchangeBytes * kBitsPerByte * 1000.0 / kBaud + 1.0);
    std::printf("wire-time ceiling: %.0f level exchanges/s (115200 baud, 17 bytes each)\n", ceiling);
    std::printf("with the rack's 1 ms processing per command: %.0f exchanges/s\n", rackFloor);
    std::printf("%8s %14s %14s %12s %10s %10s\n", "channels", "commands/s", "replies/s", "per channel", "x ceiling",
                "cpu %");
    for (int count : counts) {
        const Result r = co_await runRound(count, seconds);
        std::printf("%8d %14.1f %14.1f %12.2f %10.3f %10.1f\n", r.channels, r.readingsPerSecond, r.answeredPerSecond,
                    r.perChannel, r.readingsPerSecond / ceiling, r.cpuPercent);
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
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "--seconds")
            seconds = args[i + 1].toInt();
        if (args[i] == "--counts") {
            counts.clear();
            for (const QString &c : args[i + 1].split(','))
                counts << c.toInt();
        }
    }
    QTimer::singleShot(0, &app, [&] { runAll(counts, seconds); });
    return app.exec();
}
