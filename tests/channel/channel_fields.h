#pragma once

// Every cached field of a TorvaChannel by name, so tables can set preconditions, compare the
// fields an operation leaves, and check that a failed exchange leaves all of them as they were.

#include "torva_connect/torva_channel.h"

#include <QMap>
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

// The group of known fields a field belongs to: a precondition set here stands for a value the
// receiver reported.
inline TorvaChannel::Known knownGroupOf(const QString &field)
{
    using K = TorvaChannel::Known;
    static const QMap<QString, K> groups{
        {"model", K::model}, {"vtaLow", K::model}, {"vtaHigh", K::model}, {"vtbLow", K::model}, {"vtbHigh", K::model},
        {"firmwareVersion", K::firmware}, {"isMute", K::firmware}, {"isUserDefinedFrequency", K::firmware},
        {"isEncryption", K::firmware}, {"isLocked", K::firmware}, {"name", K::name}, {"group", K::groupChannel},
        {"channel", K::groupChannel}, {"frequency", K::frequency}, {"squelchLevel", K::squelch}, {"squelchMax", K::squelch},
        {"squelchAdc", K::squelch}, {"eqMax", K::eq}, {"eqLevel", K::eq}, {"startFrequency", K::range},
        {"endFrequency", K::range}, {"maxUserChannel", K::range}, {"maxGroup", K::maxGroup}, {"maxChannels", K::maxGroup},
        {"rfLevelA", K::levels}, {"rfLevelB", K::levels}, {"rfDbuvA", K::levels}, {"rfDbuvB", K::levels},
        {"afLevel", K::levels}, {"rfAdcA", K::levels}, {"rfAdcB", K::levels}, {"phaseAdc", K::levels},
        {"batteryLevel", K::levels}};
    return groups.value(field, K(0));
}

// Sets the named fields (and marks them known); "model" takes a TorvaModel as int,
// "maxChannels" a list of ints.
inline void apply(TorvaChannel &ch, const QVariantMap &values)
{
    for (auto it = values.begin(); it != values.end(); ++it) {
        const QString &key = it.key();
        ch.known |= unsigned(knownGroupOf(key));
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
