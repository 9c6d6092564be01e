#pragma once

// Every cached field of a TorvaChannel by name, so tables can set preconditions, compare the
// fields an operation leaves, and check that a failed exchange leaves all of them as they were.

#include "torva_connect/torva_channel.h"

#include <QVariantMap>

#define OMBREVO_CHANNEL_FIELDS(X)                                                                          \
    X(rfLevelA) X(rfLevelB) X(rfDbuvA) X(rfDbuvB) X(vtaLow) X(vtaHigh) X(vtbLow) X(vtbHigh) X(name)          \
    X(firmwareVersion) X(isMute) X(isUserDefinedFrequency) X(isEncryption) X(isLocked) X(frequency)          \
    X(startFrequency) X(endFrequency) X(maxUserChannel) X(group) X(channel) X(squelchLevel) X(squelchMax)    \
    X(squelchAdc) X(eqMax) X(eqLevel) X(backupIsUserDefined) X(backupFrequency) X(backupGroup)               \
    X(backupChannel) X(afLevel) X(rfAdcA) X(rfAdcB) X(phaseAdc) X(batteryLevel) X(maxGroup)

namespace ChannelFields {

inline QVariantMap snapshot(const TorvaChannel &ch)
{
    QVariantMap m;
#define OMBREVO_GET(f) m.insert(QStringLiteral(#f), QVariant::fromValue(ch.f));
    OMBREVO_CHANNEL_FIELDS(OMBREVO_GET)
#undef OMBREVO_GET
    m.insert(QStringLiteral("model"), int(ch.model));
    QVariantList counts;
    for (int n : ch.maxChannels)
        counts << n;
    m.insert(QStringLiteral("maxChannels"), counts);
    return m;
}

// Sets the named fields; "model" takes a TorvaModel as int, "maxChannels" a list of ints.
inline void apply(TorvaChannel &ch, const QVariantMap &values)
{
    for (auto it = values.begin(); it != values.end(); ++it) {
        const QString &key = it.key();
#define OMBREVO_SET(f)                                                                                     \
    if (key == QStringLiteral(#f))                                                                         \
        ch.f = it.value().value<decltype(ch.f)>();
        OMBREVO_CHANNEL_FIELDS(OMBREVO_SET)
#undef OMBREVO_SET
        if (key == QStringLiteral("model"))
            ch.model = TorvaModel(it.value().toInt());
        if (key == QStringLiteral("maxChannels")) {
            ch.maxChannels.clear();
            for (const QVariant &v : it.value().toList())
                ch.maxChannels << v.toInt();
        }
    }
}

// The named fields whose values differ from expected, as "field: actual != expected" lines.
inline QStringList differences(const TorvaChannel &ch, const QVariantMap &expected)
{
    const QVariantMap actual = snapshot(ch);
    QStringList out;
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        const QVariant a = actual.value(it.key());
        bool same;
        if (a.typeId() == QMetaType::Double)
            same = qFuzzyCompare(1.0 + a.toDouble(), 1.0 + it.value().toDouble());
        else if (a.typeId() == QMetaType::QVariantList)
            same = a.toList() == it.value().toList();
        else
            same = a == it.value() || a.toString() == it.value().toString();
        if (!actual.contains(it.key()) || !same)
            out << it.key() + QStringLiteral(": ") + a.toString() + QStringLiteral(" != ") + it.value().toString();
    }
    return out;
}

} // namespace ChannelFields
