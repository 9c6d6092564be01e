/*
 * Runs the show-time alerts for one bus session. It keeps one Watch (AlertRules plus a name) per
 * followed channel and feeds each level reading, offline change and 250 ms tick into those rules.
 * It turns the changes the rules answer into alert records, log lines and signals. The watched set
 * comes from the session's found addresses, filtered by setAddresses, and _follow rebuilds it when
 * the channel list or scan status changes, but not during a scan. Thresholds come from a channel's
 * own settings (loaded from and saved to the preferences object) or else the defaults; every rule
 * time uses the one elapsed clock started in the constructor.
 */
#include "alert_engine.h"

#include "torva_channel_notifier.h"
#include "utils/qm_shared_preferences.h"

#include <QJsonObject>

#include <algorithm>

namespace {

// Two-digit decimal address with a leading zero: 7 gives "07" and 12 gives "12". It keys the saved
// settings and starts each log line.
QString address2(int address)
{
    return QStringLiteral("%1").arg(address, 2, 10, QLatin1Char('0'));
}

} // namespace

const QmLogger &AlertEngine::logger()
{
    static const QmLogger instance = QmLog::getLogger(QStringLiteral("AlertEngine"));
    return instance;
}

AlertEngine::AlertEngine(BusSession &session, QObject *parent)
    : QObject(parent), _session(session), _follower(session, WatchPurpose::alerts, kPaceMs, kQuietPaceMs)
{
    _clock.start();
    _tick.setInterval(kTickMs);
    connect(&_tick, &QTimer::timeout, this, &AlertEngine::_onTick);
    connect(&_session.chInfoListProvider(), &RxChannelInfoListProvider::changed, this, &AlertEngine::_follow);
    // Channels found by a scan are taken on at its end: their set-up reads stay out of the scan.
    connect(&_session.scanProgressProvider(), &TorvaScanStatusProvider::changed, this, &AlertEngine::_follow);
    connect(&_follower, &ChannelFollower::levelsRead, this, &AlertEngine::_onReading);
    connect(&_follower, &ChannelFollower::stateChanged, this, &AlertEngine::_onChanged);
    // A name the channel reports itself wins; otherwise the name saved with the channel's own
    // settings fills in.
    connect(&_follower, &ChannelFollower::stateConnected, this, [this](int address, TorvaChannelNotifier *notifier) {
        auto it = _watches.find(address);
        if (it == _watches.end())
            return;
        if (!notifier->name.isEmpty())
            it->second.name = notifier->name;
        else if (_ownNames.count(address))
            it->second.name = _ownNames[address];
    });
    // Takes on the channels already found when the engine is made.
    _follow();
}

AlertEngine::~AlertEngine()
{
    stop();
}

void AlertEngine::stop()
{
    // _stopped keeps later channel-list or scan signals from calling _follow and taking leases
    // again.
    _stopped = true;
    _tick.stop();
    _follower.releaseAll();
    _watches.clear();
}

void AlertEngine::setAddresses(const QList<int> &addresses)
{
    _only = addresses;
    for (auto it = _watches.begin(); it != _watches.end();) {
        // An empty list means every address, so nothing is dropped. Otherwise each watch outside
        // the list gives up its lease and its rules.
        if (!_only.isEmpty() && !_only.contains(it->first)) {
            _follower.release(it->first);
            it = _watches.erase(it);
        } else
            ++it;
    }
    _follow();
}

void AlertEngine::setDefaultThresholds(const AlertThresholds &thresholds)
{
    _defaults = thresholds;
    for (auto &[address, watch] : _watches) {
        // Channels with their own settings keep them; any change the new defaults cause goes
        // through _apply like any other.
        if (!_own.count(address))
            _apply(address, watch.rules.setThresholds(_nowMs(), thresholds));
    }
}

void AlertEngine::setSettings(QmSharedPreferences *prefs)
{
    _prefs = prefs;
    _own.clear();
    _ownNames.clear();
    if (prefs) {
        const QJsonObject saved = prefs->value(kSettingsKey).toObject();
        for (auto it = saved.begin(); it != saved.end(); ++it) {
            bool ok = false;
            const int address = it.key().toInt(&ok);
            // Keys that are not an integer from 1 to 64, and values that are not objects, are
            // skipped.
            if (!ok || address < 1 || address > 64 || !it.value().isObject())
                continue;
            const QJsonObject o = it.value().toObject();
            AlertThresholds t = _defaults;
            if (o.value(QStringLiteral("rfLowDbuv")).isDouble())
                t.rfLowDbuv = o.value(QStringLiteral("rfLowDbuv")).toDouble();
            // Missing or wrongly typed fields fall back to the defaults; the bars are clamped to
            // 0..5 and confirmMs to 0..60000, so "confirmMs": 90000 loads as 60000.
            t.batteryLowBars = std::clamp(o.value(QStringLiteral("batteryLowBars")).toInt(t.batteryLowBars), 0, 5);
            t.confirmMs = std::clamp(o.value(QStringLiteral("confirmMs")).toInt(t.confirmMs), 0, 60000);
            t.arming = alertArmingFromKey(o.value(QStringLiteral("arming")).toString()).value_or(t.arming);
            _own[address] = t;
            _ownNames[address] = o.value(QStringLiteral("name")).toString();
        }
    }
    // Every watch is rebased, including those whose own settings were just dropped; they go back
    // to the defaults.
    for (auto &[address, watch] : _watches)
        _apply(address, watch.rules.setThresholds(_nowMs(), thresholds(address)));
    emit changed();
}

