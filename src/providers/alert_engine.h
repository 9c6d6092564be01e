#pragma once

#include "alert_rules.h"
#include "bus_session.h"
#include "channel_follower.h"
#include "channel_lease.h"
#include "utils/qm_log.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <map>
#include <memory>
#include <optional>

class QmSharedPreferences;
class TorvaChannelNotifier;

// One alert raised or cleared on a channel.
struct AlertEvent {
    QDateTime time; // UTC
    int address = 0;
    QString name;
    AlertKind kind = AlertKind::rfLow;
    bool raised = true;
    std::optional<double> value;
};

// One line of the alert list: an alert from its raising to its clearing.
struct AlertRecord {
    quint64 id = 0;
    int address = 0;
    QString name;
    AlertKind kind = AlertKind::rfLow;
    QDateTime raisedAt; // UTC
    std::optional<QDateTime> clearedAt;
    std::optional<double> value; // at the raising
    bool acknowledged = false;
    bool isActive() const { return !clearedAt.has_value(); }
};

// What a channel's tile shows of its alerts.
struct AlertTileState {
    QList<AlertKind> active;  // in the order of kAlertKinds (the gravest first)
    bool unacknowledged = false; // one of them is not acknowledged yet: the border blinks
    bool armed = false;
    std::optional<int> lastBattery; // the last battery the transmitter reported
    qint64 lastBatteryAgeMs = -1;
    bool operator==(const AlertTileState &) const = default;
};

// The show-time alerts of one bus session. It watches every channel the session has found (or
// the addresses it is given) with leases of its own (WatchPurpose::alerts, at the live pace), so
// it judges them whatever screen is visible, feeds their readings and their offline rule to the
// rules of alert_rules.h, and keeps the alert list with its acknowledgements.
//
// Owned next to the session by whoever makes the session (the window, ombrevo-cli, a test); it
// must not outlive it. Everything runs on the session's thread.
//
// While another job holds a channel alone (a sweep or an RF monitor with an exclusive lease, an
// infra-red sync, a location check, a scan) the channel's readings stop; the rules start their
// confirm times again once readings come back (a gap above AlertRules::kGapMs), so such a pause
// raises and clears nothing by itself, and its failed reads never reach the offline rule. While
// an exclusive lease is held, the other channels are read at kQuietPaceMs.
//
// Settings (key "Alerts" of the settings file, when given one): an object keyed by the
// two-digit address, each {"name", "rfLowDbuv" (absent: squelch threshold + 6 dB),
// "batteryLowBars", "confirmMs", "arming": "auto" | "armed" | "disarmed"}; only channels whose
// settings differ from the defaults are kept.
class AlertEngine : public QObject {
    Q_OBJECT
public:
    // How often time-based rules (a clip that is over) are looked at.
    static constexpr int kTickMs = 250;
    // The time between the level readings the engine asks for: the live pace, and while a sweep
    // or an RF monitor holds a receiver alone, a quieter one, so that the instrument gets the bus
    // (64 channels at the live pace fill it: measured, a full sweep ran about ten times slower).
    // Alerts then come up to about 1 s later.
    static constexpr int kPaceMs = BusSession::kLivePaceMs;
    static constexpr int kQuietPaceMs = 1000;
    // The alert list keeps at most this many lines (the oldest cleared ones go first).
    static constexpr int kMaxRecords = 1000;
    static inline const QString kSettingsKey = QStringLiteral("Alerts");

    explicit AlertEngine(BusSession &session, QObject *parent = nullptr);
    ~AlertEngine() override;

    // Judges only these addresses (empty, the default: every found channel).
    void setAddresses(const QList<int> &addresses);
    // The thresholds of every channel that has none of its own.
    void setDefaultThresholds(const AlertThresholds &thresholds);
    // Reads the per-channel settings from prefs and saves changes there (none: nothing is saved).
    void setSettings(QmSharedPreferences *prefs);
    // Drops every lease and stops judging (the alert list stays).
    void stop();

    // --- per channel ---
    QList<int> addresses() const;
    AlertThresholds thresholds(int address) const;
    // Saved in the settings file; disarming clears RF low and battery low.
    void setThresholds(int address, const AlertThresholds &thresholds);
    void setArming(int address, AlertArming arming);
    bool isArmed(int address) const;
    AlertTileState tileState(int address) const;
    // The threshold in force (none while neither set nor the squelch level known).
    std::optional<double> rfThreshold(int address) const;

    // --- the alert list ---
    const QList<AlertRecord> &records() const { return _records; }
    int unacknowledgedCount() const;
    void acknowledge(quint64 id);
    void acknowledgeAll();

    static const QmLogger &logger();

signals:
    // An alert was raised or cleared.
    void alertEvent(const AlertEvent &event);
    // The alert list, an acknowledgement or an arming changed.
    void changed();
    // What the tile of address shows changed.
    void channelChanged(int address);

private:
    struct Watch {
        AlertRules rules;
        QString name;
    };

    void _follow();
    void _onReading(int address);
    void _onChanged(int address);
    void _onTick();
    void _apply(int address, const QList<AlertChange> &changes);
    void _save();
    qint64 _nowMs() const { return _clock.elapsed(); }

    BusSession &_session;
    ChannelFollower _follower; // the leases and the state objects of the channels in _watches
    QList<int> _only;
    AlertThresholds _defaults;
    QmSharedPreferences *_prefs = nullptr;
    std::map<int, AlertThresholds> _own; // the channels' own settings
    std::map<int, QString> _ownNames;    // the names saved with them
    std::map<int, Watch> _watches;
    QList<AlertRecord> _records;
    quint64 _nextId = 1;
    bool _stopped = false;
    QElapsedTimer _clock;
    QTimer _tick;
};
