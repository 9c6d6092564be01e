// The control operations of TorvaChannelNotifier: frequency, group and channel, squelch and EQ,
// antenna, encryption, mute, name, and the infra-red transmitter sync. Each changes what the
// state shows first, then writes to the receiver and answers whether it took the value.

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

// ---------------------------------------------------------------------------------------------
// Frequency

QmOutcome<bool> TorvaChannelNotifier::setFrequency(double f)
{
    return _tasks.start(_setFrequency(f));
}

QCoro::Task<bool> TorvaChannelNotifier::_setFrequency(double f)
{
    // Holding a shared_ptr to this object keeps it alive across every co_await below, even if the
    // session drops its own copy in the meantime; each task in this file starts the same way.
    auto self = shared_from_this();
    // A running location check or infra-red sync refuses the change before anything is read or
    // shown.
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
    // Out-of-range targets wrap and are always written. With a reported range of 470.000 to
    // 608.000 MHz, a request of 608.025 gives k = 608025 > 608000, so 470.000 is written. A
    // request of 469.975 gives k = 469975 < 470000, so 608.000 is written.
    bool needsWrite;
    if (k > toKHz(endFrequency)) {
        f = startFrequency;
        needsWrite = true;
    } else if (k < toKHz(startFrequency)) {
        f = endFrequency;
        needsWrite = true;
    } else {
        f = k / 1000.0;
        // In range, the target is snapped to its kHz value. For example, 500.0004 gives k =
        // 500000, which becomes 500.000. It is written only when that kHz differs from the one
        // shown; an equal value answers true without touching the receiver.
        needsWrite = k != toKHz(frequency);
    }

    bool result;
    const double before = frequency;
    if (needsWrite) {
        // The flag is set before the write and stays set whichever way the write ends; _doQir
        // reads it to decide whether to write the frequency again after a sync.
        isUserDefinedFrequency = true;
        logger().debug(QStringLiteral("Set Frequency = ") + num(f) + QStringLiteral(", write to device."));
        const bool written = co_await ch->writeFrequencyReturnADC(f, kFrequencyWriteTimeoutMs);
        // If the binding ended or the object was disposed while the write was in flight, nothing
        // is shown or reported.
        if (_stale(ch))
            co_return false;
        if (written) {
            frequency = f;
            // Arms a re-read of the receiver's frequency, so the shown value follows what the
            // receiver actually tuned to.
            _correctFrequencyAfter();
            _reportWritten(QStringLiteral("frequency"), QString::number(before, 'f', 3), QString::number(f, 'f', 3));
            result = true;
        } else {
            result = false;
        }
    } else {
        frequency = f;
        logger().debug(QStringLiteral("Set Frequency = ") + num(frequency));
        result = true;
    }
    // A failed write leaves frequency as it was, so only success notifies.
    if (result)
        _notifyListenersIfNotDisposed();
    co_return result;
}

QmOutcome<bool> TorvaChannelNotifier::frequencyUp()
{
    // Steps from the shown frequency; _setFrequency wraps a step past endFrequency to
    // startFrequency and one below startFrequency to endFrequency.
    return setFrequency(frequency + kFrequencyStepKHz / 1000.0);
}

QmOutcome<bool> TorvaChannelNotifier::frequencyDown()
{
    return setFrequency(frequency - kFrequencyStepKHz / 1000.0);
}

