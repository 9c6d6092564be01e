/*
 * Keeps the program-wide registry of per-address state objects and runs the channel scan for the
 * screens. Channel notifiers are created on demand in getChannelProvider and dropped when a scan
 * clears the channels, when a rack disposes one through RackManager::channelDisposer, or on
 * disposeAll. Spectrum and RF-monitor objects stay until disposeAll. Every disposal takes the
 * object out of its map first, disposes it and, while it still has running tasks, keeps a weak
 * pointer to it in a retired list, so whenIdle waits on current and retired objects alike. Scan
 * callbacks feed the found-channel list and the progress provider.
 */
#include "torva_providers.h"

#include <QCoreApplication>
#include <QTimer>

#include "freq_monitor_notifier.h"
#include "freq_spectrum_notifier.h"
#include "global_provider.h"
#include "models/racks_model.h"
#include "monitor_notifier.h"
#include "torva_channel_notifier.h"

#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

// A function-local static, so the logger is built once, on the first call, and shared by every
// caller.
const QmLogger &TorvaProviders::logger()
{
    static const QmLogger log = QmLog::getLogger(QStringLiteral("TorvaProviders"));
    return log;
}

// Constructed on first use and kept for the whole run; it has no QObject parent.
RxChannelInfoListProvider &TorvaProviders::chInfoListProvider()
{
    static RxChannelInfoListProvider provider;
    return provider;
}

TorvaScanStatusProvider &TorvaProviders::scanProgressProvider()
{
    static TorvaScanStatusProvider provider;
    return provider;
}

void TorvaProviders::init()
{
    // A disposer already set elsewhere is kept, and calling this again after installation changes
    // nothing.
    if (!RackManager::channelDisposer)
        RackManager::channelDisposer = [](int address) { TorvaProviders::disposeChannelProvider(address); };
}

std::shared_ptr<TorvaChannelNotifier> TorvaProviders::getChannelProvider(int address)
{
    // The wireless system is asked before the cache, so a cached notifier is never handed out for
    // a channel that is gone; the stale entry is removed without being disposed, and the next
    // successful lookup builds a fresh one.
    std::shared_ptr<TorvaChannel> channel = TorvaWirelessSystem::getChannel(address);
    if (!channel) {
        _chProvidersMap.remove(address);
        return nullptr;
    }
    auto it = _chProvidersMap.find(address);
    if (it != _chProvidersMap.end())
        return it.value();
    // Every creation makes sure the rack disposer is installed, so a rack can later dispose this
    // notifier.
    init();
    auto notifier = TorvaChannelNotifier::create(channel);
    _chProvidersMap.insert(address, notifier);
    return notifier;
}

QCoro::Task<bool> TorvaProviders::startScan()
{
    logger().debug(QStringLiteral("startScan"));
    // Clearing under a running scan would pull its table away; that scan goes on by itself.
    if (TorvaWirelessSystem::isScanning()) {
        logger().debug(QStringLiteral("startScan - a scan is running"));
        co_return false;
    }
    // hadLink is true only when clearing closed a kept serial link, and only then does Windows
    // need the pause before the scan reopens ports.
    const bool hadLink = clearAllChannels();
    // A small non-zero progress right away lets watchers show the scan as started before the first
    // callback arrives; 1.0 below marks it finished, both with an empty port name.
    scanProgressProvider().set(TorvaScanStatus{QString(), 0.01});
#ifdef Q_OS_WIN
    if (hadLink) {
        logger().debug(QStringLiteral("[WindowsOnly] sleep 300ms - because close serial port."));
        co_await QCoro::sleepFor(std::chrono::milliseconds(300));
    }
#else
    Q_UNUSED(hadLink)
#endif
    co_await TorvaWirelessSystem::startScanChannel(&TorvaProviders::_didFoundChannel, &TorvaProviders::_onScanProgress);
    scanProgressProvider().set(TorvaScanStatus{QString(), 1.0});
    // Runs after the scan, so ticked rows whose channel did not turn up again are left out of the
    // Monitor list.
    updateSelectedAddressList();
    co_return true;
}

void TorvaProviders::_onScanProgress(const TorvaScanStatus &status)
{
    // Progress runs from 0.0 to 1.0 and is logged as a rounded percentage, e.g. 0.456 →
    // lround(45.6) = 46 %.
    logger().info(QStringLiteral(" startScan - ") + status.portName + QStringLiteral(" progress : ")
                  + QString::number(std::lround(status.progress * 100)) + QStringLiteral(" %"));
    scanProgressProvider().set(status);
}

void TorvaProviders::stopScan()
{
    logger().debug(QStringLiteral("stopScan"));
    TorvaWirelessSystem::stopScanChannel();
}

