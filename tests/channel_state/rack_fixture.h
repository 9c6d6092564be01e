#pragma once

// A small simulated rack on a real loopback TCP port, a link to it, and channel objects
// completed the way the address scan leaves them (model, firmware flags, group and channel,
// frequency, number of groups).

#include "sim_bus.h"
#include "sim_tcp_server.h"
#include "torva_connect/torva_channel.h"
#include "torva_connect/torva_connect_serial.h"

#include <QElapsedTimer>
#include <QMap>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <memory>

// 01, 02: qir8 with two groups; 03: qir7 with equal calibration on both antennas and equal
// levels; 04 and 05: tiny tuning ranges for sweep tests, with one carrier at 470.050 MHz. No
// jitter, so a quiet channel reads the same levels every time.
inline const QByteArray kTestRack = R"({
  "name": "Test", "seed": 3,
  "timing": {"delayScale": 0},
  "environment": {"noiseFloor": 3, "ripple": 0, "jitter": 0,
                  "carriers": [{"frequency": 470.050, "level": 30, "levelB": 33, "width": 25}]},
  "receivers": [
    {"name": "RX-A", "model": "qir8", "modelText": "8D4", "firmware": "2.05", "range": [470.0, 608.0],
     "plan": [[470.250, 480.000, 490.000], [500.000, 510.000]], "squelch": [2, 5], "eq": [5, 10],
     "needsRemote": false,
     "channels": [
       {"address": 1, "name": "VOX 1", "group": 1, "channel": 1, "transmitter": {"rfA": 44, "rfB": 38}},
       {"address": 2, "name": "VOX 2", "group": 2, "channel": 1, "transmitter": {"rfA": 36, "rfB": 41}}
     ]},
    {"name": "RX-B", "model": "qir7", "modelText": "7A2", "firmware": "1.12", "range": [470.0, 608.0],
     "vta": [40, 200], "vtb": [40, 200], "plan": [[520.000, 530.000]], "squelch": [3, 5],
     "needsRemote": false,
     "channels": [
       {"address": 3, "name": "GTR", "group": 1, "channel": 1, "transmitter": {"rfA": 30, "rfB": 30}}
     ]},
    {"name": "RX-C", "model": "qir8", "modelText": "8D4", "firmware": "2.05", "needsRemote": false,
     "channels": [
       {"address": 4, "range": [470.0, 470.1], "plan": [[470.050]], "transmitter": {"on": false}},
       {"address": 5, "range": [470.0, 470.3], "plan": [[470.100]], "transmitter": {"on": false}}
     ]}
  ]
})";

class RackFixture {
public:
    explicit RackFixture(const QByteArray &json = kTestRack)
        : bus(*OmbrevoSim::RackDescription::fromJson(json)), server(&bus)
    {
    }

    // Listens, opens the link and waits until the server has the client.
    bool start() { return server.listen() && reopen(); }

    // A new link to the rack (the server hands the bus to the newest connection).
    bool reopen()
    {
        link = std::make_shared<TorvaConnectSerial>();
        if (!QCoro::waitFor(link->open(server.url(), [](const QString &) {})))
            return false;
        QElapsedTimer wait;
        wait.start();
        while (!server.hasClient() && wait.elapsed() < 3000)
            QTest::qWait(5);
        return server.hasClient();
    }

    // The channel at address as a scan completes it; the fixture keeps it in its table of found
    // channels (state objects hold channels only weakly).
    std::shared_ptr<TorvaChannel> channel(int address)
    {
        if (table.contains(address))
            return table.value(address);
        auto ch = TorvaChannel::create(QStringLiteral("%1").arg(address, 2, 10, QLatin1Char('0')), link);
        if (!QCoro::waitFor(complete(ch)))
            return nullptr;
        table.insert(address, ch);
        return ch;
    }
    // The table of found channels is emptied, as a new scan does.
    void clearTable() { table.clear(); }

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
    int count(const QString &frame) const { return int(frames(frame).size()); }

    // The link goes away as when a new scan closes it: closed and no longer owned.
    void dropLink()
    {
        if (link)
            link->close();
        link.reset();
    }

    OmbrevoSim::SimBus bus;
    OmbrevoSim::SimTcpServer server;
    std::shared_ptr<TorvaConnectSerial> link;
    QMap<int, std::shared_ptr<TorvaChannel>> table;

private:
    static QCoro::Task<bool> complete(std::shared_ptr<TorvaChannel> ch)
    {
        const bool model = co_await ch->readModel();
        if (!model)
            co_return false;
        const bool firmware = co_await ch->readFirmwareVersion();
        const bool groupChannel = co_await ch->readGroupAndChannel();
        const bool freq = co_await ch->readFrequency();
        co_await ch->readMaxGroupOnly(true);
        co_return firmware && groupChannel && freq;
    }
};

// Hex data of a frequency write, as the receivers take it: 25 kHz steps in four digits.
inline QString frequencyWrite(const QString &address, int kHz)
{
    return QStringLiteral("#") + address + QStringLiteral("E") + QString::number(kHz / 25, 16).toUpper().rightJustified(4, u'0');
}
