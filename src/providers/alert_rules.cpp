/*
 * Holds the keys and texts of the alert kinds and arming modes, and the per-channel alert logic of
 * AlertRules. Each reading moves confirm windows kept in the caller's milliseconds. Through _set,
 * a raise or clear comes back as an AlertChange only when that kind's flag actually flips. RF low
 * and battery low are judged only while armed and while an RF threshold is known; audio clip is
 * judged at all times and cleared by tick(). A gap longer than kGapMs, going offline and new
 * thresholds all restart the windows.
 */
#include "alert_rules.h"

QString alertKindKey(AlertKind kind)
{
    switch (kind) {
    case AlertKind::rfLow: return QStringLiteral("rf-low");
    case AlertKind::batteryLow: return QStringLiteral("battery-low");
    case AlertKind::audioClip: return QStringLiteral("audio-clip");
    case AlertKind::channelLost: return QStringLiteral("channel-lost");
    }
    return QString();
}

QString alertKindText(AlertKind kind)
{
    switch (kind) {
    case AlertKind::rfLow: return QStringLiteral("RF low");
    case AlertKind::batteryLow: return QStringLiteral("Battery low");
    case AlertKind::audioClip: return QStringLiteral("Audio clip");
    case AlertKind::channelLost: return QStringLiteral("Channel lost");
    }
    return QString();
}

QString alertArmingKey(AlertArming arming)
{
    switch (arming) {
    case AlertArming::automatic: return QStringLiteral("auto");
    case AlertArming::armed: return QStringLiteral("armed");
    case AlertArming::disarmed: return QStringLiteral("disarmed");
    }
    return QString();
}

// An unknown key answers none; the engine then keeps the arming it already has.
std::optional<AlertArming> alertArmingFromKey(const QString &key)
{
    for (AlertArming a : {AlertArming::automatic, AlertArming::armed, AlertArming::disarmed}) {
        if (alertArmingKey(a) == key)
            return a;
    }
    return std::nullopt;
}

bool AlertRules::isArmed() const
{
    switch (_thresholds.arming) {
    case AlertArming::armed: return true;
    case AlertArming::disarmed: return false;
    case AlertArming::automatic: break;
    }
    // Automatic arming follows _selfArmed, which reading() sets once the transmitter has been
    // heard for kArmMs.
    return _selfArmed;
}

std::optional<double> AlertRules::rfThreshold() const
{
    if (_thresholds.rfLowDbuv)
        return _thresholds.rfLowDbuv;
    // Without an explicit threshold, the default sits kDefaultRfMarginDb above the last squelch
    // threshold reported.
    if (_squelchThreshold)
        return *_squelchThreshold + kDefaultRfMarginDb;
    return std::nullopt;
}

void AlertRules::_restartWindows()
{
    // Only the windows restart; raised flags, the last values and _selfArmed stay.
    _belowSince.reset();
    _clearSince.reset();
    _armSince.reset();
    _batteryLowSince.reset();
    _batteryOkSince.reset();
    _topReadings.clear();
}

void AlertRules::_set(QList<AlertChange> &out, qint64 nowMs, AlertKind kind, bool raised, std::optional<double> value)
{
    // Setting a kind to the state it already has reports nothing, so callers can call this on
    // every reading.
    if (_raised[int(kind)] == raised)
        return;
    _raised[int(kind)] = raised;
    out.append(AlertChange{nowMs, kind, raised, value});
}

