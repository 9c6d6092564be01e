#include "torva_channel_notifier.h"

#include "bus_session.h"
#include "torva_connect/torva_wireless_system.h"
#include "utils/torva_helper.h"

#include <qcoro/qcorotimer.h>

#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <cmath>

using namespace std::chrono_literals;

namespace {

constexpr int kOnlinePaceMs = 100;
constexpr int kOfflinePaceMs = 3000;
constexpr int kSkipPaceMs = 1000;
constexpr int kOfflineAfterFailures = 2; // offline once the count is above this
constexpr int kCorrectionDelayMs = 1000;
constexpr int kFrequencyWriteTimeoutMs = 150;
constexpr int kFrequencyStepKHz = 25;
constexpr int kSquelchTop = 5;
constexpr int kLocationCheckMs = 5000;
constexpr int kLocationToggleMs = 500;
constexpr int kLocationRestoreTries = 3;
constexpr int kQirCountDownSeconds = 15;
constexpr int kQirCheckSeconds = 3;
constexpr int kQirWaitStepMs = 250;
constexpr int kMuteWriteTries = 4;
constexpr int kMuteWriteGapMs = 100;
constexpr int kMuteReadTries = 4;
constexpr int kRenameTries = 3;

// Waits ms on a precise timer (a coarse one may fire up to 5 % early). The timer lives in the
// waiting coroutine's frame, so it outlives the wait.
QCoro::Task<void> sleepPrecise(int ms)
{
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(std::max(ms, 0));
    co_await timer;
}

QString num(double value)
{
    return TorvaHelper::doubleToString(value);
}

// The operation holding the exclusive slot, as the skip lines name it.
QString exclusiveText(BusExclusiveSlot::Kind kind)
{
    switch (kind) {
    case BusExclusiveSlot::Kind::infraRedSync:
        return QStringLiteral("QIR");
    case BusExclusiveSlot::Kind::locationCheck:
        return QStringLiteral("checkLocation");
    case BusExclusiveSlot::Kind::freeChannelAnalysis:
        return QStringLiteral("free channel analysis");
    case BusExclusiveSlot::Kind::none:
        break;
    }
    return QString();
}

double thresholdOf(int level)
{
    return 6.0 + 6.8 * level;
}

} // namespace

std::shared_ptr<TorvaChannelNotifier> TorvaChannelNotifier::create(std::weak_ptr<TorvaChannel> weakChannel,
                                                                   BusSession *session)
{
    return std::make_shared<TorvaChannelNotifier>(PrivateTag{}, std::move(weakChannel), session);
}

TorvaChannelNotifier::TorvaChannelNotifier(PrivateTag, std::weak_ptr<TorvaChannel> weakChannel_, BusSession *session)
    : weakChannel(std::move(weakChannel_)), _session(session)
{
    qRegisterMetaType<FrequencyStrength>();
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
        else if (purpose == WatchPurpose::monitorTile)
            co_await _initForMonitor(ch);
        _setUpRunning.remove(purpose);
    }
    // A set-up that ended after a stop or a dispose starts nothing.
    if (isDisposed || !watchedFor.contains(purpose))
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
    if (QmLog::isDevelopmentBuild()) // a line per tick: built only where it is written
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
        if (QmLog::isDevelopmentBuild())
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
    _adcInFlight = false;
    // A disposed state stays offline and silent, whatever the reading brought.
    if (isDisposed)
        co_return;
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
    if (co_await ch->readFirmwareVersion()) {
        isUserDefinedFrequency = ch->isUserDefinedFrequency;
        isMute = ch->isMute;
        isEncryption = ch->isEncryption;
    }
    const bool nameRead = co_await ch->readName();
    // A name read now, or by an earlier set-up; never the empty initial one.
    if (nameRead || ch->isKnown(TorvaChannel::Known::name))
        name = ch->name;
    _notifyListenersIfNotDisposed();
    if (!_stopping())
        _tasks.start(_refreshSQ(ch));
}

