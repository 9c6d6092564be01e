// Whole-channel reads and awaitable writes of TorvaChannelNotifier, for the command-line console.

#include "torva_channel_notifier.h"

#include "torva_connect/torva_channel.h"

// Reads every field of the bound channel in a fixed order, copies each value that came back into
// this state, and records which reads succeeded as bits and which failed by name. readout then
// snapshots the channel's current fields, taking the recorded bits instead of the channel's own
// once a full read has run. nameAsStored gives a name as the channel stores it, without trailing
// spaces. The setters keep this object alive across the await. Except setEQ, they return without
// effect while isBusy is set, and otherwise update the local field and notify listeners before the
// device write starts.
QCoro::Task<bool> TorvaChannelNotifier::readAll()
{
    using Known = TorvaChannel::Known;
    // Holding a shared reference keeps this object alive through the awaits below even if every
    // other owner lets go.
    auto self = shared_from_this();
    auto ch = weakChannel.lock();
    // Without a channel the earlier recorded results stay as they were, so readout keeps reporting
    // them.
    if (!ch)
        co_return false;
    address = ch->address;
    unsigned got = 0;
    QStringList failed;
    // A success sets that field's bit; a failure adds its label, which readout reports as
    // failedReads.
    const auto note = [&got, &failed](bool ok, Known bit, const char *what) {
        if (ok)
            got |= unsigned(bit);
        else
            failed << QString::fromLatin1(what);
    };
    const bool modelRead = co_await ch->readModel();
    // The model is copied whether or not its read succeeded.
    model = ch->model;
    note(modelRead, Known::model, "model");
    const bool firmware = co_await ch->readFirmwareVersion();
    // The firmware reply also carries the user-defined-frequency, mute and encryption flags, so
    // they are copied only when it succeeded.
    if (firmware) {
        isUserDefinedFrequency = ch->isUserDefinedFrequency;
        isMute = ch->isMute;
        isEncryption = ch->isEncryption;
    }
    note(firmware, Known::firmware, "firmware");
    const bool nameRead = co_await ch->readName();
    if (nameRead)
        name = ch->name;
    note(nameRead, Known::name, "name");
    const bool frequencyRead = co_await ch->readFrequency();
    if (frequencyRead)
        frequency = ch->frequency;
    note(frequencyRead, Known::frequency, "frequency");
    co_await ch->guaranteedGetFrequencyRange();
    // The range call returns nothing, so its success is judged by the channel's known bit
    // afterwards.
    const bool rangeRead = ch->isKnown(Known::range);
    if (rangeRead) {
        startFrequency = ch->startFrequency;
        endFrequency = ch->endFrequency;
    }
    note(rangeRead, Known::range, "range");
    const bool groupRead = co_await ch->readGroupAndChannel();
    if (groupRead) {
        group = ch->group;
        channel = ch->channel;
    }
    note(groupRead, Known::groupChannel, "group and channel");
    // A positive maxGroup already known counts as read, without another bus request.
    bool groups = ch->isKnown(Known::maxGroup) && ch->maxGroup > 0;
    if (!groups)
        groups = co_await ch->readMaxGroupOnly(false);
    note(groups, Known::maxGroup, "groups");
    // The squelch as read; unlike the control dialog's set-up, nothing is ever written here.
    const bool squelchRead = co_await ch->readSquelch();
    if (squelchRead) {
        sqLevel = ch->squelchLevel;
        // The same formula as thresholdOf: level 2 gives 6.0 + 13.6 = 19.6 dBuV.
        sqThresholdDbuv = 6.0 + 6.8 * sqLevel;
    }
    note(squelchRead, Known::squelch, "squelch");
    // Other models neither set the EQ bit nor add a failure, so a missing EQ never makes the
    // result false.
    if (ch->model == TorvaModel::qir8) {
        const bool eqRead = co_await ch->readEQ();
        if (eqRead) {
            eqLevel = ch->eqLevel;
            eqMax = ch->eqMax;
        }
        note(eqRead, Known::eq, "EQ");
    }
    const bool levels = co_await ch->readAdcValue();
    if (levels) {
        afLevel = ch->afLevel;
        rfLevelA = ch->rfLevelA;
        rfLevelB = ch->rfLevelB;
        rfDbuvA = ch->rfDbuvA;
        rfDbuvB = ch->rfDbuvB;
        batteryLevel = ch->batteryLevel;
    }
    note(levels, Known::levels, "levels");
    _readAllKnown = got;
    _readAllFailed = failed;
    _readAllRan = true;
    _notifyListenersIfNotDisposed();
    co_return failed.isEmpty();
}

