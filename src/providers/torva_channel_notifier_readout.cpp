// Whole-channel reads and awaitable writes of TorvaChannelNotifier, for the command-line console.

#include "torva_channel_notifier.h"

QCoro::Task<bool> TorvaChannelNotifier::readAll()
{
    auto self = shared_from_this();
    auto ch = weakChannel.lock();
    if (!ch)
        co_return false;
    address = ch->address;
    bool ok = co_await ch->readModel();
    model = ch->model;
    const bool firmware = co_await ch->readFirmwareVersion();
    if (firmware) {
        isUserDefinedFrequency = ch->isUserDefinedFrequency;
        isMute = ch->isMute;
        isEncryption = ch->isEncryption;
    }
    ok = ok && firmware;
    const bool nameRead = co_await ch->readName();
    if (nameRead)
        name = ch->name;
    ok = ok && nameRead;
    const bool frequencyRead = co_await ch->readFrequency();
    if (frequencyRead)
        frequency = ch->frequency;
    ok = ok && frequencyRead;
    co_await ch->guaranteedGetFrequencyRange();
    startFrequency = ch->startFrequency;
    endFrequency = ch->endFrequency;
    ok = ok && endFrequency > startFrequency;
    const bool groupRead = co_await ch->readGroupAndChannel();
    if (groupRead) {
        group = ch->group;
        channel = ch->channel;
    }
    ok = ok && groupRead;
    if (ch->maxGroup <= 0) {
        const bool groups = co_await ch->readMaxGroupOnly(false);
        ok = ok && groups;
    }
    // The squelch as read; unlike the control dialog's set-up, an out-of-range value is shown,
    // never written over.
    const bool squelchRead = co_await ch->readSquelch();
    if (squelchRead && ch->squelchLevel >= 0 && ch->squelchLevel <= ch->squelchMax) {
        sqLevel = ch->squelchLevel;
        sqThresholdDbuv = 6.0 + 6.8 * sqLevel;
    }
    ok = ok && squelchRead;
    if (ch->model == TorvaModel::qir8) {
        const bool eqRead = co_await ch->readEQ();
        if (eqRead) {
            eqLevel = ch->eqLevel;
            eqMax = ch->eqMax;
        }
        ok = ok && eqRead;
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
    ok = ok && levels;
    _notifyListenersIfNotDisposed();
    co_return ok;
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
    return r;
}

QString TorvaChannelNotifier::nameAsStored(const QString &text)
{
    QString field = TorvaChannel::_nameField(text);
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