QCoro::Task<void> TorvaChannelNotifier::_initForControlDialog(std::shared_ptr<TorvaChannel> ch)
{
    auto self = shared_from_this();
    if (co_await ch->readName())
        name = ch->name;
    if (co_await ch->readFrequency())
        frequency = ch->frequency;
    if (co_await ch->readFirmwareVersion()) {
        isUserDefinedFrequency = ch->isUserDefinedFrequency;
        isMute = ch->isMute;
        isEncryption = ch->isEncryption;
    }
    model = ch->model;
    if (_stopping())
        co_return;
    if (co_await ch->readGroupAndChannel()) {
        group = ch->group;
        channel = ch->channel;
        _notifyListenersIfNotDisposed();
    }
    if (_stopping())
        co_return;
    co_await _refreshSQ(ch);
    if (_stopping())
        co_return;
    if (co_await ch->readEQ()) {
        eqLevel = ch->eqLevel;
        eqMax = ch->eqMax;
    }
    co_await ch->guaranteedGetFrequencyRange();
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
        const bool read = co_await ch->readSquelch();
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
        if (_stopping())
            break;
        co_await sleepPrecise(kLocationToggleMs);
    } while (since.elapsed() < kLocationCheckMs && !_stopping());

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
    _tasks.requestStop();
}

// ---------------------------------------------------------------------------------------------
// Frequency

QmOutcome<bool> TorvaChannelNotifier::setFrequency(double f)
{
    return _tasks.start(_setFrequency(f));
}

QCoro::Task<bool> TorvaChannelNotifier::_setFrequency(double f)
{
    auto self = shared_from_this();
    if (isBusy)
        co_return false;
    auto ch = weakChannel.lock();
    if (!ch) {
        logger().warning(address + QStringLiteral(" setFrequency, but cannot get channel."));
        co_return false;
    }
    // The step wraps at the ends of the range the receiver reported; without them there is no
    // place to wrap to.
    if (startFrequency <= 0.0 || endFrequency < startFrequency) {
        logger().warning(address + QStringLiteral(" setFrequency: tuning range unknown, nothing written"));
        co_return false;
    }
    // Compared on the 1 kHz grid, so a step that lands on the end by floating-point arithmetic
    // is not taken for one beyond it.
    const int k = toKHz(f);
    bool needsWrite;
    if (k > toKHz(endFrequency)) {
        f = startFrequency;
        needsWrite = true;
    } else if (k < toKHz(startFrequency)) {
        f = endFrequency;
        needsWrite = true;
    } else {
        f = k / 1000.0;
        needsWrite = k != toKHz(frequency);
    }

    bool result;
    if (needsWrite) {
        isUserDefinedFrequency = true;
        logger().debug(QStringLiteral("Set Frequency = ") + num(f) + QStringLiteral(", write to device."));
        if (co_await ch->writeFrequencyReturnADC(f, kFrequencyWriteTimeoutMs)) {
            frequency = f;
            _correctFrequencyAfter();
            result = true;
        } else {
            result = false;
        }
    } else {
        frequency = f;
        logger().debug(QStringLiteral("Set Frequency = ") + num(frequency));
        result = true;
    }
    if (result)
        _notifyListenersIfNotDisposed();
    co_return result;
}

QmOutcome<bool> TorvaChannelNotifier::frequencyUp()
{
    return setFrequency(frequency + kFrequencyStepKHz / 1000.0);
}

QmOutcome<bool> TorvaChannelNotifier::frequencyDown()
{
    return setFrequency(frequency - kFrequencyStepKHz / 1000.0);
}

void TorvaChannelNotifier::_correctFrequencyAfter()
{
    _cancelCorrectionTimer();
    correctionTimer = new QTimer(this);
    correctionTimer->setSingleShot(true);
    connect(correctionTimer, &QTimer::timeout, this, [this] {
        _cancelCorrectionTimer();
        if (!_stopping())
            _tasks.start(_corretFrequency());
    });
    correctionTimer->start(kCorrectionDelayMs);
}

void TorvaChannelNotifier::_cancelCorrectionTimer()
{
    if (!correctionTimer)
        return;
    correctionTimer->stop();
    correctionTimer->deleteLater(); // may be called from the timer's own expiry
    correctionTimer = nullptr;
}

