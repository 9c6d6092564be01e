/*
 * Keeps the spectrum view of one channel address: a table of 25 kHz slots built from the channel's
 * range, filled by sweep points from the channel state's scan engine, ranked into peaks, and used
 * to retune the channel when a point or frequency is selected. The same object runs a free-channel
 * analysis that tunes every preset channel of a group and keeps those below the squelch threshold,
 * then an upload that writes those free channels to matching found receivers, optionally through
 * an intermodulation plan. Public entry points start coroutines in the _tasks scope, and each
 * coroutine holds shared_from_this() across its suspensions. Each visible change ends in
 * _notify(), which emits changed() for the screens.
 */
#include "freq_spectrum_notifier.h"

#include "bus_session.h"

#include "imd_coordinator.h"
#include "imd_upload_plan.h"
#include "torva_channel_notifier.h"
#include "torva_connect/torva_channel.h"
#include "torva_connect/torva_wireless_system.h"
#include "utils/torva_helper.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <coroutine>
#include <functional>
#include <optional>

namespace {

// Every frequency comparison in this file goes through this conversion, so MHz doubles are
// compared as whole kHz integers.
int kHz(double mhz) { return TorvaChannelNotifier::toKHz(mhz); }

// The stronger antenna; not a number when either level is not one.
double strongerLevel(double a, double b)
{
    // Checked first because std::max gives NaN or the other value depending on argument order. For
    // example, max(NaN, 5) is NaN but max(5, NaN) is 5; here both give NaN.
    if (std::isnan(a) || std::isnan(b))
        return std::nan("");
    return std::max(a, b);
}

// Resumes the awaiting coroutine from the event loop, after every event posted before it (the
// points of a sweep travel as queued calls). The context must outlive the wait.
struct AfterPostedEvents {
    QObject *context;
    // Never ready, so the coroutine always suspends and is resumed only from the event loop.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const
    {
        // The resume is queued behind every event already waiting, including queued sweep points,
        // so all of those run first.
        QMetaObject::invokeMethod(context, [handle]() { handle.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};

// The found channels as the intermod-safe upload's plan sees them.
QList<ImdUploadReceiver> uploadView(const QList<std::shared_ptr<TorvaChannel>> &found)
{
    // Null entries still add a default receiver with present left false, so position j in the view
    // always matches position j in the found list the plan refers to.
    QList<ImdUploadReceiver> view;
    view.reserve(found.size());
    for (const std::shared_ptr<TorvaChannel> &c : found) {
        ImdUploadReceiver r;
        if (c) {
            r.present = true;
            r.model = c->model;
            r.startFrequency = c->startFrequency;
            r.endFrequency = c->endFrequency;
            r.group = c->group;
            r.frequency = c->frequency;
            r.maxChannels = c->maxChannels;
        }
        view << r;
    }
    return view;
}

} // namespace

std::shared_ptr<FreqSpectrumNotifier> FreqSpectrumNotifier::create(BusSession *session)
{
    // Made through make_shared so shared_from_this() works in every coroutine. The session is kept
    // as a QPointer and reads as null once that session is destroyed.
    auto object = std::make_shared<FreqSpectrumNotifier>();
    object->_session = session;
    return object;
}

std::shared_ptr<TorvaChannel> FreqSpectrumNotifier::_channelAt(int at) const
{
    // With no session there is no bus, so every lookup answers null.
    return _session ? _session->system().getChannel(at) : nullptr;
}

FreqSpectrumNotifier::FreqSpectrumNotifier() = default;
FreqSpectrumNotifier::~FreqSpectrumNotifier() = default;

const QmLogger &FreqSpectrumNotifier::logger()
{
    // A function-local static, created on first use and shared by all instances.
    static const QmLogger log = QmLog::getLogger(QStringLiteral("FreqSpectrumNotifier"));
    return log;
}

void FreqSpectrumNotifier::_notify() { emit changed(); }

QString FreqSpectrumNotifier::_addressText() const { return TorvaHelper::toStringAddress(address); }

// ---------------------------------------------------------------------------------------------
// Preparing and the point table

QCoro::Task<void> FreqSpectrumNotifier::initWithAddress(int newAddress)
{
    // A repeated address returns at once without notifying; a fresh object already holds address
    // 0, so initWithAddress(0) does nothing.
    if (newAddress == address)
        co_return;
    // Keeps this object alive while the range query is suspended.
    auto self = shared_from_this();
    address = newAddress;
    // Without a channel the previous range and group count stay and the table is rebuilt from
    // them.
    std::shared_ptr<TorvaChannel> channel = _channelAt(newAddress);
    if (channel) {
        co_await channel->guaranteedGetFrequencyRange();
        startFrequency = channel->startFrequency;
        endFrequency = channel->endFrequency;
        maxGroup = channel->maxGroup;
    }
    // Rebuilding discards every measured point of the previous address.
    spotList = _createSpotList();
    // The call comes while a screen is being built: tell the watchers a little later.
    QTimer::singleShot(100, this, [this] { _notify(); });
}

QList<QPointF> FreqSpectrumNotifier::_createSpotList() const
{
    // Example: 470.000 to 470.100 MHz gives 470000 to 470100 kHz, so 100/25+1 = 5 points at
    // 470.000, 470.025, 470.050, 470.075 and 470.100. If the end is not on the grid, the last
    // point lies below it. An end below the start gives an empty table.
    const int startK = kHz(startFrequency);
    const int endK = kHz(endFrequency);
    QList<QPointF> points;
    if (endK >= startK)
        points.reserve((endK - startK) / kSlotKHz + 1);
    for (int k = startK; k <= endK; k += kSlotKHz)
        points.append(QPointF(k / 1000.0, kUnmeasured));
    return points;
}

int FreqSpectrumNotifier::_findSpotListIndexWithFrequency(double frequency) const
{
    const int k = kHz(frequency);
    // A linear search for an exact kHz match, so a frequency between two grid points answers -1.
    for (qsizetype i = 0; i < spotList.size(); ++i) {
        if (kHz(spotList.at(i).x()) == k)
            return int(i);
    }
    return -1;
}

int FreqSpectrumNotifier::_updateFrequencyStrength(double frequency, double strength, int stepKHz)
{
    const QPointF point(frequency, strength);
    // Example: start 470.000 and frequency 470.060 give (470060-470000)/25 = 2. Slot 2 is the
    // 470.050 point, but it receives the measured x of 470.060.
    const int slot = (kHz(frequency) - kHz(startFrequency)) / kSlotKHz; // truncated toward zero
    // A table built for another range, or a frequency below the start: nothing to store.
    if (slot < 0 || slot >= spotList.size())
        return -1;
    spotList[slot] = point;
    // The slots a wide step skips show the measured level instead of staying unmeasured.
    if (stepKHz > kSlotKHz) {
        // Example: a 100 kHz step gives 100/25-1 = 3 copies in slots slot+1 to slot+3. A 60 kHz
        // step gives one copy. The loop stops at the end of the table.
        const int copies = stepKHz / kSlotKHz - 1;
        for (int i = 1; i <= copies && slot + i < spotList.size(); ++i)
            spotList[slot + i] = point;
    }
    return slot;
}

void FreqSpectrumNotifier::_updatePeakIndexMap(const QList<QPointF> &points)
{
    const qsizetype n = points.size();
    // With one or two points peakIndexList is left unchanged, so earlier peaks remain.
    if (n <= 2)
        return;
    auto y = [&points](qsizetype i) { return points.at(i).y(); };
    QList<int> candidates;
    // Left side strict, right side not: a flat top counts once, at its leftmost slot.
    if (y(0) > y(1) && y(0) >= 0)
        candidates.append(0);
    for (qsizetype i = 1; i <= n - 2; ++i) {
        if (y(i) > y(i - 1) && y(i) >= y(i + 1) && y(i) >= 0)
            candidates.append(int(i));
    }
    if (y(n - 1) > y(n - 2) && y(n - 1) >= 0)
        candidates.append(int(n - 1));
    // Sorted ascending, so the strongest peak is last. std::sort is not stable, so peaks of equal
    // level come in unspecified order.
    std::sort(candidates.begin(), candidates.end(),
              [&points](int a, int b) { return points.at(a).y() < points.at(b).y(); });
    peakIndexList = candidates;
}

void FreqSpectrumNotifier::_changeChartState(SpectrumChartState state)
{
    chartState = state;
    _notify();
}

// ---------------------------------------------------------------------------------------------
// Runs

void FreqSpectrumNotifier::_onStrength(const FrequencyStrength &point, int stepKHz, QElapsedTimer runClock)
{
    // Negative levels become 0, so a measured point can never read as kUnmeasured and always
    // passes the y >= 0 peak test.
    const double v = point.strength < 0 ? 0.0 : point.strength;
    selectedStrength = v;
    selectedFrequency = point.frequency;
    // Becomes -1 when the point falls outside the table; the hold update below is skipped then.
    cursorIndex = _updateFrequencyStrength(point.frequency, v, stepKHz);
    if (cursorIndex >= 0 && !peakHoldList.isEmpty()) {
        // The same slots the point filled, each keeping the highest level seen.
        const int last = cursorIndex + (stepKHz > kSlotKHz ? stepKHz / kSlotKHz - 1 : 0);
        for (int i = cursorIndex; i <= last && i < peakHoldList.size(); ++i) {
            // Hold entries start at kUnmeasured, so the first measured level always replaces them.
            if (v > peakHoldList.at(i).y())
                peakHoldList[i] = QPointF(point.frequency, v);
        }
    }
    // A monotonic clock: a step of the wall clock neither jumps nor turns the count negative.
    spectrumUsedSeconds = int(runClock.elapsed() / 1000);
    _notify();
}

QmOutcome<bool> FreqSpectrumNotifier::runSpectrum(std::shared_ptr<TorvaChannelNotifier> channelState, bool continuous,
                                                  int stepKHz)
{
    // Recorded before the task starts, even if the run then fails to start.
    sweptStepKHz = stepKHz;
    return _tasks.start(_runSpectrum(std::move(channelState), continuous, stepKHz));
}

QCoro::Task<bool> FreqSpectrumNotifier::_runSpectrum(std::shared_ptr<TorvaChannelNotifier> channelState,
                                                     bool continuous, int stepKHz)
{
    if (!channelState) {
        logger().warning(QStringLiteral("runSpectrum, but cannot get channel."));
        co_return false;
    }
    if (isDisposed())
        co_return false;
    auto self = shared_from_this();
    logger().debug(_addressText() + QStringLiteral(" runSpectrum step = ") + QString::number(stepKHz)
                   + QStringLiteral(" kHz ") + (continuous ? QStringLiteral("Continuous") : QString()));
    spectrumUsedSeconds = 0;
    // A continuous run holds the highest level of every slot from its start on.
    peakHoldList = continuous ? _createSpotList() : QList<QPointF>();
    _changeChartState(SpectrumChartState::running);
    // Held weakly, only so that dispose() can reach the scan; it is reset once the scan has ended.
    _runningOn = channelState;
    QElapsedTimer runClock;
    runClock.start();

    std::optional<double> resumeFrequency;
    // A run resumes only from a selection inside (0, end of the channel's range). A single run
    // also needs a non-empty table; otherwise no start point is passed.
    if (selectedFrequency > 0 && selectedFrequency < channelState->endFrequency
        && (continuous || !spotList.isEmpty()))
        resumeFrequency = selectedFrequency;

    // Delivered through a queued connection whose context is this object, so a callback never
    // outlives it.
    std::function<void(const FrequencyStrength &)> onStrength =
        [this, stepKHz, runClock](const FrequencyStrength &point) { _onStrength(point, stepKHz, runClock); };
    // This object is passed as the context of the point callbacks; the await completes when the
    // scan ends.
    co_await channelState->startScanSpectrum(continuous, stepKHz, resumeFrequency, std::move(onStrength), this);
    // The last points are still on their way: let them land before the peaks are ranked.
    co_await AfterPostedEvents{this};
    _runningOn.reset();

    // Peaks are ranked from the main table, not from the hold list.
    _updatePeakIndexMap(spotList);
    _changeChartState(SpectrumChartState::finish);
    logger().debug(_addressText() + QStringLiteral(") runSpectrum finished"));
    co_return true;
}

void FreqSpectrumNotifier::stopSpectrum(const std::shared_ptr<TorvaChannelNotifier> &channelState)
{
    // Does nothing unless the given channel state reports a scan in progress.
    if (!channelState || !channelState->isScanningSpectrum)
        return;
    logger().debug(_addressText() + QStringLiteral(" stopSpectrum"));
    channelState->stopScanSpectrum();
}

void FreqSpectrumNotifier::setPeakHold(bool on)
{
    // An unchanged value neither changes state nor notifies.
    if (isPeakHold == on)
        return;
    isPeakHold = on;
    _notify();
}

void FreqSpectrumNotifier::clearSpectrum()
{
    logger().debug(_addressText() + QStringLiteral(" clearSpectrum"));
    // The table is rebuilt from the current range. peakIndexList and peakCursor are left as they
    // are.
    spotList = _createSpotList();
    peakHoldList.clear();
    spectrumUsedSeconds = 0;
    selectedFrequency = 0.0;
    selectedStrength = kUnmeasured;
    cursorIndex = -1;
    _changeChartState(SpectrumChartState::none);
}

// ---------------------------------------------------------------------------------------------
// Selection

QmOutcome<bool> FreqSpectrumNotifier::goTopPeak()
{
    return _tasks.start(_goPeak(true));
}

QmOutcome<bool> FreqSpectrumNotifier::goNextPeak()
{
    return _tasks.start(_goPeak(false));
}

QCoro::Task<bool> FreqSpectrumNotifier::_goPeak(bool top)
{
    // With no ranked peaks there is nothing to jump to, so the channel is left alone.
    if (peakIndexList.isEmpty()) {
        logger().debug(_addressText() + QStringLiteral(" peaks is empty"));
        co_return false;
    }
    auto self = shared_from_this();
    // Top starts at the strongest peak; next walks toward weaker ones and wraps. Example with 3
    // peaks: top gives 2, then next gives 1, then 0, then -1, which wraps to 2. peakCursor -1 also
    // wraps to 2.
    int c = top ? int(peakIndexList.size()) - 1 : peakCursor - 1;
    if (c < 0 || c >= peakIndexList.size())
        c = int(peakIndexList.size()) - 1;
    peakCursor = c;
    // peakCursor is updated even if this answers false, for example when the peak is already the
    // selected slot.
    const bool moved = co_await _selectSpotOnChart(peakIndexList.at(c));
    co_return moved;
}

QmOutcome<bool> FreqSpectrumNotifier::goLeftFrequency(int stepKHz)
{
    // Example: 470.050 selected with a 25 kHz step gives 470025 kHz, or 470.025 MHz. With no
    // selection (0) the result is negative and is clamped to startFrequency later.
    return trySelectFrequency((kHz(selectedFrequency) - stepKHz) / 1000.0);
}

QmOutcome<bool> FreqSpectrumNotifier::goRightFrequency(int stepKHz)
{
    return trySelectFrequency((kHz(selectedFrequency) + stepKHz) / 1000.0);
}

QmOutcome<bool> FreqSpectrumNotifier::trySelectFrequency(double frequency)
{
    return _tasks.start(_trySelectFrequency(frequency));
}

QCoro::Task<bool> FreqSpectrumNotifier::_trySelectFrequency(double frequency)
{
    auto self = shared_from_this();
    double f = frequency;
    // The target is clamped into the channel's range before it is matched against the table.
    if (f < startFrequency)
        f = startFrequency;
    if (f > endFrequency)
        f = endFrequency;
    // A frequency on the grid selects that point together with its measured level. Any other
    // frequency retunes directly, unless it is the same kHz as the current selection.
    const int slot = _findSpotListIndexWithFrequency(f);
    bool moved = false;
    if (slot >= 0)
        moved = co_await _selectSpotOnChart(slot);
    else if (kHz(f) != kHz(selectedFrequency))
        moved = co_await _selectFrequency(f);
    co_return moved;
}

QmOutcome<bool> FreqSpectrumNotifier::selectSpotOnChart(int index)
{
    return _tasks.start(_selectSpotOnChart(index));
}

QCoro::Task<bool> FreqSpectrumNotifier::_selectSpotOnChart(int index)
{
    if (spotList.isEmpty())
        co_return false;
    auto self = shared_from_this();
    // Out-of-range indexes go to the nearest end. Selecting the current cursor answers false
    // without retuning.
    index = std::clamp(index, 0, int(spotList.size()) - 1);
    if (index == cursorIndex) {
        logger().debug(QStringLiteral("selectSpotOnChart - cursor Index Not Change : ") + QString::number(index));
        co_return false;
    }
    const QPointF point = spotList.at(index);
    // Selection state changes only after the channel accepted the frequency; on failure the
    // previous selection stays.
    const bool ok = co_await _setFrequecyToChannel(point.x());
    if (!ok)
        co_return false;
    cursorIndex = index;
    // x may be the measured frequency stored by _updateFrequencyStrength, not the slot's grid
    // frequency.
    selectedFrequency = point.x();
    selectedStrength = point.y();
    _notify();
    co_return true;
}

QmOutcome<bool> FreqSpectrumNotifier::selectFrequency(double frequency)
{
    return _tasks.start(_selectFrequency(frequency));
}

QCoro::Task<bool> FreqSpectrumNotifier::_selectFrequency(double frequency)
{
    auto self = shared_from_this();
    const bool ok = co_await _setFrequecyToChannel(frequency);
    if (!ok)
        co_return false;
    // An off-table selection: there is no slot and no known level.
    cursorIndex = -1;
    selectedFrequency = frequency;
    selectedStrength = kUnmeasured;
    _notify();
    co_return true;
}

QCoro::Task<bool> FreqSpectrumNotifier::_setFrequecyToChannel(double frequency)
{
    // The channel state is looked up by address on every call and not kept afterwards.
    std::shared_ptr<TorvaChannelNotifier> channelState = _session ? _session->getChannelProvider(address) : nullptr;
    if (!channelState) {
        logger().warning(QStringLiteral("runSpectrum, but cannot get channel."));
        co_return false;
    }
    auto self = shared_from_this();
    const bool ok = co_await channelState->setFrequency(frequency);
    co_return ok;
}

// ---------------------------------------------------------------------------------------------
// Free-channel analysis

QCoro::Task<void> FreqSpectrumNotifier::setAnalysisGroup(int group)
{
    auto self = shared_from_this();
    logger().debug(_addressText() + QStringLiteral(" > setAnalysisGroup ") + QString::number(group));
    // Watchers see the new group before its channel count arrives.
    analysisGroup = group;
    _notify();
    co_await _updateTotalChannelsWithCurrentAddress();
}

QCoro::Task<void> FreqSpectrumNotifier::_updateTotalChannelsWithCurrentAddress()
{
    auto self = shared_from_this();
    if (std::shared_ptr<TorvaChannel> channel = _channelAt(address)) {
        const int group = analysisGroup;
        // Example: group 2 is chosen, then group 3 before group 2's count returns. The late count
        // sees analysisGroup 3 and returns without touching totalChannel or foundChannels.
        const int count = co_await channel->getMaxChannel(group, true);
        // The count of a group chosen before the current one arrives late: the current one's
        // own read sets the count.
        if (group != analysisGroup)
            co_return;
        totalChannel = count;
    }
    // Also reached without a channel; totalChannel then keeps its old value.
    foundChannels = 0;
    _notify();
}

QmOutcome<AnalysisResult> FreqSpectrumNotifier::analyzeFreeChannels(std::shared_ptr<TorvaChannelNotifier> channelState)
{
    return _tasks.start(_analyzeFreeChannels(std::move(channelState)));
}

QCoro::Task<AnalysisResult> FreqSpectrumNotifier::_analyzeFreeChannels(std::shared_ptr<TorvaChannelNotifier> channelState)
{
    if (!channelState || isDisposed()) {
        logger().warning(QStringLiteral("analyzeFreeChannels, cannot get Channel Provider"));
        co_return AnalysisResult::error;
    }
    std::shared_ptr<TorvaChannel> channel = _channelAt(address);
    if (!channel) {
        logger().warning(QStringLiteral("analyzeFreeChannels, cannot get Channel."));
        co_return AnalysisResult::error;
    }
    auto self = shared_from_this();
    foundChannels = 0;
    // The screens see no report while the analysis runs; the new one is published only at the end.
    report.reset();
    // Cleared here, so a stopAnalysis() that came before this call has no effect.
    _analysisStopRequested = false;
    // The screens treat the channel as busy while the analysis runs (the slot may be held by
    // another operation already: the analysis runs all the same, as it always has).
    QPointer<BusSession> session = _session;
    // The claim result is kept so that only a slot actually claimed is released at the end.
    const bool claimed = session && session->exclusive().tryClaim(address, BusExclusiveSlot::Kind::freeChannelAnalysis);
    analysisState = FreeChannelAnalysisState::analysing;
    _notify();

    co_await channel->guaranteedGetFrequencyRange();
    // Group and count are taken once, so a group change during the analysis does not move the
    // loop.
    const int group = analysisGroup;
    const int total = totalChannel;
    std::shared_ptr<AnalysisReport> newReport = AnalysisReport::newReport(address, group, total, channel);
    // Taken once: squelch changes during the analysis do not move it.
    const double threshold = channelState->sqThresholdDbuv;

    // Channels are numbered from 1. A total of 0 measures nothing and publishes an empty report.
    for (int c = 1; c <= total; ++c) {
        // Example: with total 10 and a stop during channel 4, channel 4 completes, then 5 to 10 go
        // to unmeasuredChannels.
        if (_analysisStopRequested || _tasks.isStopRequested()) {
            // Stopped: the channels left are not measured, and no further write is made.
            for (int rest = c; rest <= total; ++rest)
                newReport->unmeasuredChannels.append(rest);
            break;
        }
        // A level read at the frequency the instrument was left on would be taken for this
        // channel's: a channel it could not be switched to is not measured.
        const bool tuned = co_await channelState->setGroupAndChannel(group, c);
        // Follows whatever frequency the channel object holds, even when tuning failed.
        selectedFrequency = channel->frequency;
        bool ok = false;
        if (tuned) {
            const bool read = co_await channel->readAdcValue();
            ok = read;
        }
        const QString where = QString::number(group) + QLatin1Char(':') + QString::number(c) + QLatin1Char(' ')
                              + TorvaHelper::doubleToString(channel->frequency);
        if (!tuned) {
            newReport->unmeasuredChannels.append(c);
            logger().warning(where + QStringLiteral(" MHz, switching to the channel failed!"));
        } else if (ok) {
            // A NaN level fails the test below, so such a channel counts as busy.
            const double level = strongerLevel(channel->rfDbuvA, channel->rfDbuvB);
            const QString line = where + QStringLiteral(" MHz, Strength = ") + TorvaHelper::doubleToString(level);
            // Strictly below the threshold: a level equal to it counts as busy.
            if (level < threshold) {
                newReport->freeChannels.append(AnalyzedChannelInfo{c, channel->frequency, 0, true, QString()});
                foundChannels += 1;
                logger().info(line + QStringLiteral(" ✅"));
            } else {
                logger().info(line + QStringLiteral(" ❌"));
            }
        } else {
            newReport->unmeasuredChannels.append(c);
            logger().warning(where + QStringLiteral(" MHz, read ADC failed!"));
        }
        _notify();
    }
    _analysisStopRequested = false;

    report = newReport;
    // Recounted from the report, so it matches the published free list.
    foundChannels = int(newReport->freeChannels.size());
    // Gives the new report's entries verdicts for the current imdSafe setting and sets
    // acceptedChannels.
    _coordinateReport();
    analysisState = FreeChannelAnalysisState::finish;
    // The QPointer is checked again because the session may have gone during the awaits.
    if (claimed && session)
        session->exclusive().release(BusExclusiveSlot::Kind::freeChannelAnalysis);
    _notify();
    co_return AnalysisResult::ok;
}

// ---------------------------------------------------------------------------------------------
// Upload

QmOutcome<bool> FreqSpectrumNotifier::uploadReport()
{
    return _tasks.start(_uploadReport());
}

QCoro::Task<bool> FreqSpectrumNotifier::_uploadReport()
{
    // Without a finished analysis there is nothing to hand out.
    if (!report) {
        logger().warning(QStringLiteral("uploadReport - NO Analysis Report"));
        co_return false;
    }
    if (isDisposed())
        co_return false;
    auto self = shared_from_this();
    // The report being handed out, even if a new analysis replaces it meanwhile.
    std::shared_ptr<AnalysisReport> upload = report;
    // Cleared so these lists describe only this upload.
    upload->failedAddresses.clear();
    upload->keptAddresses.clear();
    logger().info(QStringLiteral("Upload Report Start"));
    // Also the stop flag: stopUploadReport() and dispose() clear it, and the loop tests it.
    isUploading = true;
    uploadProgress = 0.0;

    const int startK = kHz(upload->startFrequency);
    const int endK = kHz(upload->endFrequency);
    logger().info(QStringLiteral("report model : ") + toString(upload->model));
    logger().info(QStringLiteral("report Group:") + QString::number(upload->group) + QStringLiteral(" maxChannel : ")
                  + QString::number(upload->maxChannel));
    logger().info(QStringLiteral("report Frequency start ~ end : ") + TorvaHelper::doubleToString(upload->startFrequency)
                  + QStringLiteral(" ~ ") + TorvaHelper::doubleToString(upload->endFrequency));

    // Taken once; with no session the list is empty, the loop never runs, and the upload still
    // answers true.
    const QList<std::shared_ptr<TorvaChannel>> found = (_session ? _session->system().getFoundChannelList() : QList<std::shared_ptr<TorvaChannel>>());
    const qsizetype n = found.size();
    qsizetype next = 0;

    // Intermod-safe: taken once for the whole upload.
    const bool imd = imdSafe;
    ImdUploadBus bus;
    ImdUploadPlan plan;
    QList<int> placedKHz; // free channels handed out so far, and the frequencies kept so far
    auto logRejected = [&upload](qsizetype from) {
        for (qsizetype i = from; i < upload->freeChannels.size(); ++i) {
            const AnalyzedChannelInfo &e = upload->freeChannels.at(i);
            if (!e.imdAccepted)
                logger().info(QStringLiteral("IMD - CH ") + QString::number(e.channel) + QStringLiteral(" skipped, ") + e.imdReason);
        }
    };
    if (imd) {
        const QList<ImdUploadReceiver> view = uploadView(found);
        // The first plan covers the whole report from entry 0.
        bus = ImdUploadBus::of(view, *upload);
        plan = ImdUploadPlanner::planReport(*upload, 0, bus.fixed, bus.waitingAfter(view, -1, *upload));
        acceptedChannels = ImdUploadPlanner::acceptedCount(*upload);
        logRejected(0);
    }
    // A receiver expected to be retuned turned out not to match: it keeps its frequency, and the
    // free channels not handed out yet are planned again with it (and those placed) fixed.
    auto keepsItsFrequency = [&](qsizetype j) {
        if (!imd || !bus.waiting.at(j))
            return;
        bus.keeps(j, found.at(j)->frequency > 0 ? kHz(found.at(j)->frequency) : 0);
        logger().warning(found.at(j)->address + QStringLiteral(" keeps its frequency: free channels coordinated again"));
        plan = ImdUploadPlanner::planReport(*upload, next, bus.fixed + placedKHz, bus.waitingAfter(uploadView(found), j, *upload));
        acceptedChannels = ImdUploadPlanner::acceptedCount(*upload);
        logRejected(next);
    };

    for (qsizetype j = 0; j < n && isUploading; ++j) {
        if (j > 0) {
            // Progress is set before handling receiver j. Example with n = 4: 0.25, 0.5 and 0.75,
            // then 1.0 at the end. The first receiver sends no update.
            uploadProgress = double(j) / double(n);
            _notify();
        }
        const std::shared_ptr<TorvaChannel> receiver = found.at(j);
        if (!receiver)
            continue;
        const QString a = receiver->address;
        const int intAddress = a.toInt();

        // A different model is skipped without replanning.
        if (receiver->model != upload->model) {
            logger().info(a + QStringLiteral(" model is different. ") + toString(receiver->model));
            continue;
        }
        co_await receiver->guaranteedGetFrequencyRange();
        // Ranges are compared in whole kHz.
        if (kHz(receiver->startFrequency) != startK || kHz(receiver->endFrequency) != endK) {
            logger().info(a + QStringLiteral(" start~end frequency is different. ")
                          + TorvaHelper::doubleToString(receiver->startFrequency) + QStringLiteral(" ~ ")
                          + TorvaHelper::doubleToString(receiver->endFrequency));
            keepsItsFrequency(j);
            continue;
        }
        co_await receiver->readMaxChannelWithGroup(upload->group, false);
        int m = 0;
        // maxChannels is indexed by group - 1. A group outside that list gives 0, which mismatches
        // unless the report's maxChannel is 0.
        if (upload->group >= 1 && upload->group <= receiver->maxChannels.size())
            m = receiver->maxChannels.at(upload->group - 1);
        if (m != upload->maxChannel) {
            logger().info(a + QStringLiteral(" Gr:") + QString::number(upload->group)
                          + QStringLiteral(" Max Channel is different. ") + QString::number(m));
            keepsItsFrequency(j);
            continue;
        }
        // A keeper is not written to. Its frequency is recorded as placed, and the first
        // unassigned free entry at that frequency is marked as its own.
        if (imd && plan.keepers.contains(j)) {
            const int keptKHz = kHz(receiver->frequency);
            logger().info(QStringLiteral("IMD - ") + a + QStringLiteral(" keeps ") + ImdCoordinator::mhzText(keptKHz));
            placedKHz << keptKHz;
            upload->keptAddresses << intAddress;
            for (AnalyzedChannelInfo &e : upload->freeChannels) {
                if (kHz(e.frequency) == keptKHz && e.assignedAddress == 0) {
                    e.assignedAddress = intAddress;
                    break;
                }
            }
            continue;
        }
        if (imd && plan.parked.contains(j)) {
            const int parkKHz = plan.parked.value(j);
            // Already on its park frequency: nothing is written.
            if (parkKHz == kHz(receiver->frequency)) {
                logger().info(QStringLiteral("IMD - ") + a + QStringLiteral(" keeps its frequency outside the plan, clear of it"));
                placedKHz << parkKHz;
                continue;
            }
            qsizetype entry = -1;
            for (qsizetype e = 0; e < upload->freeChannels.size() && entry < 0; ++e)
                if (kHz(upload->freeChannels.at(e).frequency) == parkKHz && upload->freeChannels.at(e).assignedAddress == 0)
                    entry = e;
            std::shared_ptr<TorvaChannelNotifier> target = _session ? _session->getChannelProvider(intAddress) : nullptr;
            // A missing entry, a missing state object or a stop skips this receiver without adding
            // its frequency to placedKHz.
            if (entry < 0 || !target || !isUploading)
                continue;
            const int parkChannel = upload->freeChannels.at(entry).channel;
            logger().info(QStringLiteral("IMD - ") + a + QStringLiteral(" parked on CH ") + QString::number(parkChannel)
                          + QStringLiteral(", outside the plan, clear of it"));
            // The squelch level is written before the channel, for parked receivers and assigned
            // ones alike.
            co_await target->setSqLevel(upload->sqLevel, true);
            const bool parkedOk = co_await target->setGroupAndChannel(upload->group, parkChannel);
            if (parkedOk)
                upload->freeChannels[entry].assignedAddress = intAddress;
            else
                upload->failedAddresses.append(intAddress);
            // Counted as placed even after a failed write, for the same reason given for assigned
            // channels below.
            placedKHz << parkKHz;
            continue;
        }
        if (imd && plan.leftOver.contains(j)) {
            logger().info(QStringLiteral("IMD - ") + a + QStringLiteral(" keeps its frequency: no compatible channel left"));
            if (receiver->frequency > 0)
                placedKHz << kHz(receiver->frequency);
            continue;
        }
        // Skips entries the coordinator rejected and entries whose frequency a keeper already
        // holds.
        while (imd && next < upload->freeChannels.size()
               && (!upload->freeChannels.at(next).imdAccepted || plan.keptKHz.contains(kHz(upload->freeChannels.at(next).frequency))))
            ++next;
        // When the free channels run out, the remaining receivers are left untouched and the loop
        // ends.
        if (next >= upload->freeChannels.size()) {
            logger().info(QStringLiteral("Upload - 空闲频道数量不足，无法继续分配，退出上传"));
            break;
        }
        const int freeChannel = upload->freeChannels.at(next).channel;
        logger().info(a + QStringLiteral(" assing to CH ") + QString::number(freeChannel));
        std::shared_ptr<TorvaChannelNotifier> target = _session ? _session->getChannelProvider(intAddress) : nullptr;
        // The entry counts as given only when its group-and-channel write succeeded. The free
        // channel is used up either way: a write whose reply was lost may still have tuned the
        // receiver, and two receivers must never share a channel.
        if (!isUploading)
            break; // stopped before the writes of this channel
        bool written = false;
        if (target) {
            co_await target->setSqLevel(upload->sqLevel, true);
            written = co_await target->setGroupAndChannel(upload->group, freeChannel);
        }
        if (written) {
            upload->freeChannels[next].assignedAddress = intAddress;
        } else {
            upload->failedAddresses.append(intAddress);
            logger().warning(a + QStringLiteral(" CH ") + QString::number(freeChannel)
                             + (target ? QStringLiteral(" not assigned: the group-and-channel write failed")
                                       : QStringLiteral(" not assigned: the channel has no state object")));
        }
        // The entry is used up whether or not the write succeeded.
        placedKHz << kHz(upload->freeChannels.at(next).frequency);
        next += 1;
    }

    // Also reached after a stop, so a stopped upload still answers true.
    uploadProgress = 1.0;
    isUploading = false;
    _notify();
    logger().info(QStringLiteral("Upload Report Finish"));
    co_return true;
}

void FreqSpectrumNotifier::setImdSafe(bool on)
{
    logger().debug(_addressText() + QStringLiteral(" > setImdSafe ") + (on ? QStringLiteral("on") : QStringLiteral("off")));
    // The log line is written even when nothing changes.
    if (imdSafe == on)
        return;
    imdSafe = on;
    // The report's verdicts and acceptedChannels are recomputed for the new setting.
    _coordinateReport();
    _notify();
}

void FreqSpectrumNotifier::_coordinateReport()
{
    // No report means no accepted channels.
    if (!report) {
        acceptedChannels = 0;
        return;
    }
    // With the switch off, every entry is accepted and its reason is cleared.
    if (!imdSafe) {
        for (AnalyzedChannelInfo &e : report->freeChannels) {
            e.imdAccepted = true;
            e.imdReason.clear();
        }
        acceptedChannels = int(report->freeChannels.size());
        return;
    }
    const QList<std::shared_ptr<TorvaChannel>> found = (_session ? _session->system().getFoundChannelList() : QList<std::shared_ptr<TorvaChannel>>());
    const QList<ImdUploadReceiver> view = uploadView(found);
    const ImdUploadBus bus = ImdUploadBus::of(view, *report);
    // Only the verdicts written into the entries matter here; the returned plan is discarded.
    ImdUploadPlanner::planReport(*report, 0, bus.fixed, bus.waitingAfter(view, -1, *report));
    acceptedChannels = ImdUploadPlanner::acceptedCount(*report);
}

void FreqSpectrumNotifier::stopAnalysis()
{
    logger().debug(_addressText() + QStringLiteral(" > stopAnalysis"));
    // Read by the analysis loop before each channel's write.
    _analysisStopRequested = true;
}

void FreqSpectrumNotifier::stopUploadReport()
{
    logger().debug(_addressText() + QStringLiteral(" > stopUploadReport"));
    // The upload loop stops at its next test of this flag.
    isUploading = false;
}

void FreqSpectrumNotifier::dispose()
{
    logger().debug(_addressText() + QStringLiteral(" dispose"));
    // After this, isDisposed() is true and new runs, analyses and uploads refuse to start.
    _tasks.requestStop();
    // The weak reference yields nothing once the scan's channel state is gone or no run is in
    // progress.
    if (auto channelState = _runningOn.lock())
        stopSpectrum(channelState);
    isUploading = false;
}
