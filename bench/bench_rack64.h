#pragma once

// The 64-channel rack of the benchmarks that run the console against ombrevo-sim.

#include "sim_rack.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace BenchRack {

// 64 channels: twelve four-channel qir8 receivers (01-48) and four four-channel qir7 receivers
// (49-64), 470-608 MHz, two groups of 32 presets, every transmitter on its own preset (01-32 in
// group 1, 33-64 in group 2) with a level of its own; the demo
// rack's timing (1 ms processing, 3 ms retune) and radio environment.
inline QByteArray rack64Json()
{
    QJsonObject rack = QJsonDocument::fromJson(OmbrevoSim::RackDescription::demoJson()).object();
    QJsonObject timing = rack.value(QStringLiteral("timing")).toObject();
    timing[QStringLiteral("delayScale")] = 1.0;
    rack[QStringLiteral("timing")] = timing;
    rack[QStringLiteral("name")] = QStringLiteral("Bench 64");
    QJsonArray receivers;
    for (int first = 1; first <= 64; first += 4) {
        const bool digital = first <= 48;
        QJsonArray channels;
        for (int a = first; a < first + 4; ++a)
            channels.append(QJsonObject{{"address", a}, {"group", 1 + (a - 1) / 32}, {"channel", 1 + (a - 1) % 32},
                                        {"name", QStringLiteral("MIC %1").arg(a)},
                                        {"transmitter", QJsonObject{{"rfA", 30 + a % 15}, {"rfB", 28 + a % 13},
                                                                    {"audio", 1 + a % 5}, {"battery", 1 + a % 5}}}});
        receivers.append(QJsonObject{{"name", QStringLiteral("RX-%1").arg(first)},
                                     {"model", digital ? "qir8" : "qir7"},
                                     {"modelText", digital ? "8D4" : "7A4"},
                                     {"firmware", "2.05"},
                                     {"range", QJsonArray{470.0, 608.0}},
                                     {"plan", QJsonArray{QJsonObject{{"first", 470.25}, {"spacing", 2.0}, {"count", 32}},
                                                         QJsonObject{{"first", 471.25}, {"spacing", 2.0}, {"count", 32}}}},
                                     {"channels", channels}});
    }
    rack[QStringLiteral("receivers")] = receivers;
    return QJsonDocument(rack).toJson(QJsonDocument::Compact);
}

} // namespace BenchRack
