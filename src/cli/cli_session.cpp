/*
 * Holds the stop state of one CLI command and wraps the BusSession's scan and leave steps around
 * it. A stop, from an interrupt or a link loss, is recorded once and announced through
 * stopRequested; onStop callbacks and sleep listen to that signal, so a running step can end
 * early. enterBus turns on link watching, scans (a second time over every address when the named
 * ones stayed silent) and reports denied ports or an empty bus. Commands then take channels
 * through findChannel, enterChannel or enterChannels, end with leaveBus, and call finishStopped
 * when stopped() holds.
 */
#include "cli_session.h"

#include "cli_output.h"

#include <QElapsedTimer>

#include <algorithm>
#include <chrono>

#include <qcoro/qcorosignal.h>

CliSession::CliSession(QObject *parent) : QObject(parent) {}

void CliSession::stopWith(StopReason reason)
{
    // The first reason wins: a link loss after Ctrl-C does not change the exit status or the
    // message.
    if (_reason != StopReason::none)
        return;
    _reason = reason;
    emit stopRequested();
}

void CliSession::interrupt()
{
    stopWith(StopReason::interrupted);
}

void CliSession::linkLost(const QString &port, const QString &reason)
{
    // Checked here as well, so that the port and reason of a later failure never overwrite those
    // of the stop already recorded.
    if (_reason != StopReason::none)
        return;
    _lostPort = port;
    _lostReason = reason;
    stopWith(StopReason::linkLost);
}

void CliSession::onStop(QObject *context, std::function<void()> stop)
{
    if (stopped()) {
        stop();
        return;
    }
    // The callback lives in a shared holder because connect copies the lambda. std::exchange
    // empties the holder before calling it, so stop runs at most once even if the signal is
    // emitted again.
    auto once = std::make_shared<std::function<void()>>(std::move(stop));
    // The connection belongs to context, so destroying context drops the callback unrun.
    QObject::connect(this, &CliSession::stopRequested, context, [once]() {
        if (*once)
            std::exchange(*once, nullptr)();
    });
}

QCoro::Task<bool> CliSession::sleep(qint64 ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!stopped()) {
        // The remaining time is recomputed after each wake-up, so the waits add up to ms in total
        // rather than restarting.
        const qint64 left = ms - clock.elapsed();
        if (left <= 0)
            co_return true;
        // The session outlives every wait of its command; the time-out is the normal end.
        co_await qCoro(this, &CliSession::stopRequested, std::chrono::milliseconds(std::min<qint64>(left, 3600 * 1000)));
    }
    // Reached only through a stop: sleep(5000) with Ctrl-C after 2 s answers false after about 2
    // s.
    co_return false;
}

int CliSession::finishStopped()
{
    CliOut::endProgress();
    // A link loss ends with status 1 and names the port; any other stop reports "stopped" with the
    // interrupt status 130.
    if (_reason == StopReason::linkLost) {
        CliOut::err(QStringLiteral("connection to %1 lost: %2").arg(_lostPort, _lostReason));
        return 1;
    }
    CliOut::err(QStringLiteral("stopped"));
    return 130;
}

void CliSession::watchLink()
{
    // The guard keeps repeated enterBus calls from stacking connections that would each report the
    // same failure.
    if (_watchingLink)
        return;
    _watchingLink = true;
    bus.onLinkError(this, [this](const QString &port, const QString &reason) {
        // While a scan has found nothing yet, a failing port is just a port that is not the bus,
        // so the error is ignored and the scan tries the next port.
        if (_scanningForBus && bus.chInfoListProvider().value().isEmpty())
            return;
        linkLost(port, reason);
    });
}

QString CliSession::address2(int address)
{
    // Pads to at least two decimal digits with zeros: 7 gives "07" and 12 gives "12".
    return QStringLiteral("%1").arg(address, 2, 10, QLatin1Char('0'));
}

QCoro::Task<void> CliSession::_scanOnce()
{
    // Both the progress handler and the stop handler are tied to this local object, so they are
    // disconnected when this scan returns.
    QObject context;
    QObject::connect(&bus.scanProgressProvider(), &TorvaScanStatusProvider::changed, &context,
                     [](const TorvaScanStatus &, const TorvaScanStatus &current) {
                         // The full value 1.0 is not drawn; enterBus closes the progress line with
                         // endProgress.
                         if (current.progress < 1.0)
                             CliOut::progress(current.progress, QStringLiteral("scanning ") + current.portName);
                     });
    onStop(&context, [this]() { bus.stopScan(); });
    _scanningForBus = true;
    co_await bus.startScan();
    _scanningForBus = false;
}

QCoro::Task<bool> CliSession::enterBus()
{
    watchLink();
    if (stopped())
        co_return false;
    co_await _scanOnce();
    // The second scan runs only for a session limited to named addresses, when nothing answered,
    // no port was denied and no stop came.
    if (!stopped() && bus.chInfoListProvider().value().isEmpty() && bus.deniedPorts().isEmpty()
        && !bus.probedAddresses().isEmpty()) {
        // None of the named addresses answered: a scan of every address tells a bus without
        // that channel from no bus at all.
        bus.setProbedAddresses({});
        co_await _scanOnce();
    }
    // The progress line is closed before any error message, so the message starts on its own line.
    CliOut::endProgress();
    if (stopped())
        co_return false;
    // A port this user may not open is said as such: it is not "Device not found.".
    const QStringList denied = bus.deniedPorts();
    if (!denied.isEmpty())
        CliOut::err(BusSession::noPermissionMessage(denied));
    if (bus.chInfoListProvider().value().isEmpty()) {
        if (denied.isEmpty())
            CliOut::err(QStringLiteral("Device not found."));
        co_return false;
    }
    co_return true;
}

std::shared_ptr<TorvaChannelNotifier> CliSession::findChannel(int address)
{
    auto notifier = bus.getChannelProvider(address);
    if (!notifier)
        CliOut::err(QStringLiteral("channel %1 not found").arg(address2(address)));
    else
        notifier->initForScanList();
    return notifier;
}

QCoro::Task<std::shared_ptr<TorvaChannelNotifier>> CliSession::enterChannel(int address)
{
    const bool onBus = co_await enterBus();
    if (!onBus)
        co_return std::shared_ptr<TorvaChannelNotifier>();
    co_return findChannel(address);
}

QCoro::Task<bool> CliSession::enterChannels(QList<int> addresses, QList<std::shared_ptr<TorvaChannelNotifier>> *found)
{
    const bool onBus = co_await enterBus();
    // A stop during the scan ends here, before findChannel prints anything.
    if (!onBus || stopped())
        co_return false;
    for (int address : addresses) {
        auto notifier = findChannel(address);
        // The first missing address ends the loop; found keeps only the channels found before it.
        if (!notifier)
            co_return false;
        if (found)
            *found << notifier;
    }
    co_return true;
}

QCoro::Task<void> CliSession::leaveBus()
{
    // The stats function is taken before leave, which disposes the system the counters come from.
    const std::function<QString()> linkStats = bus.keptLinkStats();
    // A port that failed takes no more writes; on a port that was found, the receivers leave
    // remote control as they do when the window closes.
    co_await bus.leave(_reason != StopReason::linkLost);
    // The counters are printed only when --link-stats was asked for and the bus supplied a stats
    // function.
    if (_printLinkStats && linkStats)
        CliOut::err(QStringLiteral("link: ") + linkStats());
}