std::optional<ChannelReadout> TorvaChannelNotifier::readout() const
{
    const auto ch = weakChannel.lock();
    if (!ch)
        return std::nullopt;
    ChannelReadout r;
    r.address = ch->address;
    r.model = ch->model;
    r.name = ch->name;
    r.firmwareVersion = ch->firmwareVersion;
    r.frequency = ch->frequency;
    r.startFrequency = ch->startFrequency;
    r.endFrequency = ch->endFrequency;
    r.isUserDefinedFrequency = ch->isUserDefinedFrequency;
    r.group = ch->group;
    r.channel = ch->channel;
    r.maxGroup = ch->maxGroup;
    r.squelchLevel = ch->squelchLevel;
    r.squelchMax = ch->squelchMax;
    r.eqLevel = ch->eqLevel;
    r.eqMax = ch->eqMax;
    r.isMute = ch->isMute;
    r.isEncryption = ch->isEncryption;
    r.isLocked = ch->isLocked;
    r.vtaLow = ch->vtaLow;
    r.vtaHigh = ch->vtaHigh;
    r.vtbLow = ch->vtbLow;
    r.vtbHigh = ch->vtbHigh;
    r.rfDbuvA = ch->rfDbuvA;
    r.rfDbuvB = ch->rfDbuvB;
    r.rfLevelA = ch->rfLevelA;
    r.rfLevelB = ch->rfLevelB;
    r.afLevel = ch->afLevel;
    r.batteryLevel = ch->batteryLevel;
    // Before any readAll has run, the channel's own known bits are reported.
    r.known = _readAllRan ? _readAllKnown : ch->known;
    r.failedReads = _readAllFailed;
    return r;
}

QString TorvaChannelNotifier::nameAsStored(const QString &text)
{
    QString field = TorvaChannel::_nameField(text);
    // Only spaces are stripped from the end; other trailing whitespace stays.
    while (field.endsWith(QLatin1Char(' ')))
        field.chop(1);
    return field;
}

QCoro::Task<void> TorvaChannelNotifier::setEQ(int level)
{
    auto self = shared_from_this();
    co_await _setEQ(level);
}

QCoro::Task<void> TorvaChannelNotifier::setMute(bool on)
{
    auto self = shared_from_this();
    // While busy the request is dropped entirely: the local field and listeners are left
    // untouched.
    if (isBusy)
        co_return;
    isMute = on;
    _notifyListenersIfNotDisposed();
    co_await _setMute(on);
}

QCoro::Task<void> TorvaChannelNotifier::setAntennaMode(TorvaAntenna a)
{
    auto self = shared_from_this();
    if (isBusy)
        co_return;
    // The old antenna is passed to _setAntenna along with the new one.
    const TorvaAntenna previous = antenna;
    antenna = a;
    _notifyListenersIfNotDisposed();
    co_await _setAntenna(a, previous);
}

QCoro::Task<void> TorvaChannelNotifier::setEncryption(bool on)
{
    auto self = shared_from_this();
    if (isBusy)
        co_return;
    isEncryption = on;
    _notifyListenersIfNotDisposed();
    co_await _setEncryption(on);
}
