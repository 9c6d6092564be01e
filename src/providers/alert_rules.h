#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

// The show-time alerts of one channel as pure rules: fed the channel's level readings and its
// offline rule with the time they happened (milliseconds on any steady clock the caller drives),
// they answer the alerts raised and cleared. No timers, no bus, no Qt objects: the alert engine
// feeds them on the real bus, tests feed them a table.
//
// The rules (T is the RF threshold: the one set, else the channel's squelch threshold + 6 dB):
// - RF low: the better antenna below T in every reading for the confirm time; cleared once
//   above T + 3 dB in every reading for 1 s. A reading at or above T in between starts the
//   confirm time again, so flapping within it raises nothing.
// - Battery low: at or below the set bars in every reading for the confirm time, counted only
//   while the transmitter is heard (RF at or above T: an absent transmitter reads 0 bars);
//   cleared after 1 s above. While the transmitter is not heard the alert stays as it was and
//   the last battery heard, with its time, is kept.
// - Audio clip: the top audio segment in 3 readings within 1 s; cleared once 2 s have passed
//   without one (tick() clears it when readings stop).
// - Channel lost: the channel was declared offline; cleared when it answers again.
// - Arming: only an armed channel raises RF low and battery low. A channel on automatic arms
//   itself the first time its RF has stayed at or above T for 2 s; armed and disarmed are the
//   engineer's choice. Disarming clears the RF low and battery low it had raised.
// - Readings further apart than kGapMs (2.5 s: the channel's polling paused: a sweep or an RF monitor
//   holding it, an infra-red sync, a scan) start every confirm time again: a pause raises and
//   clears nothing by itself.
// Without a threshold (none set and the squelch level never read) RF low, battery low and
// arming wait.
enum class AlertKind { rfLow, batteryLow, audioClip, channelLost };

inline constexpr AlertKind kAlertKinds[] = {AlertKind::channelLost, AlertKind::rfLow, AlertKind::batteryLow,
                                            AlertKind::audioClip};

// "rf-low", "battery-low", "audio-clip", "channel-lost".
QString alertKindKey(AlertKind kind);
// "RF low", "Battery low", "Audio clip", "Channel lost".
QString alertKindText(AlertKind kind);

enum class AlertArming { automatic, armed, disarmed };
// "auto", "armed", "disarmed".
QString alertArmingKey(AlertArming arming);
std::optional<AlertArming> alertArmingFromKey(const QString &key);

struct AlertThresholds {
    static constexpr int kDefaultBatteryLowBars = 1;
    static constexpr int kDefaultConfirmMs = 1000;
    std::optional<double> rfLowDbuv; // none: the squelch threshold + 6 dB
    int batteryLowBars = kDefaultBatteryLowBars; // 0 to 5
    int confirmMs = kDefaultConfirmMs;
    AlertArming arming = AlertArming::automatic;
    bool operator==(const AlertThresholds &) const = default;
};

struct AlertReading {
    double rfDbuv = 0.0;                      // the better antenna
    int battery = 0;                          // bars, 0 to 5
    int audio = 0;                            // segments, 0 to 6
    std::optional<double> squelchThresholdDbuv; // none while the squelch level is not known
};

struct AlertChange {
    qint64 timeMs = 0;
    AlertKind kind = AlertKind::rfLow;
    bool raised = true; // false: cleared
    std::optional<double> value; // dBµV, bars or segments at that moment; none for channel lost
    bool operator==(const AlertChange &) const = default;
};

class AlertRules {
public:
    static constexpr double kDefaultRfMarginDb = 6.0;
    static constexpr double kRfClearMarginDb = 3.0;
    static constexpr int kRfClearMs = 1000;
    static constexpr int kBatteryClearMs = 1000;
    static constexpr int kArmMs = 2000;
    static constexpr int kAudioTop = 6;
    static constexpr int kClipReadings = 3;
    static constexpr int kClipWindowMs = 1000;
    static constexpr int kClipClearMs = 2000;
    static constexpr int kGapMs = 2500;

    explicit AlertRules(const AlertThresholds &thresholds = {}) : _thresholds(thresholds) {}

    // One answered level reading at nowMs.
    QList<AlertChange> reading(qint64 nowMs, const AlertReading &r);
    // The offline rule declared the channel offline (true) or answering again (false).
    QList<AlertChange> setOffline(qint64 nowMs, bool offline);
    // Time passing without readings: clears a clip that has been over for 2 s.
    QList<AlertChange> tick(qint64 nowMs);
    // New thresholds (a new arming among them); disarming clears RF low and battery low.
    QList<AlertChange> setThresholds(qint64 nowMs, const AlertThresholds &thresholds);

    const AlertThresholds &thresholds() const { return _thresholds; }
    bool isArmed() const;
    bool isRaised(AlertKind kind) const { return _raised[int(kind)]; }
    // The threshold in force: the one set, else the squelch threshold + 6 dB as last read.
    std::optional<double> rfThreshold() const;
    // The last battery heard from the transmitter, and when; none before the first.
    std::optional<int> lastBattery() const { return _lastBattery; }
    qint64 lastBatteryMs() const { return _lastBatteryMs; }

private:
    void _restartWindows();
    void _set(QList<AlertChange> &out, qint64 nowMs, AlertKind kind, bool raised, std::optional<double> value);

    AlertThresholds _thresholds;
    bool _raised[4] = {false, false, false, false};
    bool _selfArmed = false;
    std::optional<double> _squelchThreshold;
    qint64 _lastReadingMs = -1;
    std::optional<qint64> _belowSince;    // RF below T since
    std::optional<qint64> _clearSince;    // RF above T + 3 dB since (RF low raised)
    std::optional<qint64> _armSince;      // RF at or above T since (not armed yet)
    std::optional<qint64> _batteryLowSince;
    std::optional<qint64> _batteryOkSince;
    QList<qint64> _topReadings;           // readings at the top segment within the last second
    qint64 _lastTopMs = -1;
    int _lastAudio = 0;
    double _lastRf = 0.0;
    std::optional<int> _lastBattery;
    qint64 _lastBatteryMs = -1;
};
