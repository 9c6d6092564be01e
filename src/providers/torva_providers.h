#pragma once

#include "models/rx_channel_info.h"
#include "torva_connect/torva_channel.h"
#include "torva_connect/torva_wireless_system.h"
#include "utils/qm_log.h"

#include <QList>
#include <QMap>
#include <QObject>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class TorvaChannelNotifier;
class FreqSpectrumNotifier;
class FreqMonitorNotifier;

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

// The channel registry: one TorvaChannelNotifier per found channel address (created on first
// use, disposed when the next scan starts or the channel leaves a rack), the scan on behalf of
// the screens, and the found-channel list and scan progress as observable values. Program-wide
// state only; everything runs on the event loop.
//
// The registry owns the channel state objects; callers that keep one beyond the current call
// hold it by std::weak_ptr.
//
// Ownership of work: each state object owns the tasks it starts (see QmTaskScope) and disposing
// it asks them to stop. Whoever needs the work finished (the window's close, the console's exit)
// calls disposeAll() and then co_awaits whenIdle(), never polls.
class TorvaProviders {
public:
    TorvaProviders() = delete;

    // Found channels in discovery order, initially empty.
    static RxChannelInfoListProvider &chInfoListProvider();
    // Initially empty port name and progress 0.
    static TorvaScanStatusProvider &scanProgressProvider();

    // The state object of the found channel at address (created on first use), or null when no
    // channel is found there or its link is gone (any entry for the address is then dropped,
    // not disposed).
    static std::shared_ptr<TorvaChannelNotifier> getChannelProvider(int address);
    // Runs a scan (disposing every channel state object first); answers true once the scan's
    // call has returned. While a scan is running it does nothing and answers false.
    static QCoro::Task<bool> startScan();
    static void stopScan();
    // Clears the scan result, disposes and drops every channel state object, empties the list;
    // answers whether a kept link was closed.
    static bool clearAllChannels();
    static void forceStopAllMonitoring();
    // Hands the ticked rows whose channel still exists to the Monitor list when their number
    // differs from the Monitor list's length.
    static void updateSelectedAddressList();
    // Disposes and drops the state object of address, if any.
    static void disposeChannelProvider(int address);

    // Clears the scan result (which stops a running scan), and disposes and drops every channel
    // state object, spectrum state and RF-level monitor; their tasks are asked to stop. The
    // registry is empty afterwards and creates new objects on next use.
    static void disposeAll();
    // Completes once no task of any state object is left, those disposed since included.
    static QCoro::Task<void> whenIdle();
    // whenIdle(), but never longer than timeoutMs: answers whether every task had ended. For a
    // window that must close even if a task does not wind down.
    static QCoro::Task<bool> whenIdleWithin(int timeoutMs);

    // The spectrum state and the RF-level monitor of address, created on first use and kept for
    // the whole run (they survive scans).
    static std::shared_ptr<FreqSpectrumNotifier> getSpectrumProvider(int address);
    static std::shared_ptr<FreqMonitorNotifier> getRfMonitorProvider(int address);

    // Points RackManager::channelDisposer at disposeChannelProvider unless something else is
    // set there. Runs by itself whenever a channel state object is created; executables may
    // call it at start-up as well.
    static void init();

    // Addresses that have a channel state object now, ascending.
    static QList<int> channelProviderAddresses();

    // --- the bus as a whole (for the command-line console and the window's close) ---
    // The ports a scan tries, in that order.
    static QStringList connectablePorts();
    // Name of the port the last scan kept; empty when none is kept.
    static QString keptPortName();
    // Local ports that the last scan could not open because this user may not open them, in the
    // order tried; empty when none was refused (a missing or busy port is not listed).
    static QStringList deniedPorts();
    // What to tell the user about deniedPorts(): "No permission to open PORT: add your user to
    // the 'dialout' group, then log in again." (several ports joined by ", ").
    static QString noPermissionMessage(const QStringList &ports);
    // Calls listener(port, reason) on the event loop for every failure of an open port, until
    // context is destroyed.
    static QMetaObject::Connection onLinkError(QObject *context,
                                               std::function<void(const QString &port, const QString &reason)> listener);
    // Leaves the bus: every monitoring loop stopped, remote control switched off on the kept port
    // when switchRemoteOff (a port that failed is not written to), every state object disposed
    // (disposeAll) and the receiver system disposed. Completes once no task of a state object and
    // no exchange on the link is left.
    static QCoro::Task<void> leaveBus(bool switchRemoteOff);

    // --- the receiver system as the screens see it (screens never reach the system itself) ---
    // An address scan is running.
    static bool isScanning();
    // Found addresses in the receiver system's order, and their number.
    static QList<int> foundAddressList();
    static int foundChannelCount();
    // The receiver system has a live channel at address.
    static bool hasFoundChannel(int address);
    // Tells every receiver on the bus to enter or leave remote control; only logs when no port
    // is kept.
    static QCoro::Task<void> setAllRemoteControl(bool on);
    // Link errors: code 1 = the serial link failed (message: the port's name). Only the first
    // listener takes effect until it is cancelled.
    using ErrorListener = std::function<void(int code, const QString &message)>;
    static void setErrorListener(ErrorListener listener);
    static void cancelErrorListener();
    // Forgets the scan result (the port is closed) and stops listening to link errors.
    static void disposeSystem();

    // The found-channel listener of the scan.
    static void _didFoundChannel(std::shared_ptr<TorvaChannel> channel);
    static void _onScanProgress(const TorvaScanStatus &status);

    static const QmLogger &logger();

private:
    static inline QMap<int, std::shared_ptr<TorvaChannelNotifier>> _chProvidersMap;
    static inline QMap<int, std::shared_ptr<FreqSpectrumNotifier>> _spectrumProvidersMap;
    static inline QMap<int, std::shared_ptr<FreqMonitorNotifier>> _rfMonitorProvidersMap;
    // Disposed state objects whose tasks may still run; whenIdle() waits for them too. Their
    // tasks keep them alive, so an expired entry has nothing left to wait for.
    static inline QList<std::weak_ptr<TorvaChannelNotifier>> _retiredChannels;
    static inline QList<std::weak_ptr<FreqSpectrumNotifier>> _retiredSpectrums;
    static inline QList<std::weak_ptr<FreqMonitorNotifier>> _retiredMonitors;
    static void _retire(const std::shared_ptr<TorvaChannelNotifier> &notifier);
};
