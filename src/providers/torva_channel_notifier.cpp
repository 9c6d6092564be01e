#include "torva_channel_notifier.h"

#include "bus_session.h"
#include "torva_channel_notifier_detail.h"
#include "torva_connect/torva_wireless_system.h"
#include "utils/torva_helper.h"

#include <qcoro/qcorotimer.h>

#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <cmath>

using namespace std::chrono_literals;

using namespace TorvaChannelNotifierDetail;

std::shared_ptr<TorvaChannelNotifier> TorvaChannelNotifier::create(std::weak_ptr<TorvaChannel> weakChannel,
                                                                   BusSession *session)
{
    return std::make_shared<TorvaChannelNotifier>(PrivateTag{}, std::move(weakChannel), session);
}

TorvaChannelNotifier::TorvaChannelNotifier(PrivateTag, std::weak_ptr<TorvaChannel> weakChannel_, BusSession *session)
    : weakChannel(std::move(weakChannel_)), _session(session)
{
    qRegisterMetaType<FrequencyStrength>();
    if (!weakChannel.expired())
        _bindings = 1;
    else
        isOffline = true; // nothing found at the address yet
}

TorvaChannelNotifier::~TorvaChannelNotifier() = default;

const QmLogger &TorvaChannelNotifier::logger()
{
    static const QmLogger instance = QmLog::getLogger(QStringLiteral("TorvaChannelNotifier"));
    return instance;
}

int TorvaChannelNotifier::toKHz(double mhz)
{
    return int(std::lround(mhz * 1000.0));
}

void TorvaChannelNotifier::_notifyListenersIfNotDisposed()
{
    if (!isDisposed)
        emit changed();
}

bool TorvaChannelNotifier::isQIRing() const
{
    const auto ch = weakChannel.lock();
    if (!ch)
        return false;
    if (!_session)
        return isBusy && _qirRunning;
    const BusExclusiveSlot &slot = _session->exclusive();
    return slot.kind() == BusExclusiveSlot::Kind::infraRedSync && slot.address() == ch->address.toInt();
}

TorvaModel TorvaChannelNotifier::channelModel() const
{
    const auto ch = weakChannel.lock();
    return ch ? ch->model : TorvaModel::unknown;
}

QString TorvaChannelNotifier::channelFirmwareVersion() const
{
    const auto ch = weakChannel.lock();
    return ch ? ch->firmwareVersion : QString();
}

bool TorvaChannelNotifier::isUnread(TorvaKnown k) const
{
    const auto ch = weakChannel.lock();
    return ch && !ch->isKnown(k);
}

// ---------------------------------------------------------------------------------------------
// Monitoring

namespace {

// The name of a purpose in the log (the screen that watches for it).
QString purposeName(WatchPurpose purpose)
{
    switch (purpose) {
    case WatchPurpose::tile:
        return QStringLiteral("RxChannelWidget");
    case WatchPurpose::monitorTile:
        return QStringLiteral("MonitorChannelWidget");
    case WatchPurpose::controlDialog:
        return QStringLiteral("ControlDialog");
    case WatchPurpose::alerts:
        return QStringLiteral("AlertEngine");
    case WatchPurpose::remote:
        return QStringLiteral("RemoteServer");
    case WatchPurpose::recording:
        return QStringLiteral("ShowRecorder");
    }
    return {};
}

} // namespace

QmOutcome<bool> TorvaChannelNotifier::startMonitoring(WatchPurpose purpose)
{
    if (watchedFor.contains(purpose) && _setUps.contains(purpose)) {
        // Its set-up has run or is running: the loop goes on (or starts again), and the caller
        // hears how that set-up ends.
        if (!isDisposed && !weakChannel.expired() && !adcTimer && !_setUpRunning.contains(purpose))
            _startUpdateAdc();
        return _setUps.value(purpose);
    }
    QmOutcome<bool> outcome = _tasks.start(_startMonitoring(purpose));
    if (watchedFor.contains(purpose))
        _setUps.insert(purpose, outcome);
    return outcome;
}

