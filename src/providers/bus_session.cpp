#include "bus_session.h"

#include <QCoreApplication>
#include <QTimer>

#include "freq_monitor_notifier.h"
#include "freq_spectrum_notifier.h"
#include "monitor_notifier.h"
#include "torva_channel_notifier.h"
#include "torva_connect/torva_channel.h"
#include "torva_connect/torva_wireless_system.h"

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include <QPointer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

namespace {
bool disposed(const TorvaChannelNotifier &state) { return state.isDisposed; }
template<typename T>
bool disposed(const T &object) { return object.isDisposed(); }
} // namespace

const QmLogger &BusSession::logger()
{
    static const QmLogger log = QmLog::getLogger(QStringLiteral("TorvaProviders"));
    return log;
}

BusSession::BusSession(QObject *parent)
    : QObject(parent),
      _system(std::make_shared<TorvaWirelessSystem>()),
      _chInfoList(std::make_unique<RxChannelInfoListProvider>()),
      _scanProgress(std::make_unique<TorvaScanStatusProvider>()),
      _exclusive(std::make_unique<BusExclusiveSlot>())
{
    _monitor = std::make_unique<MonitorNotifier>(*this);
    // This session's scans report here; the connections end with the session.
    TorvaWirelessSystemEvents *events = &_system->events();
    connect(events, &TorvaWirelessSystemEvents::channelFound, this, &BusSession::_didFoundChannel);
    connect(events, &TorvaWirelessSystemEvents::scanProgress, this, &BusSession::_onScanProgress);
}

BusSession::~BusSession()
{
    // Leases given back while the members go (the Monitor list's) have nothing left to change.
    _ending = true;
    // A session that did not leave: nothing it started may reach back into it. A running scan
    // keeps its system alive until its call returns, but finds nothing more.
    disconnect(&_system->events(), nullptr, this, nullptr);
    // Quiet when there is nothing to end (a command that stopped at a usage error).
    const bool anyState = !_chProvidersMap.isEmpty() || !_spectrumProvidersMap.isEmpty() || !_rfMonitorProvidersMap.isEmpty();
    if (anyState)
        disposeAll();
    if (_system->connectSerial() || _system->isScanCallRunning() || _system->getFoundChannelCount() > 0)
        _system->dispose();
}

void BusSession::addPort(const QString &portName)
{
    _system->addPort(portName);
}

QStringList BusSession::addedPorts() const
{
    return _system->addedPorts();
}

void BusSession::clearAddedPorts()
{
    _system->clearAddedPorts();
}

QStringList BusSession::connectablePorts() const
{
    return _system->connectablePorts();
}

void BusSession::setProbedAddresses(const QList<int> &addresses)
{
    _system->setProbedAddresses(addresses);
}

QList<int> BusSession::probedAddresses() const
{
    return _system->probedAddresses();
}

std::shared_ptr<TorvaChannelNotifier> BusSession::getChannelProvider(int address)
{
    const std::shared_ptr<TorvaChannel> channel = _system->getChannel(address);
    return channel ? _stateBoundTo(address, channel) : nullptr;
}

std::shared_ptr<TorvaChannelNotifier> BusSession::channelState(int address)
{
    if (address < TorvaWirelessSystem::kFirstAddress || address > TorvaWirelessSystem::kLastAddress)
        return nullptr;
    return _stateBoundTo(address, _system->getChannel(address));
}

std::shared_ptr<TorvaChannelNotifier> BusSession::_stateBoundTo(int address, const std::shared_ptr<TorvaChannel> &channel)
{
    std::shared_ptr<TorvaChannelNotifier> &state = _chProvidersMap[address];
    if (!state || disposed(*state)) {
        state = TorvaChannelNotifier::create({}, this);
        state->address = QStringLiteral("%1").arg(address, 2, 10, QLatin1Char('0'));
    }
    if (!_ending && !state->isDisposed)
        _bind(state, address, channel);
    return state;
}

std::shared_ptr<TorvaChannelNotifier> BusSession::boundChannelState(int address) const
{
    const auto state = _chProvidersMap.value(address);
    return state && state->isBound() ? state : nullptr;
}

