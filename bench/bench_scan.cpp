// Scan time of the receiver system against the simulated rack at realistic reply timing (delay
// scale 1: wire time at 115200 baud plus processing) over a loopback TCP port:
//   - a port whose bus answers the broadcast but has no channel (all 64 addresses time out),
//   - the built-in demo rack,
//   - a full bus of 64 channels.
// For each, the time the scan spends on that port (open to close or to the end) and the time
// of the whole scan call. A port without channels is closed and the scan goes on to the local
// serial ports of the machine, so its whole-scan time depends on the machine.
//
// Each run is a bus session's scan (BusSession::startScan), as the window and the command line
// start it.
//
// Usage: bench_scan [--runs N] [--smoke]   (default 3 runs per case; the median and the range are
// shown; --smoke: one run each)
//
// Exits 1 when a scan found another number of channels than its rack has, or its rack received
// no frame (see bench_check.h).

#include "bench_check.h"

#include "providers/bus_session.h"
#include "sim_bus.h"
#include "sim_rack.h"
#include "sim_tcp_server.h"
#include "torva_connect/torva_connect_serial.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <memory>

using BenchCheck::expect;

namespace {

// 16 receivers of four channels each, addresses 1 to 64.
OmbrevoSim::RackDescription fullRack()
{
    QJsonArray receivers;
    for (int r = 0; r < 16; ++r) {
        QJsonArray channels;
        for (int c = 0; c < 4; ++c) {
            const int address = r * 4 + c + 1;
            channels.append(QJsonObject{{"address", address}, {"group", 1}, {"channel", (address - 1) % 24 + 1}});
        }
        receivers.append(QJsonObject{
            {"name", QStringLiteral("RX-%1").arg(r + 1)},
            {"model", r % 3 == 2 ? "qir7" : "qir8"},
            {"range", QJsonArray{470.0, 608.0}},
            {"plan", QJsonArray{QJsonObject{{"first", 470.25}, {"spacing", 5.725}, {"count", 24}}}},
            {"channels", channels}});
    }
    QString error;
    auto rack = OmbrevoSim::RackDescription::fromJson(
        QJsonDocument(QJsonObject{{"name", "full bus"}, {"receivers", receivers}}).toJson(), &error);
    if (!rack)
        qFatal("full rack: %s", qPrintable(error));
    return *rack;
}

// A bus that answers the broadcast while none of its channels answers anything.
OmbrevoSim::RackDescription emptyRack()
{
    OmbrevoSim::RackDescription rack = OmbrevoSim::RackDescription::demo();
    for (auto &channel : rack.channels)
        channel.faults.silent = true;
    return rack;
}

struct Timing {
    double portMs = 0;
    double scanMs = 0;
    int found = 0;
    int frames = 0;
};

Timing measure(const OmbrevoSim::RackDescription &description)
{
    OmbrevoSim::SimBus bus(description);
    bus.setDelayScale(1.0);
    OmbrevoSim::SimTcpServer server(&bus);
    if (!server.listen())
        qFatal("sim server does not listen");
    BusSession session;
    session.addPort(server.url());

    QElapsedTimer clock;
    double portMs = -1;
    QObject::connect(&server, &OmbrevoSim::SimTcpServer::clientDisconnected, &server, [&] {
        if (portMs < 0)
            portMs = clock.nsecsElapsed() / 1e6;
    });
    clock.start();
    QCoro::waitFor(session.startScan());
    Timing t;
    t.scanMs = clock.nsecsElapsed() / 1e6;
    t.portMs = portMs < 0 ? t.scanMs : portMs;
    t.found = session.foundChannelCount();
    t.frames = int(bus.receivedFrames().size());
    QCoro::waitFor(session.leave(false));
    return t;
}

void report(const char *name, const OmbrevoSim::RackDescription &rack, int expectedChannels, int runs)
{
    QList<Timing> results;
    for (int i = 0; i < runs; ++i) {
        results << measure(rack);
        expect(results.last().found == expectedChannels, "%s, run %d: the scan found %d channels, not %d", name, i + 1,
               results.last().found, expectedChannels);
        expect(results.last().frames > 0, "%s, run %d: the rack received no frame", name, i + 1);
    }
    auto column = [&results](double Timing::*field) {
        QList<double> v;
        for (const Timing &t : results)
            v << t.*field;
        std::sort(v.begin(), v.end());
        return QStringLiteral("%1 ms (%2 .. %3)")
            .arg(v.at(v.size() / 2), 0, 'f', 0)
            .arg(v.first(), 0, 'f', 0)
            .arg(v.last(), 0, 'f', 0);
    };
    std::printf("%-22s channels %2d, frames %3d | on the port %-26s | whole scan %s\n", name,
                results.first().found, results.first().frames, qPrintable(column(&Timing::portMs)),
                qPrintable(column(&Timing::scanMs)));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int runs = 3;
    const QStringList args = app.arguments();
    const qsizetype at = args.indexOf(QStringLiteral("--runs"));
    if (at >= 0 && at + 1 < args.size())
        runs = std::max(1, args.at(at + 1).toInt());
    if (args.contains(QStringLiteral("--smoke")))
        runs = 1;

    std::printf("scan time at realistic timing, %d runs each: median (min .. max)\n", runs);
    std::printf("local serial ports tried after the simulated one: %s\n",
                qPrintable(TorvaConnectSerial::getAvailableSerialPorts().join(QStringLiteral(", "))));
    report("port without channels", emptyRack(), 0, runs);
    const OmbrevoSim::RackDescription demo = OmbrevoSim::RackDescription::demo();
    report("demo rack", demo, int(demo.channels.size()), runs);
    report("full bus, 64 channels", fullRack(), 64, runs);
    return BenchCheck::exitCode();
}
