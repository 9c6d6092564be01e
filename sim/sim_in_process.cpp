#include "sim_in_process.h"

#include "sim_bus.h"
#include "sim_tcp_server.h"

#include <QCoreApplication>
#include <QList>
#include <QMutex>
#include <QThread>

namespace OmbrevoSim {

namespace {

// Each started rack runs on its own thread, so the console's work on its event loop never
// holds back a reply (and the rack's timing never waits on the console).
struct Running {
    QThread *thread = nullptr;
    SimBus *bus = nullptr;
    SimTcpServer *server = nullptr;
};

QMutex gMutex;
QList<Running> gRunning;

void stopAll()
{
    QMutexLocker lock(&gMutex);
    for (const Running &r : std::as_const(gRunning)) {
        QMetaObject::invokeMethod(
            r.bus,
            [r]() {
                delete r.server;
                delete r.bus;
            },
            Qt::BlockingQueuedConnection);
        r.thread->quit();
        r.thread->wait();
        delete r.thread;
    }
    gRunning.clear();
}

} // namespace

QString startInProcess(const QString &rackFile, QString *error)
{
    if (!QCoreApplication::instance()) {
        if (error)
            *error = QStringLiteral("the simulated rack needs a running application");
        return QString();
    }
    RackDescription rack;
    if (rackFile.isEmpty()) {
        rack = RackDescription::demo();
    } else {
        QString why;
        auto loaded = RackDescription::fromFile(rackFile, &why);
        if (!loaded) {
            if (error)
                *error = why;
            return QString();
        }
        rack = *loaded;
    }

    Running r;
    r.thread = new QThread;
    r.thread->setObjectName(QStringLiteral("ombrevo-sim"));
    QObject anchor;
    anchor.moveToThread(r.thread);
    r.thread->start();
    QString url, why;
    QMetaObject::invokeMethod(
        &anchor,
        [&]() {
            // Runs on the rack's thread, so the objects belong to it from birth.
            r.bus = new SimBus(rack);
            r.server = new SimTcpServer(r.bus);
            if (r.server->listen(QHostAddress::LocalHost, 0, &why))
                url = r.server->url();
        },
        Qt::BlockingQueuedConnection);
    QMetaObject::invokeMethod(
        &anchor, [&]() { anchor.moveToThread(nullptr); }, Qt::BlockingQueuedConnection);

    QMutexLocker lock(&gMutex);
    static bool cleanupAdded = false;
    if (!cleanupAdded) {
        qAddPostRoutine(stopAll);
        cleanupAdded = true;
    }
    gRunning << r;
    if (url.isEmpty() && error)
        *error = QStringLiteral("the simulated rack cannot listen: ") + why;
    return url;
}

} // namespace OmbrevoSim
