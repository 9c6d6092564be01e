#pragma once

#include "torva_channel.h"
#include "torva_connect_serial.h"
#include "torva_scan_status.h"
#include "utils/qm_async_lock.h"
#include "utils/qm_log.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <utility>

// A failure of the open port. code 1: the serial link failed; message: the kept port's name, or
// "USB <--> Serial" while no port has been kept yet.
struct TorvaError {
    int code = 0;
    QString message;
    // The port that failed and the transport's description of the failure (for messages such as
    // the console's "connection to PORT lost: REASON").
    QString port;
    QString reason;
};

Q_DECLARE_METATYPE(TorvaError)
Q_DECLARE_METATYPE(std::shared_ptr<TorvaChannel>)

// The three event streams of the receiver system. Every event is delivered from the event loop
// after the publishing call has returned, whatever the connection type of the listener; connect
// to these signals to listen (any number of listeners). An event published while nobody listens
// is lost. Events of a scan that has been cleared or superseded are not delivered.
class TorvaWirelessSystemEvents : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    // One per channel found (and kept in the table) by the scan.
    void channelFound(std::shared_ptr<TorvaChannel> channel);
    // Scan progress; the final event carries an empty port name and 1.0.
    void scanProgress(TorvaScanStatus status);
    // Failures of the open port.
    void errorOccurred(TorvaError error);
    // A call of startScanChannel has returned (emitted directly, as it returns).
    void scanCallEnded();
};

// The receiver system of one bus session: finds the port that leads to the receiver bus, probes
// addresses 01 to 64 (or only the addresses it is told to probe), keeps the port that answered
// and the table of found channels, and publishes found channels, scan progress and link errors.
// One instance per bus session (the session owns it); everything runs on the event loop of the
// thread that made it, and nothing is shared between two instances.
//
// Always owned by std::shared_ptr: a running scan holds one to its system, so the system outlives
// every scan call, and link error handlers hold it weakly.
//
// Ownership: the system owns the kept link and the found channels. Everybody else holds them
// weakly (TorvaChannel holds its link weakly), so a new scan or a cleared result disarms every
// channel handed out earlier.
class TorvaWirelessSystem : public std::enable_shared_from_this<TorvaWirelessSystem> {
public:
    using ChannelListener = std::function<void(std::shared_ptr<TorvaChannel>)>;
    using ProgressListener = std::function<void(const TorvaScanStatus &)>;
    using ErrorListener = std::function<void(const TorvaError &)>;

    static constexpr int kFirstAddress = 1;
    static constexpr int kLastAddress = 64;
    static constexpr int kAddressCount = kLastAddress - kFirstAddress + 1;
    static constexpr int kSettleMs = 200;             // after a port opens
    static constexpr int kRemoteControlTimeoutMs = 350;
    static constexpr int kRemoteOnPauseMs = 200;
    static constexpr int kRemoteOffPauseMs = 100;
    static constexpr int kCompletionRounds = 5;
    // Highest progress value before the final event: 64 / 64 would read as "scan over" to the
    // screens while another port may still follow.
    static constexpr double kLastProbeProgress = 0.999;

    TorvaWirelessSystem();
    ~TorvaWirelessSystem();
    TorvaWirelessSystem(const TorvaWirelessSystem &) = delete;
    TorvaWirelessSystem &operator=(const TorvaWirelessSystem &) = delete;

    TorvaWirelessSystemEvents &events() { return *_events; }

    // --- the ports this system's scans try ---
    // Ports added by the user (--port URL) or the simulated rack, tried before the local ports.
    void addPort(const QString &portName);
    QStringList addedPorts() const { return _addedPorts; }
    void clearAddedPorts() { _addedPorts.clear(); }
    // The ports a scan tries, in that order.
    QStringList connectablePorts() const;
    // Addresses a scan probes, ascending; empty = every address 01 to 64.
    void setProbedAddresses(QList<int> addresses);
    QList<int> probedAddresses() const { return _probedAddresses; }