QCoro::Task<void> TorvaChannelNotifier::_corretFrequency()
{
    auto self = shared_from_this();
    auto ch = weakChannel.lock();
    if (!ch) {
        logger().warning(address + QStringLiteral(" corretFrequency, but cannot get channel."));
        co_return;
    }
    co_await ch->readFirmwareVersion();
    const bool read = co_await ch->readFrequency();
    if (!read) {
        logger().warning(address + QStringLiteral(" corretFrequency: frequency not read, the shown one kept"));
        co_return;
    }
    if (ch->frequency != frequency) {
        frequency = ch->frequency;
        logger().debug(QStringLiteral("Correction Frequency = ") + num(frequency));
        _notifyListenersIfNotDisposed();
    }
}

// ---------------------------------------------------------------------------------------------
// Group and channel

QmOutcome<bool> TorvaChannelNotifier::setGroupAndChannel(int g, int c)
{
    return _tasks.start(_setGroupAndChannel(g, c));
}

QCoro::Task<bool> TorvaChannelNotifier::_setGroupAndChannel(int g, int c)
{
    auto self = shared_from_this();
    if (isBusy)
        co_return false;
    auto ch = weakChannel.lock();
    if (!ch) {
        logger().warning(address + QStringLiteral(" setGroupAndChannel, but cannot get channel."));
        co_return false;
    }
    // The write took only when the receiver answered it with a frequency (a failed write must
    // not be shown, counted or reported as done).
    const bool ok = co_await ch->writeGroupAndChannel(g, c);
    if (ok) {
        isUserDefinedFrequency = false;
        group = g;
        channel = c;
        frequency = ch->frequency;
        _notifyListenersIfNotDisposed();
    }
    co_return ok;
}

QmOutcome<bool> TorvaChannelNotifier::groupUp()
{
    return _tasks.start(_setGroup(group + 1));
}

QmOutcome<bool> TorvaChannelNotifier::groupDown()
{
    return _tasks.start(_setGroup(group - 1));
}

QCoro::Task<bool> TorvaChannelNotifier::_setGroup(int g)
{
    auto self = shared_from_this();
    if (isBusy)
        co_return false;
    auto ch = weakChannel.lock();
    if (!ch) {
        logger().warning(address + QStringLiteral(" setGroup, but cannot get channel."));
        co_return false;
    }
    const int n = ch->maxGroup;
    // The step wraps at the number of groups the receiver reported; without it there is
    // nothing to step to.
    if (n < 1) {
        logger().warning(address + QStringLiteral(" setGroup: number of groups unknown, nothing written"));
        co_return false;
    }
    if (g > n)
        g = 1;
    else if (g < 1)
        g = n;
    const int previousGroup = group, previousChannel = channel;
    const bool previousUserDefined = isUserDefinedFrequency;
    group = g;
    channel = 1;
    logger().debug(QStringLiteral("Set Group = %1").arg(g));
    isUserDefinedFrequency = false;
    _notifyListenersIfNotDisposed();
    const bool written = co_await ch->writeGroupAndChannel(group, 1);
    if (written) {
        frequency = ch->frequency;
        _notifyListenersIfNotDisposed();
        if (!_stopping())
            co_await ch->getMaxChannel(group, false);
    } else {
        group = previousGroup;
        channel = previousChannel;
        isUserDefinedFrequency = previousUserDefined;
        _notifyListenersIfNotDisposed();
    }
    co_return written;
}

QmOutcome<bool> TorvaChannelNotifier::channelUp()
{
    return _tasks.start(_setChannel(channel + 1));
}

QmOutcome<bool> TorvaChannelNotifier::channelDown()
{
    return _tasks.start(_setChannel(channel - 1));
}

