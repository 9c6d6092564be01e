// The registry's operations on the bus as a whole: the port list, the kept port, link failures
// and leaving the bus.

#include "torva_providers.h"

#include "torva_connect/torva_connect_serial.h"

QStringList TorvaProviders::connectablePorts()
{
    return TorvaConnectSerial::getConnectableAddress();
}

QString TorvaProviders::keptPortName()
{
    const std::shared_ptr<TorvaConnectSerial> link = TorvaWirelessSystem::connectSerial();
    return link ? link->getName().value_or(QString()) : QString();
}

QStringList TorvaProviders::deniedPorts()
{
    return TorvaWirelessSystem::deniedPorts();
}

QString TorvaProviders::noPermissionMessage(const QStringList &ports)
{
    return QStringLiteral("No permission to open ") + ports.join(QStringLiteral(", "))
           + QStringLiteral(": add your user to the 'dialout' group, then log in again.");
}

QMetaObject::Connection TorvaProviders::onLinkError(QObject *context,
                                                    std::function<void(const QString &, const QString &)> listener)
{
    return QObject::connect(&TorvaWirelessSystem::events(), &TorvaWirelessSystemEvents::errorOccurred, context,
                            [listener = std::move(listener)](const TorvaError &error) {
                                listener(error.port.isEmpty() ? error.message : error.port, error.reason);
                            });
}

QCoro::Task<void> TorvaProviders::leaveBus(bool switchRemoteOff)
{
    forceStopAllMonitoring();
    const std::shared_ptr<TorvaConnectSerial> link = TorvaWirelessSystem::connectSerial();
    if (link && switchRemoteOff)
        co_await TorvaWirelessSystem::setAllRemoteControl(false);
    // Every state object is disposed and its tasks asked to stop; exchanges still queued on the
    // closed link end at once. Then wait for the last task and the last exchange.
    disposeAll();
    TorvaWirelessSystem::dispose();
    co_await whenIdle();
    if (link)
        co_await link->idle();
}
