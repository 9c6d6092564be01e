#include "cli_session.h"

#include "cli_output.h"
#include "providers/torva_providers.h"
#include "torva_connect/torva_connect_serial.h"
#include "torva_connect/torva_wireless_system.h"

#include <QElapsedTimer>

#include <algorithm>
#include <chrono>

#include <qcoro/qcorosignal.h>

namespace {

CliSession::StopReason gReason = CliSession::StopReason::none;
QString gLostPort;
QString gLostReason;
bool gWatchingLink = false;
// While a scan runs and nothing was found yet, a port that fails is only a port that is not the
// bus: the scan goes on with the next one.
bool gScanningForBus = false;
bool gPrintLinkStats = false;

void stopWith(CliSession::StopReason reason)
{
    if (gReason != CliSession::StopReason::none)
        return;
    gReason = reason;
    emit CliSession::events().stopRequested();
}

} // namespace

namespace CliSession {

Events &events()
{
    static Events instance;
    return instance;
}

void interrupt()
{
    stopWith(StopReason::interrupted);
}

void linkLost(const QString &port, const QString &reason)
{
    if (gReason != StopReason::none)
        return;
    gLostPort = port;
    gLostReason = reason;
    stopWith(StopReason::linkLost);
}

bool stopped()
{
    return gReason != StopReason::none;
}

StopReason stopReason()
{
    return gReason;
}

void onStop(QObject *context, std::function<void()> stop)
{
    if (stopped()) {
        stop();
        return;
    }
    auto once = std::make_shared<std::function<void()>>(std::move(stop));
    QObject::connect(&events(), &Events::stopRequested, context, [once]() {
        if (*once)
            std::exchange(*once, nullptr)();
    });
}

QCoro::Task<bool> sleep(qint64 ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!stopped()) {
        const qint64 left = ms - clock.elapsed();
        if (left <= 0)
            co_return true;
        // The program-wide events object outlives every wait; the time-out is the normal end.
        co_await qCoro(&events(), &Events::stopRequested, std::chrono::milliseconds(std::min<qint64>(left, 3600 * 1000)));
    }
    co_return false;
}

int finishStopped()
{
    CliOut::endProgress();
    if (gReason == StopReason::linkLost) {
        CliOut::err(QStringLiteral("connection to %1 lost: %2").arg(gLostPort, gLostReason));
        return 1;
    }
    CliOut::err(QStringLiteral("stopped"));
    return 130;
}

void watchLink()
{
    if (gWatchingLink)
        return;
    gWatchingLink = true;
    TorvaProviders::onLinkError(&events(), [](const QString &port, const QString &reason) {
        if (gScanningForBus && TorvaProviders::chInfoListProvider().value().isEmpty())
            return;
        linkLost(port, reason);
    });
}

QString address2(int address)
{
    return QStringLiteral("%1").arg(address, 2, 10, QLatin1Char('0'));
}

QCoro::Task<bool> enterBus()
{
    watchLink();
    if (stopped())
        co_return false;
    QObject context;
    QObject::connect(&TorvaProviders::scanProgressProvider(), &TorvaScanStatusProvider::changed, &context,
                     [](const TorvaScanStatus &, const TorvaScanStatus &current) {
                         if (current.progress < 1.0)
                             CliOut::progress(current.progress, QStringLiteral("scanning ") + current.portName);
                     });
    onStop(&context, []() { TorvaProviders::stopScan(); });
    gScanningForBus = true;
    co_await TorvaProviders::startScan();
    gScanningForBus = false;
    CliOut::endProgress();
    if (stopped())
        co_return false;
    // A port this user may not open is said as such: it is not "Device not found.".
    const QStringList denied = TorvaProviders::deniedPorts();
    if (!denied.isEmpty())
        CliOut::err(TorvaProviders::noPermissionMessage(denied));
    if (TorvaProviders::chInfoListProvider().value().isEmpty()) {
        if (denied.isEmpty())
            CliOut::err(QStringLiteral("Device not found."));
        co_return false;
    }
    co_return true;
}

std::shared_ptr<TorvaChannelNotifier> findChannel(int address)
{
    auto notifier = TorvaProviders::getChannelProvider(address);
    if (!notifier)
        CliOut::err(QStringLiteral("channel %1 not found").arg(address2(address)));
    else
        notifier->initForScanList();
    return notifier;
}

QCoro::Task<std::shared_ptr<TorvaChannelNotifier>> enterChannel(int address)
{
    const bool onBus = co_await enterBus();
    if (!onBus)
        co_return std::shared_ptr<TorvaChannelNotifier>();
    co_return findChannel(address);
}

void setPrintLinkStats(bool on)
{
    gPrintLinkStats = on;
}

QCoro::Task<void> leaveBus()
{
    const std::shared_ptr<TorvaConnectSerial> link = TorvaWirelessSystem::connectSerial();
    // A port that failed takes no more writes; on a port that was found, the receivers leave
    // remote control as they do when the window closes.
    co_await TorvaProviders::leaveBus(gReason != StopReason::linkLost);
    if (gPrintLinkStats && link)
        CliOut::err(QStringLiteral("link: ") + link->stats().toText());
}

} // namespace CliSession