QCoro::Task<bool> TorvaChannelNotifier::_startMonitoring(WatchPurpose purpose)
{
    auto self = shared_from_this();
    auto ch = weakChannel.lock();
    if (!ch) {
        logger().warning(QStringLiteral("startMonitoring - ") + purposeName(purpose) + QStringLiteral(", but cannot get channel."));
        co_return false;
    }
    if (isDisposed)
        co_return false;
    if (!watchedFor.contains(purpose)) {
        // The purpose goes in before its set-up, so a second start for it runs none.
        watchedFor.insert(purpose);
        _setUpRunning.insert(purpose);
        if (purpose == WatchPurpose::controlDialog)
            co_await _initForControlDialog(ch);
        else if (purpose == WatchPurpose::monitorTile || purpose == WatchPurpose::alerts || purpose == WatchPurpose::remote
                 || purpose == WatchPurpose::recording)
            co_await _initForMonitor(ch);
        // A binding that ended meanwhile cleared its purposes; the next one runs its own set-up.
        if (_stale(ch))
            co_return false;
        _setUpRunning.remove(purpose);
    }
    // A set-up that ended after a stop, a re-bind or a dispose starts nothing.
    if (isDisposed || _stale(ch) || !watchedFor.contains(purpose))
        co_return false;
    if (!adcTimer) {
        logger().debug(address + QStringLiteral(" startMonitoring - ") + purposeName(purpose));
        _startUpdateAdc();
    }
    co_return true;
}

void TorvaChannelNotifier::stopMonitoring(WatchPurpose purpose)
{
    if (weakChannel.expired()) {
        logger().warning(address + QStringLiteral(" stopMonitoring - ") + purposeName(purpose) + QStringLiteral(", but cannot get channel."));
        return;
    }
    logger().debug(address + QStringLiteral(" stopMonitoring - ") + purposeName(purpose));
    watchedFor.remove(purpose);
    _setUps.remove(purpose);
    if (watchedFor.isEmpty())
        _stopUpdateAdc();
}

void TorvaChannelNotifier::forceStopMonitoring()
{
    logger().debug(address + QStringLiteral(" force stop Monitoring"));
    watchedFor.clear();
    _setUps.clear();
    _stopUpdateAdc();
}

void TorvaChannelNotifier::setPollPace(int ms)
{
    _paceMs = std::max(ms, kOnlinePaceMs);
}

void TorvaChannelNotifier::_startUpdateAdc()
{
    if (adcTimer || isDisposed)
        return;
    logger().debug(address + QStringLiteral(" startUpdateAdc"));
    _updateAdcAfter(_paceMs);
}

void TorvaChannelNotifier::_stopUpdateAdc()
{
    if (!adcTimer)
        return;
    logger().debug(address + QStringLiteral(" stopUpdateAdc"));
    adcTimer->stop();
    adcTimer->deleteLater(); // may be called from within a tick
    adcTimer = nullptr;
}

void TorvaChannelNotifier::_updateAdcAfter(int ms)
{
    if (QmLog::isLogging()) // a line per tick: built only where it is written
        logger().debug(address + QStringLiteral(" updateAdc After %1 ms").arg(ms));
    // One timer per running loop, restarted for every tick: scheduling again replaces a pending
    // tick instead of adding a second one.
    if (!adcTimer) {
        adcTimer = new QTimer(this);
        adcTimer->setSingleShot(true);
        connect(adcTimer, &QTimer::timeout, this, [this] { _tasks.start(_onAdcTick()); });
    }
    adcTimer->start(ms);
}

bool TorvaChannelNotifier::_isScanRunning() const
{
    return _session && _session->isScanning();
}

bool TorvaChannelNotifier::_isBusPaused() const
{
    return _session && _session->exclusive().pausesMonitoring();
}

QCoro::Task<void> TorvaChannelNotifier::_onAdcTick()
{
    auto self = shared_from_this();
    if (isBusy || _isBusPaused() || _isScanRunning()) {
        if (QmLog::isLogging())
            logger().debug(address + QStringLiteral(" SKIP UpdateAdc"));
        _updateAdcAfter(kSkipPaceMs);
        co_return;
    }
    auto ch = weakChannel.lock();
    if (!ch) {
        // The channel is gone: the loop ends here.
        _stopUpdateAdc();
        co_return;
    }
    // A sweep or an RF monitor has the channel to itself: the loop waits for its end.
    if ((_session && _session->isPollingPaused(ch->intAddress())) || isScanningSpectrum) {
        _updateAdcAfter(kSkipPaceMs);
        co_return;
    }
    // At most one reading per channel: a loop stopped and started again while a reading still
    // waits for the bus leaves the next tick to that reading's end.
    if (_adcInFlight)
        co_return;
    co_await _updateAdc(std::move(ch));
}

