// Simulated rack figures over loopback TCP, with a minimal client of its own:
//  1. replies per second at delay scale 0 (one exchange at a time);
//  2. one full 470.000 to 608.000 MHz sweep in 25 kHz frequency writes (5,521 exchanges of a
//     9-byte command and a 12-byte reply) at the demo rack's timing, with the processing time
//     set to 0 (wire time only), and the wire-time floor it is compared with.
//
// The rack runs on its own thread, as it does for --simulate.

#include "sim_bus.h"
#include "sim_tcp_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QThread>

#include <cstdio>

using namespace OmbrevoSim;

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
        if (!_socket.waitForConnected(3000))
            qFatal("cannot connect to the simulated rack");
        _socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    }
    // One exchange: write the frame, read up to the CR of the reply.
    QByteArray exchange(const QByteArray &frame)
    {
        _socket.write(frame);
        _socket.flush();
        qsizetype cr;
        while ((cr = _buffer.indexOf('\r')) < 0) {
            if (!_socket.waitForReadyRead(1000))
                qFatal("no reply to %s", frame.constData());
            _buffer += _socket.readAll();
        }
        const QByteArray reply = _buffer.left(cr + 1);
        _buffer.remove(0, cr + 1);
        return reply;
    }

private:
    QTcpSocket _socket;
    QByteArray _buffer;
};

double sweepSeconds(const RackDescription &rack)
{
    RackThread thread(rack);
    Client client(thread.port());
    client.exchange("#00A1\r");
    QElapsedTimer t;
    t.start();
    int points = 0;
    for (int steps = 18800; steps <= 18800 + 5520; ++steps) {
        const QByteArray frame = "#01E" + QByteArray::number(steps, 16).toUpper() + '\r';
        if (client.exchange(frame).size() != 12)
            qFatal("unexpected reply in the sweep");
        ++points;
    }
    const double s = t.nsecsElapsed() / 1e9;
    if (points != 5521)
        qFatal("the sweep did not cover the range");
    return s;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);

    // 1. Replies per second at delay scale 0.
    {
        RackDescription rack = RackDescription::demo();
        rack.timing.delayScale = 0;
        RackThread thread(rack);
        Client client(thread.port());
        client.exchange("#00A1\r");
        for (int i = 0; i < 500; ++i) // warm-up
            client.exchange("%01N\r");
        const int n = 20000;
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < n; ++i)
            client.exchange(i % 2 ? "%05N\r" : "#01E4970\r");
        const double s = t.nsecsElapsed() / 1e9;
        std::printf("delay scale 0: %d exchanges in %.3f s = %.0f replies/s (%.1f us per exchange)\n", n, s,
                    n / s, s / n * 1e6);
    }

    // 2. The full sweep at realistic timing against its wire-time floor.
    const double floorS = 5521.0 * (9 + 12) * 10.0 / 115200.0;
    RackDescription realistic = RackDescription::demo();
    const double sweep = sweepSeconds(realistic);
    std::printf("sweep 470.000-608.000 MHz, 25 kHz, 5521 writes, demo timing (%.1f ms per retune): %.2f s\n",
                realistic.timing.frequencyWriteMs, sweep);
    RackDescription wireOnly = RackDescription::demo();
    wireOnly.timing.processingMs = wireOnly.timing.frequencyWriteMs = 0;
    const double wire = sweepSeconds(wireOnly);
    std::printf("same sweep, processing 0 (wire time only): %.2f s\n", wire);
    std::printf("wire-time floor: 5521 x (9 + 12) bytes x 10 bits / 115200 baud = %.2f s\n", floorS);
    std::printf("realistic / floor = %.2f, wire-only / floor = %.2f\n", sweep / floorS, wire / floorS);
    return 0;
}
