#pragma once

#include "channel_readout.h"
#include "frequency_strength.h"
#include "global_provider.h"
#include "torva_connect/torva_channel.h"
#include "torva_connect/torva_model.h"
#include "utils/qm_log.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

// Address (as an integer) of the channel whose infra-red transmitter sync is running; 0 = none.
// While it is above 0 every channel's monitoring loop pauses. Read and written on the event loop
// only.
inline int gQirAddress = 0;
// Address of the channel whose location check is running; 0 = none. Pauses every monitoring
// loop as well.
inline int gCheckLocationAddress = 0;

// The observable state of one receiver channel: everything the screens show about the channel at
// one address, the live monitoring loop, the control operations and the spectrum sweep engine.
//
// Screens watch single public fields: connect to changed(), compare the field with the value
// last drawn, redraw on a difference. changed() is emitted by "notify" steps only, and never
// after dispose().
//
// Lifetimes: always owned by std::shared_ptr (make it with create()); the registry holds it. The
// channel object is reached only through weakChannel, locked once at the start of each step, so
// a scan that clears the channels disarms every operation. A running operation, loop tick, sync
// or sweep keeps this object alive until it finishes; dispose() only stops the loop and the
// notifications. Everything runs on the thread that created the object.
class TorvaChannelNotifier : public QObject, public std::enable_shared_from_this<TorvaChannelNotifier> {
    Q_OBJECT
    struct PrivateTag {};

public:
    // Monitoring requester tags.
    static inline const QString kControlDialog = QStringLiteral("ControlDialog");
    static inline const QString kMonitorChannelWidget = QStringLiteral("MonitorChannelWidget");
    static inline const QString kRxChannelWidget = QStringLiteral("RxChannelWidget");

    static std::shared_ptr<TorvaChannelNotifier> create(std::weak_ptr<TorvaChannel> weakChannel);
    TorvaChannelNotifier(PrivateTag, std::weak_ptr<TorvaChannel> weakChannel);
    ~TorvaChannelNotifier() override;

    TorvaChannelNotifier(const TorvaChannelNotifier &) = delete;
    TorvaChannelNotifier &operator=(const TorvaChannelNotifier &) = delete;

    // --- state (screens read these; only this object writes them) ---
    std::weak_ptr<TorvaChannel> weakChannel;
    QString address; // two-digit address text, the prefix of log lines; "" until a set-up copies it
    TorvaModel model = TorvaModel::unknown;
    bool isDisposed = false;
    bool isBusy = false; // a location check or an infra-red sync of this channel is running
    QString name;
    double frequency = 0.0;      // MHz
    double startFrequency = 0.0; // MHz
    double endFrequency = 0.0;   // MHz
    bool isInitForScanList = false;
    QSet<QString> monitoringRequesters;
    int sqLevel = -1; // 0 to 5; -1 = never read
    double sqThresholdDbuv = 0.0;
    bool isUserDefinedFrequency = false;
    int group = 0;
    int channel = 0;
    QTimer *correctionTimer = nullptr; // pending frequency re-check, or none
    bool isMute = false;
    TorvaAntenna antenna = TorvaAntenna::phase; // mode last chosen; never read back
    int afLevel = 0;
    int batteryLevel = 0;
    int rfLevelA = 0;
    int rfLevelB = 0;
    double rfDbuvA = 0.0;
    double rfDbuvB = 0.0;
    TorvaAntenna antennaPhase = TorvaAntenna::phase; // antenna in use, derived after each reading
    QTimer *adcTimer = nullptr; // pending tick of the monitoring loop; none = loop not running
    bool isOffline = false;
    int adcFailCount = 0;
    bool isEncryption = false;
    int eqLevel = 0;
    int eqMax = 0;
    // Sweep engine: true while a sweep runs (clearing it stops the sweep at the next point), and
    // the connection of the current run's listener to spectrumController (none when absent).
    bool isScanningSpectrum = false;
    std::optional<QMetaObject::Connection> spectrumSubscription;

    // True while this channel's infra-red sync runs (gQirAddress holds its address); false when
    // the channel object is gone.
    bool isQIRing() const;
    // The channel object's model and firmware version text as last read (unknown and empty when
    // the channel object is gone). Screens read them here, never from the channel object.
    TorvaModel channelModel() const;
    QString channelFirmwareVersion() const;

    // --- set-ups and monitoring ---
    // Adds the tag (running its set-up the first time) and starts the loop when it is stopped.
    // Completes after the set-up.
    QCoro::Task<void> startMonitoring(QString requester);
    void stopMonitoring(const QString &requester);
    void forceStopMonitoring();
    // Copies the values the scan read, once per object; notifies 50 ms later.
    QCoro::Task<void> initForScanList();
    // Toggles the squelch every 500 ms for five seconds so the receiver shows itself on the rack.
    QCoro::Task<void> checkLocation();
    // Stops the loop, zeroes the levels (offline) and stops every further notification.
    void dispose();

