#pragma once

#include "providers/torva_channel_notifier.h"
#include "providers/bus_session.h"

#include <QList>
#include <QObject>

#include <memory>

// Keeps a screen connected to the state objects of the address it shows: the address's own state
// object (sweep or RF monitor) and its channel state, both kept by the session for its whole life
// (scans re-bind the channel state, never replace it). Disconnects when it goes (before the
// screen's widgets do).
class AddressStateWatch {
public:
    explicit AddressStateWatch(BusSession &session) : _session(session) {}
    AddressStateWatch(const AddressStateWatch &) = delete;
    AddressStateWatch &operator=(const AddressStateWatch &) = delete;
    ~AddressStateWatch() { release(); }

    // From now on onChanged runs (in receiver's thread, while receiver lives) after every change of
    // state and of the address's channel state.
    template <typename State, typename Slot>
    void watch(int address, State *state, QObject *receiver, Slot onChanged)
    {
        release();
        auto channelState = _session.channelState(address);
        _channelState = channelState;
        if (state)
            _connections << QObject::connect(state, &State::changed, receiver, onChanged);
        if (channelState)
            _connections << QObject::connect(channelState.get(), &TorvaChannelNotifier::changed, receiver, onChanged);
    }

    // The watched channel state (null when none is watched, or the session has ended).
    std::shared_ptr<TorvaChannelNotifier> channelState() const { return _channelState.lock(); }
    // The watched channel state while it is bound to a found channel; null otherwise.
    std::shared_ptr<TorvaChannelNotifier> boundChannelState() const
    {
        auto state = _channelState.lock();
        return state && state->isBound() ? state : nullptr;
    }

    void release()
    {
        for (const auto &c : _connections)
            QObject::disconnect(c);
        _connections.clear();
    }

private:
    BusSession &_session;
    std::weak_ptr<TorvaChannelNotifier> _channelState;
    QList<QMetaObject::Connection> _connections;
};
