// The frequency-analysis engine against the simulated rack at realistic reply timing (delay
// scale 1: wire time at 115200 baud plus the receiver's processing time) over a loopback TCP port:
//   - a full single sweep of 470.000 to 608.000 MHz at 25 kHz (5521 points, 5522 frequency
//     writes since the first point is measured twice): elapsed time and its ratio to the time the
//     bytes alone take on the wire, CPU time of this process during the sweep, peak memory;
//   - the same 5522 frequency writes from a bare client (a plain TCP socket that writes a frame
//     and reads its reply, nothing else), once before the console's sweep and once after it,
//     against the same rack: the console's sweep time as a ratio to the bare client's (the mean
//     of the two), which leaves out what the two processes cost each other to wake up;
//   - a free-channel analysis of a group of 32 preset channels: elapsed time.
//
// The rack runs in a separate `ombrevo-sim --listen` process, so the CPU time measured here is
// the console's own. With --in-process it runs inside this process instead (no bare client then:
// it would block the thread that serves the rack).
//
// Usage: bench_analysis [--sim PATH] [--retune-ms MS] [--in-process] [--late-percent P [--late-ms MS]]
//   --sim PATH        the ombrevo-sim executable (default: the one of the same build tree)
//   --retune-ms MS    processing time of a frequency write in the simulated receiver (default 0, so
//                     that the sweep's floor is the wire time alone; the demo rack uses 3)
//   --late-percent P  this share of the rack's replies comes --late-ms (default 95) late, after the
//                     console's 80 ms time-out: the sweep measures those points again

#include "bench_rack_process.h"

#include "providers/freq_spectrum_notifier.h"
#include "providers/global_provider.h"
#include "providers/torva_channel_notifier.h"
#include "providers/torva_providers.h"
#include "sim_bus.h"
#include "sim_rack.h"
#include "sim_tcp_server.h"
#include "torva_connect/torva_connect_serial.h"
#include "torva_connect/torva_wireless_system.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryFile>

#include <qcoro/qcorotask.h>

#include <sys/resource.h>

// Under `valgrind --tool=callgrind --instr-atstart=no` only the sweep is counted; elsewhere these
// are no-ops.
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif

#include <cstdio>
#include <memory>

namespace {

constexpr double kBaud = 115200.0;
constexpr double kBitsPerByte = 10.0;

// The demo rack's radio environment and timing, with one qir8 channel over 470-608 MHz whose
// group 1 holds 32 presets, and a second channel so the bus is not a single receiver.
QByteArray benchRack(double retuneMs, double latePercent, int lateMs)
{
    QJsonObject rack = QJsonDocument::fromJson(OmbrevoSim::RackDescription::demoJson()).object();
    QJsonObject timing = rack.value(QStringLiteral("timing")).toObject();
    timing[QStringLiteral("frequencyWriteMs")] = retuneMs;
    timing[QStringLiteral("delayScale")] = 1.0;
    rack[QStringLiteral("timing")] = timing;
    if (latePercent > 0)
        rack[QStringLiteral("faults")] = QJsonObject{{"lateChance", latePercent / 100.0}, {"lateChanceMs", lateMs}};
    const QJsonArray plan{QJsonObject{{"first", 470.25}, {"spacing", 4.0}, {"count", 32}},
                          QJsonObject{{"first", 470.5}, {"spacing", 5.725}, {"count", 24}}};
    rack[QStringLiteral("receivers")] = QJsonArray{QJsonObject{
        {"name", "BENCH"}, {"model", "qir8"}, {"modelText", "8D4"}, {"firmware", "2.05"},
        {"range", QJsonArray{470.0, 608.0}}, {"plan", plan}, {"squelch", QJsonArray{2, 5}},
        {"transmitter", QJsonObject{{"on", false}}},
        {"channels", QJsonArray{QJsonObject{{"address", 1}}, QJsonObject{{"address", 2}}}}}};
    return QJsonDocument(rack).toJson(QJsonDocument::Compact);
}

double cpuSeconds(const rusage &u)
{
    return double(u.ru_utime.tv_sec) + double(u.ru_utime.tv_usec) / 1e6 + double(u.ru_stime.tv_sec)
        + double(u.ru_stime.tv_usec) / 1e6;
}

// Seconds the bytes of one frequency write and its level reply take on the wire.
double sweepPointWireSeconds()
{
    const int command = int(QByteArrayLiteral("#01E4970\r").size());
    const int reply = int(QByteArrayLiteral("$01") .size()) + 8 + 1; // 8 hexadecimal digits and CR
    return (command + reply) * kBitsPerByte / kBaud;
}

// The sweep's frequency writes from a bare client: remote control on, then 470.000 to 608.000 MHz
// at 25 kHz with the first point written twice, as the console does. Seconds, -1 on a failure.
double bareSweepSeconds(quint16 port, qsizetype *writes, double *cpuSecondsUsed)
{
    BenchRack::BareClient client;
    if (!client.connectTo(port) || !client.exchange("#00A1\r"))
        return -1;
    QList<QByteArray> frames{BenchRack::frequencyWriteFrame(1, 470000)};
    for (int kHz = 470000; kHz <= 608000; kHz += 25)
        frames << BenchRack::frequencyWriteFrame(1, kHz);
    *writes = frames.size();
    rusage before{};
    rusage after{};
    getrusage(RUSAGE_THREAD, &before);
    QElapsedTimer clock;
    clock.start();
    for (const QByteArray &f : frames)
        if (!client.exchange(f))
            return -1;
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    getrusage(RUSAGE_THREAD, &after);
    *cpuSecondsUsed = cpuSeconds(after) - cpuSeconds(before);
    return seconds;
}

QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2) : QStringLiteral("?");
}

