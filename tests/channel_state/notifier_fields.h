/*
 * Turns a TorvaChannelNotifier's observable fields into a name-keyed QVariantMap and back, so test
 * tables can set a starting state and check the state an operation leaves. One X-macro list drives
 * both snapshot and apply, so a field added there is covered by both. The enumeration fields are
 * added by hand as ints. differences checks only the keys a table names.
 */
#pragma once

// The observable fields of a TorvaChannelNotifier by name, so tables can set a starting state
// and compare the state an operation leaves.

#include "providers/torva_channel_notifier.h"

#include <QStringList>
#include <QVariantMap>

// Each X(f) is used as n.f, so every name must be a member that can be read and assigned through
// decltype(n.f).
#define OMBREVO_NOTIFIER_FIELDS(X)                                                                         \
    X(name) X(frequency) X(startFrequency) X(endFrequency) X(sqLevel) X(sqThresholdDbuv)                     \
    X(isUserDefinedFrequency) X(group) X(channel) X(isMute) X(isEncryption) X(afLevel) X(batteryLevel)      \
    X(rfLevelA) X(rfLevelB) X(rfDbuvA) X(rfDbuvB) X(isOffline) X(adcFailCount) X(eqLevel) X(eqMax) X(isBusy)

namespace NotifierFields {

inline QVariantMap snapshot(const TorvaChannelNotifier &n)
{
    QVariantMap m;
// QVariant::fromValue keeps each field's own type, so a bool stays a bool in the map.
#define OMBREVO_GET(f) m.insert(QStringLiteral(#f), QVariant::fromValue(n.f));
    OMBREVO_NOTIFIER_FIELDS(OMBREVO_GET)
#undef OMBREVO_GET
    m.insert(QStringLiteral("model"), int(n.model));
    m.insert(QStringLiteral("antenna"), int(n.antenna));
    m.insert(QStringLiteral("antennaPhase"), int(n.antennaPhase));
    return m;
}

// "model", "antenna" and "antennaPhase" take their enumeration as int.
inline void apply(TorvaChannelNotifier &n, const QVariantMap &values)
{
    for (auto it = values.begin(); it != values.end(); ++it) {
        const QString &key = it.key();
#define OMBREVO_SET(f)                                                                                     \
    if (key == QStringLiteral(#f))                                                                         \
        n.f = it.value().value<decltype(n.f)>();
        // A key that names no field is ignored; a matching one is converted with value<T>(), so a
        // table's int 1 for a double field becomes 1.0.
        OMBREVO_NOTIFIER_FIELDS(OMBREVO_SET)
#undef OMBREVO_SET
        if (key == QStringLiteral("model"))
            n.model = TorvaModel(it.value().toInt());
        if (key == QStringLiteral("antenna"))
            n.antenna = TorvaAntenna(it.value().toInt());
    }
}

// "field: actual != expected" for every named field that differs (reals within 1e-9).
inline QStringList differences(const TorvaChannelNotifier &n, const QVariantMap &expected)
{
    const QVariantMap actual = snapshot(n);
    QStringList out;
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        const QVariant a = actual.value(it.key());
        const QVariant &e = it.value();
        const bool real = a.typeId() == QMetaType::Double || e.typeId() == QMetaType::Double;
        const bool same = real ? std::abs(a.toDouble() - e.toDouble()) < 1e-9 : a == e;
        if (!same)
            out << it.key() + QStringLiteral(": ") + a.toString() + QStringLiteral(" != ") + e.toString();
    }
    return out;
}

} // namespace NotifierFields
