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
// The console's side is what the window and the command line run: a bus session that scans the
// rack, the channel state and the spectrum state of address 01 that the session hands out, and
// the engine's run on them.
//
// Usage: bench_analysis [--sim PATH] [--retune-ms MS] [--in-process] [--late-percent P [--late-ms MS]] [--smoke]
//   --sim PATH        the ombrevo-sim executable (default: the one of the same build tree)
//   --retune-ms MS    processing time of a frequency write in the simulated receiver (default 0, so
//                     that the sweep's floor is the wire time alone; the demo rack uses 3)
//   --late-percent P  this share of the rack's replies comes --late-ms (default 95) late, after the
//                     console's 80 ms time-out: the sweep measures those points again
//   --smoke           the same measurements on a receiver of 470.000-482.000 MHz (481 points), its
//                     presets inside that range: a few seconds
//
// Exits 1 when a figure is not a measurement (see bench_check.h): the sweep did not cover the
// receiver's range, measured fewer points than it has, the rack received fewer frequency writes
// than the sweep wrote, it took less than the wire time, the analysis did not end well, or the
// bare client failed or wrote a different number of frames.

#include "bench_check.h"
#include "bench_rack_process.h"

#include "providers/bus_session.h"
#include "providers/freq_spectrum_notifier.h"
#include "providers/torva_channel_notifier.h"
#include "sim_bus.h"
#include "sim_rack.h"
#include "sim_tcp_server.h"
#include "torva_connect/torva_connect_serial.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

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

using BenchCheck::expect;

namespace {

constexpr double kBaud = 115200.0;
constexpr double kBitsPerByte = 10.0;
constexpr int kFromKHz = 470000;
constexpr int kStepKHz = 25;
constexpr int kGroupPresets = 32;

struct Options {
    QString simPath = BenchRack::defaultSimPath();
    double retuneMs = 0.0;
    bool inProcess = false;
    double latePercent = 0.0;
    int lateMs = 95;
    bool smoke = false;
    // The top of the receiver's tuning range, kHz.
    int toKHz() const { return smoke ? 482000 : 608000; }
};

Options parse(const QStringList &args)
{
    Options o;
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
        else if (args.at(i) == QLatin1String("--smoke"))
            o.smoke = true;
    }
    return o;
}

