/*
 * Runs the RF-level monitor of one address. _runRfMonitor takes an exclusive lease on the channel
 * and reads its levels every kPauseMs. It appends timestamped dBµV points to spotsA, and to spotsB
 * on dual-antenna models, prunes old points periodically and emits changed() after each sample.
 * chartState is the switch the loop checks, so stopSpectrum and clearSpectrum end the loop at its
 * next check. _loopAlive keeps a second loop from starting.
 */
#include "freq_monitor_notifier.h"

#include "bus_session.h"

#include "torva_connect/torva_channel.h"
#include "torva_connect/torva_wireless_system.h"
#include "utils/torva_helper.h"

#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <chrono>

namespace {

// Microseconds as seconds with millisecond resolution.
double toSeconds(qint64 micros) { return double(micros / 1000) / 1000.0; }

// Negative readings are plotted as 0 dBµV.
double notNegative(double level) { return level < 0 ? 0.0 : level; }

} // namespace

std::shared_ptr<FreqMonitorNotifier> FreqMonitorNotifier::create(BusSession *session)
{
    auto object = std::make_shared<FreqMonitorNotifier>();
    object->_session = session;
    return object;
}

std::shared_ptr<TorvaChannel> FreqMonitorNotifier::_channelAt(int at) const
{
    // Without a session no channel is found, so a run ends at once with false.
    return _session ? _session->system().getChannel(at) : nullptr;
}

// The wall clock is the default; nowMicros may be swapped before a run.
FreqMonitorNotifier::FreqMonitorNotifier() : nowMicros(&FreqMonitorNotifier::systemMicros) {}
FreqMonitorNotifier::~FreqMonitorNotifier() = default;

const QmLogger &FreqMonitorNotifier::logger()
{
    static const QmLogger log = QmLog::getLogger(QStringLiteral("FreqMonitorNotifier"));
    return log;
}

qint64 FreqMonitorNotifier::systemMicros()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

void FreqMonitorNotifier::_notify() { emit changed(); }

QString FreqMonitorNotifier::_addressText() const { return TorvaHelper::toStringAddress(address); }

QCoro::Task<void> FreqMonitorNotifier::initWithAddress(int newAddress)
{
    // A repeated call with the same address changes nothing and sends no notification.
    if (newAddress == address)
        co_return;
    address = newAddress;
    // If the channel is not found, isDualAntenna keeps its previous value.
    if (std::shared_ptr<TorvaChannel> channel = _channelAt(newAddress))
        isDualAntenna = channel->model == TorvaModel::qir7 || channel->model == TorvaModel::qir5;
    // The call comes while a screen is being built: tell the watchers a little later.
    QTimer::singleShot(100, this, [this] { _notify(); });
    co_return;
}

QmOutcome<bool> FreqMonitorNotifier::runRfMonitor()
{
    return _tasks.start(_runRfMonitor());
}

QCoro::Task<bool> FreqMonitorNotifier::_runRfMonitor()
{
    std::shared_ptr<TorvaChannel> channel = _channelAt(address);
    if (!channel) {
        logger().warning(QStringLiteral("runRfMonitor, but cannot get channel."));
        co_return false;
    }
    if (isDisposed())
        co_return false;
    auto self = shared_from_this();
    if (_loopAlive) {
        // Run again before the stopped loop noticed its stop: that loop carries on, with its
        // samples and its start time; a second loop would poll the bus twice.
        logger().debug(_addressText() + QStringLiteral(" runRfMonitor, the running loop carries on"));
        // Setting running again is what keeps the old loop's while condition true.
        _changeChartState(SpectrumChartState::running);
        co_return true;
    }
    logger().debug(_addressText() + QStringLiteral(" runRfMonitor"));
    _loopAlive = true;
    struct LoopEnd {
        bool &alive;
        ~LoopEnd() { alive = false; } // also when the task is dropped at a wait
    } loopEnd{_loopAlive};
    _changeChartState(SpectrumChartState::running);
    // No other loop of the session reads this channel while the RF monitor does.
    const ChannelLease exclusive = _session ? _session->watchExclusive(channel->intAddress()) : ChannelLease{};

    const qint64 t0 = nowMicros();
    qint64 lastCleanUp = t0;
    startSeconds = toSeconds(t0);

    // The loop ends when stopSpectrum sets finish, when clearSpectrum sets none, or when dispose()
    // requests a stop.
    while (chartState == SpectrumChartState::running && !isDisposed()) {
        // A failed read adds no sample but still waits kPauseMs before the next try.
        const bool ok = co_await channel->readAdcValue();
        if (ok) {
            const qint64 t = nowMicros();
            latestSeconds = toSeconds(t);
            if (isDualAntenna) {
                spotsA.append(QPointF(latestSeconds, notNegative(channel->rfDbuvA)));
                spotsB.append(QPointF(latestSeconds, notNegative(channel->rfDbuvB)));
            } else {
                // On single-antenna models, one curve takes the stronger of the two readings.
                spotsA.append(QPointF(latestSeconds, notNegative(std::max(channel->rfDbuvA, channel->rfDbuvB))));
            }
            selectedSeconds = latestSeconds;
            // The whole seconds since the last clean-up are truncated, so 29.9 s counts as 29.
            // Take a clean-up at 60 s: it keeps points from 30 s onward. Just before the next
            // clean-up at 90 s, 60 s of history is held. So the kept span is between 30 and 60
            // seconds.
            if ((t - lastCleanUp) / 1000000 >= kPruneEverySeconds) {
                const double oldest = latestSeconds - kKeepSeconds;
                const auto isOld = [oldest](const QPointF &p) { return p.x() < oldest; };
                spotsA.removeIf(isOld);
                spotsB.removeIf(isOld);
                logger().debug(_addressText() + QStringLiteral(") runSpectrum remove old spots."));
                lastCleanUp = t;
            }
            // The selection follows the newest sample of spotsA, which spotsB matches index for
            // index when it is filled.
            selectedIndex = int(spotsA.size()) - 1;
            _notify();
        }
        co_await QCoro::sleepFor(std::chrono::milliseconds(kPauseMs));
    }

    _loopAlive = false;
    // The finish state is announced only here, once the loop has really left.
    _changeChartState(SpectrumChartState::finish);
    logger().debug(_addressText() + QStringLiteral(") runSpectrum finished"));
    co_return true;
}

void FreqMonitorNotifier::dispose()
{
    logger().debug(_addressText() + QStringLiteral(" dispose"));
    // Once the stop is requested, isDisposed() turns true, the loop leaves at its next condition
    // check, and runRfMonitor() refuses new runs.
    _tasks.requestStop();
}

void FreqMonitorNotifier::stopSpectrum()
{
    // The loop announces the end itself once it has noticed.
    chartState = SpectrumChartState::finish;
}

void FreqMonitorNotifier::clearSpectrum()
{
    logger().debug(_addressText() + QStringLiteral(" clearSpectrum"));
    spotsA.clear();
    spotsB.clear();
    selectedIndex = -1;
    startSeconds = 0.0;
    latestSeconds = 0.0;
    // Setting none also stops a running loop, because the loop only continues while running.
    _changeChartState(SpectrumChartState::none);
}

QCoro::Task<void> FreqMonitorNotifier::selectSpotOnChart(int index)
{
    // An index out of range is ignored, with no notification.
    if (index >= 0 && index < spotsA.size()) {
        selectedIndex = index;
        selectedSeconds = spotsA.at(index).x();
        _notify();
    }
    co_return;
}

void FreqMonitorNotifier::_changeChartState(SpectrumChartState state)
{
    chartState = state;
    _notify();
}
