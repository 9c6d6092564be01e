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
// the instrument gets the bus; and each channel's state object, found once when the channel is
// held and listened to until it is let go (scans re-bind it, never replace it).
class ChannelFollower : public QObject {
    Q_OBJECT
public:
    ChannelFollower(BusSession &session, WatchPurpose purpose, int livePaceMs, int quietPaceMs, QObject *parent = nullptr);

    // Takes a lease on address and listens to its channel state (nothing when it is held already).
    void hold(int address);
    void release(int address);
    void releaseAll();
    bool holds(int address) const { return _held.count(address) > 0; }

    // The state object of a held channel (null when not held, or disposed with the session).
    std::shared_ptr<TorvaChannelNotifier> notifier(int address) const;

signals:
    // A held channel's state object is listened to from now on; context ends with the lease, for
    // the watcher's own further connections.
    void stateConnected(int address, TorvaChannelNotifier *notifier, QObject *context);
    // The state object of a held channel read levels, or changed.
    void levelsRead(int address);
    void stateChanged(int address);

private:
    struct Held {
        ChannelLease lease;
        std::shared_ptr<TorvaChannelNotifier> notifier;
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
