#pragma once

#include "models/rx_channel_info.h"
#include "bus_exclusive_slot.h"
#include "channel_lease.h"
#include "torva_connect/torva_scan_status.h"
#include "utils/qm_log.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QObject>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class TorvaChannel;
class TorvaChannelNotifier;
class TorvaWirelessSystem;
class FreqSpectrumNotifier;
class FreqMonitorNotifier;
class MonitorNotifier;

// The found-channel list: rows of RxChannelInfo in discovery order. Every set() publishes a new
// list and emits changed(), so every watcher redraws.
class RxChannelInfoListProvider : public QObject {
    Q_OBJECT
public:
    using List = QList<std::shared_ptr<RxChannelInfo>>;
    using QObject::QObject;

    const List &value() const { return _value; }
    void set(List value)
    {
        _value = std::move(value);
        emit changed();
    }

signals:
    void changed();

private:
    List _value;
};

// The scan progress shown by the scanner view; changed() only when the status really changes.
class TorvaScanStatusProvider : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const TorvaScanStatus &value() const { return _value; }
    void set(const TorvaScanStatus &value)
    {
        if (value == _value)
            return;
        const TorvaScanStatus previous = _value;
        _value = value;
        emit changed(previous, value);
    }

signals:
    void changed(TorvaScanStatus previous, TorvaScanStatus current);

private:
    TorvaScanStatus _value;
};

// One bus session: everything the console knows and runs on one receiver bus. It owns the
// receiver system (the address scan, the kept link and the found-channel table), the channel
// state of each address (one TorvaChannelNotifier per address, made on first use and kept for the
// whole session: a scan binds it to the channel object found at its address, and clearing the scan
// result or taking the channel out of a rack unbinds it), the spectrum and RF-level
// monitor state of each address, the Monitor list, the found-channel list and the scan progress
// as observable values, the exclusive-operation slot, and the polling leases. Made by the
// window, by the command-line console and by each test; screens are handed a BusSession& and
// never reach the bus by any other way. Two sessions share nothing.
//
// The session owns the state objects; callers find one once and keep it (by std::shared_ptr or
// std::weak_ptr) for as long as they show or follow that address: it is never replaced.
//
// Ownership of work: each state object owns the tasks it starts (see QmTaskScope) and disposing
// it asks them to stop. leave() is the one way out: it ends every piece of work of this session
// and completes once none is left. Destroying a session that has not left disposes everything
// without waiting.
class BusSession : public QObject {
    Q_OBJECT
public:
    explicit BusSession(QObject *parent = nullptr);
    ~BusSession() override;

    // --- the ports and addresses this session's scans try ---
    // Ports added by the user (--port URL) or a simulated rack: tried before the local ports.
    void addPort(const QString &portName);
    QStringList addedPorts() const;
    void clearAddedPorts();
    // The ports a scan tries, in that order.
    QStringList connectablePorts() const;
    // A session for named addresses: scans probe only these (ascending, 01..64); empty = all.
    void setProbedAddresses(const QList<int> &addresses);
    QList<int> probedAddresses() const;

    // Found channels in discovery order, initially empty.
    RxChannelInfoListProvider &chInfoListProvider() { return *_chInfoList; }
    // Initially empty port name and progress 0.
    TorvaScanStatusProvider &scanProgressProvider() { return *_scanProgress; }
    // The Monitor list of this bus.
    MonitorNotifier &monitor() { return *_monitor; }
    // The exclusive-operation slot (infra-red sync, location check, free-channel analysis).
    BusExclusiveSlot &exclusive() { return *_exclusive; }

