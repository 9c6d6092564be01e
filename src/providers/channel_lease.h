#pragma once

#include "utils/qm_task_scope.h"

#include <QHashFunctions>
#include <QPointer>
#include <QtGlobal>

#include <utility>

class BusSession;

// Why a channel is watched. A watch for the control dialog or for a Monitor-tab tile runs the
// reads its screen needs (once, when the first such watch of the channel is taken; the Monitor
// list watches as its tiles do); a rack tile reads the levels only. The alert engine watches
// every channel it judges, whatever screen shows; its set-up reads the name and the squelch
// level (the default RF threshold is the squelch threshold + 6 dB), as a Monitor tile's does.
// A remote watch (the network server's stream) runs the reads of a Monitor-tab tile. The show
// recorder's watch does the same (it records the channel's name with its readings).
enum class WatchPurpose { tile, monitorTile, controlDialog, alerts, remote, recording };

inline size_t qHash(WatchPurpose purpose, size_t seed = 0) noexcept
{
    return ::qHash(int(purpose), seed);
}

// A hold on the polling of one channel, answered by BusSession::watch() and
// BusSession::watchExclusive(). The channel's level readings run while at least one shared
// lease on it is held, at the pace of the most demanding one; while an exclusive lease is held
// (a sweep, an RF monitor) every other reading of that channel pauses. Dropping, releasing or
// moving from the lease gives the hold back. A lease that outlives its session holds nothing.
class ChannelLease {
public:
    ChannelLease() = default;
    ~ChannelLease() { release(); }

    ChannelLease(ChannelLease &&other) noexcept { *this = std::move(other); }
    ChannelLease &operator=(ChannelLease &&other) noexcept
    {
        if (this != &other) {
            release();
            _session = other._session;
            _id = std::exchange(other._id, 0);
            _address = std::exchange(other._address, 0);
            _ready = other._ready;
        }
        return *this;
    }
    ChannelLease(const ChannelLease &) = delete;
    ChannelLease &operator=(const ChannelLease &) = delete;

    // Gives the hold back (nothing when none is held).
    void release();
    bool isHeld() const { return _id != 0 && !_session.isNull(); }
    int address() const { return _address; }
    // Completes once the channel runs the reads this watch asked for (its set-up): true, or
    // false when the channel had no state to run them (not found, or its link is gone). An
    // exclusive lease, and a watch whose set-up an earlier lease ran, are ready at once.
    QmOutcome<bool> ready() const { return _ready; }

private:
    friend class BusSession;
    ChannelLease(BusSession *session, quint64 id, int address);

    QPointer<BusSession> _session;
    quint64 _id = 0;
    int _address = 0;
    QmOutcome<bool> _ready = QmOutcome<bool>::ready(false);
};
