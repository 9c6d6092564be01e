/*
 * Keeps, for each followed channel address, a shared lease of one watch purpose on a BusSession,
 * and relays that channel's notifier signals as signals carrying the address. The pace is chosen
 * at construction and again whenever the session's exclusive leases change; at that point
 * _updatePace takes every held lease again. release() and releaseAll() drop Held entries. Dropping
 * an entry gives its lease back and deletes its context object.
 */
#include "channel_follower.h"

#include "torva_channel_notifier.h"

ChannelFollower::ChannelFollower(BusSession &session, WatchPurpose purpose, int livePaceMs, int quietPaceMs, QObject *parent)
    : QObject(parent), _session(session), _purpose(purpose), _livePaceMs(livePaceMs), _quietPaceMs(quietPaceMs)
{
    _paceMs = _pace();
    connect(&_session, &BusSession::exclusiveLeasesChanged, this, &ChannelFollower::_updatePace);
}

int ChannelFollower::_pace() const
{
    return _session.hasExclusiveLease() ? _quietPaceMs : _livePaceMs;
}

void ChannelFollower::hold(int address)
{
    if (holds(address))
        return;
    const std::shared_ptr<TorvaChannelNotifier> notifier = _session.channelState(address);
    // When the session finds no state object for the address, nothing is held and no signal is
    // emitted.
    if (!notifier)
        return;
    Held &h = _held[address];
    h.lease = _session.watch(address, _purpose, _paceMs);
    h.notifier = notifier;
    // Deleting this per-channel context disconnects both lambdas below, so a released channel's
    // notifier no longer reaches this follower.
    h.context = std::make_unique<QObject>();
    connect(notifier.get(), &TorvaChannelNotifier::levelsRead, h.context.get(), [this, address] { emit levelsRead(address); });
    connect(notifier.get(), &TorvaChannelNotifier::changed, h.context.get(), [this, address] { emit stateChanged(address); });
    emit stateConnected(address, notifier.get(), h.context.get());
}

void ChannelFollower::release(int address)
{
    _held.erase(address);
}

void ChannelFollower::releaseAll()
{
    _held.clear();
}

std::shared_ptr<TorvaChannelNotifier> ChannelFollower::notifier(int address) const
{
    const auto it = _held.find(address);
    if (it == _held.end())
        return nullptr;
    const auto &notifier = it->second.notifier;
    if (!notifier || notifier->isDisposed)
        return nullptr;
    return notifier;
}

void ChannelFollower::_updatePace()
{
    const int pace = _pace();
    // A change in exclusive leases that leaves the pace as it was, such as a second exclusive
    // lease, takes no lease again.
    if (pace == _paceMs)
        return;
    _paceMs = pace;
    // The new lease first: the channel stays held throughout, and its set-up does not run again.
    for (auto &[address, held] : _held) {
        ChannelLease fresh = _session.watch(address, _purpose, pace);
        held.lease = std::move(fresh);
    }
}
