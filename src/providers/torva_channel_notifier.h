#pragma once

#include "channel_lease.h"
#include "channel_readout.h"
#include "frequency_strength.h"
#include "torva_connect/torva_model.h"
#include "utils/qm_log.h"
#include "utils/qm_task_scope.h"

#include <QHash>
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

class BusSession;
class TorvaChannel;

// The observable state of one receiver channel: everything the screens show about the channel at
// one address, the live monitoring loop, the control operations and the spectrum sweep engine.
//
// Screens watch single public fields: connect to changed(), compare the field with the value
// last drawn, redraw on a difference. changed() is emitted by "notify" steps only, and never
// after dispose().
//
// The session, when given, is the bus this channel belongs to: its address scan and its
// exclusive-operation slot (an infra-red sync or a location check on any channel of the bus)
// pause this channel's loop, and the infra-red sync and the location check claim that slot. A
// state made without a session belongs to no bus: nothing pauses it and nothing is claimed.
//
// Lifetimes: always owned by std::shared_ptr (make it with create()); the session holds one per
// address for its whole life, so whoever shows or follows a channel finds its state once and keeps
// it. The state is bound to the channel object of the current scan (bind()); a new scan, or a
// channel that is found again, binds it to the new channel object, and a channel that is gone
// leaves it unbound (unbind()). The channel object is reached only through weakChannel, locked once
// at the start of each step, so a scan that clears the channels disarms every operation.
//
// Ownership of work: every operation this object runs beyond the call that starts it (control
// operations, set-ups, the monitoring loop's readings, the location check, the infra-red sync,
// the sweep) runs as a task of the current binding's scope and answers a QmOutcome. A caller may
// drop the outcome (the screens' buttons do) or co_await it for the result. Ending a binding (a
// re-bind or unbind()) stops the loop and asks every task of that binding to stop at its next
// step: a task of an ended binding never writes what this state shows again. dispose() does the
// same for good and stops the notifications; whenIdle() completes once no task of any binding is
// left. A task keeps this object alive until it ends. Everything runs on the thread that created
// the object.
class TorvaChannelNotifier : public QObject, public std::enable_shared_from_this<TorvaChannelNotifier> {
    Q_OBJECT
    struct PrivateTag {};

public:
    static std::shared_ptr<TorvaChannelNotifier> create(std::weak_ptr<TorvaChannel> weakChannel,
                                                        BusSession *session = nullptr);
    TorvaChannelNotifier(PrivateTag, std::weak_ptr<TorvaChannel> weakChannel, BusSession *session);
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
    QSet<WatchPurpose> watchedFor; // the purposes the loop runs for (the session's leases set them)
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

    // True while this channel's infra-red sync runs (it holds the session's exclusive slot);
    // false when the channel object is gone.
    bool isQIRing() const;
    // The channel object's model and firmware version text as last read (unknown and empty when
    // the channel object is gone). Screens read them here, never from the channel object.
    TorvaModel channelModel() const;
    QString channelFirmwareVersion() const;
    // The channel object is there and holds no value the receiver reported for the fields of k
    // yet (a read would bring one).
    bool isUnread(TorvaKnown k) const;

    // --- binding to the channel object of the current scan ---
    // Binds this state to channel. The same channel object again changes nothing; another one ends
    // the current binding first (see unbind()), then the state follows the new channel: online
    // again, the scan list's copy taken again, the set-ups of the purposes watched run again when
    // the session applies its leases. What the receiver reported last stays shown until it is read
    // again. Nothing happens after dispose().
    void bind(std::weak_ptr<TorvaChannel> channel);
    // Ends the current binding: the loop stops, every purpose is dropped (the session's leases
    // start them again at the next bind), a sweep ends, every task of the binding is asked to stop
    // and the state turns offline. The state object stays, unbound, until the next bind().
    void unbind();
    // Bound to a channel object that is still alive.
    bool isBound() const { return !isDisposed && !weakChannel.expired(); }
    // Bindings made so far (1 after the first bind); a test sees a re-bind by it.
    int bindingCount() const { return _bindings; }

