#pragma once

#include "torva_channel.h"
#include "torva_connect_serial.h"
#include "utils/qm_log.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <utility>

// Progress of an address scan. portName: the port being scanned, empty for the final event.
// progress: above 0 and below 1 while the scan runs; exactly 1.0 in the final event.
struct TorvaScanStatus {
    QString portName;
    double progress = 0.0;

    bool operator==(const TorvaScanStatus &other) const = default;
};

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

Q_DECLARE_METATYPE(TorvaScanStatus)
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
};

// The one receiver system: finds the port that leads to the receiver bus, probes addresses 01
// to 64, keeps the port that answered and the table of found channels, and publishes found
// channels, scan progress and link errors. Program-wide state only; everything runs on the
// event loop of the main thread.
//
// Ownership: the system owns the kept link and the found channels. Everybody else holds them
// weakly (TorvaChannel holds its link weakly), so a new scan or a cleared result disarms every
// channel handed out earlier.
class TorvaWirelessSystem {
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

    TorvaWirelessSystem() = delete;

    static TorvaWirelessSystemEvents &events();

    // Runs a whole scan. onChannel/onProgress are attached to their streams on the first call
    // and stay attached; listeners given on later calls are ignored. A call made while another
    // scan is running only logs. A call made while a stopped scan is still winding down waits
    // until that scan's call has returned, so two scans never share the bus.
    static QCoro::Task<void> startScanChannel(ChannelListener onChannel, ProgressListener onProgress);
    // Asks the running scan to stop; its call returns after the exchange under way.
    static void stopScanChannel();
    // Closes and drops the kept link, empties the table; answers whether a link was kept. A scan
    // that is running is stopped first (as stopScanChannel does), so nothing is found or
    // published after a clear.
    static bool clearScanResult();
    // Switches remote control of every channel on the bus through the kept link.
    static QCoro::Task<void> setAllRemoteControl(bool on);
    // Attaches the error listener unless one is attached.
    static void setErrorListener(ErrorListener listener);
    static void cancelErrorListener();

    // The found channel at address, or null when there is none or its link is gone.
    static std::shared_ptr<TorvaChannel> getChannel(int address);
    // In discovery order (ascending address).
    static QList<int> getFoundAddressList();
    static QList<std::shared_ptr<TorvaChannel>> getFoundChannelList();
    static int getFoundChannelCount();

    // clearScanResult() (which stops a running scan), cancelErrorListener(), log "dispose".
    static void dispose();

    // A scan is running (cleared at once by stopScanChannel). Monitoring loops pause while set.
    static bool isScanning();
    static bool isStopRequested();
    // A call of startScanChannel has not returned yet (also while a stopped scan winds down).
    static bool isScanCallRunning();
    // The kept link, or null.
    static std::shared_ptr<TorvaConnectSerial> connectSerial();
    // Ports that the last scan could not open because the system refused this user access to
    // them, in the order tried. Emptied when the next scan starts.
    static QStringList deniedPorts();

    // Progress after probing address n (1..64) of a port: n / 64, restarting on every port
    // tried, never above kLastProbeProgress. Only the final event carries 1.0.
    static double progressFor(int n);

    static const QmLogger &logger();

    // --- steps of the scan ---
    static QCoro::Task<bool> _setAllRemoteControl(std::shared_ptr<TorvaConnectSerial> link, bool on);
    static QCoro::Task<bool> _checkAllChannels(std::shared_ptr<TorvaConnectSerial> link, int portIndex);
    static QCoro::Task<bool> _guaranteedGetFirmwareGrChFreq(std::shared_ptr<TorvaChannel> channel);
    static void _didFoundDeviceChannel(std::shared_ptr<TorvaChannel> channel);
    static void _finishScanChannel(bool notify);
    static void _onReceivedError(const QString &error, const QString &portName = QString());

private:
    // The clear itself: closes and drops the kept link, empties the table.
    static bool _clearResult();
    static void publishChannel(std::shared_ptr<TorvaChannel> channel);
    static void publishProgress(TorvaScanStatus status, bool final);
    static TorvaConnectSerial::ErrorHandler errorHandlerForLink(const QString &portName);
    static void publishError(TorvaError error);

    static inline QList<std::pair<int, std::shared_ptr<TorvaChannel>>> _foundDevChannels;
    static inline std::shared_ptr<TorvaConnectSerial> _connectSerial;
    static inline bool _isScanning = false;
    static inline bool _isStopRequested = false;
    static inline QStringList _deniedPorts;
    static inline QMetaObject::Connection _channelSubscription;
    static inline QMetaObject::Connection _progressSubscription;
    static inline QMetaObject::Connection _errorSubscription;

    // Bookkeeping that keeps scans apart.
    static inline quint64 _scanGeneration = 0;  // bumped by every scan that starts and every clear
    static inline quint64 _stopCount = 0;       // bumped by every stopScanChannel
    static inline int _scanCalls = 0;           // calls of startScanChannel not returned yet
};