void TorvaChannelNotifier::_correctFrequencyAfter()
{
    // At most one re-check is pending: each write cancels the previous timer, so a burst of steps
    // is checked once, kCorrectionDelayMs after the last one.
    _cancelCorrectionTimer();
    correctionTimer = new QTimer(this);
    correctionTimer->setSingleShot(true);
    // The lambda is connected with this as context and the timer is a child of this, so it is
    // never called after the object is destroyed.
    connect(correctionTimer, &QTimer::timeout, this, [this] {
        _cancelCorrectionTimer();
        // A dispose between arming and expiry starts no re-check task.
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
    // The firmware-version read comes first; only a successful frequency read may replace the
    // shown value.
    co_await ch->readFirmwareVersion();
    const bool read = co_await ch->readFrequency();
    if (_stale(ch))
        co_return;
    if (!read) {
        logger().warning(address + QStringLiteral(" corretFrequency: frequency not read, the shown one kept"));
        co_return;
    }
    // Exact comparison of the receiver's value with the shown one; listeners are notified only on
    // a real change.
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
    const QString before = QStringLiteral("%1/%2").arg(group).arg(channel);
    // Unlike _setGroup and _setChannel, nothing is shown before the write, and g and c are sent as
    // given, without wrapping or range checks.
    const bool ok = co_await ch->writeGroupAndChannel(g, c);
    if (_stale(ch))
        co_return false;
    if (ok) {
        _reportWritten(QStringLiteral("group/channel"), before, QStringLiteral("%1/%2").arg(g).arg(c));
        // Choosing a group and channel clears the user-defined flag. The shown frequency is taken
        // from the channel object, where the write's answer left it.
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
    // Steps from the shown group; _setGroup wraps it and always lands on channel 1 of the new
    // group.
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
    // The group wraps over 1..n. With maxGroup 6, a groupUp from 6 asks for 7 and becomes 1, and a
    // groupDown from 1 asks for 0 and becomes 6.
    if (g > n)
        g = 1;
    else if (g < 1)
        g = n;
    // The previous group, channel and flag are kept so a failed write can put the shown state
    // back.
    const int previousGroup = group, previousChannel = channel;
    const bool previousUserDefined = isUserDefinedFrequency;
    group = g;
    channel = 1;
    logger().debug(QStringLiteral("Set Group = %1").arg(g));
    isUserDefinedFrequency = false;
    // The first notify shows the new group at once. The second, after the write, shows the
    // frequency the receiver answered, or the restored state on failure.
    _notifyListenersIfNotDisposed();
    const bool written = co_await ch->writeGroupAndChannel(group, 1);
    if (_stale(ch))
        co_return false;
    if (written) {
        _reportWritten(QStringLiteral("group/channel"), QStringLiteral("%1/%2").arg(previousGroup).arg(previousChannel),
                       QStringLiteral("%1/1").arg(group));
        frequency = ch->frequency;
        _notifyListenersIfNotDisposed();
        // Refreshes the channel count of the new group on the channel object, which _setChannel
        // wraps against. Its outcome does not change the answer.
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
    // maxChannels is indexed by group - 1. A group of 0, or one beyond the list, answers false
    // without a log line.
    if (group - 1 < 0 || group - 1 >= ch->maxChannels.size())
        co_return false;
    const int m = ch->maxChannels.at(group - 1);
    if (m < 1) {
        logger().warning(address + QStringLiteral(" setChannel: channels of group %1 unknown, nothing written").arg(group));
        co_return false;
    }
    // The channel wraps over 1..m. With group 2 and maxChannels {16, 12}, m is 12: channelUp from
    // 12 asks for 13 and becomes 1, and channelDown from 1 becomes 12.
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
    if (_stale(ch))
        co_return false;
    if (written) {
        _reportWritten(QStringLiteral("group/channel"), QStringLiteral("%1/%2").arg(group).arg(previousChannel),
                       QStringLiteral("%1/%2").arg(group).arg(channel));
        frequency = ch->frequency;
    } else {
        channel = previousChannel;
        isUserDefinedFrequency = previousUserDefined;
    }
    // One notify serves both outcomes: the receiver's frequency after success, or the restored
    // channel after failure.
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
    if (_stale(ch))
        co_return;
    if (!read) {
        logger().warning(address + QStringLiteral(" refreshSQ: squelch not read, level left as it was"));
        co_return;
    }
    // The read level must lie within both the receiver's own maximum and kSquelchTop. For example,
    // s = 4 with smax = 3 is rejected and the shown level kept.
    const int s = ch->squelchLevel;
    const int smax = ch->squelchMax;
    if (s > smax || s < 0 || s > kSquelchTop) {
        logger().warning(address + QStringLiteral(" refreshSQ: level %1 of %2 out of range, nothing written").arg(s).arg(smax));
        co_return;
    }
    // Applied with write = false, so nothing goes back to the receiver. _setSqLevel's busy guard
    // still applies, so a read that lands while busy leaves the shown level unchanged.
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
    // The dBµV threshold is recomputed from the asked level even when that level is already shown.
    sqThresholdDbuv = thresholdOf(level);
    bool written = true;
    // A level equal to the shown one writes nothing and answers true.
    if (level != sqLevel) {
        sqLevel = level;
        if (write) {
            auto ch = weakChannel.lock();
            // A gone channel object counts as a failed write; nothing is logged.
            written = ch && co_await ch->writeSquelch(level);
            if (ch && _stale(ch))
                co_return false;
            if (written)
                _reportWritten(QStringLiteral("squelch"), QString::number(previous), QString::number(level));
            if (!written) {
                // The receiver did not take it: the level shown goes back to what it has.
                sqLevel = previous;
                // When the previous level was -1 (never read), there is no level to derive a
                // threshold from, so the threshold of the refused level stays.
                sqThresholdDbuv = previous < 0 ? sqThresholdDbuv : thresholdOf(previous);
            }
        }
    }
    // Listeners are notified on every path past the guards, including when nothing changed.
    _notifyListenersIfNotDisposed();
    co_return written;
}

QmOutcome<bool> TorvaChannelNotifier::reduceSQ()
{
    // There is no wrap: at level 0 this asks for -1, which _setSqLevel refuses. From -1 (never
    // read), increaseSQ asks for 0 and is written.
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
    // The EQ wraps over 0..eqMax. With eqMax 4, eqUp from 4 asks for 5 and becomes 0, and eqDown
    // from 0 becomes 4.
    if (v > eqMax)
        v = 0;
    else if (v < 0)
        v = eqMax;
    const int previous = eqLevel;
    // The step is shown before the write; a failed write is then corrected by reading back, or by
    // restoring the previous level if that read fails too.
    eqLevel = v;
    _notifyListenersIfNotDisposed();
    const bool written = co_await ch->writeEQ(eqLevel);
    if (_stale(ch))
        co_return false;
    if (written)
        _reportWritten(QStringLiteral("eq"), QString::number(previous), QString::number(v));
    if (!written) {
        // Shown again as the receiver has it: read back, or the level before the step.
        const bool reread = co_await _refreshEQ();
        if (_stale(ch))
            co_return false;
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
    if (_stale(ch))
        co_return false;
    // Only a successful read replaces the shown EQ level; the caller decides what to show
    // otherwise.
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
    // These guards answer ready outcomes without starting a task, so a refused or unchanged choice
    // never reaches the receiver.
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

// The previous mode comes in as an argument because setAntenna has already overwritten antenna by
// the time this task runs.
QCoro::Task<bool> TorvaChannelNotifier::_setAntenna(TorvaAntenna a, TorvaAntenna previous)
{
    auto self = shared_from_this();
    auto ch = weakChannel.lock();
    if (!ch) {
        logger().warning(address + QStringLiteral(" setAntenna, but cannot get channel."));
        co_return false;
    }
    const bool written = co_await ch->writeAntenna(a);
    if (_stale(ch))
        co_return false;
    if (written)
        _reportWritten(QStringLiteral("antenna"), antennaText(previous), antennaText(a));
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
    // The shown value flips first and the new value is what gets written. On failure,
    // _setEncryption flips it back to !on, and the report derives the before text as the opposite
    // of on.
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
    if (_stale(ch))
        co_return false;
    if (written)
        _reportWritten(QStringLiteral("encryption"), on ? QStringLiteral("off") : QStringLiteral("on"),
                       on ? QStringLiteral("on") : QStringLiteral("off"));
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
    // Shown at once like encryption, but the final shown value comes from the read-back in
    // _syncMuteStatus, not from this flip.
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
    // Up to kMuteWriteTries writes, with a kMuteWriteGapMs pause between tries but none after the
    // last; the loop stops early on success or when the binding ends.
    for (int attempt = 1; attempt <= kMuteWriteTries && !_stale(ch); ++attempt) {
        const bool written = co_await ch->writeMute(on);
        if (written)
            break;
        if (attempt < kMuteWriteTries)
            co_await sleepPrecise(kMuteWriteGapMs);
    }
    // The read-back runs whether or not a write succeeded. The answer depends only on whether the
    // receiver's reported mute state matches the one asked for, so a write reported as failed but
    // actually applied still answers true.
    const bool matches = co_await _syncMuteStatus(ch, on);
    if (_stale(ch))
        co_return false;
    if (matches)
        _reportWritten(QStringLiteral("mute"), on ? QStringLiteral("off") : QStringLiteral("on"),
                       on ? QStringLiteral("on") : QStringLiteral("off"));
    co_return matches;
}

QCoro::Task<bool> TorvaChannelNotifier::_syncMuteStatus(std::shared_ptr<TorvaChannel> ch, bool wanted)
{
    auto self = shared_from_this();
    bool read = false;
    // Retries the firmware-version read up to kMuteReadTries times until one succeeds; the mute
    // state is taken from the channel object after it.
    for (int attempt = 0; attempt < kMuteReadTries && !read && !_stale(ch); ++attempt)
        read = co_await ch->readFirmwareVersion();
    if (_stale(ch))
        co_return false;
    // The channel object's mute state is copied and listeners notified even when every read
    // failed; the answer is then false.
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
    // The text goes to the receiver as given, with up to kRenameTries attempts, ending at the
    // first success or when the binding ends.
    for (int attempt = 0; attempt < kRenameTries && !written && !_stale(ch); ++attempt)
        written = co_await ch->writeName(text);
    if (!written || _stale(ch))
        co_return false;
    _reportWritten(QStringLiteral("name"), name, text);
    name = text;
    // Settings are stored after the name is accepted; the store's result does not change the
    // answer, which is true once the name was written.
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
    // A sync already held by any channel of the bus skips this one, and the log names that
    // channel's address and kind. Without a session, the sync runs and claims nothing.
    if (session && session->exclusive().isTaken()) {
        logger().debug(address + QStringLiteral(" SKIP qir, %1 doing %2...")
                                     .arg(session->exclusive().address())
                                     .arg(exclusiveText(session->exclusive().kind())));
        co_return false;
    }
    if (const auto ch = weakChannel.lock()) {
        // No co_await lies between the check above and this claim, so no other task on this thread
        // can run in between.
        if (session)
            claimed = session->exclusive().tryClaim(ch->intAddress(), BusExclusiveSlot::Kind::infraRedSync);
    }
    // _qirRunning backs isQIRing(), and the busy state makes the other control operations refuse
    // while the sync runs.
    _qirRunning = true;
    _startBusy();
    const bool answered = co_await _doQir();
    // Only a slot this call claimed is released, so a sync that ran without one never frees
    // another channel's claim.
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

    // With the beat the comment below gives, count goes 15, 12, 9, 6, 3, 0 over five ticks. The
    // first reading that is answered sets count to 0 and ends the loop early; otherwise it ends
    // after the fifth tick unanswered.
    int count = kQirCountDownSeconds;
    logger().debug(address + QStringLiteral(" [QIR] Start Count Down : %1, Check Per %2 secs.").arg(count).arg(kQirCheckSeconds));
    // Readings at 3, 6, 9, 12 and 15 s after the command, on a fixed beat like a repeating timer.
    // A stop (dispose) ends the count-down at its next tick; the sync then ends as usual.
    const auto start = std::chrono::steady_clock::now();
    bool answered = false;
    for (int tick = 1; count > 0 && !_stale(ch); ++tick) {
        // Each due time is measured from the command's start, not from the previous wake-up, so
        // the time a reading takes does not push later ticks back.
        const auto due = start + std::chrono::seconds(kQirCheckSeconds * tick);
        // Waited in short steps, so a dispose ends the count-down within a quarter of a second.
        for (auto now = std::chrono::steady_clock::now(); due > now && !_stale(ch); now = std::chrono::steady_clock::now())
            co_await sleepPrecise(int(std::min<std::chrono::milliseconds::rep>(
                kQirWaitStepMs, std::chrono::ceil<std::chrono::milliseconds>(due - now).count())));
        if (_stale(ch))
            break;
        count -= kQirCheckSeconds;
        logger().debug(address + QStringLiteral(" [QIR] Count Down : %1, Read AD").arg(count));
        const bool read = co_await ch->readAdcValue();
        if (read) {
            answered = true;
            count = 0;
        }
    }
    // With encryption on and a user-defined frequency, the shown frequency is written again after
    // the count-down; the result of that write is not looked at.
    if (isEncryption && isUserDefinedFrequency && !_stale(ch))
        co_await ch->writeFrequencyReturnADC(frequency, kFrequencyWriteTimeoutMs);
    logger().debug(address + QStringLiteral(" [QIR] complete"));
    co_return answered;
}

void TorvaChannelNotifier::_reportWritten(const QString &what, const QString &before, const QString &after)
{
    // Settings written by tasks that finish after dispose are not reported.
    if (!isDisposed)
        emit settingWritten(what, before, after);
}

QString TorvaChannelNotifier::antennaText(TorvaAntenna a)
{
    switch (a) {
    case TorvaAntenna::a:
        return QStringLiteral("a");
    case TorvaAntenna::b:
        return QStringLiteral("b");
    case TorvaAntenna::phase:
        return QStringLiteral("diversity");
    }
    // Reached only for a value outside the three enumerators, such as one cast into TorvaAntenna.
    return QStringLiteral("?");
}