    // Runs a whole scan. onChannel/onProgress are attached to their streams for this call and
    // detached when it returns. A call made while another scan is running only logs. A call made
    // while a stopped scan is still winding down waits until that scan's call has returned, so
    // two scans never share the bus.
    QCoro::Task<void> startScanChannel(ChannelListener onChannel, ProgressListener onProgress);
    // Asks the running scan to stop; its call returns after the exchange under way.
    void stopScanChannel();
    // Closes and drops the kept link, empties the table; answers whether a link was kept. A scan
    // that is running is stopped first (as stopScanChannel does), so nothing is found or
    // published after a clear.
    bool clearScanResult();
    // Switches remote control of every channel on the bus through the kept link.
    QCoro::Task<void> setAllRemoteControl(bool on);
    // Attaches the error listener unless one is attached.
    void setErrorListener(ErrorListener listener);
    void cancelErrorListener();

    // The found channel at address, or null when there is none or its link is gone.
    std::shared_ptr<TorvaChannel> getChannel(int address) const;
    // In discovery order (ascending address).
    QList<int> getFoundAddressList() const;
    QList<std::shared_ptr<TorvaChannel>> getFoundChannelList() const;
    int getFoundChannelCount() const;

    // clearScanResult() (which stops a running scan), cancelErrorListener(), log "dispose".
    void dispose();

    // A scan is running (cleared at once by stopScanChannel). Monitoring loops pause while set.
    bool isScanning() const { return _isScanning; }
    bool isStopRequested() const { return _isStopRequested; }
    // A call of startScanChannel has not returned yet (also while a stopped scan winds down).
    bool isScanCallRunning() const { return _scanCalls > 0; }
    // The kept link, or null.
    std::shared_ptr<TorvaConnectSerial> connectSerial() const { return _connectSerial; }
    // Ports that the last scan could not open because the system refused this user access to
    // them, in the order tried. Emptied when the next scan starts.
    QStringList deniedPorts() const { return _deniedPorts; }

    // Progress after probing the n-th of count addresses of a port: n / count, restarting on
    // every port tried, never above kLastProbeProgress. Only the final event carries 1.0.
    static double progressFor(int n, int count = kAddressCount);

    static const QmLogger &logger();

    // --- steps of the scan ---
    static QCoro::Task<bool> _setAllRemoteControl(std::shared_ptr<TorvaConnectSerial> link, bool on);
    QCoro::Task<bool> _checkAllChannels(std::shared_ptr<TorvaConnectSerial> link, int portIndex);
    QCoro::Task<bool> _guaranteedGetFirmwareGrChFreq(std::shared_ptr<TorvaChannel> channel);
    void _didFoundDeviceChannel(std::shared_ptr<TorvaChannel> channel);
    void _finishScanChannel(bool notify);
    void _onReceivedError(const QString &error, const QString &portName = QString());

private:
    // The clear itself: closes and drops the kept link, empties the table.
    bool _clearResult();
    void publishChannel(std::shared_ptr<TorvaChannel> channel);
    void publishProgress(TorvaScanStatus status, bool final);
    TorvaConnectSerial::ErrorHandler errorHandlerForLink(const QString &portName);
    void publishError(TorvaError error);

    std::unique_ptr<TorvaWirelessSystemEvents> _events;
    std::unique_ptr<QmAsyncLock> _scanLock; // held by the body of a scan
    QStringList _addedPorts;
    QList<int> _probedAddresses;
    QList<std::pair<int, std::shared_ptr<TorvaChannel>>> _foundDevChannels;
    std::shared_ptr<TorvaConnectSerial> _connectSerial;
    bool _isScanning = false;
    bool _isStopRequested = false;
    QStringList _deniedPorts;
    QMetaObject::Connection _errorSubscription;

    // Bookkeeping that keeps scans apart.
    quint64 _scanGeneration = 0; // bumped by every scan that starts and every clear
    quint64 _stopCount = 0;      // bumped by every stopScanChannel
    int _scanCalls = 0;          // calls of startScanChannel not returned yet
};
