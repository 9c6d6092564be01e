#pragma once

// The simulated rack of the tests: a SimBus served on an ephemeral loopback TCP port, as a raw
// TCP serial server would serve the bus. Every test area that needs receivers uses this one.
//
//   SimRackFixture rack(json);            // a rack description (JSON text or RackDescription);
//                                         // replies come as fast as the bus can give them
//   rack.bus                              // the simulator: channels, faults, levels, delay scale
//   rack.url()                            // "tcp://127.0.0.1:PORT"
//   rack.frames("%01")  rack.count("%01N")  rack.clearFrames()
//                                         // frames the rack received, as text without CR
//   rack.scan()                           // offers the port to the test's session (testBus())
//                                         // and runs its scan to its end, as the scanner list does
//   rack.scan(session)                    // the same on a session of the test's own
//   rack.openLink()                       // a link of the test's own (not the receiver
//                                         // system's), open and accepted by the rack
//   rack.channel(3)                       // a channel object on that link, completed as a scan
//                                         // leaves it and kept in the fixture's own table
//   rack.clearTable()  rack.dropLink()    // what a new scan does to old channels and links
//
//   SimRackFixture::rackOf({3, 5, 9}, {5}) // one single-channel receiver per address (qir8,
//                                          // qir7 for those listed as analog)
//
//   testBus()                             // the bus session of the test, made on first use
//   renewTestBus();                       // leaves it (waiting until its work has ended) and
//                                         // drops it: the next testBus() is a fresh session
//
// Tests make sessions: nothing program-wide is left to reset between cases.

#include "providers/bus_session.h"
#include "test_bus.h"
#include "providers/monitor_notifier.h"
#include "providers/torva_channel_notifier.h"
#include "sim_bus.h"
#include "sim_rack.h"
#include "sim_tcp_server.h"
#include "torva_connect/torva_channel.h"
#include "torva_connect/torva_connect_serial.h"
#include "torva_connect/torva_wireless_system.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QStringList>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <memory>

class SimRackFixture {
public:
    explicit SimRackFixture(const OmbrevoSim::RackDescription &description) : bus(description), server(&bus)
    {
        bus.setDelayScale(0);
        if (!server.listen())
            qFatal("the simulated rack does not listen");
    }
    explicit SimRackFixture(const QByteArray &json) : SimRackFixture(parse(json)) {}

    OmbrevoSim::SimBus bus;
    OmbrevoSim::SimTcpServer server;
    std::shared_ptr<TorvaConnectSerial> link;                // openLink()'s link, or null
    QMap<int, std::shared_ptr<TorvaChannel>> table;          // channel()'s channels

    QString url() const { return server.url(); }

    // Frames received since the last clearFrames() that begin with prefix, CR dropped.
    QStringList frames(const QString &prefix = QString()) const
    {
        QStringList out;
        for (const QByteArray &f : bus.receivedFrames()) {
            QString s = QString::fromLatin1(f);
            if (s.endsWith(QLatin1Char('\r')))
                s.chop(1);
            if (s.startsWith(prefix))
                out << s;
        }
        return out;
    }
    int count(const QString &prefix) const { return int(frames(prefix).size()); }
    void clearFrames() { bus.clearReceivedFrames(); }

    // Offers this rack's port to session and runs its scan; answers whether it found channels.
    bool scan(BusSession &session)
    {
        session.addPort(url());
        if (!QCoro::waitFor(session.startScan()))
            return false;
        return session.foundChannelCount() > 0;
    }
    bool scan() { return scan(testBus()); }

    // A new link to the rack (the rack serves the newest connection); null when it fails.
    std::shared_ptr<TorvaConnectSerial> openLink()
    {
        link = std::make_shared<TorvaConnectSerial>();
        if (!QCoro::waitFor(link->open(url(), [](const QString &) {}))) {
            link.reset();
            return nullptr;
        }
        QElapsedTimer wait;
        wait.start();
        while (!server.hasClient() && wait.elapsed() < 3000)
            QTest::qWait(5);
        if (!server.hasClient())
            link.reset();
        return link;
    }

    // The channel at address on openLink()'s link (opened on first use), completed as the scan
    // completes it; null when it does not answer.
    std::shared_ptr<TorvaChannel> channel(int address)
    {
        if (table.contains(address))
            return table.value(address);
        if (!link && !openLink())
            return nullptr;
        auto ch = TorvaChannel::create(QStringLiteral("%1").arg(address, 2, 10, QLatin1Char('0')), link);
        if (!QCoro::waitFor(complete(ch)))
            return nullptr;
        table.insert(address, ch);
        return ch;
    }
    // Empties the table of channels, as a new scan does.
    void clearTable() { table.clear(); }
    // Closes the link and lets go of it, as a new scan does: channels on it lose their link.
    void dropLink()
    {
        if (link)
            link->close();
        link.reset();
    }

    // A rack with one single-channel receiver per address: qir8 unless listed in analog, range
    // 470-608 MHz, two groups of 24 presets; channel n on group 1, channel ((n - 1) % 24) + 1.
    static OmbrevoSim::RackDescription rackOf(const QList<int> &addresses, const QList<int> &analog = {})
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
        return parse(QJsonDocument(QJsonObject{{"name", "test"}, {"receivers", receivers}}).toJson());
    }

private:
    static OmbrevoSim::RackDescription parse(const QByteArray &json)
    {
        QString error;
        auto description = OmbrevoSim::RackDescription::fromJson(json, &error);
        if (!description)
            qFatal("test rack: %s", qPrintable(error));
        return *description;
    }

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