QCoro::Task<bool> TorvaChannelNotifier::_setChannel(int n)
{
    auto self = shared_from_this();
    if (isBusy)
        co_return false;
    auto ch = weakChannel.lock();
    if (!ch) {
        logger().warning(address + QStringLiteral(" setChannel, but cannot get channel."));
        co_return false;
    }
    if (group - 1 < 0 || group - 1 >= ch->maxChannels.size())
        co_return false;
    const int m = ch->maxChannels.at(group - 1);
    if (m < 1) {
        logger().warning(address + QStringLiteral(" setChannel: channels of group %1 unknown, nothing written").arg(group));
        co_return false;
    }
    if (n > m)
        n = 1;
    else if (n < 1)
        n = m;
    const int previousChannel = channel;
    const bool previousUserDefined = isUserDefinedFrequency;
    channel = n;
    logger().debug(QStringLiteral("Set Group & Channel = %1 : %2").arg(group).arg(channel));
    isUserDefinedFrequency = false;
    _notifyListenersIfNotDisposed();
    const bool written = co_await ch->writeGroupAndChannel(group, channel);
    if (written) {
        frequency = ch->frequency;
    } else {
        channel = previousChannel;
        isUserDefinedFrequency = previousUserDefined;
    }
    _notifyListenersIfNotDisposed();
    co_return written;
}

// ---------------------------------------------------------------------------------------------
// Squelch and EQ

QCoro::Task<void> TorvaChannelNotifier::_refreshSQ(std::shared_ptr<TorvaChannel> ch)
{
    auto self = shared_from_this();
    // Only a level the receiver reported is shown; nothing is ever written from this read.
    const bool read = co_await ch->readSquelch();
    if (!read) {
        logger().warning(address + QStringLiteral(" refreshSQ: squelch not read, level left as it was"));
        co_return;
    }
    const int s = ch->squelchLevel;
    const int smax = ch->squelchMax;
    if (s > smax || s < 0 || s > kSquelchTop) {
        logger().warning(address + QStringLiteral(" refreshSQ: level %1 of %2 out of range, nothing written").arg(s).arg(smax));
        co_return;
    }
    co_await _setSqLevel(s, false);
}

QmOutcome<bool> TorvaChannelNotifier::setSqLevel(int level, bool write)
{
    return _tasks.start(_setSqLevel(level, write));
}

QCoro::Task<bool> TorvaChannelNotifier::_setSqLevel(int level, bool write)
{
    auto self = shared_from_this();
    if (isBusy || level < 0 || level > kSquelchTop)
        co_return false;
    const int previous = sqLevel;
    sqThresholdDbuv = thresholdOf(level);
    bool written = true;
    if (level != sqLevel) {
        sqLevel = level;
        if (write) {
            auto ch = weakChannel.lock();
            written = ch && co_await ch->writeSquelch(level);
            if (!written) {
                // The receiver did not take it: the level shown goes back to what it has.
                sqLevel = previous;
                sqThresholdDbuv = previous < 0 ? sqThresholdDbuv : thresholdOf(previous);
            }
        }
    }
    _notifyListenersIfNotDisposed();
    co_return written;
}

QmOutcome<bool> TorvaChannelNotifier::reduceSQ()
{
    return setSqLevel(sqLevel - 1, true);
}

QmOutcome<bool> TorvaChannelNotifier::increaseSQ()
{
    return setSqLevel(sqLevel + 1, true);
}

QmOutcome<bool> TorvaChannelNotifier::eqUp()
{
    return _tasks.start(_setEQ(eqLevel + 1));
}

QmOutcome<bool> TorvaChannelNotifier::eqDown()
{
    return _tasks.start(_setEQ(eqLevel - 1));
}

QCoro::Task<bool> TorvaChannelNotifier::_setEQ(int v)
{
    auto self = shared_from_this();
    if (isBusy)
        co_return false;
    auto ch = weakChannel.lock();
    if (!ch)
        co_return false;
    // The step wraps at the maximum the receiver reported; without it there is nothing to step.
    if (eqMax < 1) {
        logger().warning(address + QStringLiteral(" setEQ: EQ range unknown, nothing written"));
        co_return false;
    }
    if (v > eqMax)
        v = 0;
    else if (v < 0)
        v = eqMax;
    const int previous = eqLevel;
    eqLevel = v;
    _notifyListenersIfNotDisposed();
    const bool written = co_await ch->writeEQ(eqLevel);
    if (!written) {
        // Shown again as the receiver has it: read back, or the level before the step.
        bool reread = false;
        if (!_stopping())
            reread = co_await _refreshEQ();
        if (!reread) {
            eqLevel = previous;
            _notifyListenersIfNotDisposed();
        }
    }
    co_return written;
}