struct Options {
    QString simPath;
    double retuneMs = 0.0;
    bool inProcess = false;
    double latePercent = 0.0;
    int lateMs = 95;
};

Options parse(const QStringList &args)
{
    Options o;
    const QString dir = QCoreApplication::applicationDirPath();
    o.simPath = dir + QStringLiteral("/../ombrevo-sim");
    if (!QFileInfo(o.simPath).isExecutable())
        o.simPath = dir + QStringLiteral("/../sim/ombrevo-sim");
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--sim") && i + 1 < args.size())
            o.simPath = args.at(++i);
        else if (args.at(i) == QLatin1String("--retune-ms") && i + 1 < args.size())
            o.retuneMs = args.at(++i).toDouble();
        else if (args.at(i) == QLatin1String("--in-process"))
            o.inProcess = true;
        else if (args.at(i) == QLatin1String("--late-percent") && i + 1 < args.size())
            o.latePercent = args.at(++i).toDouble();
        else if (args.at(i) == QLatin1String("--late-ms") && i + 1 < args.size())
            o.lateMs = args.at(++i).toInt();
    }
    return o;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const Options options = parse(app.arguments());
    const QByteArray rackJson = benchRack(options.retuneMs, options.latePercent, options.lateMs);

    // --- the simulated rack ---
    QTemporaryFile rackFile;
    QProcess sim;
    std::unique_ptr<OmbrevoSim::SimBus> bus;
    std::unique_ptr<OmbrevoSim::SimTcpServer> server;
    QString url;
    if (options.inProcess) {
        QString error;
        auto rack = OmbrevoSim::RackDescription::fromJson(rackJson, &error);
        if (!rack)
            qFatal("rack: %s", qPrintable(error));
        bus = std::make_unique<OmbrevoSim::SimBus>(*rack);
        server = std::make_unique<OmbrevoSim::SimTcpServer>(bus.get());
        if (!server->listen())
            qFatal("the simulated rack does not listen");
        url = server->url();
    } else {
        if (!QFileInfo(options.simPath).isExecutable())
            qFatal("no ombrevo-sim at %s (give --sim PATH or --in-process)", qPrintable(options.simPath));
        if (!rackFile.open() || rackFile.write(rackJson) != rackJson.size() || !rackFile.flush())
            qFatal("cannot write the rack file");
        sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        sim.start(options.simPath, {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--rack"),
                                    rackFile.fileName()});
        if (!sim.waitForStarted(5000))
            qFatal("ombrevo-sim does not start");
        while (!sim.canReadLine() && sim.waitForReadyRead(5000)) {
        }
        url = QString::fromLatin1(sim.readLine()).trimmed();
        if (!url.startsWith(QLatin1String("tcp://")))
            qFatal("ombrevo-sim printed %s", qPrintable(url));
    }
    std::printf("simulated rack: %s (%s), frequency-write processing %.1f ms; load %s\n", qPrintable(url),
                options.inProcess ? "in this process" : "separate ombrevo-sim process", options.retuneMs,
                qPrintable(loadAverage()));
    if (options.latePercent > 0)
        std::printf("late replies: %.2f %% of them, %d ms late (the console waits 80 ms, then drains %d ms)\n",
                    options.latePercent, options.lateMs, TorvaConnect::kDrainMs);

    // The bare client first, while the console has not connected yet (a new connection takes the
    // bus over).
    const quint16 port = quint16(url.section(QLatin1Char(':'), -1).toUInt());
    qsizetype bareWrites = 0;
    double bareCpuBefore = 0;
    const double bareBefore = options.inProcess ? -1 : bareSweepSeconds(port, &bareWrites, &bareCpuBefore);

    TorvaConnectSerial::addPort(url);
    QElapsedTimer clock;
    clock.start();
    QCoro::waitFor(TorvaProviders::startScan());
    std::printf("scan: %d channels in %.1f s\n", TorvaWirelessSystem::getFoundChannelCount(), clock.nsecsElapsed() / 1e9);
    std::shared_ptr<TorvaChannelNotifier> channelState = TorvaProviders::getChannelProvider(1);
    if (!channelState)
        qFatal("channel 01 not found");
    QCoro::waitFor(channelState->initForSpectrumHome());
    auto spectrum = FreqSpectrumNotifier::create();
    QCoro::waitFor(spectrum->initWithAddress(1));

    // --- the sweep ---
    const qsizetype points = spectrum->spotList.size();
    const qsizetype writes = points + 1;
    rusage before{};
    rusage after{};
    getrusage(RUSAGE_SELF, &before);
    clock.restart();
    CALLGRIND_START_INSTRUMENTATION;
    QCoro::waitFor(spectrum->runSpectrum(channelState, false, 25));
    CALLGRIND_STOP_INSTRUMENTATION;
    const double sweepSeconds = clock.nsecsElapsed() / 1e9;
    getrusage(RUSAGE_SELF, &after);
    qsizetype measured = 0;
    for (const QPointF &p : spectrum->spotList)
        measured += p.y() > FreqSpectrumNotifier::kUnmeasured ? 1 : 0;
    const double wireFloor = double(writes) * sweepPointWireSeconds();
    const double floorWithRetune = wireFloor + double(writes) * options.retuneMs / 1000.0;
    const double cpu = cpuSeconds(after) - cpuSeconds(before);

    std::printf("\nsweep 470.000-608.000 MHz at 25 kHz: %lld points, %lld frequency writes, %lld points measured, %lld peaks\n",
                (long long)points, (long long)writes, (long long)measured, (long long)spectrum->peakIndexList.size());
    std::printf("  elapsed                 %8.3f s\n", sweepSeconds);
    std::printf("  wire-time floor         %8.3f s   ratio %.3f x\n", wireFloor, sweepSeconds / wireFloor);
    if (options.retuneMs > 0)
        std::printf("  floor with retune time  %8.3f s   ratio %.3f x\n", floorWithRetune, sweepSeconds / floorWithRetune);
    std::printf("  CPU time of this process during the sweep %.3f s (user %.3f, system %.3f), %.1f %% of elapsed\n", cpu,
                (after.ru_utime.tv_sec - before.ru_utime.tv_sec) + (after.ru_utime.tv_usec - before.ru_utime.tv_usec) / 1e6,
                (after.ru_stime.tv_sec - before.ru_stime.tv_sec) + (after.ru_stime.tv_usec - before.ru_stime.tv_usec) / 1e6,
                100.0 * cpu / sweepSeconds);
    std::printf("  per point: %.1f us CPU, %.3f ms elapsed\n", 1e6 * cpu / double(writes), 1e3 * sweepSeconds / double(writes));
    std::printf("  load average %s\n", qPrintable(loadAverage()));
    if (const auto link = TorvaWirelessSystem::connectSerial())
        std::printf("  link: %s\n", qPrintable(link->stats().toText()));

    // --- the analysis of a 32-channel group ---
    QCoro::waitFor(spectrum->setAnalysisGroup(1));
    clock.restart();
    const AnalysisResult result = QCoro::waitFor(spectrum->analyzeFreeChannels(channelState, gBusyAddressProvider()));
    const double analysisSeconds = clock.nsecsElapsed() / 1e9;
    std::printf("\nanalysis of group 1 (%d preset channels): %s, %d free, elapsed %.3f s (%.0f ms per channel)\n",
                spectrum->totalChannel, result == AnalysisResult::ok ? "ok" : "error", spectrum->foundChannels,
                analysisSeconds, spectrum->totalChannel > 0 ? 1000.0 * analysisSeconds / spectrum->totalChannel : 0.0);

    // The bare client again, now that the console is done with the bus.
    if (!options.inProcess) {
        TorvaProviders::clearAllChannels();
        clock.restart();
        while (clock.elapsed() < 200)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        qsizetype writesAfter = 0;
        double bareCpuAfter = 0;
        const double bareAfter = bareSweepSeconds(port, &writesAfter, &bareCpuAfter);
        std::printf("\nbare client, the same %lld frequency writes (plain socket, nothing else): before the console %.3f s, "
                    "after it %.3f s\n",
                    (long long)bareWrites, bareBefore, bareAfter);
        if (bareBefore > 0 && bareAfter > 0 && bareWrites == writes) {
            const double bare = (bareBefore + bareAfter) / 2;
            std::printf("  bare client %.3f s = %.3f x the wire floor; console's sweep / bare client's = %.4f x\n", bare,
                        bare / wireFloor, sweepSeconds / bare);
            // What two system calls and a wake-up per write cost on this machine at this load:
            // the floor under the console's CPU per point.
            std::printf("  bare client's CPU per write %.1f us (before %.1f, after %.1f)\n",
                        1e6 * (bareCpuBefore + bareCpuAfter) / double(2 * bareWrites), 1e6 * bareCpuBefore / double(bareWrites),
                        1e6 * bareCpuAfter / double(bareWrites));
        } else {
            std::printf("  the bare client failed or wrote a different number of frames (%lld)\n", (long long)bareWrites);
        }
        std::printf("  load average %s\n", qPrintable(loadAverage()));
    }

    getrusage(RUSAGE_SELF, &after);
    std::printf("\npeak memory of this process (ru_maxrss): %ld KiB\n", after.ru_maxrss);
    std::fflush(stdout);

    TorvaProviders::clearAllChannels();
    if (sim.state() != QProcess::NotRunning) {
        sim.terminate();
        if (!sim.waitForFinished(3000))
            sim.kill();
        sim.waitForFinished(3000);
    }
    return 0;
}