bool TorvaProviders::clearAllChannels()
{
    logger().debug(QStringLiteral("clearAllChannels"));
    const bool result = TorvaWirelessSystem::clearScanResult();
    // Taken out of the map before disposal: a disposal that reaches back into the registry
    // finds a consistent (empty) map.
    const auto providers = std::exchange(_chProvidersMap, {});
    // Each notifier is disposed and then retired, which keeps it only while its tasks still run.
    for (const auto &notifier : providers) {
        if (notifier) {
            notifier->dispose();
            _retire(notifier);
        }
    }
    // The list is emptied whatever clearScanResult answered; result only reports whether a link
    // was closed.
    chInfoListProvider().set({});
    return result;
}

namespace {
// Keeps a disposed state object in view while its tasks still run (whenIdle waits for them).
template<typename T>
void retire(QList<std::weak_ptr<T>> &retired, const std::shared_ptr<T> &object)
{
    // Expired entries are pruned before each addition, so the list does not grow across repeated
    // scans.
    retired.removeIf([](const std::weak_ptr<T> &w) { return w.expired(); });
    // An object with no running task is not kept, since whenIdle would have nothing to wait for.
    if (object->runningTaskCount() > 0)
        retired.append(object);
}

// Disposes every state object of a map, emptied first: a disposal that reaches back into the
// registry finds a consistent map.
template<typename T>
void disposeAndRetire(QMap<int, std::shared_ptr<T>> &map, QList<std::weak_ptr<T>> &retired)
{
    const auto objects = std::exchange(map, {});
    for (const auto &object : objects) {
        // Null entries in the map are skipped rather than dereferenced.
        if (!object)
            continue;
        object->dispose();
        retire(retired, object);
    }
}
} // namespace

void TorvaProviders::_retire(const std::shared_ptr<TorvaChannelNotifier> &notifier)
{
    retire(_retiredChannels, notifier);
}

void TorvaProviders::disposeAll()
{
    logger().debug(QStringLiteral("disposeAll"));
    clearAllChannels();
    // Both maps are left empty, so the next getSpectrumProvider or getRfMonitorProvider call
    // creates a new object.
    disposeAndRetire(_spectrumProvidersMap, _retiredSpectrums);
    disposeAndRetire(_rfMonitorProvidersMap, _retiredMonitors);
}

namespace {
template<typename T>
QList<std::shared_ptr<T>> alive(const QList<std::weak_ptr<T>> &retired, const QMap<int, std::shared_ptr<T>> &current)
{
    // Locks every retired entry into a strong pointer, so no object can expire while the caller
    // awaits it; the current map's entries follow.
    QList<std::shared_ptr<T>> out;
    for (const auto &weak : retired) {
        if (auto object = weak.lock())
            out.append(object);
    }
    for (const auto &object : current) {
        if (object)
            out.append(object);
    }
    return out;
}

template<typename T>
bool anyRunning(const QList<std::shared_ptr<T>> &objects)
{
    return std::any_of(objects.cbegin(), objects.cend(), [](const auto &o) { return o->runningTaskCount() > 0; });
}
} // namespace

QCoro::Task<void> TorvaProviders::whenIdle()
{
    // A task that ends may start another (a set-up starts its squelch read): look again until a
    // whole pass finds nothing running.
    for (;;) {
        const auto channels = alive(_retiredChannels, _chProvidersMap);
        const auto spectrums = alive(_retiredSpectrums, _spectrumProvidersMap);
        const auto monitors = alive(_retiredMonitors, _rfMonitorProvidersMap);
        // The loop ends only on a pass in which every snapshot reports zero running tasks.
        if (!anyRunning(channels) && !anyRunning(spectrums) && !anyRunning(monitors))
            break;
        for (const auto &object : channels)
            co_await object->whenIdle();
        for (const auto &object : spectrums)
            co_await object->whenIdle();
        for (const auto &object : monitors)
            co_await object->whenIdle();
    }
    // Entries whose objects were destroyed while waiting are pruned only after the loop.
    _retiredChannels.removeIf([](const auto &w) { return w.expired(); });
    _retiredSpectrums.removeIf([](const auto &w) { return w.expired(); });
    _retiredMonitors.removeIf([](const auto &w) { return w.expired(); });
}

namespace {
// Started without being awaited; it sets the shared outcome to true once whenIdle completes.
QCoro::Task<void> settleWhenIdle(QmOutcome<bool> settled)
{
    co_await TorvaProviders::whenIdle();
    settled.set(true);
}
} // namespace

