#pragma once

#include "torva_connect/torva_model.h"

#include <QString>
#include <QStringList>

// Everything a receiver channel reported last, as plain values: what the command-line console's
// info shows. Filled by TorvaChannelNotifier::readout().
struct ChannelReadout {
    QString address; // "01".."64"
    TorvaModel model = TorvaModel::unknown;
    QString name;
    QString firmwareVersion;
    double frequency = 0.0;      // MHz
    double startFrequency = 0.0; // MHz, tuning range
    double endFrequency = 0.0;
    bool isUserDefinedFrequency = false;
    int group = 0;
    int channel = 0;
    int maxGroup = 0; // groups of the frequency plan; 0 = unknown
    int squelchLevel = 0;
    int squelchMax = 0;
    int eqLevel = 0;
    int eqMax = 0;
    bool isMute = false;
    bool isEncryption = false;
    bool isLocked = false;
    int vtaLow = 0, vtaHigh = 0, vtbLow = 0, vtbHigh = 0; // RF calibration points
    double rfDbuvA = 0.0;
    double rfDbuvB = 0.0;
    int rfLevelA = 0;
    int rfLevelB = 0;
    int afLevel = 0;
    int batteryLevel = 0;

    // Which groups of fields hold what the receiver reported (TorvaKnown bits); the
    // others are unknown and shown as such, never as their initial values.
    unsigned known = 0;
    // The reads that failed in the read that filled this readout ("name", "squelch"...).
    QStringList failedReads;
    template <typename Bit>
    bool has(Bit bit) const { return (known & unsigned(bit)) != 0; }
};