    // --- set-ups and monitoring ---
    // The engine under the session's leases (BusSession::watch); screens never call these.
    // Adds purpose (running its set-up the first time) and starts the loop when it is stopped.
    // Completes after the set-up (a purpose already there answers its set-up's outcome); false
    // when the channel object is gone.
    QmOutcome<bool> startMonitoring(WatchPurpose purpose);
    // Removes purpose; the loop stops with the last one.
    void stopMonitoring(WatchPurpose purpose);
    void forceStopMonitoring();
    // The time between two level readings while the channel answers (an offline channel is
    // asked every 3 s, or at this pace when it is slower).
    void setPollPace(int ms);
    int pollPace() const { return _paceMs; }
    // Copies the values the scan read, once per object; notifies 50 ms later.
    QCoro::Task<void> initForScanList();
    // Toggles the squelch every 500 ms for five seconds so the receiver shows itself on the rack.
    // Completes when the check is over (true) or was skipped (false).
    QmOutcome<bool> checkLocation();
    // Stops the loop, zeroes the levels (offline), stops every further notification and asks
    // every task of this object to stop at its next step. Final: the object never turns online
    // or notifies again.
    void dispose();
    // Completes once no task of this object is left, those of ended bindings included (at once when
    // none is running).
    QCoro::Task<void> whenIdle() const;
    // Tasks of this object still running, those of ended bindings included.
    int runningTaskCount() const;

    // --- control operations ---
    // Each starts at once (the shown value changes before the first command goes out) and
    // answers the outcome of its device write: true when the device took it. Busy and channel
    // guards answer false at once.
    QmOutcome<bool> setFrequency(double frequency);
    QmOutcome<bool> frequencyUp();
    QmOutcome<bool> frequencyDown();
    QmOutcome<bool> setGroupAndChannel(int group, int channel);
    QmOutcome<bool> groupUp();
    QmOutcome<bool> groupDown();
    // false at once while the channel count of the group is not known.
    QmOutcome<bool> channelUp();
    QmOutcome<bool> channelDown();
    // false when refused (busy, out of 0..5); true otherwise, also when the write failed (its
    // result is not looked at).
    QmOutcome<bool> setSqLevel(int level, bool write);
    QmOutcome<bool> reduceSQ();
    QmOutcome<bool> increaseSQ();
    // true when the write succeeded; after a failed one the device's value has been read back.
    QmOutcome<bool> eqUp();
    QmOutcome<bool> eqDown();
    // false when refused, or when the write failed and the previous value was put back; choosing
    // the mode already shown answers true without a write.
    QmOutcome<bool> setAntenna(TorvaAntenna antenna);
    QmOutcome<bool> toggleEncryption();
    // true when the device's mute state, read back at the end, is the one asked for.
    QmOutcome<bool> toggleMute();
    // true when the name was written (and the settings then stored).
    QmOutcome<bool> rename(QString text);
    // Infra-red transmitter sync; holds the session's exclusive slot (which the screens watch)
    // while it runs. Completes when the sync is over: true when the receiver answered a reading
    // within the count-down, false when it did not or the sync was skipped (the slot was taken).
    QmOutcome<bool> qir();