QList<AlertChange> AlertRules::reading(qint64 nowMs, const AlertReading &r)
{
    QList<AlertChange> out;
    // A reading after a gap longer than kGapMs restarts every window, so the missing stretch
    // counts neither for raising nor for clearing.
    if (_lastReadingMs >= 0 && nowMs - _lastReadingMs > kGapMs)
        _restartWindows();
    _lastReadingMs = nowMs;
    _lastRf = r.rfDbuv;
    _lastAudio = r.audio;
    if (r.squelchThresholdDbuv)
        _squelchThreshold = r.squelchThresholdDbuv;

    if (const std::optional<double> t = rfThreshold()) {
        const bool heard = r.rfDbuv >= *t;
        // Self-arming needs the channel heard without a break for kArmMs; a single reading below
        // the threshold restarts that wait.
        if (_thresholds.arming == AlertArming::automatic && !_selfArmed) {
            if (!heard) {
                _armSince.reset();
            } else {
                if (!_armSince)
                    _armSince = nowMs;
                _selfArmed = nowMs - *_armSince >= kArmMs;
            }
        }
        if (heard) {
            _lastBattery = r.battery;
            _lastBatteryMs = nowMs;
        }
        if (isArmed()) {
            // RF low.
            if (heard) {
                _belowSince.reset();
            } else if (!_belowSince) {
                _belowSince = nowMs;
            }
            // With confirmMs 2000, readings below the threshold from t = 10000 raise RF low on the
            // first reading at or after t = 12000.
            if (_belowSince && nowMs - *_belowSince >= _thresholds.confirmMs)
                _set(out, nowMs, AlertKind::rfLow, true, r.rfDbuv);
            // Clearing needs RF above the threshold plus kRfClearMarginDb for kRfClearMs, so a
            // level hovering at the threshold does not raise and clear in turn.
            if (isRaised(AlertKind::rfLow) && r.rfDbuv > *t + kRfClearMarginDb) {
                if (!_clearSince)
                    _clearSince = nowMs;
                if (nowMs - *_clearSince >= kRfClearMs)
                    _set(out, nowMs, AlertKind::rfLow, false, r.rfDbuv);
            } else {
                _clearSince.reset();
            }
            // Battery low, judged only while the transmitter is heard.
            if (heard) {
                if (r.battery <= _thresholds.batteryLowBars) {
                    _batteryOkSince.reset();
                    if (!_batteryLowSince)
                        _batteryLowSince = nowMs;
                    if (nowMs - *_batteryLowSince >= _thresholds.confirmMs)
                        _set(out, nowMs, AlertKind::batteryLow, true, r.battery);
                } else {
                    _batteryLowSince.reset();
                    if (!_batteryOkSince)
                        _batteryOkSince = nowMs;
                    if (nowMs - *_batteryOkSince >= kBatteryClearMs)
                        _set(out, nowMs, AlertKind::batteryLow, false, r.battery);
                }
            } else {
                // While the transmitter is not heard, battery readings are ignored and both
                // battery windows restart.
                _batteryLowSince.reset();
                _batteryOkSince.reset();
            }
        }
    }

    // Audio clip, armed or not.
    if (r.audio >= kAudioTop) {
        _topReadings.append(nowMs);
        _lastTopMs = nowMs;
    }
    // Keeps only the top readings inside the last kClipWindowMs; kClipReadings of them raise audio
    // clip.
    while (!_topReadings.isEmpty() && nowMs - _topReadings.first() > kClipWindowMs)
        _topReadings.removeFirst();
    if (_topReadings.size() >= kClipReadings)
        _set(out, nowMs, AlertKind::audioClip, true, r.audio);
    // tick runs here too, so a clip can clear on a reading as well as on the engine's timer.
    out += tick(nowMs);
    return out;
}

QList<AlertChange> AlertRules::tick(qint64 nowMs)
{
    QList<AlertChange> out;
    if (isRaised(AlertKind::audioClip) && nowMs - _lastTopMs >= kClipClearMs)
        _set(out, nowMs, AlertKind::audioClip, false, _lastAudio);
    return out;
}

QList<AlertChange> AlertRules::setOffline(qint64 nowMs, bool offline)
{
    QList<AlertChange> out;
    _restartWindows();
    // -1 marks no previous reading, so the first reading after this skips the gap check.
    _lastReadingMs = -1;
    _set(out, nowMs, AlertKind::channelLost, offline, std::nullopt);
    return out;
}

QList<AlertChange> AlertRules::setThresholds(qint64 nowMs, const AlertThresholds &thresholds)
{
    QList<AlertChange> out;
    if (thresholds == _thresholds)
        return out;
    _thresholds = thresholds;
    _restartWindows();
    // When the new thresholds leave the channel unarmed, RF low and battery low are cleared at
    // once with the last values seen.
    if (!isArmed()) {
        _set(out, nowMs, AlertKind::rfLow, false, _lastRf);
        _set(out, nowMs, AlertKind::batteryLow, false, _lastBattery ? std::optional<double>(*_lastBattery) : std::nullopt);
    }
    return out;
}
