#pragma once

// Shared pieces of the discovery tests: racks built for the case at hand (served by the shared
// SimRackFixture), and scans run as named coroutines whose end the test can wait for.

#include "harness/sim_rack_fixture.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <memory>

namespace discovery {

// A rack with one single-channel receiver per address (see SimRackFixture::rackOf).
inline OmbrevoSim::RackDescription rack(const QList<int> &addresses, const QList<int> &analog = {})
{
    return SimRackFixture::rackOf(addresses, analog);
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

struct Run {
    bool done = false;
    bool answer = false;
};

inline QCoro::Task<void> runSystemScan(std::shared_ptr<Run> run)
{
    co_await testBus().system().startScanChannel({}, {});
    run->done = true;
}

inline QCoro::Task<void> runRegistryScan(std::shared_ptr<Run> run)
{
    run->answer = co_await testBus().startScan();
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
inline QMetaObject::Connection stopScanAtFrame(SimRackFixture &port, const QString &frame)
{
    const QByteArray wanted = frame.toLatin1() + '\r';
    return QObject::connect(&port.bus, &OmbrevoSim::SimBus::frameReceived, &port.bus,
                            [wanted](const QByteArray &received) {
                                if (received == wanted)
                                    testBus().system().stopScanChannel();
                            });
}

} // namespace discovery