    // The channel state of address, bound to the channel found there; null when no channel is
    // found there now (the state object, if any, stays unbound for those that hold it).
    std::shared_ptr<TorvaChannelNotifier> getChannelProvider(int address);
    // The channel state of address for the whole session, made on first use whether or not a
    // channel is found there (bound to it when it is); null only for an address outside 01..64.
    // Screens and watchers find it once and keep it: scans re-bind it, never replace it.
    std::shared_ptr<TorvaChannelNotifier> channelState(int address);
    // The channel state of address when one is made and bound to a found channel; null otherwise.
    // Makes and binds nothing.
    std::shared_ptr<TorvaChannelNotifier> boundChannelState(int address) const;
    // Runs a scan (unbinding every channel state first); answers true once the scan's call has
    // returned. While a scan is running it does nothing and answers false.
    QCoro::Task<bool> startScan();
    void stopScan();
    // Clears the scan result, unbinds every channel state (they stay for those that hold them),
    // empties the list; answers whether a kept link was closed.
    bool clearAllChannels();
    void forceStopAllMonitoring();
    // Hands the ticked rows whose channel still exists to the Monitor list when their number
    // differs from the Monitor list's length.
    void updateSelectedAddressList();
    // Unbinds the channel state of address, if any (a channel taken out of a rack): its work
    // ends; the next getChannelProvider() or a scan binds it again.
    void unbindChannelState(int address);

    // Clears the scan result (which stops a running scan), and disposes every channel state
    // object, spectrum state and RF-level monitor, for the end of the session; their tasks are
    // asked to stop. The registry keeps them (whenIdle() waits for their tasks) and makes fresh
    // ones on the next use of an address.
    void disposeAll();
signals:
    // An exclusive lease was taken or given back (hasExclusiveLease() may have changed).
    void exclusiveLeasesChanged();

public:
    // Completes once no task of any state object is left, those disposed since included.
    QCoro::Task<void> whenIdle();
    // whenIdle(), but never longer than timeoutMs: answers whether every task had ended. For a
    // window that must close even if a task does not wind down.
    QCoro::Task<bool> whenIdleWithin(int timeoutMs);

    // The spectrum state and the RF-level monitor of address, created on first use and kept for
    // the whole session (they survive scans).
    std::shared_ptr<FreqSpectrumNotifier> getSpectrumProvider(int address);
    std::shared_ptr<FreqMonitorNotifier> getRfMonitorProvider(int address);

    // --- polling by lease ---
    // The pace of the live meters: a level reading every 100 ms.
    static constexpr int kLivePaceMs = 100;
    // A hold on the level readings of address for purpose (its set-up reads run with the first
    // such hold). The channel is polled while at least one shared lease on it is held, at the
    // fastest pace asked (paceMs: the time between readings, at least kLivePaceMs); the polling
    // follows the channel's state object to each channel a scan binds it to. Taking a lease for a channel
    // that is not found yet holds it for when it is found: the state of its address is bound and
    // polled as soon as a scan finds the channel.
    ChannelLease watch(int address, WatchPurpose purpose = WatchPurpose::tile, int paceMs = kLivePaceMs);
    // A hold on the channel for one job that reads it by itself (a sweep, an RF monitor): every
    // other reading of that channel pauses while it is held.
    ChannelLease watchExclusive(int address);
    // The lease table: one row per lease held, in the order taken.
    struct LeaseRow {
        int address = 0;
        WatchPurpose purpose = WatchPurpose::tile;
        int paceMs = kLivePaceMs;
        bool exclusive = false;
        bool operator==(const LeaseRow &) const = default;
    };
    QList<LeaseRow> leaseTable() const;
    // The purposes of the shared leases held on address.
    QSet<WatchPurpose> watchPurposes(int address) const;
    // The time between level readings of address that its shared leases ask for; 0 when none is
    // held (the channel is not polled).
    int pollPace(int address) const;
    // An exclusive lease on address is held: its other readings pause.
    bool isPollingPaused(int address) const;
    // An exclusive lease is held on some channel (a sweep or an RF monitor uses a receiver).
    bool hasExclusiveLease() const;

    // Addresses whose channel state is bound to a found channel now, ascending.
    QList<int> channelProviderAddresses() const;