void BusSession::_bind(const std::shared_ptr<TorvaChannelNotifier> &state, int address,
                       const std::shared_ptr<TorvaChannel> &channel)
{
    if (!channel || state->weakChannel.lock() == channel)
        return;
    state->bind(channel);
    _applyLeases(state, address);
}

// ---------------------------------------------------------------------------------------------
// Leases

ChannelLease::ChannelLease(BusSession *session, quint64 id, int address) : _session(session), _id(id), _address(address) {}

void ChannelLease::release()
{
    if (_id != 0 && _session)
        _session->_release(_id);
    _id = 0;
    _session = nullptr;
}

ChannelLease BusSession::watch(int address, WatchPurpose purpose, int paceMs)
{
    const quint64 id = _nextLeaseId++;
    _leases.append(Lease{id, LeaseRow{address, purpose, std::max(paceMs, kLivePaceMs), false}});
    ChannelLease lease(this, id, address);
    if (_purposeCount(address, purpose) == 1) {
        lease._ready = _startWatch(address, purpose);
    } else {
        if (const auto notifier = _chProvidersMap.value(address))
            notifier->setPollPace(pollPace(address));
        lease._ready = QmOutcome<bool>::ready(_system->getChannel(address) != nullptr);
    }
    return lease;
}

bool BusSession::hasExclusiveLease() const
{
    return std::any_of(_leases.begin(), _leases.end(), [](const Lease &l) { return l.row.exclusive; });
}

ChannelLease BusSession::watchExclusive(int address)
{
    const quint64 id = _nextLeaseId++;
    _leases.append(Lease{id, LeaseRow{address, WatchPurpose::tile, 0, true}});
    ChannelLease lease(this, id, address);
    lease._ready = QmOutcome<bool>::ready(true);
    emit exclusiveLeasesChanged();
    return lease;
}

void BusSession::_release(quint64 id)
{
    if (_ending)
        return;
    const auto it = std::find_if(_leases.begin(), _leases.end(), [id](const Lease &l) { return l.id == id; });
    if (it == _leases.end())
        return;
    const LeaseRow row = it->row;
    _leases.erase(it);
    if (row.exclusive) {
        emit exclusiveLeasesChanged();
        return;
    }
    const auto notifier = _chProvidersMap.value(row.address);
    if (!notifier || !notifier->isBound())
        return;
    if (_purposeCount(row.address, row.purpose) == 0)
        notifier->stopMonitoring(row.purpose);
    if (const int pace = pollPace(row.address); pace > 0)
        notifier->setPollPace(pace);
}

int BusSession::_purposeCount(int address, WatchPurpose purpose) const
{
    return int(std::count_if(_leases.cbegin(), _leases.cend(), [&](const Lease &l) {
        return !l.row.exclusive && l.row.address == address && l.row.purpose == purpose;
    }));
}

QmOutcome<bool> BusSession::_startWatch(int address, WatchPurpose purpose)
{
    // The state object is made here when the channel is found: a lease polls it from now on
    // (making it applies every lease held, this one included).
    const auto notifier = getChannelProvider(address);
    if (!notifier)
        return QmOutcome<bool>::ready(false);
    notifier->setPollPace(pollPace(address));
    return notifier->startMonitoring(purpose);
}

void BusSession::_applyLeases(const std::shared_ptr<TorvaChannelNotifier> &notifier, int address)
{
    const int pace = pollPace(address);
    if (pace == 0)
        return;
    notifier->setPollPace(pace);
    for (const WatchPurpose purpose : watchPurposes(address))
        notifier->startMonitoring(purpose);
}

QList<BusSession::LeaseRow> BusSession::leaseTable() const
{
    QList<LeaseRow> rows;
    for (const Lease &l : _leases)
        rows << l.row;
    return rows;
}

QSet<WatchPurpose> BusSession::watchPurposes(int address) const
{
    QSet<WatchPurpose> purposes;
    for (const Lease &l : _leases)
        if (!l.row.exclusive && l.row.address == address)
            purposes.insert(l.row.purpose);
    return purposes;
}