QCoro::Task<void> TorvaChannelNotifier::_updateAdc(std::shared_ptr<TorvaChannel> ch)
{
    auto self = shared_from_this();
    _adcInFlight = true;
    const bool ok = co_await ch->readAdcValue();
    // A disposed state stays offline and silent, whatever the reading brought; a reading of an
    // ended binding belongs to a channel object this state no longer shows.
    if (isDisposed || _stale(ch))
        co_return;
    _adcInFlight = false;
    if (ok) {
        _setOffline(false);
        bool changedValue = false;
        auto copy = [&changedValue](auto &field, const auto &value) {
            if (field != value) {
                field = value;
                changedValue = true;
            }
        };
        copy(afLevel, ch->afLevel);
        copy(rfLevelA, ch->rfLevelA);
        copy(rfLevelB, ch->rfLevelB);
        copy(rfDbuvA, ch->rfDbuvA);
        copy(rfDbuvB, ch->rfDbuvB);
        copy(batteryLevel, ch->batteryLevel);
        const TorvaAntenna p = _getAntennaPhase(*ch);
        if (p != antennaPhase) {
            antennaPhase = p;
            _notifyListenersIfNotDisposed();
        } else if (changedValue) {
            _notifyListenersIfNotDisposed();
        }
        if (!isDisposed)
            emit levelsRead();
    } else {
        ++adcFailCount;
        if (adcFailCount > kOfflineAfterFailures)
            _setOffline(true);
    }
    if (!adcTimer)
        co_return;
    if (watchedFor.isEmpty()) {
        // Every requester left while the reading was on its way: the loop ends, and a later
        // start must find it stopped.
        _stopUpdateAdc();
        co_return;
    }
    _updateAdcAfter(isOffline ? std::max(kOfflinePaceMs, _paceMs) : _paceMs);
}

TorvaAntenna TorvaChannelNotifier::_getAntennaPhase(const TorvaChannel &ch) const
{
    switch (model) {
    case TorvaModel::unknown:
        return TorvaAntenna::phase;
    case TorvaModel::qir8:
        if (ch.phaseAdc == 0)
            return TorvaAntenna::b;
        if (ch.phaseAdc == 18)
            return TorvaAntenna::a;
        return TorvaAntenna::phase;
    case TorvaModel::qir7:
    case TorvaModel::qir5:
        return rfDbuvA > rfDbuvB ? TorvaAntenna::a : TorvaAntenna::b;
    }
    return TorvaAntenna::phase;
}

void TorvaChannelNotifier::_setOffline(bool offline)
{
    if (!offline)
        adcFailCount = 0;
    if (offline == isOffline)
        return;
    isOffline = offline;
    rfLevelA = rfLevelB = 0;
    rfDbuvA = rfDbuvB = 0.0;
    afLevel = 0;
    batteryLevel = 0;
    _notifyListenersIfNotDisposed();
}

// ---------------------------------------------------------------------------------------------
// Set-ups

QCoro::Task<void> TorvaChannelNotifier::_initForMonitor(std::shared_ptr<TorvaChannel> ch)
{
    auto self = shared_from_this();
    model = ch->model;
    const bool firmwareRead = co_await ch->readFirmwareVersion();
    if (_stale(ch))
        co_return;
    if (firmwareRead) {
        isUserDefinedFrequency = ch->isUserDefinedFrequency;
        isMute = ch->isMute;
        isEncryption = ch->isEncryption;
    }
    const bool nameRead = co_await ch->readName();
    if (_stale(ch))
        co_return;
    // A name read now, or by an earlier set-up; never the empty initial one.
    if (nameRead || ch->isKnown(TorvaChannel::Known::name))
        name = ch->name;
    _notifyListenersIfNotDisposed();
    _tasks.start(_refreshSQ(ch));
}