    // --- the bus as a whole ---
    // Name of the port the last scan kept; empty when none is kept.
    QString keptPortName() const;
    // A reader of the statistics of the link kept now: what it saw of late, stray, foreign and
    // malformed replies, as one line ("exchanges 120, time-outs 1, late 1 (max 95 ms), ...").
    // It keeps reading that link after leave(), so the count includes the last exchanges; null
    // when no port is kept.
    std::function<QString()> keptLinkStats() const;
    // Local ports that the last scan could not open because this user may not open them, in the
    // order tried; empty when none was refused (a missing or busy port is not listed).
    QStringList deniedPorts() const;
    // What to tell the user about deniedPorts(): "No permission to open PORT: add your user to
    // the 'dialout' group, then log in again." (several ports joined by ", ").
    static QString noPermissionMessage(const QStringList &ports);
    // Calls listener(port, reason) on the event loop for every failure of this session's open
    // port, until context is destroyed.
    QMetaObject::Connection onLinkError(QObject *context, std::function<void(const QString &port, const QString &reason)> listener);
    // Leaves the bus, the one way out for the window, the console and the tests: a running scan
    // stopped, every monitoring loop stopped, remote control switched off on the kept port when
    // switchRemoteOff (a port that failed is not written to), every state object disposed and
    // the receiver system cleared. Completes once no task of a state object, no scan call and no
    // exchange on the link is left. Ends only this session's work.
    QCoro::Task<void> leave(bool switchRemoteOff = true);
    // leave(), but never waits longer than timeoutMs: answers whether everything had ended. For a
    // window that must close even if a task does not wind down.
    QCoro::Task<bool> leaveWithin(int timeoutMs);

    // --- the receiver system as the screens see it ---
    // An address scan is running.
    bool isScanning() const;
    // A scan call has not returned yet (also while a stopped scan winds down).
    bool isScanCallRunning() const;
    // Found addresses in the receiver system's order, and their number.
    QList<int> foundAddressList() const;
    int foundChannelCount() const;
    // The receiver system has a live channel at address.
    bool hasFoundChannel(int address) const;
    // Tells every receiver on the bus to enter or leave remote control; only logs when no port
    // is kept.
    QCoro::Task<void> setAllRemoteControl(bool on);
    // Link errors: code 1 = the serial link failed (message: the port's name). Only the first
    // listener takes effect until it is cancelled.
    using ErrorListener = std::function<void(int code, const QString &message)>;
    void setErrorListener(ErrorListener listener);
    void cancelErrorListener();
    // Forgets the scan result (the port is closed) and stops listening to link errors.
    void disposeSystem();

    // The receiver system of this session (state objects and tests reach channels through it).
    TorvaWirelessSystem &system() { return *_system; }
    const TorvaWirelessSystem &system() const { return *_system; }

    static const QmLogger &logger();

private:
    // The found-channel listener of the scan.
    void _didFoundChannel(std::shared_ptr<TorvaChannel> channel);
    void _onScanProgress(const TorvaScanStatus &status);
    // Binds the state objects that exist, or that a lease waits for, to the channels the scan found.
    void _bindFound();
    // The state object of address (made when there is none, or a fresh one for a disposed one),
    // bound to channel when that is given.
    std::shared_ptr<TorvaChannelNotifier> _stateBoundTo(int address, const std::shared_ptr<TorvaChannel> &channel);
    // Binds state to channel, the one found at address, if it is another channel object than the
    // one it follows, and applies the leases held on address to it.
    void _bind(const std::shared_ptr<TorvaChannelNotifier> &state, int address, const std::shared_ptr<TorvaChannel> &channel);
    friend class ChannelLease;
    struct Lease {
        quint64 id = 0;
        LeaseRow row;
    };
    void _release(quint64 id);
    int _purposeCount(int address, WatchPurpose purpose) const;
    // Starts the loop and the set-up of purpose on the state object of address, if there is one.
    QmOutcome<bool> _startWatch(int address, WatchPurpose purpose);
    // Makes a state object just bound follow the leases held on its address.
    void _applyLeases(const std::shared_ptr<TorvaChannelNotifier> &notifier, int address);

    std::shared_ptr<TorvaWirelessSystem> _system;
    std::unique_ptr<RxChannelInfoListProvider> _chInfoList;
    std::unique_ptr<TorvaScanStatusProvider> _scanProgress;
    std::unique_ptr<BusExclusiveSlot> _exclusive;
    std::unique_ptr<MonitorNotifier> _monitor;
    QMap<int, std::shared_ptr<TorvaChannelNotifier>> _chProvidersMap;
    QList<Lease> _leases;
    quint64 _nextLeaseId = 1;
    bool _ending = false;
    QMap<int, std::shared_ptr<FreqSpectrumNotifier>> _spectrumProvidersMap;
    QMap<int, std::shared_ptr<FreqMonitorNotifier>> _rfMonitorProvidersMap;
};
