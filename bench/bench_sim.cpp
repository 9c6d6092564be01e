// Simulated rack figures over loopback TCP, with a minimal client of its own:
//  1. replies per second at delay scale 0 (one exchange at a time);
//  2. one full 470.000 to 608.000 MHz sweep in 25 kHz frequency writes (5,521 exchanges of a
//     9-byte command and a 12-byte reply) at the demo rack's timing, with the processing time
//     set to 0 (wire time only), and the wire-time floor it is compared with.
//
// The rack runs on its own thread, as it does for --simulate.
//
//   bench_sim [--smoke]     --smoke: 2,000 exchanges, and a sweep of 470.000-482.000 MHz (481 writes)
//
// Exits 1 when an exchange got no reply or a wrong one, or the sweep did not cover its range (see
// bench_check.h).

#include "bench_check.h"

#include "sim_bus.h"
#include "sim_tcp_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QThread>

#include <cstdio>

using namespace OmbrevoSim;
using BenchCheck::expect;

namespace {

class RackThread {
public:
    explicit RackThread(const RackDescription &rack)
    {
        _thread.start();
        QObject anchor;
        anchor.moveToThread(&_thread);
        QMetaObject::invokeMethod(
            &anchor,
            [&]() {
                _bus = new SimBus(rack);
                _server = new SimTcpServer(_bus);
                _server->listen();
                _port = _server->port();
                anchor.moveToThread(nullptr);
            },
            Qt::BlockingQueuedConnection);
    }
    ~RackThread()
    {
        QObject anchor;
        anchor.moveToThread(&_thread);
        QMetaObject::invokeMethod(
            &anchor,
            [&]() {
                delete _server;
                delete _bus;
                anchor.moveToThread(nullptr);
            },
            Qt::BlockingQueuedConnection);
        _thread.quit();
        _thread.wait();
    }
    quint16 port() const { return _port; }

private:
    QThread _thread;
    SimBus *_bus = nullptr;
    SimTcpServer *_server = nullptr;
    quint16 _port = 0;
};

class Client {
public:
    explicit Client(quint16 port)
    {
        _socket.connectToHost(QHostAddress::LocalHost, port);
        _connected = expect(_socket.waitForConnected(3000), "cannot connect to the simulated rack");
        _socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    }
    bool connected() const { return _connected; }
    // One exchange: write the frame, read up to the CR of the reply; empty when no reply came.
    QByteArray exchange(const QByteArray &frame)
    {
        _socket.write(frame);
        _socket.flush();
        qsizetype cr;
        while ((cr = _buffer.indexOf('\r')) < 0) {
            if (!_socket.waitForReadyRead(1000)) {
                expect(false, "no reply to %s", frame.trimmed().constData());
                return {};
            }
            _buffer += _socket.readAll();
        }
        const QByteArray reply = _buffer.left(cr + 1);
        _buffer.remove(0, cr + 1);
        return reply;
    }

private:
    QTcpSocket _socket;
    QByteArray _buffer;
    bool _connected = false;
};

// Seconds of a sweep of points frequency writes from 470.000 MHz up, -1 when it broke off.
double sweepSeconds(const RackDescription &rack, int points)
{
    RackThread thread(rack);
    Client client(thread.port());
    if (!client.connected() || client.exchange("#00A1\r").isEmpty())
        return -1;
    QElapsedTimer t;
    t.start();
    int answered = 0;
    for (int steps = 18800; steps < 18800 + points; ++steps) {
        const QByteArray frame = "#01E" + QByteArray::number(steps, 16).toUpper() + '\r';
        const QByteArray reply = client.exchange(frame);
        if (!expect(reply.size() == 12, "the sweep's write %s got the reply \"%s\"", frame.trimmed().constData(),
                    reply.trimmed().constData()))
            break;
        ++answered;
    }
    const double s = t.nsecsElapsed() / 1e9;
    return expect(answered == points, "the sweep answered %d of its %d writes", answered, points) ? s : -1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const bool smoke = app.arguments().contains(QStringLiteral("--smoke"));
    const int exchanges = smoke ? 2000 : 20000;
    const int points = smoke ? 481 : 5521;

    // 1. Replies per second at delay scale 0.
    {
        RackDescription rack = RackDescription::demo();
        rack.timing.delayScale = 0;
        RackThread thread(rack);
        Client client(thread.port());
        client.exchange("#00A1\r");
        for (int i = 0; i < 500; ++i) // warm-up
            client.exchange("%01N\r");
        const int n = exchanges;
        int answered = 0;
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < n && client.connected(); ++i)
            answered += client.exchange(i % 2 ? "%05N\r" : "#01E4970\r").size() == 12 ? 1 : 0;
        const double s = t.nsecsElapsed() / 1e9;
        std::printf("delay scale 0: %d exchanges in %.3f s = %.0f replies/s (%.1f us per exchange)\n", n, s,
                    n / s, s / n * 1e6);
        expect(answered == n, "%d of %d exchanges got a reply", answered, n);
    }

    // 2. The full sweep at realistic timing against its wire-time floor.
    const double floorS = points * (9 + 12) * 10.0 / 115200.0;
    const double topMHz = 470.0 + (points - 1) * 0.025;
    RackDescription realistic = RackDescription::demo();
    const double sweep = sweepSeconds(realistic, points);
    std::printf("sweep 470.000-%.3f MHz, 25 kHz, %d writes, demo timing (%.1f ms per retune): %.2f s\n", topMHz, points,
                realistic.timing.frequencyWriteMs, sweep);
    RackDescription wireOnly = RackDescription::demo();
    wireOnly.timing.processingMs = wireOnly.timing.frequencyWriteMs = 0;
    const double wire = sweepSeconds(wireOnly, points);
    std::printf("same sweep, processing 0 (wire time only): %.2f s\n", wire);
    std::printf("wire-time floor: %d x (9 + 12) bytes x 10 bits / 115200 baud = %.2f s\n", points, floorS);
    std::printf("realistic / floor = %.2f, wire-only / floor = %.2f\n", sweep / floorS, wire / floorS);
    expect(wire < 0 || wire >= floorS, "the wire-only sweep took %.3f s, less than its wire time %.3f s", wire, floorS);
    return BenchCheck::exitCode();
}