QList<int> AlertEngine::addresses() const
{
    QList<int> out;
    for (const auto &entry : _watches)
        out << entry.first;
    return out;
}

AlertThresholds AlertEngine::thresholds(int address) const
{
    const auto it = _own.find(address);
    return it != _own.end() ? it->second : _defaults;
}

void AlertEngine::setThresholds(int address, const AlertThresholds &thresholds)
{
    // Thresholds equal to the defaults remove the channel's own entry, so the saved settings keep
    // only channels that differ.
    if (thresholds == _defaults)
        _own.erase(address);
    else
        _own[address] = thresholds;
    const auto it = _watches.find(address);
    if (it != _watches.end()) {
        // The current name is stored with the settings, so a later load can name the channel
        // before it reports a name itself.
        _ownNames[address] = it->second.name;
        _apply(address, it->second.rules.setThresholds(_nowMs(), thresholds));
    }
    _save();
    emit channelChanged(address);
    emit changed();
}

void AlertEngine::setArming(int address, AlertArming arming)
{
    AlertThresholds t = thresholds(address);
    t.arming = arming;
    setThresholds(address, t);
}

bool AlertEngine::isArmed(int address) const
{
    const auto it = _watches.find(address);
    return it != _watches.end() && it->second.rules.isArmed();
}

std::optional<double> AlertEngine::rfThreshold(int address) const
{
    const auto it = _watches.find(address);
    // Without a watch only an explicitly set threshold can answer, because the squelch-based
    // default needs readings.
    return it != _watches.end() ? it->second.rules.rfThreshold() : thresholds(address).rfLowDbuv;
}

AlertTileState AlertEngine::tileState(int address) const
{
    AlertTileState state;
    const auto it = _watches.find(address);
    if (it == _watches.end())
        return state;
    const AlertRules &rules = it->second.rules;
    for (AlertKind kind : kAlertKinds) {
        if (rules.isRaised(kind))
            state.active << kind;
    }
    // Blinks while any still-active record of this address is unacknowledged; cleared records do
    // not count here.
    for (const AlertRecord &r : _records) {
        if (r.address == address && r.isActive() && !r.acknowledged)
            state.unacknowledged = true;
    }
    state.armed = rules.isArmed();
    state.lastBattery = rules.lastBattery();
    // The age is measured on the engine clock, from the last reading in which the transmitter was
    // heard.
    if (state.lastBattery)
        state.lastBatteryAgeMs = _nowMs() - rules.lastBatteryMs();
    return state;
}

int AlertEngine::unacknowledgedCount() const
{
    // Counts cleared records as well as active ones.
    return int(std::count_if(_records.begin(), _records.end(), [](const AlertRecord &r) { return !r.acknowledged; }));
}

void AlertEngine::acknowledge(quint64 id)
{
    for (AlertRecord &r : _records) {
        // The first matching unacknowledged record ends the search; an id that is already
        // acknowledged changes nothing and emits nothing.
        if (r.id == id && !r.acknowledged) {
            r.acknowledged = true;
            emit channelChanged(r.address);
            emit changed();
            return;
        }
    }
}

void AlertEngine::acknowledgeAll()
{
    QList<int> touched;
    for (AlertRecord &r : _records) {
        if (!r.acknowledged) {
            r.acknowledged = true;
            if (!touched.contains(r.address))
                touched << r.address;
        }
    }
    if (touched.isEmpty())
        return;
    for (int address : touched)
        emit channelChanged(address);
    emit changed();
}

void AlertEngine::_follow()
{
    // Nothing is taken on during a scan; the scan-status signal calls this again when the scan
    // ends.
    if (_stopped || _session.isScanning())
        return;
    for (int address : _session.foundAddressList()) {
        if (!_only.isEmpty() && !_only.contains(address))
            continue;
        if (!_watches.count(address))
            _watches[address].rules = AlertRules(thresholds(address));
        _follower.hold(address);
    }
    // The tick starts once there is a watch and is stopped only by stop().
    if (!_watches.empty() && !_tick.isActive())
        _tick.start();
}