QCoro::Task<bool> TorvaProviders::whenIdleWithin(int timeoutMs)
{
    QmOutcome<bool> settled;
    // If whenIdle completes without suspending, the outcome is already set here and no timer is
    // armed.
    settleWhenIdle(settled);
    if (!settled.isDone())
        QTimer::singleShot(timeoutMs, qApp, [settled]() { settled.set(false); });
    const bool idle = co_await settled;
    if (!idle)
        logger().warning(QStringLiteral("whenIdle - tasks still running after %1 ms").arg(timeoutMs));
    co_return idle;
}

void TorvaProviders::_didFoundChannel(std::shared_ptr<TorvaChannel> channel)
{
    // A null channel is ignored, so the list holds only real rows.
    if (!channel)
        return;
    logger().info(QStringLiteral(" didFoundChannel : ") + channel->address);
    // Copy, append and set: publishing a new list is what emits changed(), and appending keeps
    // discovery order.
    RxChannelInfoListProvider::List list = chInfoListProvider().value();
    list.append(RxChannelInfo::fromTorvaChannel(channel));
    chInfoListProvider().set(std::move(list));
}

void TorvaProviders::forceStopAllMonitoring()
{
    logger().info(QStringLiteral("Force Stop All Monitoring"));
    // Iterates over a copy, so a notifier that changes the registry during forceStopMonitoring
    // cannot disturb the loop.
    const auto providers = _chProvidersMap;
    for (const auto &notifier : providers) {
        if (notifier)
            notifier->forceStopMonitoring();
    }
}

void TorvaProviders::updateSelectedAddressList()
{
    QList<int> addresses;
    for (const auto &row : chInfoListProvider().value()) {
        // Null rows, unticked rows and rows whose channel no longer exists are skipped.
        if (row && row->isSelected.value() && TorvaWirelessSystem::getChannel(row->intAddress()))
            addresses.append(row->intAddress());
    }
    MonitorNotifier &monitor = gMonitorProvider();
    // Only the counts are compared, e.g. three ticked rows, one of whose channels vanished, give
    // two addresses against a Monitor list of three, so the list is replaced.
    if (addresses.size() != monitor.selectedAddressList.size())
        monitor.setSelectedAddressList(addresses);
}

std::shared_ptr<FreqSpectrumNotifier> TorvaProviders::getSpectrumProvider(int address)
{
    // operator[] inserts a null entry for an unknown address, which is then filled, so each call
    // leaves an object in the map.
    auto &entry = _spectrumProvidersMap[address];
    if (!entry)
        entry = FreqSpectrumNotifier::create();
    return entry;
}

std::shared_ptr<FreqMonitorNotifier> TorvaProviders::getRfMonitorProvider(int address)
{
    auto &entry = _rfMonitorProvidersMap[address];
    if (!entry)
        entry = FreqMonitorNotifier::create();
    return entry;
}

void TorvaProviders::disposeChannelProvider(int address)
{
    logger().debug(QStringLiteral("disposeChannelProvider : ") + QString::number(address));
    auto it = _chProvidersMap.find(address);
    // An unknown address is a no-op.
    if (it == _chProvidersMap.end())
        return;
    std::shared_ptr<TorvaChannelNotifier> notifier = it.value();
    // The entry is erased before disposal, so anything that calls back into the registry during
    // dispose no longer finds it.
    _chProvidersMap.erase(it);
    if (notifier) {
        notifier->dispose();
        _retire(notifier);
    }
}

QList<int> TorvaProviders::channelProviderAddresses()
{
    // QMap keeps its keys sorted, so the list is ascending.
    return _chProvidersMap.keys();
}

bool TorvaProviders::isScanning()
{
    return TorvaWirelessSystem::isScanning();
}

QList<int> TorvaProviders::foundAddressList()
{
    return TorvaWirelessSystem::getFoundAddressList();
}

int TorvaProviders::foundChannelCount()
{
    return TorvaWirelessSystem::getFoundChannelCount();
}

bool TorvaProviders::hasFoundChannel(int address)
{
    return TorvaWirelessSystem::getChannel(address) != nullptr;
}

QCoro::Task<void> TorvaProviders::setAllRemoteControl(bool on)
{
    co_await TorvaWirelessSystem::setAllRemoteControl(on);
}

void TorvaProviders::setErrorListener(ErrorListener listener)
{
    // A null listener is ignored and any listener already set stays in place.
    if (!listener)
        return;
    // Adapts the system's TorvaError to the (code, message) pair the listener takes.
    TorvaWirelessSystem::setErrorListener(
        [listener = std::move(listener)](const TorvaError &error) { listener(error.code, error.message); });
}

void TorvaProviders::cancelErrorListener()
{
    TorvaWirelessSystem::cancelErrorListener();
}

void TorvaProviders::disposeSystem()
{
    TorvaWirelessSystem::dispose();
}
