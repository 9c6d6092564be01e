#pragma once

#include "providers/torva_channel_notifier.h"
#include "providers/bus_session.h"

#include <QList>
#include <QObject>

#include <memory>

// Keeps a screen connected to the state objects of the address it shows: the address's own state
// object (sweep or RF monitor) and its channel state, which a new scan replaces with a fresh one.
// Disconnects when it goes (before the screen's widgets do).
class AddressStateWatch {
public:
    explicit AddressStateWatch(BusSession &session) : _session(session) {}
    AddressStateWatch(const AddressStateWatch &) = delete;
    AddressStateWatch &operator=(const AddressStateWatch &) = delete;
    ~AddressStateWatch() { release(); }

    // From now on onChanged runs (in receiver's thread, while receiver lives) after every change of
    // state and of the address's channel state, if the registry has one.
    template <typename State, typename Slot>
    void watch(int address, State *state, QObject *receiver, Slot onChanged)
    {
        release();
        auto channelState = _session.getChannelProvider(address);
        _address = address;
        _channelState = channelState;
        if (state)
            _connections << QObject::connect(state, &State::changed, receiver, onChanged);
        if (channelState)
            _connections << QObject::connect(channelState.get(), &TorvaChannelNotifier::changed, receiver, onChanged);
    }

    // Whether the registry now holds another channel state for the address than the one watched
    // (a new scan ran): the screen watches again.
    bool channelStateReplaced() const { return _session.getChannelProvider(_address) != _channelState.lock(); }
    // The watched channel state while it lives.
    std::shared_ptr<TorvaChannelNotifier> channelState() const { return _channelState.lock(); }

    void release()
    {
        for (const auto &c : _connections)
            QObject::disconnect(c);
        _connections.clear();
    }

private:
    BusSession &_session;
    int _address = 0;
    std::weak_ptr<TorvaChannelNotifier> _channelState;
    QList<QMetaObject::Connection> _connections;
};
