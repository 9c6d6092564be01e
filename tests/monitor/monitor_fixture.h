#pragma once

// A small simulated rack on a loopback TCP port, found by the registry's own scan, so that the
// screens meet the channel state objects exactly as in the running console.

#include "providers/torva_providers.h"
#include "sim_bus.h"
#include "sim_rack.h"
#include "sim_tcp_server.h"
#include "torva_connect/torva_connect_serial.h"
#include "torva_connect/torva_wireless_system.h"

#include <QElapsedTimer>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <memory>

// 01, 02: qir8 with two groups; 05: qir7 with antenna A well above antenna B. No jitter, no
// ripple, so a quiet channel reads the same levels every time.
inline const QByteArray kMonitorRack = R"({
  "name": "Monitor", "seed": 3,
  "timing": {"delayScale": 0},
  "environment": {"noiseFloor": 3, "ripple": 0, "jitter": 0},
  "receivers": [
    {"name": "RX-A", "model": "qir8", "modelText": "8D4", "firmware": "2.05", "range": [470.0, 608.0],
     "plan": [[470.250, 480.000, 490.000], [500.000, 510.000]], "squelch": [2, 5], "eq": [5, 10],
     "channels": [
       {"address": 1, "name": "VOX 1", "group": 1, "channel": 1, "transmitter": {"rfA": 44, "rfB": 38, "audio": 4, "battery": 5}},
       {"address": 2, "name": "VOX 2", "group": 2, "channel": 1, "transmitter": {"rfA": 36, "rfB": 41, "audio": 3, "battery": 4}}
     ]},
    {"name": "RX-B", "model": "qir7", "modelText": "7A2", "firmware": "1.12", "range": [470.0, 608.0],
     "vta": [40, 200], "vtb": [40, 200], "plan": [[520.000, 530.000]], "squelch": [2, 5],
     "channels": [
       {"address": 5, "name": "GTR", "group": 1, "channel": 1, "transmitter": {"rfA": 30, "rfB": 12, "audio": 2, "battery": 3}}
     ]}
  ]
})";

struct MonitorRack {
    MonitorRack() : bus(*OmbrevoSim::RackDescription::fromJson(kMonitorRack)), server(&bus) {}

    // Listens and lets the registry scan the bus; answers whether the three channels were found.
    bool start()
    {
        if (!server.listen())
            return false;
        TorvaConnectSerial::addPort(server.url());
        auto done = std::make_shared<bool>(false);
        scan(done);
        QElapsedTimer wait;
        wait.start();
        while (!*done && wait.elapsed() < 60000)
            QTest::qWait(20);
        return *done && TorvaWirelessSystem::getFoundAddressList() == QList<int>({1, 2, 5});
    }

    void stop()
    {
        TorvaProviders::clearAllChannels();
        TorvaConnectSerial::clearAddedPorts();
        QCoreApplication::processEvents();
    }

    // Frames received since the last clear that begin with prefix (CR dropped).
    QStringList frames(const QString &prefix = QString()) const
    {
        QStringList out;
        for (const QByteArray &f : bus.receivedFrames()) {
            const QString s = QString::fromLatin1(f).trimmed();
            if (s.startsWith(prefix))
                out << s;
        }
        return out;
    }

    OmbrevoSim::SimBus bus;
    OmbrevoSim::SimTcpServer server;

private:
    static QCoro::Task<void> scan(std::shared_ptr<bool> done)
    {
        co_await TorvaProviders::startScan();
        *done = true;
    }
};

// Hex data of a frequency write as the receivers take it: 25 kHz steps in four digits.
inline QString frequencyWrite(const QString &address, int kHz)
{
    return QStringLiteral("#") + address + QStringLiteral("E") + QString::number(kHz / 25, 16).toUpper().rightJustified(4, u'0');
}
