#pragma once

// Shared pieces of the discovery tests: racks built for the case at hand, a simulated bus on a
// loopback TCP port, and scans run as named coroutines whose end the test can wait for.

#include "providers/torva_providers.h"
#include "sim_bus.h"
#include "sim_rack.h"
#include "sim_tcp_server.h"
#include "torva_connect/torva_connect_serial.h"
#include "torva_connect/torva_wireless_system.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <memory>

namespace discovery {

// A rack with one single-channel receiver per address; models given per address (qir8 unless
// listed in analog). Channel n sits on group 1, channel ((n - 1) % 24) + 1.
inline OmbrevoSim::RackDescription rack(const QList<int> &addresses, const QList<int> &analog = {})
{
    QJsonArray receivers;
    for (int address : addresses) {
        const bool isAnalog = analog.contains(address);
        QJsonObject channel{{"address", address}, {"group", 1}, {"channel", (address - 1) % 24 + 1}};
        QJsonObject receiver{
            {"name", QStringLiteral("RX-%1").arg(address)},
            {"model", isAnalog ? "qir7" : "qir8"},
            {"modelText", isAnalog ? "7A2" : "8D4"},
            {"range", QJsonArray{470.0, 608.0}},
            {"plan", QJsonArray{QJsonObject{{"first", 470.25}, {"spacing", 5.725}, {"count", 24}},
                                QJsonObject{{"first", 470.7}, {"spacing", 5.725}, {"count", 24}}}},
            {"channels", QJsonArray{channel}}};
        receivers.append(receiver);
    }
    const QJsonObject root{{"name", "test"}, {"receivers", receivers}};
    QString error;
    auto description = OmbrevoSim::RackDescription::fromJson(QJsonDocument(root).toJson(), &error);
    if (!description)
        qFatal("test rack: %s", qPrintable(error));
    return *description;
}

inline QList<int> range(int first, int last, const QList<int> &without = {})
{
    QList<int> out;
    for (int n = first; n <= last; ++n) {
        if (!without.contains(n))
            out << n;
    }
    return out;
}

// A simulated bus served on an ephemeral loopback port, replying as fast as it can.
struct SimPort {
    explicit SimPort(const OmbrevoSim::RackDescription &description) : bus(description), server(&bus)
    {
        bus.setDelayScale(0);
        if (!server.listen())
            qFatal("sim server does not listen");
    }
    QString url() const { return server.url(); }
    // Frames of the console as text, CR dropped.
    QStringList frames() const
    {
        QStringList out;
        for (const QByteArray &frame : bus.receivedFrames())
            out << QString::fromLatin1(frame).chopped(1);
        return out;
    }

    OmbrevoSim::SimBus bus;
    OmbrevoSim::SimTcpServer server;
};

struct Run {
    bool done = false;
    bool answer = false;
};

inline QCoro::Task<void> runSystemScan(std::shared_ptr<Run> run)
{
    co_await TorvaWirelessSystem::startScanChannel({}, {});
    run->done = true;
}

inline QCoro::Task<void> runRegistryScan(std::shared_ptr<Run> run)
{
    run->answer = co_await TorvaProviders::startScan();
    run->done = true;
}

// Starts a scan without waiting for it; the answer tells when its call has returned.
inline std::shared_ptr<Run> startSystemScan()
{
    auto run = std::make_shared<Run>();
    runSystemScan(run);
    return run;
}

inline std::shared_ptr<Run> startRegistryScan()
{
    auto run = std::make_shared<Run>();
    runRegistryScan(run);
    return run;
}

// Asks the running scan to stop as soon as the bus receives `frame` (without its CR).
inline QMetaObject::Connection stopScanAtFrame(SimPort &port, const QString &frame)
{
    const QByteArray wanted = frame.toLatin1() + '\r';
    return QObject::connect(&port.bus, &OmbrevoSim::SimBus::frameReceived, &port.bus,
                            [wanted](const QByteArray &received) {
                                if (received == wanted)
                                    TorvaWirelessSystem::stopScanChannel();
                            });
}

// Leaves no scan, link, channel or state object behind for the next test.
inline void resetDiscovery()
{
    TorvaWirelessSystem::stopScanChannel();
    QTRY_VERIFY_WITH_TIMEOUT(!TorvaWirelessSystem::isScanCallRunning(), 10000);
    TorvaProviders::clearAllChannels();
    TorvaWirelessSystem::cancelErrorListener();
    TorvaConnectSerial::clearAddedPorts();
    // Deliver (and so drop) whatever events the last scan left on their way.
    QCoreApplication::processEvents();
}

} // namespace discovery