QCoro::Task<void> TorvaChannelNotifier::_initForControlDialog(std::shared_ptr<TorvaChannel> ch)
{
    auto self = shared_from_this();
    const bool nameRead = co_await ch->readName();
    if (_stale(ch))
        co_return;
    if (nameRead)
        name = ch->name;
    const bool frequencyRead = co_await ch->readFrequency();
    if (_stale(ch))
        co_return;
    if (frequencyRead)
        frequency = ch->frequency;
    const bool firmwareRead = co_await ch->readFirmwareVersion();
    if (_stale(ch))
        co_return;
    if (firmwareRead) {
        isUserDefinedFrequency = ch->isUserDefinedFrequency;
        isMute = ch->isMute;
        isEncryption = ch->isEncryption;
    }
    model = ch->model;
    const bool groupRead = co_await ch->readGroupAndChannel();
    if (_stale(ch))
        co_return;
    if (groupRead) {
        group = ch->group;
        channel = ch->channel;
        _notifyListenersIfNotDisposed();
    }
    co_await _refreshSQ(ch);
    if (_stale(ch))
        co_return;
    const bool eqRead = co_await ch->readEQ();
    if (_stale(ch))
        co_return;
    if (eqRead) {
        eqLevel = ch->eqLevel;
        eqMax = ch->eqMax;
    }
    co_await ch->guaranteedGetFrequencyRange();
    if (_stale(ch))
        co_return;
    startFrequency = ch->startFrequency;
    endFrequency = ch->endFrequency;
    _notifyListenersIfNotDisposed();
    if (group > 0)
        _getMaxChannelLater();
}

void TorvaChannelNotifier::_getMaxChannelLater()
{
    // A plain timer owned by this object: nothing is kept alive while it waits.
    QTimer::singleShot(100, this, [this] {
        if (!_stopping())
            _tasks.start(_getMaxChannel());
    });
}

QCoro::Task<void> TorvaChannelNotifier::_getMaxChannel()
{
    auto self = shared_from_this();
    auto ch = weakChannel.lock();
    if (!ch)
        co_return;
    co_await ch->getMaxChannel(group, false);
}

QCoro::Task<void> TorvaChannelNotifier::initForScanList()
{
    if (isInitForScanList)
        co_return;
    isInitForScanList = true;
    const auto ch = weakChannel.lock();
    if (!ch) {
        logger().warning(QStringLiteral("initForScanList, but cannot get channel."));
        co_return;
    }
    logger().debug(QStringLiteral("initForScanList"));
    address = ch->address;
    isUserDefinedFrequency = ch->isUserDefinedFrequency;
    isMute = ch->isMute;
    isEncryption = ch->isEncryption;
    frequency = ch->frequency;
    group = ch->group;
    channel = ch->channel;
    // Called while a scanner row is being drawn: tell the watchers a little later.
    QTimer::singleShot(50, this, [this] { _notifyListenersIfNotDisposed(); });
}

// ---------------------------------------------------------------------------------------------
// Busy, location check, stop and dispose

void TorvaChannelNotifier::_startBusy()
{
    isBusy = true;
    logger().debug(address + QStringLiteral(" start Busy"));
    _notifyListenersIfNotDisposed();
}

void TorvaChannelNotifier::_stopBusy()
{
    logger().debug(address + QStringLiteral(" stop Busy"));
    isBusy = false;
    _notifyListenersIfNotDisposed();
}

QmOutcome<bool> TorvaChannelNotifier::checkLocation()
{
    return _tasks.start(_checkLocation());
}