int BusSession::pollPace(int address) const
{
    int pace = 0;
    for (const Lease &l : _leases)
        if (!l.row.exclusive && l.row.address == address)
            pace = pace == 0 ? l.row.paceMs : std::min(pace, l.row.paceMs);
    return pace;
}

bool BusSession::isPollingPaused(int address) const
{
    return std::any_of(_leases.cbegin(), _leases.cend(), [address](const Lease &l) { return l.row.exclusive && l.row.address == address; });
}

QCoro::Task<bool> BusSession::startScan()
{
    logger().debug(QStringLiteral("startScan"));
    // Clearing under a running scan would pull its table away; that scan goes on by itself.
    if (_system->isScanning()) {
        logger().debug(QStringLiteral("startScan - a scan is running"));
        co_return false;
    }
    const bool hadLink = clearAllChannels();
    scanProgressProvider().set(TorvaScanStatus{QString(), 0.01});
#ifdef Q_OS_WIN
    if (hadLink) {
        logger().debug(QStringLiteral("[WindowsOnly] sleep 300ms - because close serial port."));
        co_await QCoro::sleepFor(std::chrono::milliseconds(300));
    }
#else
    Q_UNUSED(hadLink)
#endif
    // The system holds itself alive for the call; this session is asked to leave only after
    // its scan call has returned (leave() waits for it).
    const std::shared_ptr<TorvaWirelessSystem> system = _system;
    QPointer<BusSession> guard(this);
    co_await system->startScanChannel(nullptr, nullptr);
    if (!guard)
        co_return false;
    _bindFound();
    scanProgressProvider().set(TorvaScanStatus{QString(), 1.0});
    updateSelectedAddressList();
    co_return true;
}

void BusSession::_bindFound()
{
    // A state object that somebody holds, or that a lease waits for, follows the channel found at
    // its address from now on, and its leases poll it again without anybody asking. Done once
    // the scan is over, so that the set-up reads stay out of it.
    for (int address : _system->getFoundAddressList()) {
        if (const auto state = _chProvidersMap.value(address))
            _bind(state, address, _system->getChannel(address));
        else if (pollPace(address) > 0)
            channelState(address);
    }
}

void BusSession::_onScanProgress(const TorvaScanStatus &status)
{
    logger().info(QStringLiteral(" startScan - ") + status.portName + QStringLiteral(" progress : ")
                  + QString::number(std::lround(status.progress * 100)) + QStringLiteral(" %"));
    scanProgressProvider().set(status);
}

void BusSession::stopScan()
{
    logger().debug(QStringLiteral("stopScan"));
    _system->stopScanChannel();
}

bool BusSession::clearAllChannels()
{
    logger().debug(QStringLiteral("clearAllChannels"));
    const bool result = _system->clearScanResult();
    // The state objects stay for those that hold them; their bindings to the channel objects of
    // the cleared scan end (a copy of the map: an unbind that reaches back finds it whole).
    const auto states = _chProvidersMap;
    for (const auto &state : states) {
        if (state)
            state->unbind();
    }
    chInfoListProvider().set({});
    return result;
}

namespace {
// Disposes every state object of a map. They stay in the map, disposed, until the next use of
// their address makes a fresh one, so whenIdle() still waits for their tasks.
template<typename T>
void disposeEach(const QMap<int, std::shared_ptr<T>> &map)
{
    const auto objects = map; // a disposal that reaches back into the registry finds it whole
    for (const auto &object : objects) {
        if (object)
            object->dispose();
    }
}
} // namespace

void BusSession::disposeAll()
{
    logger().debug(QStringLiteral("disposeAll"));
    clearAllChannels();
    disposeEach(_chProvidersMap);
    disposeEach(_spectrumProvidersMap);
    disposeEach(_rfMonitorProvidersMap);
}

