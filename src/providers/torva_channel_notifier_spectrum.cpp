// The spectrum sweep engine of TorvaChannelNotifier: retunes the channel step by step across its
// range and publishes the level measured at each step.

#include "torva_channel_notifier.h"
#include "torva_connect/torva_channel.h"

#include "bus_session.h"

#include "utils/torva_helper.h"

#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <chrono>

namespace {

constexpr int kPassStartTimeoutMs = 150; // first point of a pass: the retune may take longer
constexpr int kPointTimeoutMs = 80;
constexpr int kUnsubscribeDelayMs = 50;

} // namespace

QmOutcome<bool> TorvaChannelNotifier::initForSpectrumHome()
{
    return _tasks.start(_initForSpectrumHome());
}

QCoro::Task<bool> TorvaChannelNotifier::_initForSpectrumHome()
{
    auto self = shared_from_this();
    auto ch = weakChannel.lock();
    if (!ch) {
        logger().warning(QStringLiteral("init, but cannot get channel."));
        co_return false;
    }
    address = ch->address;
    co_await ch->guaranteedGetFrequencyRange();
    if (_stale(ch))
        co_return false;
    startFrequency = ch->startFrequency;
    endFrequency = ch->endFrequency;
    _notifyListenersIfNotDisposed();
    co_await ch->readFrequency();
    if (_stale(ch))
        co_return false;
    frequency = ch->frequency;
    logger().debug(QStringLiteral("initForSpectrumHome: Frequency = ") + TorvaHelper::doubleToString(frequency));
    co_await _refreshSQ(ch);
    co_return true;
}

QmOutcome<bool> TorvaChannelNotifier::startScanSpectrum(bool continuous, int stepKHz, std::optional<double> resumeFrequency,
                                                       std::function<void(const FrequencyStrength &)> onStrength,
                                                       QObject *context)
{
    // Without a context of its own, the delivery lives as long as this object.
    QPointer<QObject> deliveryContext(context ? context : this);
    return _tasks.start(_startScanSpectrum(continuous, stepKHz, resumeFrequency, std::move(onStrength), deliveryContext));
}

QCoro::Task<bool> TorvaChannelNotifier::_startScanSpectrum(bool continuous, int stepKHz, std::optional<double> resumeFrequency,
                                                          std::function<void(const FrequencyStrength &)> onStrength,
                                                          QPointer<QObject> context)
{
    auto self = shared_from_this();
    auto ch = weakChannel.lock();
    if (!ch)
        co_return false;
    if (stepKHz < 1) {
        // A step of nothing would never reach the end of the range.
        logger().warning(address + QStringLiteral(" scanSpectrum - step %1 kHz refused").arg(stepKHz));
        co_return true;
    }
    // No other loop of the session reads this channel while the sweep retunes it.
    const ChannelLease exclusive = _session ? _session->watchExclusive(ch->intAddress()) : ChannelLease{};
    co_await ch->guaranteedGetFrequencyRange();
    if (_stale(ch))
        co_return false;
    isScanningSpectrum = !isDisposed;

    // A listener whose run has ended (its detach still pending) or whose context is gone gives
    // way to this run's listener; otherwise the new run's points would reach nobody.
    if (spectrumSubscription && onStrength && (_detachPending || !*spectrumSubscription)) {
        disconnect(*spectrumSubscription);
        spectrumSubscription.reset();
        _detachPending = false;
    }
    if (!spectrumSubscription && onStrength && context) {
        ++_subscriptionSerial;
        spectrumSubscription = connect(
            this, &TorvaChannelNotifier::spectrumController, context.data(),
            [callback = std::move(onStrength)](const FrequencyStrength &point) { callback(point); },
            Qt::QueuedConnection);
    }

    logger().info(address + QStringLiteral(" scanSpectrum from ") + TorvaHelper::doubleToString(startFrequency)
                  + QStringLiteral(" to ") + TorvaHelper::doubleToString(endFrequency)
                  + QStringLiteral(", step = %1 kHz").arg(stepKHz));

    const int startK = toKHz(startFrequency);
    const int endK = toKHz(endFrequency);
    int next = resumeFrequency ? toKHz(*resumeFrequency) : startK;

    // The sweep also ends when the channel loses its link (a new scan closed it), this state is
    // bound to another channel object, or it is disposed: nothing could be measured any more.
    auto goesOn = [this, &ch] {
        if (_stale(ch))
            return false;
        if (isScanningSpectrum && (isDisposed || !ch->hasConnect()))
            isScanningSpectrum = false;
        return isScanningSpectrum;
    };

    co_await _scanFreq(ch, next, kPassStartTimeoutMs);
    int last = 0;
    for (;;) {
        bool measured = false;
        while (next <= endK && goesOn()) {
            if (co_await _scanFreq(ch, next, kPointTimeoutMs))
                measured = true;
            last = next;
            next += stepKHz;
        }
        if (!continuous || !goesOn())
            break;
        if (!measured) {
            // Nothing of the range can be measured (every write refused at once): give the event
            // loop a reply time before the next pass instead of spinning.
            co_await QCoro::sleepFor(std::chrono::milliseconds(kPointTimeoutMs));
            if (!goesOn())
                break;
        }
        co_await _scanFreq(ch, startK, kPassStartTimeoutMs);
        next = startK;
    }
    if (endK != last && goesOn())
        co_await _scanFreq(ch, endK, kPointTimeoutMs);
    // A sweep of an ended binding leaves the state to the binding that follows it.
    if (_stale(ch))
        co_return true;

    isScanningSpectrum = false;
    _delayCancelSubscription();
    co_return true;
}

QCoro::Task<bool> TorvaChannelNotifier::_scanFreq(std::shared_ptr<TorvaChannel> ch, int kHz, int timeoutMs)
{
    auto self = shared_from_this();
    const double f = kHz / 1000.0;
    bool measured = co_await ch->writeFrequencyReturnADC(f, timeoutMs);
    if (!measured && !_spectrumClosed && ch->hasConnect()) {
        // Measured once more: the link first waits for a late reply of the failed try to come
        // (or for its drain time), so this try's reply is its own.
        measured = co_await ch->writeFrequencyReturnADC(f, timeoutMs);
    }
    if (!measured || _stale(ch))
        co_return false;
    frequency = f;
    isUserDefinedFrequency = true;
    _notifyListenersIfNotDisposed();
    if (_spectrumClosed)
        co_return false;
    const double strength = std::max(ch->rfDbuvA, ch->rfDbuvB);
    if (QmLog::isLogging()) // a line per point: built only where it is written
        logger().info(QStringLiteral("Spectrum - Freq: ") + TorvaHelper::doubleToFixed(f, 3) + QStringLiteral(", ")
                      + TorvaHelper::doubleToFixed(strength, 2) + QStringLiteral(" dBuV"));
    emit spectrumController(FrequencyStrength{f, strength});
    co_return true;
}

void TorvaChannelNotifier::stopScanSpectrum()
{
    logger().info(QStringLiteral("stopScanSpectrum"));
    isScanningSpectrum = false;
    _delayCancelSubscription();
}

void TorvaChannelNotifier::_delayCancelSubscription()
{
    if (!spectrumSubscription)
        return;
    _detachPending = true;
    const quint64 serial = _subscriptionSerial;
    QTimer::singleShot(kUnsubscribeDelayMs, this, [this, serial] {
        if (!spectrumSubscription || serial != _subscriptionSerial)
            return;
        disconnect(*spectrumSubscription);
        spectrumSubscription.reset();
        _detachPending = false;
    });
}