void AlertEngine::_onReading(int address)
{
    auto it = _watches.find(address);
    if (it == _watches.end())
        return;
    Watch &w = it->second;
    const auto notifier = _follower.notifier(address);
    if (!notifier)
        return;
    if (!notifier->name.isEmpty())
        w.name = notifier->name;
    const qint64 now = _nowMs();
    QList<AlertChange> changes;
    // An answer ends a lost channel, also one lost before a new scan bound its state again.
    if (w.rules.isRaised(AlertKind::channelLost))
        changes += w.rules.setOffline(now, false);
    AlertReading r;
    // RF is the higher of the A and B levels: 30 and 42 dBuV read as 42.
    r.rfDbuv = std::max(notifier->rfDbuvA, notifier->rfDbuvB);
    r.battery = notifier->batteryLevel;
    r.audio = notifier->afLevel;
    // The squelch threshold is passed only while the squelch level is known (not negative);
    // otherwise the rules keep the last one they saw.
    if (notifier->sqLevel >= 0)
        r.squelchThresholdDbuv = notifier->sqThresholdDbuv;
    changes += w.rules.reading(now, r);
    _apply(address, changes);
}

void AlertEngine::_onChanged(int address)
{
    auto it = _watches.find(address);
    if (it == _watches.end())
        return;
    Watch &w = it->second;
    const auto notifier = _follower.notifier(address);
    // Only the offline rule of a loop that runs for the alerts counts: dispose (a new scan, a
    // channel leaving) also sets offline, after every purpose has left.
    if (!notifier || !notifier->watchedFor.contains(WatchPurpose::alerts))
        return;
    if (!notifier->name.isEmpty())
        w.name = notifier->name;
    // The guard also keeps a repeated offline state from restarting the rules' windows while
    // channel lost is already raised.
    if (notifier->isOffline && !w.rules.isRaised(AlertKind::channelLost))
        _apply(address, w.rules.setOffline(_nowMs(), true));
}

void AlertEngine::_onTick()
{
    const qint64 now = _nowMs();
    for (auto &[address, watch] : _watches) {
        const QList<AlertChange> changes = watch.rules.tick(now);
        if (!changes.isEmpty())
            _apply(address, changes);
    }
}

void AlertEngine::_apply(int address, const QList<AlertChange> &changes)
{
    if (changes.isEmpty())
        return;
    const auto it = _watches.find(address);
    // A change for a channel without a watch is recorded with an empty name.
    const QString name = it != _watches.end() ? it->second.name : QString();
    // Records and events carry wall-clock UTC time, while the rules run on the engine's elapsed
    // clock.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const AlertChange &c : changes) {
        if (c.raised) {
            AlertRecord r;
            r.id = _nextId++;
            r.address = address;
            r.name = name;
            r.kind = c.kind;
            r.raisedAt = now;
            r.value = c.value;
            _records.append(r);
        } else {
            // A clear closes the newest active record of this address and kind, searching from the
            // end.
            for (auto rit = _records.rbegin(); rit != _records.rend(); ++rit) {
                if (rit->address == address && rit->kind == c.kind && rit->isActive()) {
                    rit->clearedAt = now;
                    break;
                }
            }
        }
        logger().info(address2(address) + QStringLiteral(" %1 %2").arg(alertKindKey(c.kind),
                                                                       c.raised ? QStringLiteral("raised") : QStringLiteral("cleared")));
        emit alertEvent(AlertEvent{now, address, name, c.kind, c.raised, c.value});
    }
    // The oldest cleared lines go when the list is full.
    for (int i = 0; _records.size() > kMaxRecords && i < _records.size();) {
        if (!_records.at(i).isActive())
            _records.removeAt(i);
        else
            ++i;
    }
    emit channelChanged(address);
    emit changed();
}

void AlertEngine::_save()
{
    if (!_prefs)
        return;
    QJsonObject all;
    for (const auto &[address, t] : _own) {
        QJsonObject o{{QStringLiteral("name"), _ownNames.count(address) ? _ownNames.at(address) : QString()},
                      {QStringLiteral("batteryLowBars"), t.batteryLowBars},
                      {QStringLiteral("confirmMs"), t.confirmMs},
                      {QStringLiteral("arming"), alertArmingKey(t.arming)}};
        // rfLowDbuv is written only when set, so an absent key loads back as no explicit
        // threshold, which means the squelch-based default.
        if (t.rfLowDbuv)
            o.insert(QStringLiteral("rfLowDbuv"), *t.rfLowDbuv);
        all.insert(address2(address), o);
    }
    // With no channel's own settings left, the key gets an undefined value rather than an empty
    // object.
    _prefs->setValue(kSettingsKey, all.isEmpty() ? QJsonValue(QJsonValue::Undefined) : QJsonValue(all));
    QString error;
    // A failed flush is only logged; the settings in memory stay changed.
    if (!_prefs->flush(&error))
        logger().warning(QStringLiteral("alert settings not saved: ") + error);
}