// The demo rack's radio environment and timing, with one qir8 channel over 470 MHz to the top of
// the range whose group 1 holds 32 presets, and a second channel so the bus is not a single
// receiver.
QByteArray benchRack(const Options &o)
{
    QJsonObject rack = QJsonDocument::fromJson(OmbrevoSim::RackDescription::demoJson()).object();
    QJsonObject timing = rack.value(QStringLiteral("timing")).toObject();
    timing[QStringLiteral("frequencyWriteMs")] = o.retuneMs;
    timing[QStringLiteral("delayScale")] = 1.0;
    rack[QStringLiteral("timing")] = timing;
    if (o.latePercent > 0)
        rack[QStringLiteral("faults")] = QJsonObject{{"lateChance", o.latePercent / 100.0}, {"lateChanceMs", o.lateMs}};
    const double topMHz = o.toKHz() / 1000.0;
    const QJsonArray plan = o.smoke
        ? QJsonArray{QJsonObject{{"first", 470.25}, {"spacing", 0.35}, {"count", kGroupPresets}},
                     QJsonObject{{"first", 470.5}, {"spacing", 0.45}, {"count", 24}}}
        : QJsonArray{QJsonObject{{"first", 470.25}, {"spacing", 4.0}, {"count", kGroupPresets}},
                     QJsonObject{{"first", 470.5}, {"spacing", 5.725}, {"count", 24}}};
    rack[QStringLiteral("receivers")] = QJsonArray{QJsonObject{
        {"name", "BENCH"}, {"model", "qir8"}, {"modelText", "8D4"}, {"firmware", "2.05"},
        {"range", QJsonArray{kFromKHz / 1000.0, topMHz}}, {"plan", plan}, {"squelch", QJsonArray{2, 5}},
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
    const int reply = int(QByteArrayLiteral("$01").size()) + 8 + 1; // 8 hexadecimal digits and CR
    return (command + reply) * kBitsPerByte / kBaud;
}

// The sweep's frequency writes from a bare client: remote control on, then the range at 25 kHz
// with the first point written twice, as the console does. Seconds, -1 on a failure.
double bareSweepSeconds(quint16 port, int toKHz, qsizetype *writes, double *cpuSecondsUsed)
{
    BenchRack::BareClient client;
    if (!client.connectTo(port) || !client.exchange("#00A1\r"))
        return -1;
    QList<QByteArray> frames{BenchRack::frequencyWriteFrame(1, kFromKHz)};
    for (int kHz = kFromKHz; kHz <= toKHz; kHz += kStepKHz)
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

// The rack, in its own process or in this one; frames() counts the frames it received so far.
class Rack {
public:
    bool start(const Options &o, const QByteArray &json)
    {
        if (!o.inProcess)
            return _process.start(o.simPath, json);
        QString error;
        auto rack = OmbrevoSim::RackDescription::fromJson(json, &error);
        if (!rack) {
            std::fprintf(stderr, "rack: %s\n", qPrintable(error));
            return false;
        }
        _bus = std::make_unique<OmbrevoSim::SimBus>(*rack);
        _server = std::make_unique<OmbrevoSim::SimTcpServer>(_bus.get());
        return _server->listen();
    }
    QString url() const { return _server ? _server->url() : _process.url(); }
    quint16 port() const { return _server ? _server->port() : _process.port(); }
    qint64 frames() { return _bus ? qint64(_bus->receivedFrames().size()) : _process.counts().frames; }
    void stop() { _process.stop(); }

private:
    BenchRack::Process _process;
    std::unique_ptr<OmbrevoSim::SimBus> _bus;
    std::unique_ptr<OmbrevoSim::SimTcpServer> _server;
};

int run(const Options &options)
{
    Rack rack;
    if (!rack.start(options, benchRack(options))) {
        expect(false, "the simulated rack did not start");
        return BenchCheck::exitCode();
    }
    const QString url = rack.url();
    std::printf("simulated rack: %s (%s), frequency-write processing %.1f ms; load %s%s\n", qPrintable(url),
                options.inProcess ? "in this process" : "separate ombrevo-sim process", options.retuneMs,
                qPrintable(loadAverage()), options.smoke ? "; smoke run" : "");
    if (options.latePercent > 0)
        std::printf("late replies: %.2f %% of them, %d ms late (the console waits 80 ms, then drains %d ms)\n",
                    options.latePercent, options.lateMs, TorvaConnect::kDrainMs);

    // The bare client first, while the console has not connected yet (a new connection takes the
    // bus over).
    qsizetype bareWrites = 0;
    double bareCpuBefore = 0;
    const double bareBefore = options.inProcess ? -1 : bareSweepSeconds(rack.port(), options.toKHz(), &bareWrites, &bareCpuBefore);

    BusSession session;
    session.addPort(url);
    QElapsedTimer clock;
    clock.start();
    QCoro::waitFor(session.startScan());
    std::printf("scan: %d channels in %.1f s\n", session.foundChannelCount(), clock.nsecsElapsed() / 1e9);
    expect(session.foundChannelCount() == 2, "the scan found %d channels, not the rack's 2", session.foundChannelCount());
    const std::shared_ptr<TorvaChannelNotifier> channelState = session.getChannelProvider(1);
    const std::shared_ptr<FreqSpectrumNotifier> spectrum = session.getSpectrumProvider(1);
    if (!expect(channelState && spectrum, "channel 01 not found")) {
        QCoro::waitFor(session.leave(false));
        return BenchCheck::exitCode();
    }
    QCoro::waitFor(channelState->initForSpectrumHome());
    QCoro::waitFor(spectrum->initWithAddress(1));

    // --- the sweep ---
    const qsizetype points = spectrum->spotList.size();
    const qsizetype writes = points + 1;
    const qsizetype expectedPoints = (options.toKHz() - kFromKHz) / kStepKHz + 1;
    const qint64 framesBefore = rack.frames();
    rusage before{};
    rusage after{};
    getrusage(RUSAGE_SELF, &before);
    clock.restart();
    CALLGRIND_START_INSTRUMENTATION;
    const bool ran = QCoro::waitFor(spectrum->runSpectrum(channelState, false, kStepKHz));
    CALLGRIND_STOP_INSTRUMENTATION;
    const double sweepSeconds = clock.nsecsElapsed() / 1e9;
    getrusage(RUSAGE_SELF, &after);
    const qint64 framesOnBus = rack.frames() - framesBefore;
    qsizetype measured = 0;
    for (const QPointF &p : spectrum->spotList)
        measured += p.y() > FreqSpectrumNotifier::kUnmeasured ? 1 : 0;
    const double wireFloor = double(writes) * sweepPointWireSeconds();
    const double floorWithRetune = wireFloor + double(writes) * options.retuneMs / 1000.0;
    const double cpu = cpuSeconds(after) - cpuSeconds(before);

    std::printf("\nsweep %.3f-%.3f MHz at %d kHz: %lld points, %lld frequency writes, %lld points measured, %lld peaks; "
                "the rack received %lld frames\n",
                spectrum->startFrequency, spectrum->endFrequency, kStepKHz, (long long)points, (long long)writes,
                (long long)measured, (long long)spectrum->peakIndexList.size(), (long long)framesOnBus);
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
    if (const std::function<QString()> linkStats = session.keptLinkStats())
        std::printf("  link: %s\n", qPrintable(linkStats()));

    expect(ran, "the sweep did not start");
    expect(points == expectedPoints, "the sweep's table has %lld points, the receiver's range %lld", (long long)points,
           (long long)expectedPoints);
    expect(measured == points, "the sweep measured %lld of its %lld points", (long long)measured, (long long)points);
    expect(framesOnBus >= writes, "the rack received %lld frames during a sweep of %lld frequency writes",
           (long long)framesOnBus, (long long)writes);
    expect(sweepSeconds >= wireFloor, "the sweep took %.3f s, less than the wire time of its writes (%.3f s)", sweepSeconds,
           wireFloor);
    expect(cpu > 0, "no CPU time counted for the sweep");

    // --- the analysis of a 32-channel group ---
    QCoro::waitFor(spectrum->setAnalysisGroup(1));
    clock.restart();
    const AnalysisResult result = QCoro::waitFor(spectrum->analyzeFreeChannels(channelState));
    const double analysisSeconds = clock.nsecsElapsed() / 1e9;
    std::printf("\nanalysis of group 1 (%d preset channels): %s, %d free, elapsed %.3f s (%.0f ms per channel)\n",
                spectrum->totalChannel, result == AnalysisResult::ok ? "ok" : "error", spectrum->foundChannels,
                analysisSeconds, spectrum->totalChannel > 0 ? 1000.0 * analysisSeconds / spectrum->totalChannel : 0.0);
    expect(result == AnalysisResult::ok, "the analysis ended in an error");
    expect(spectrum->totalChannel == kGroupPresets, "the analysis covered %d preset channels, not the group's %d",
           spectrum->totalChannel, kGroupPresets);

    // The bare client again, now that the console is done with the bus.
    QCoro::waitFor(session.leave(false));
    if (!options.inProcess) {
        BenchRack::wait(200);
        qsizetype writesAfter = 0;
        double bareCpuAfter = 0;
        const double bareAfter = bareSweepSeconds(rack.port(), options.toKHz(), &writesAfter, &bareCpuAfter);
        std::printf("\nbare client, the same %lld frequency writes (plain socket, nothing else): before the console %.3f s, "
                    "after it %.3f s\n",
                    (long long)bareWrites, bareBefore, bareAfter);
        const bool bareOk = expect(bareBefore > 0 && bareAfter > 0, "the bare client failed")
            && expect(bareWrites == writes && writesAfter == writes,
                      "the bare client wrote %lld and %lld frames, the console's sweep %lld", (long long)bareWrites,
                      (long long)writesAfter, (long long)writes);
        if (bareOk) {
            const double bare = (bareBefore + bareAfter) / 2;
            std::printf("  bare client %.3f s = %.3f x the wire floor; console's sweep / bare client's = %.4f x\n", bare,
                        bare / wireFloor, sweepSeconds / bare);
            // What two system calls and a wake-up per write cost on this machine at this load:
            // the floor under the console's CPU per point.
            std::printf("  bare client's CPU per write %.1f us (before %.1f, after %.1f)\n",
                        1e6 * (bareCpuBefore + bareCpuAfter) / double(2 * bareWrites), 1e6 * bareCpuBefore / double(bareWrites),
                        1e6 * bareCpuAfter / double(bareWrites));
            expect(bare >= wireFloor, "the bare client took %.3f s, less than the wire time of its writes (%.3f s)", bare,
                   wireFloor);
        }
        std::printf("  load average %s\n", qPrintable(loadAverage()));
    }

    getrusage(RUSAGE_SELF, &after);
    std::printf("\npeak memory of this process (ru_maxrss): %ld KiB\n", after.ru_maxrss);
    rack.stop();
    return BenchCheck::exitCode();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return run(parse(app.arguments()));
}