QCoro::Task<bool> TorvaChannelNotifier::_checkLocation()
{
    auto self = shared_from_this();
    if (isBusy) {
        logger().debug(QStringLiteral("SKIP checkLocation, Busy..."));
        co_return false;
    }
    auto ch = weakChannel.lock();
    if (!ch) {
        logger().warning(QStringLiteral("checkLocation, but cannot get channel."));
        co_return false;
    }
    QPointer<BusSession> session = _session;
    if (session && !session->exclusive().tryClaim(ch->intAddress(), BusExclusiveSlot::Kind::locationCheck)) {
        logger().debug(address + QStringLiteral(" SKIP checkLocation, %1 doing %2...")
                                     .arg(session->exclusive().address())
                                     .arg(exclusiveText(session->exclusive().kind())));
        co_return false;
    }
    logger().debug(QStringLiteral("checkLocation %1 ms").arg(kLocationCheckMs));
    _startBusy();

    int saved = sqLevel;
    if (saved == -1) {
        // The level to put back afterwards must be the receiver's: without it the check would
        // end by writing a level nobody chose.
        const bool read = co_await ch->readSquelch() && !_stale(ch);
        if (!read) {
            logger().warning(address + QStringLiteral(" checkLocation skipped: the squelch level could not be read"));
            if (session)
                session->exclusive().release(BusExclusiveSlot::Kind::locationCheck);
            _stopBusy();
            co_return false;
        }
        saved = ch->squelchLevel;
        sqLevel = saved;
    }

    QElapsedTimer since;
    since.start();
    bool open = true;
    // A stop (dispose) ends the toggling early; the saved level is written back in any case.
    do {
        co_await ch->writeSquelch(open ? kSquelchTop : 0);
        open = !open;
        if (_stale(ch))
            break;
        co_await sleepPrecise(kLocationToggleMs);
    } while (since.elapsed() < kLocationCheckMs && !_stale(ch));

    logger().debug(QStringLiteral("checkLocation over, restore SQ = %1").arg(saved));
    // The receiver must end where it started: the restore is tried again when it goes
    // unanswered, and a restore that never took is reported as a failed check.
    bool restored = false;
    for (int attempt = 0; attempt < kLocationRestoreTries && !restored; ++attempt)
        restored = co_await ch->writeSquelch(saved);
    if (!restored)
        logger().warning(address + QStringLiteral(" checkLocation: squelch %1 not restored, the receiver did not answer").arg(saved));

    if (session)
        session->exclusive().release(BusExclusiveSlot::Kind::locationCheck);
    _stopBusy();
    _notifyListenersIfNotDisposed();
    co_return restored;
}

void TorvaChannelNotifier::_endBinding()
{
    watchedFor.clear();
    _setUps.clear();
    _setUpRunning.clear();
    _stopUpdateAdc();
    _cancelCorrectionTimer();
    isScanningSpectrum = false;
    _delayCancelSubscription();
    // The binding's tasks see their end at their next step (their channel is not the bound one
    // any more); the scope is kept while they wind down, for whenIdle().
    _tasks.requestStop();
    _endedScopes.removeIf([](const QmTaskScope &scope) { return scope.taskCount() == 0; });
    if (_tasks.taskCount() > 0)
        _endedScopes.append(_tasks);
    _tasks = QmTaskScope();
    _adcInFlight = false;
}

void TorvaChannelNotifier::bind(std::weak_ptr<TorvaChannel> channel)
{
    if (isDisposed)
        return;
    const auto ch = channel.lock();
    if (!ch || ch == weakChannel.lock())
        return;
    if (_bindings > 0)
        _endBinding();
    weakChannel = ch;
    ++_bindings;
    logger().debug(ch->address + QStringLiteral(" bound (binding %1)").arg(_bindings));
    isInitForScanList = false;
    adcFailCount = 0;
    isOffline = false;
    isBusy = false;
    _qirRunning = false;
    _notifyListenersIfNotDisposed();
}

void TorvaChannelNotifier::unbind()
{
    if (isDisposed || _bindings == 0)
        return;
    logger().debug(address + QStringLiteral(" unbound"));
    _endBinding();
    weakChannel.reset();
    _setOffline(true);
}

QCoro::Task<void> TorvaChannelNotifier::whenIdle() const
{
    // Copies: the scopes stay alive for the wait whatever happens to this object's lists.
    QList<QmTaskScope> scopes = _endedScopes;
    scopes.append(_tasks);
    for (const QmTaskScope &scope : scopes)
        co_await scope.whenIdle();
}

int TorvaChannelNotifier::runningTaskCount() const
{
    int count = _tasks.taskCount();
    for (const QmTaskScope &scope : _endedScopes)
        count += scope.taskCount();
    return count;
}

void TorvaChannelNotifier::_forceStopBeforeDispose()
{
    watchedFor.clear();
    _setUps.clear();
    _stopUpdateAdc();
    _setOffline(true);
}

void TorvaChannelNotifier::dispose()
{
    _forceStopBeforeDispose();
    _cancelCorrectionTimer();
    // A sweep of a disposed state would go on with nobody to see its points.
    isScanningSpectrum = false;
    _spectrumClosed = true;
    isDisposed = true;
    logger().debug(QStringLiteral("dispose"));
    disconnect(this, &TorvaChannelNotifier::changed, nullptr, nullptr);
    disconnect(this, &TorvaChannelNotifier::levelsRead, nullptr, nullptr);
    _tasks.requestStop();
}