    // --- control operations ---
    QCoro::Task<bool> setFrequency(double frequency);
    void frequencyUp();
    void frequencyDown();
    QCoro::Task<bool> setGroupAndChannel(int group, int channel);
    void groupUp();
    void groupDown();
    void channelUp();
    void channelDown();
    QCoro::Task<void> setSqLevel(int level, bool write);
    void reduceSQ();
    void increaseSQ();
    void eqUp();
    void eqDown();
    void setAntenna(TorvaAntenna antenna);
    void toggleEncryption();
    void toggleMute();
    QCoro::Task<void> rename(QString text);
    // Infra-red transmitter sync; busyAddress is the program-wide busy address the screens watch
    // (it must outlive the call).
    QCoro::Task<void> qir(QmIntProvider &busyAddress);

    // --- spectrum sweep engine ---
    // Reads the range, the frequency and the squelch for the spectrum and RF-monitor screens.
    QCoro::Task<void> initForSpectrumHome();
    // Sweeps the channel's range in steps of stepKHz (once, or round and round while continuous),
    // starting at resumeFrequency when given. Each measured point is emitted by
    // spectrumController and reaches onStrength through a queued connection (in order, on the
    // event loop; context, when given, ends the delivery when it is destroyed). Answers false
    // only when the channel object is gone.
    QCoro::Task<bool> startScanSpectrum(bool continuous, int stepKHz, std::optional<double> resumeFrequency,
                                        std::function<void(const FrequencyStrength &)> onStrength,
                                        QObject *context = nullptr);
    // Ends a sweep after the point in flight.
    void stopScanSpectrum();

    // Frequency in MHz as whole kHz, halves away from zero.
    static int toKHz(double mhz);

    // --- whole-channel reads and awaitable writes (the command-line console) ---
    // Reads every parameter from the receiver again (model and calibration, firmware flags, name,
    // frequency and range, group and channel, squelch, EQ on a qir8, one level reading) and
    // copies what this state shows; answers whether every read succeeded. Writes nothing.
    QCoro::Task<bool> readAll();
    // What the receiver reported last, as plain values; none when the channel object is gone.
    std::optional<ChannelReadout> readout() const;
    // The name a receiver keeps for text: "$" and characters outside printable ASCII become "?",
    // cut to 6 characters, trailing spaces dropped.
    static QString nameAsStored(const QString &text);
    // Each completes once its write (and the read that follows it, where the operation has one)
    // is done.
    QCoro::Task<void> setEQ(int level);
    QCoro::Task<void> setMute(bool on);
    QCoro::Task<void> setAntennaMode(TorvaAntenna antenna);
    QCoro::Task<void> setEncryption(bool on);

signals:
    // The state changed (emitted by notify steps, never after dispose).
    void changed();
    // One measured point of the sweep engine; the broadcast stream the runs listen to.
    void spectrumController(const FrequencyStrength &point);

private:
    void _notifyListenersIfNotDisposed();

    QCoro::Task<void> _initForMonitor(std::shared_ptr<TorvaChannel> channel);
    QCoro::Task<void> _initForControlDialog(std::shared_ptr<TorvaChannel> channel);
    // Reads the channel count of the group shown, 100 ms later.
    void _getMaxChannelLater();
    QCoro::Task<void> _getMaxChannel();
    void _startUpdateAdc();
    void _stopUpdateAdc();
    void _updateAdcAfter(int ms);
    QCoro::Task<void> _onAdcTick();
    QCoro::Task<void> _updateAdc(std::shared_ptr<TorvaChannel> channel);
    // The antenna in use after a reading: by this state's model, from the channel's phase value
    // (qir8) or the two levels (analog models).
    TorvaAntenna _getAntennaPhase(const TorvaChannel &channel) const;
    void _setOffline(bool offline);
    void _startBusy();
    void _stopBusy();
    void _forceStopBeforeDispose();

    void _correctFrequencyAfter();
    void _cancelCorrectionTimer();
    QCoro::Task<void> _corretFrequency();
    QCoro::Task<void> _setGroup(int group);
    QCoro::Task<void> _setChannel(int channel);
    QCoro::Task<void> _refreshSQ(std::shared_ptr<TorvaChannel> channel);
    QCoro::Task<void> _setEQ(int level);
    QCoro::Task<void> _refreshEQ();
    QCoro::Task<void> _setAntenna(TorvaAntenna antenna, TorvaAntenna previous);
    QCoro::Task<void> _setEncryption(bool on);
    QCoro::Task<void> _setMute(bool on);
    QCoro::Task<void> _syncMuteStatus(std::shared_ptr<TorvaChannel> channel);
    QCoro::Task<void> _doQir();

    // Answers whether the point was measured and published.
    QCoro::Task<bool> _scanFreq(std::shared_ptr<TorvaChannel> channel, int kHz, int timeoutMs);
    void _delayCancelSubscription();

    // True while the receiver system's address scan runs.
    static bool _isScanRunning();

    bool _spectrumClosed = false; // the point stream is closed (after dispose)
    // The listener's delayed detach is pending; the number tells the detach which listener it
    // was scheduled for, so it never removes the listener of a run started in the meantime.
    bool _detachPending = false;
    quint64 _subscriptionSerial = 0;
    static const QmLogger &logger();
};