QCoro::Task<bool> TorvaChannelNotifier::_refreshEQ()
{
    auto self = shared_from_this();
    auto ch = weakChannel.lock();
    if (!ch) {
        logger().warning(address + QStringLiteral(" refreshEQ, but cannot get channel."));
        co_return false;
    }
    const bool read = co_await ch->readEQ();
    if (read) {
        eqLevel = ch->eqLevel;
        _notifyListenersIfNotDisposed();
    }
    co_return read;
}

// ---------------------------------------------------------------------------------------------
// Antenna, encryption, mute, name

QmOutcome<bool> TorvaChannelNotifier::setAntenna(TorvaAntenna a)
{
    if (isBusy)
        return QmOutcome<bool>::ready(false);
    if (a == antenna)
        return QmOutcome<bool>::ready(true);
    const TorvaAntenna previous = antenna;
    // The new mode is shown before the write starts, so a write that fails at once puts the
    // previous one back after it, not before.
    antenna = a;
    QmOutcome<bool> outcome = _tasks.start(_setAntenna(a, previous));
    _notifyListenersIfNotDisposed();
    return outcome;
}

QCoro::Task<bool> TorvaChannelNotifier::_setAntenna(TorvaAntenna a, TorvaAntenna previous)
{
    auto self = shared_from_this();
    auto ch = weakChannel.lock();
    if (!ch) {
        logger().warning(address + QStringLiteral(" setAntenna, but cannot get channel."));
        co_return false;
    }
    const bool written = co_await ch->writeAntenna(a);
    if (!written) {
        antenna = previous;
        _notifyListenersIfNotDisposed();
    }
    co_return written;
}

QmOutcome<bool> TorvaChannelNotifier::toggleEncryption()
{
    if (isBusy)
        return QmOutcome<bool>::ready(false);
    isEncryption = !isEncryption;
    QmOutcome<bool> outcome = _tasks.start(_setEncryption(isEncryption));
    _notifyListenersIfNotDisposed();
    return outcome;
}

QCoro::Task<bool> TorvaChannelNotifier::_setEncryption(bool on)
{
    auto self = shared_from_this();
    auto ch = weakChannel.lock();
    if (!ch) {
        logger().warning(address + QStringLiteral(" setEncryption, but cannot get channel."));
        co_return false;
    }
    const bool written = co_await ch->writeEncryption(on);
    if (!written) {
        isEncryption = !on;
        _notifyListenersIfNotDisposed();
    }
    co_return written;
}

QmOutcome<bool> TorvaChannelNotifier::toggleMute()
{
    if (isBusy)
        return QmOutcome<bool>::ready(false);
    isMute = !isMute;
    QmOutcome<bool> outcome = _tasks.start(_setMute(isMute));
    _notifyListenersIfNotDisposed();
    return outcome;
}

QCoro::Task<bool> TorvaChannelNotifier::_setMute(bool on)
{
    auto self = shared_from_this();
    auto ch = weakChannel.lock();
    if (!ch) {
        logger().warning(address + QStringLiteral(" setMute, but cannot get channel."));
        co_return false;
    }
    for (int attempt = 1; attempt <= kMuteWriteTries && !_stopping(); ++attempt) {
        const bool written = co_await ch->writeMute(on);
        if (written)
            break;
        if (attempt < kMuteWriteTries)
            co_await sleepPrecise(kMuteWriteGapMs);
    }
    const bool matches = co_await _syncMuteStatus(ch, on);
    co_return matches;
}

QCoro::Task<bool> TorvaChannelNotifier::_syncMuteStatus(std::shared_ptr<TorvaChannel> ch, bool wanted)
{
    auto self = shared_from_this();
    bool read = false;
    for (int attempt = 0; attempt < kMuteReadTries && !read && !_stopping(); ++attempt)
        read = co_await ch->readFirmwareVersion();
    isMute = ch->isMute;
    _notifyListenersIfNotDisposed();
    co_return read && isMute == wanted;
}

