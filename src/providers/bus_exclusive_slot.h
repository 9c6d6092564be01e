#pragma once

#include <QObject>

// The one exclusive operation of a bus: an infra-red sync, a location check or a free-channel
// analysis runs on one channel at a time, and the screens disable the buttons that would start
// another while the slot is taken. Replaces separate busy flags: whoever runs such an operation
// claims the slot, and releases it when the operation ends.
//
// address() is what the screens watch (0 = free); changed(previous, current) is emitted only
// when it really changes. Everything runs on the event loop of the session's thread.
class BusExclusiveSlot : public QObject {
    Q_OBJECT
public:
    enum class Kind { none, infraRedSync, locationCheck, freeChannelAnalysis };

    using QObject::QObject;

    int address() const { return _address; }
    // Alias of address(), for code that reads the slot as a value.
    int value() const { return _address; }
    Kind kind() const { return _kind; }
    bool isTaken() const { return _kind != Kind::none; }
    // An infra-red sync or a location check pauses every channel's level readings; an analysis
    // runs its own sweep and pauses only its channel (through its exclusive lease).
    bool pausesMonitoring() const { return _kind == Kind::infraRedSync || _kind == Kind::locationCheck; }

    // Takes the slot for address (1..64); false, and nothing changes, while it is taken.
    bool tryClaim(int address, Kind kind)
    {
        if (isTaken() || kind == Kind::none)
            return false;
        _kind = kind;
        set(address);
        return true;
    }
    // Frees the slot when kind holds it; a release by an operation that does not hold it does
    // nothing.
    void release(Kind kind)
    {
        if (_kind != kind)
            return;
        _kind = Kind::none;
        set(0);
    }

signals:
    void changed(int previous, int current);

private:
    void set(int address)
    {
        if (address == _address)
            return;
        const int previous = _address;
        _address = address;
        emit changed(previous, address);
    }

    int _address = 0;
    Kind _kind = Kind::none;
};