namespace {
template<typename T>
QList<std::shared_ptr<T>> alive(const QMap<int, std::shared_ptr<T>> &current)
{
    QList<std::shared_ptr<T>> out;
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

QCoro::Task<void> BusSession::whenIdle()
{
    // A task that ends may start another (a set-up starts its squelch read): look again until a
    // whole pass finds nothing running.
    QPointer<BusSession> guard(this);
    for (;;) {
        if (!guard)
            co_return;
        const auto channels = alive(_chProvidersMap);
        const auto spectrums = alive(_spectrumProvidersMap);
        const auto monitors = alive(_rfMonitorProvidersMap);
        if (!anyRunning(channels) && !anyRunning(spectrums) && !anyRunning(monitors))
            break;
        for (const auto &object : channels)
            co_await object->whenIdle();
        for (const auto &object : spectrums)
            co_await object->whenIdle();
        for (const auto &object : monitors)
            co_await object->whenIdle();
    }
}

namespace {
QCoro::Task<void> settleWhenIdle(QPointer<BusSession> session, QmOutcome<bool> settled)
{
    if (session)
        co_await session->whenIdle();
    settled.set(true);
}
} // namespace

namespace {
QCoro::Task<void> settleLeave(QPointer<BusSession> session, QmOutcome<bool> settled)
{
    if (session)
        co_await session->leave(true);
    settled.set(true);
}
} // namespace

QCoro::Task<bool> BusSession::leaveWithin(int timeoutMs)
{
    QmOutcome<bool> settled;
    settleLeave(QPointer<BusSession>(this), settled);
    if (!settled.isDone())
        QTimer::singleShot(timeoutMs, qApp, [settled]() { settled.set(false); });
    const bool left = co_await settled;
    if (!left)
        logger().warning(QStringLiteral("leave - work still running after %1 ms").arg(timeoutMs));
    co_return left;
}

QCoro::Task<bool> BusSession::whenIdleWithin(int timeoutMs)
{
    QmOutcome<bool> settled;
    settleWhenIdle(QPointer<BusSession>(this), settled);
    if (!settled.isDone())
        QTimer::singleShot(timeoutMs, qApp, [settled]() { settled.set(false); });
    const bool idle = co_await settled;
    if (!idle)
        logger().warning(QStringLiteral("whenIdle - tasks still running after %1 ms").arg(timeoutMs));
    co_return idle;
}

void BusSession::_didFoundChannel(std::shared_ptr<TorvaChannel> channel)
{
    if (!channel)
        return;
    logger().info(QStringLiteral(" didFoundChannel : ") + channel->address);
    RxChannelInfoListProvider::List list = chInfoListProvider().value();
    list.append(RxChannelInfo::fromTorvaChannel(channel));
    chInfoListProvider().set(std::move(list));
}

void BusSession::forceStopAllMonitoring()
{
    logger().info(QStringLiteral("Force Stop All Monitoring"));
    const auto providers = _chProvidersMap;
    for (const auto &notifier : providers) {
        if (notifier && notifier->isBound())
            notifier->forceStopMonitoring();
    }
}

void BusSession::updateSelectedAddressList()
{
    QList<int> addresses;
    for (const auto &row : chInfoListProvider().value()) {
        if (row && row->isSelected.value() && _system->getChannel(row->intAddress()))
            addresses.append(row->intAddress());
    }
    MonitorNotifier &monitor = *_monitor;
    if (addresses.size() != monitor.selectedAddressList.size())
        monitor.setSelectedAddressList(addresses);
}

std::shared_ptr<FreqSpectrumNotifier> BusSession::getSpectrumProvider(int address)
{
    auto &entry = _spectrumProvidersMap[address];
    if (!entry || disposed(*entry))
        entry = FreqSpectrumNotifier::create(this);
    return entry;
}

std::shared_ptr<FreqMonitorNotifier> BusSession::getRfMonitorProvider(int address)
{
    auto &entry = _rfMonitorProvidersMap[address];
    if (!entry || disposed(*entry))
        entry = FreqMonitorNotifier::create(this);
    return entry;
}

void BusSession::unbindChannelState(int address)
{
    logger().debug(QStringLiteral("unbindChannelState : ") + QString::number(address));
    if (const auto state = _chProvidersMap.value(address))
        state->unbind();
}

QList<int> BusSession::channelProviderAddresses() const
{
    QList<int> addresses;
    for (auto it = _chProvidersMap.cbegin(); it != _chProvidersMap.cend(); ++it) {
        if (it.value() && it.value()->isBound())
            addresses.append(it.key());
    }
    return addresses;
}

bool BusSession::isScanning() const
{
    return _system->isScanning();
}

bool BusSession::isScanCallRunning() const
{
    return _system->isScanCallRunning();
}

QList<int> BusSession::foundAddressList() const
{
    return _system->getFoundAddressList();
}

int BusSession::foundChannelCount() const
{
    return _system->getFoundChannelCount();
}

bool BusSession::hasFoundChannel(int address) const
{
    return _system->getChannel(address) != nullptr;
}

QCoro::Task<void> BusSession::setAllRemoteControl(bool on)
{
    const std::shared_ptr<TorvaWirelessSystem> system = _system;
    co_await system->setAllRemoteControl(on);
}

void BusSession::setErrorListener(ErrorListener listener)
{
    if (!listener)
        return;
    _system->setErrorListener(
        [listener = std::move(listener)](const TorvaError &error) { listener(error.code, error.message); });
}

void BusSession::cancelErrorListener()
{
    _system->cancelErrorListener();
}

void BusSession::disposeSystem()
{
    _system->dispose();
}

// ---------------------------------------------------------------------------------------------
// The bus as a whole: the kept port, link failures and leaving the bus.

QString BusSession::keptPortName() const
{
    const std::shared_ptr<TorvaConnectSerial> link = _system->connectSerial();
    return link ? link->getName().value_or(QString()) : QString();
}

std::function<QString()> BusSession::keptLinkStats() const
{
    std::shared_ptr<const TorvaConnectSerial> link = _system->connectSerial();
    if (!link)
        return {};
    return [link] { return link->stats().toText(); };
}

QStringList BusSession::deniedPorts() const
{
    return _system->deniedPorts();
}

QString BusSession::noPermissionMessage(const QStringList &ports)
{
    return QStringLiteral("No permission to open ") + ports.join(QStringLiteral(", "))
           + QStringLiteral(": add your user to the 'dialout' group, then log in again.");
}

QMetaObject::Connection BusSession::onLinkError(QObject *context,
                                                std::function<void(const QString &, const QString &)> listener)
{
    return QObject::connect(&_system->events(), &TorvaWirelessSystemEvents::errorOccurred, context,
                            [listener = std::move(listener)](const TorvaError &error) {
                                listener(error.port.isEmpty() ? error.message : error.port, error.reason);
                            });
}

namespace {
// Waits until the scan call of system has returned (a stopped scan ends after the exchange
// under way). The system, and so its events object, outlives the wait.
QCoro::Task<void> scanCallEnded(std::shared_ptr<TorvaWirelessSystem> system)
{
    while (system->isScanCallRunning())
        co_await qCoro(&system->events(), &TorvaWirelessSystemEvents::scanCallEnded, std::chrono::milliseconds(1000));
}
} // namespace

QCoro::Task<void> BusSession::leave(bool switchRemoteOff)
{
    const std::shared_ptr<TorvaWirelessSystem> system = _system;
    QPointer<BusSession> guard(this);
    if (system->isScanCallRunning()) {
        system->stopScanChannel();
        co_await scanCallEnded(system);
        if (!guard)
            co_return;
    }
    forceStopAllMonitoring();
    const std::shared_ptr<TorvaConnectSerial> link = system->connectSerial();
    if (link && switchRemoteOff) {
        co_await system->setAllRemoteControl(false);
        if (!guard)
            co_return;
    }
    // Every state object is disposed and its tasks asked to stop; exchanges still queued on the
    // closed link end at once. Then wait for the last task and the last exchange.
    disposeAll();
    system->dispose();
    co_await whenIdle();
    if (link)
        co_await link->idle();
}
