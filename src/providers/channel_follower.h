#pragma once

#include "bus_session.h"
#include "channel_lease.h"

#include <QList>
#include <QObject>

#include <map>
#include <memory>

class TorvaChannelNotifier;

// The channels a watcher of the whole show follows whatever screen is shown (the alert engine,
// the show recorder): a lease of its purpose on each channel held, at the live pace or, while a
// sweep or an RF monitor holds a receiver alone (an exclusive lease), at the quiet pace, so that
// the instrument gets the bus; and each channel's state object, listened to while it is in use
// (a new scan makes them anew).
class ChannelFollower : public QObject {
    Q_OBJECT
public:
    ChannelFollower(BusSession &session, WatchPurpose purpose, int livePaceMs, int quietPaceMs, QObject *parent = nullptr);

    // Takes a lease on address (nothing when it is held already).
    void hold(int address);
    void release(int address);
    void releaseAll();
    bool holds(int address) const { return _held.count(address) > 0; }

    // Listens to the state object the session has for a held channel now, if it is a new one.
    void connectState(int address);
    // The state object of a held channel while it is in use (null when none or disposed).
    std::shared_ptr<TorvaChannelNotifier> notifier(int address) const;

signals:
    // A held channel's state object is listened to from now on; context ends with the lease or
    // with the next state object, for the watcher's own further connections.
    void stateConnected(int address, TorvaChannelNotifier *notifier, QObject *context);
    // The state object of a held channel read levels, or changed.
    void levelsRead(int address);
    void stateChanged(int address);

private:
    struct Held {
        ChannelLease lease;
        std::weak_ptr<TorvaChannelNotifier> notifier;
        std::unique_ptr<QObject> context; // ends the connections to the notifier
    };
    int _pace() const;
    // Takes the leases again at the pace the bus allows now.
    void _updatePace();

    BusSession &_session;
    const WatchPurpose _purpose;
    const int _livePaceMs;
    const int _quietPaceMs;
    int _paceMs;
    std::map<int, Held> _held;
};