QmOutcome<bool> TorvaChannelNotifier::rename(QString text)
{
    return _tasks.start(_rename(std::move(text)));
}

QCoro::Task<bool> TorvaChannelNotifier::_rename(QString text)
{
    auto self = shared_from_this();
    if (isBusy)
        co_return false;
    auto ch = weakChannel.lock();
    if (!ch) {
        logger().warning(address + QStringLiteral(" rename, but cannot get channel."));
        co_return false;
    }
    bool written = false;
    for (int attempt = 0; attempt < kRenameTries && !written && !_stopping(); ++attempt)
        written = co_await ch->writeName(text);
    if (!written)
        co_return false;
    name = text;
    co_await ch->writeToEEPROM();
    co_return true;
}

// ---------------------------------------------------------------------------------------------
// Infra-red transmitter sync

QmOutcome<bool> TorvaChannelNotifier::qir()
{
    return _tasks.start(_qir());
}

QCoro::Task<bool> TorvaChannelNotifier::_qir()
{
    auto self = shared_from_this();
    logger().debug(address + QStringLiteral(" qir..."));
    if (isBusy) {
        logger().debug(address + QStringLiteral(" SKIP qir, busy right now..."));
        co_return false;
    }
    QPointer<BusSession> session = _session;
    bool claimed = false;
    if (session && session->exclusive().isTaken()) {
        logger().debug(address + QStringLiteral(" SKIP qir, %1 doing %2...")
                                     .arg(session->exclusive().address())
                                     .arg(exclusiveText(session->exclusive().kind())));
        co_return false;
    }
    if (const auto ch = weakChannel.lock()) {
        if (session)
            claimed = session->exclusive().tryClaim(ch->intAddress(), BusExclusiveSlot::Kind::infraRedSync);
    }
    _qirRunning = true;
    _startBusy();
    const bool answered = co_await _doQir();
    if (claimed && session)
        session->exclusive().release(BusExclusiveSlot::Kind::infraRedSync);
    _qirRunning = false;
    _stopBusy();
    co_return answered;
}

QCoro::Task<bool> TorvaChannelNotifier::_doQir()
{
    auto self = shared_from_this();
    auto ch = weakChannel.lock();
    if (!ch)
        co_return false;
    co_await ch->qir();

    int count = kQirCountDownSeconds;
    logger().debug(address + QStringLiteral(" [QIR] Start Count Down : %1, Check Per %2 secs.").arg(count).arg(kQirCheckSeconds));
    // Readings at 3, 6, 9, 12 and 15 s after the command, on a fixed beat like a repeating timer.
    // A stop (dispose) ends the count-down at its next tick; the sync then ends as usual.
    const auto start = std::chrono::steady_clock::now();
    bool answered = false;
    for (int tick = 1; count > 0 && !_stopping(); ++tick) {
        const auto due = start + std::chrono::seconds(kQirCheckSeconds * tick);
        // Waited in short steps, so a dispose ends the count-down within a quarter of a second.
        for (auto now = std::chrono::steady_clock::now(); due > now && !_stopping(); now = std::chrono::steady_clock::now())
            co_await sleepPrecise(int(std::min<std::chrono::milliseconds::rep>(
                kQirWaitStepMs, std::chrono::ceil<std::chrono::milliseconds>(due - now).count())));
        if (_stopping())
            break;
        count -= kQirCheckSeconds;
        logger().debug(address + QStringLiteral(" [QIR] Count Down : %1, Read AD").arg(count));
        const bool read = co_await ch->readAdcValue();
        if (read) {
            answered = true;
            count = 0;
        }
    }
    if (isEncryption && isUserDefinedFrequency && !_stopping())
        co_await ch->writeFrequencyReturnADC(frequency, kFrequencyWriteTimeoutMs);
    logger().debug(address + QStringLiteral(" [QIR] complete"));
    co_return answered;
}