    // --- spectrum sweep engine ---
    // Reads the range, the frequency and the squelch for the spectrum and RF-monitor screens;
    // false when the channel object is gone.
    QmOutcome<bool> initForSpectrumHome();
    // Sweeps the channel's range in steps of stepKHz (once, or round and round while continuous),
    // starting at resumeFrequency when given. Each measured point is emitted by
    // spectrumController and reaches onStrength through a queued connection (in order, on the
    // event loop; context, when given, ends the delivery when it is destroyed). Answers false
    // only when the channel object is gone.
    QmOutcome<bool> startScanSpectrum(bool continuous, int stepKHz, std::optional<double> resumeFrequency,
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
    // After readAll, only what that read brought counts as known.
    std::optional<ChannelReadout> readout() const;
    // The name a receiver keeps for text: "$" and characters outside printable ASCII become "?",
    // cut to 6 characters, trailing spaces dropped.
    static QString nameAsStored(const QString &text);
    // "a", "b", "diversity".
    static QString antennaText(TorvaAntenna a);
    // Each completes once its write (and the read that follows it, where the operation has one)
    // is done.
    QCoro::Task<void> setEQ(int level);
    QCoro::Task<void> setMute(bool on);
    QCoro::Task<void> setAntennaMode(TorvaAntenna antenna);
    QCoro::Task<void> setEncryption(bool on);

signals:
    // The state changed (emitted by notify steps, never after dispose).
    void changed();
    // A level reading of the loop was answered (after changed(), when it changed anything), also
    // when it brought the same values again; never after dispose. The alert engine counts readings.
    void levelsRead();
    // A setting the console wrote took on the receiver: what ("frequency", "group/channel",
    // "squelch", "eq", "antenna", "encryption", "mute", "name"), the value before and after, as
    // text. The show recorder keeps them.
    void settingWritten(const QString &what, const QString &before, const QString &after);
    // One measured point of the sweep engine; the broadcast stream the runs listen to.
    void spectrumController(const FrequencyStrength &point);

private:
    void _notifyListenersIfNotDisposed();
    // Emits settingWritten (not after dispose).
    void _reportWritten(const QString &what, const QString &before, const QString &after);
    // The current binding is asked to stop (the object is disposed). For code that runs outside
    // a task of its own (a timer of this object).
    bool _stopping() const { return _tasks.isStopRequested(); }
    // A task that works on ch must stop: the object is disposed, or its binding has ended (this
    // state is bound to another channel object now, or to none).
    bool _stale(const std::shared_ptr<TorvaChannel> &ch) const { return _tasks.isStopRequested() || weakChannel.lock() != ch; }
    // Ends the current binding's work (the loop, the purposes, a sweep, the tasks).
    void _endBinding();

    QCoro::Task<bool> _startMonitoring(WatchPurpose purpose);
    QCoro::Task<bool> _checkLocation();
    QCoro::Task<bool> _setFrequency(double frequency);
    QCoro::Task<bool> _setGroupAndChannel(int group, int channel);
    QCoro::Task<bool> _setSqLevel(int level, bool write);
    QCoro::Task<bool> _rename(QString text);
    QCoro::Task<bool> _qir();
    QCoro::Task<bool> _initForSpectrumHome();
    QCoro::Task<bool> _startScanSpectrum(bool continuous, int stepKHz, std::optional<double> resumeFrequency,
                                         std::function<void(const FrequencyStrength &)> onStrength,
                                         QPointer<QObject> context);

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
    QCoro::Task<bool> _setGroup(int group);
    QCoro::Task<bool> _setChannel(int channel);
    QCoro::Task<void> _refreshSQ(std::shared_ptr<TorvaChannel> channel);
    QCoro::Task<bool> _setEQ(int level);
    QCoro::Task<bool> _refreshEQ(); // true when the EQ was read back
    QCoro::Task<bool> _setAntenna(TorvaAntenna antenna, TorvaAntenna previous);
    QCoro::Task<bool> _setEncryption(bool on);
    QCoro::Task<bool> _setMute(bool on);
    QCoro::Task<bool> _syncMuteStatus(std::shared_ptr<TorvaChannel> channel, bool wanted);
    QCoro::Task<bool> _doQir();

    // Answers whether the point was measured and published.
    QCoro::Task<bool> _scanFreq(std::shared_ptr<TorvaChannel> channel, int kHz, int timeoutMs);
    void _delayCancelSubscription();

    // True while the session's address scan runs.
    bool _isScanRunning() const;
    // An infra-red sync or a location check runs on some channel of the session.
    bool _isBusPaused() const;

    QPointer<BusSession> _session;
    bool _qirRunning = false; // this state's own infra-red sync runs
    QmTaskScope _tasks; // the current binding's tasks
    // Scopes of ended bindings whose tasks may still run; whenIdle() waits for them too.
    QList<QmTaskScope> _endedScopes;
    int _bindings = 0;
    int _paceMs = 100;
    // The outcome of each watched purpose's set-up.
    QHash<WatchPurpose, QmOutcome<bool>> _setUps;
    QSet<WatchPurpose> _setUpRunning;
    bool _adcInFlight = false;    // a level reading of the loop is on its way (at most one)
    // What the last readAll brought (TorvaChannel::Known bits) and which of its reads failed.
    unsigned _readAllKnown = 0;
    QStringList _readAllFailed;
    bool _readAllRan = false;
    bool _spectrumClosed = false; // the point stream is closed (after dispose)
    // The listener's delayed detach is pending; the number tells the detach which listener it
    // was scheduled for, so it never removes the listener of a run started in the meantime.
    bool _detachPending = false;
    quint64 _subscriptionSerial = 0;
    static const QmLogger &logger();
};
